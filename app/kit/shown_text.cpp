#include "kit/shown_text.h"

#include <array>

namespace orvane::app {

namespace {

// Names of the C0 controls, as their control pictures abbreviate them (TAB for the tabulation).
constexpr std::array<const char*, 32> controlNames = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                      "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                      "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                      "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Characters that change how the text around them is laid out while showing nothing themselves,
// the C1 controls, and those that stand for the bytes of a name that is not text.
bool namedByCodePoint(char16_t c) {
  return (c >= 0x80 && c < 0xa0) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 ||
         (c >= 0xf780 && c <= 0xf7ff);
}

bool named(char16_t c) {
  return c < controlNames.size() || c == 0x7f || namedByCodePoint(c);
}

}  // namespace

QString shownText(const QString& text) {
  qsizetype first = 0;
  while (first < text.size() && !named(text[first].unicode())) ++first;
  // Most texts hold nothing to name: they are shown as they are, unshared.
  if (first == text.size()) return text;
  QString out;
  out.reserve(text.size() + 16);
  out += QStringView(text).first(first);
  const auto name = [&](const QString& word) {
    out += QChar(0x2039);
    out += word;
    out += QChar(0x203A);
  };
  for (qsizetype i = first; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < controlNames.size())
      name(QLatin1String(controlNames[c]));
    else if (c == 0x7f)
      name(QStringLiteral("DEL"));
    else if (namedByCodePoint(c))
      name(QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0')).toUpper());
    else
      out += text[i];
  }
  return out;
}

}  // namespace orvane::app
