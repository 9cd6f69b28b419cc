// Text crosses the record set's fields in the system ANSI code page; Qt
// speaks Unicode. The data controls convert at that edge, here.
#ifndef CONTROLS_ANSI_TEXT_H_
#define CONTROLS_ANSI_TEXT_H_

#include <QString>
#include <string>
#include <string_view>

class TField;

namespace controls {

// Bytes in the system ANSI code page -> Unicode (holes in the code page
// become U+FFFD).
QString FromAnsi(std::string_view text);
// Unicode -> the system ANSI code page; a character the code page lacks
// becomes its best fit or '?'.
std::string ToAnsi(const QString& text);

// The characters of `text` (composed, NFC) that `field` would not give back
// unchanged: those the ANSI code page lacks, and, for a field that
// converts its text (Transliterate), those the table's code page lacks
// (asked through the data set's ConvertText). Each once, in order.
QString LostCharacters(const QString& text, const TField& field);

// `text` composed (NFC) and in the ANSI code page, ready for `field`.
// Throws EDatabaseError when characters would be lost:
//   "Field 'TITLE_1' cannot hold the characters К, а, л, и, н: the table's
//    code page lacks them"
std::string ToFieldText(const QString& text, const TField& field);

}  // namespace controls

#endif  // CONTROLS_ANSI_TEXT_H_
