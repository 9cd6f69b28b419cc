/*
 * Draws a filled, outlined scroll-bar thumb over whatever the desktop style paints. A proxy of the
 * application's current style lets the base style draw the whole bar first, then paints a rounded
 * rectangle over the slider's area. UseVisibleThumbs makes one such style on first use and
 * installs it on both bars of an area.
 */
#include "controls/scroll_bar_style.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace controls {

namespace {

class VisibleThumbStyle : public QProxyStyle {
 public:
  VisibleThumbStyle() : QProxyStyle(QApplication::style()->name()) {}

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_ScrollBar) return;
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // No thumb when there is nothing to scroll, e.g. minimum 0 and maximum 0 when the content
    // fits.
    if (slider == nullptr || slider->maximum <= slider->minimum) return;
    QRect thumb = subControlRect(CC_ScrollBar, slider, SC_ScrollBarSlider, widget);
    if (thumb.isEmpty()) return;
    thumb.adjust(2, 2, -2, -2);
    const bool enabled = slider->state.testFlag(State_Enabled);
    QColor fill = slider->palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                        QPalette::Mid);
    // A hovered or pressed slider is drawn 15% darker.
    if (slider->activeSubControls.testFlag(SC_ScrollBarSlider)) fill = fill.darker(115);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(fill.darker(130));
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(thumb).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter->restore();
  }
};

}  // namespace

void UseVisibleThumbs(QAbstractScrollArea* area) {
  // Made once and shared; QPointer turns null if the application has already deleted it.
  static QPointer<VisibleThumbStyle> style;
  if (style.isNull()) {
    style = new VisibleThumbStyle;
    style->setParent(qApp);  // freed with the application
  }
  area->verticalScrollBar()->setStyle(style);
  area->horizontalScrollBar()->setStyle(style);
}

}  // namespace controls
