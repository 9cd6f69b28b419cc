/*
 * Converts text between Qt's Unicode and the system ANSI code page at the record-set edge, and
 * checks that text will come back from a field unchanged. Survives encodes composed (NFC) text to
 * ANSI and, for a transliterating field, round-trips the bytes through the data set's ConvertText
 * (SurvivesTable). LostCharacters retries one distinct character at a time to name the failures,
 * and ToFieldText returns the ANSI bytes or throws listing those characters.
 */
#include "controls/ansi_text.h"

#include <QByteArray>
#include <QList>
#include <vector>

#include "platform/codepage.h"
#include "vocabulary/database_error.h"
#include "recordset/dataset.h"
#include "recordset/fields.h"

namespace controls {

namespace {

bool IsAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80) return false;
  }
  return true;
}

// Whether the ANSI bytes `ansi` come back unchanged from the table.
bool SurvivesTable(const std::string& ansi, const TField& field) {
  TDataSet* data_set = field.DataSet();
  // With no transliteration, no data set or empty bytes there is nothing to round-trip, so the
  // text counts as surviving.
  if (!field.Transliterate() || data_set == nullptr || ansi.empty()) return true;
  // Both buffers hold the input length plus a zero byte; a negative length from ConvertText counts
  // as a failure.
  std::vector<char> stored(ansi.size() + 1, '\0');
  std::vector<char> back(ansi.size() + 1, '\0');
  const int stored_length = data_set->ConvertText(ansi.c_str(), stored.data(), true);
  const int back_length = data_set->ConvertText(stored.data(), back.data(), false);
  // The bytes must come back byte for byte: a length change alone fails.
  return stored_length >= 0 && back_length >= 0 &&
         std::string_view(back.data(), static_cast<size_t>(back_length)) == ansi;
}

bool Survives(const QString& text, const TField& field, std::string* ansi) {
  const QByteArray utf8 = text.toUtf8();
  bool exact = true;
  std::string bytes = platform::Utf8ToCodePage(
      platform::AnsiCodePage(), std::string_view(utf8.constData(), utf8.size()), &exact);
  const bool ok = exact && SurvivesTable(bytes, field);
  // The bytes are handed back even when they fail, so ToFieldText can still return them.
  if (ansi != nullptr) *ansi = std::move(bytes);
  return ok;
}

}  // namespace

QString FromAnsi(std::string_view text) {
  if (text.empty()) return QString();
  return QString::fromStdString(platform::CodePageToUtf8(platform::AnsiCodePage(), text));
}

std::string ToAnsi(const QString& text) {
  if (text.isEmpty()) return std::string();
  QByteArray utf8 = text.toUtf8();
  return platform::Utf8ToCodePage(platform::AnsiCodePage(),
                                  std::string_view(utf8.constData(), utf8.size()));
}

QString LostCharacters(const QString& text, const TField& field) {
  if (IsAscii(text)) return QString();
  const QString composed = text.normalized(QString::NormalizationForm_C);
  if (Survives(composed, field, nullptr)) return QString();
  // Which ones: each character on its own.
  QList<uint> seen;
  QString lost;
  for (uint c : composed.toUcs4()) {
    // ASCII is skipped, and each code point is tested only once: "ééK" tests just é.
    if (c < 0x80 || seen.contains(c)) continue;
    seen.append(c);
    const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    if (!Survives(one, field, nullptr)) lost += one;
  }
  return lost;
}

std::string ToFieldText(const QString& text, const TField& field) {
  if (IsAscii(text)) return text.toStdString();
  const QString composed = text.normalized(QString::NormalizationForm_C);
  std::string ansi;
  if (Survives(composed, field, &ansi)) return ansi;
  const QString lost = LostCharacters(composed, field);
  // The whole text failed, yet no single character does: the converted bytes are returned as they
  // are.
  if (lost.isEmpty()) return ansi;
  QStringList list;
  for (uint c : lost.toUcs4()) list << QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
  throw EDatabaseError("Field '" + field.FieldName() + "' cannot hold the characters " +
                       list.join(QStringLiteral(", ")).toStdString() +
                       ": the table's code page lacks them");
}

}  // namespace controls
