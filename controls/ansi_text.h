// Text crosses the record set's fields in the system ANSI code page; Qt
// speaks Unicode. The data controls convert at that edge, here.
#ifndef CONTROLS_ANSI_TEXT_H_
#define CONTROLS_ANSI_TEXT_H_

#include <QString>
#include <string>
#include <string_view>

namespace controls {

// Bytes in the system ANSI code page -> Unicode (holes in the code page
// become U+FFFD).
QString FromAnsi(std::string_view text);
// Unicode -> the system ANSI code page; a character the code page lacks
// becomes its best fit or '?'.
std::string ToAnsi(const QString& text);

}  // namespace controls

#endif  // CONTROLS_ANSI_TEXT_H_
