#include "controls/ansi_text.h"

#include <QByteArray>

#include "platform/codepage.h"

namespace controls {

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

}  // namespace controls
