// The scroll bars of the grid and the memo editor: the desktop's own, with
// the thumb filled so that it stands out from its groove. Some styles
// (Fusion with its light palette among them) draw the thumb almost as light
// as the window and the groove darker, so that the groove reads as the
// thumb: a bar at the top of its range looks as if it were at the bottom.
#ifndef CONTROLS_SCROLL_BAR_STYLE_H_
#define CONTROLS_SCROLL_BAR_STYLE_H_

class QAbstractScrollArea;

namespace controls {

// Gives both scroll bars of `area` the filled thumb. The style is shared and
// lives as long as the application.
void UseVisibleThumbs(QAbstractScrollArea* area);

}  // namespace controls

#endif  // CONTROLS_SCROLL_BAR_STYLE_H_
