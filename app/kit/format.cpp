/*
 * Turns stored values into shown text and reads some of them back. Dates are split at hyphens and
 * their pieces read by wholeNumber; figures pass through number, which picks the decimals and
 * hands the digits to grouped, so axis labels and signed changes share its rules. Input that
 * cannot be read does not throw: it gives the stored text, a dash or an empty optional, depending
 * on the function. Highlighted snippets are first cut into runs, and the HTML form is built from
 * those runs.
 */
#include "kit/format.h"
#include "kit/plural.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/text/strings.h"

namespace {

const QString kDash = QStringLiteral("\u2014");

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A whole decimal number: an optional sign and digits, nothing else.
std::optional<long long> wholeNumber(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  if (text.isEmpty() || bytes.size() != text.size()) return std::nullopt;
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  // from_chars reads a minus but not a plus, so a leading plus is stepped over: "+07" gives 7,
  // while a lone "+" fails for want of digits.
  if (*first == '+') ++first;
  long long value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // Overflow is reported in ec, and end stops short of last when something follows the digits, as
  // in "12a".
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

QStringList datePieces(const QString& stored) {
  // Empty pieces are dropped, so "2024-05-" has two pieces and reads as a month. No piece can hold
  // a minus sign.
  return stored.split(QLatin1Char('-'), Qt::SkipEmptyParts);
}

QString fixed(double value, int decimals) {
  // The largest double has 309 digits before the point; with a sign, the point and the 2 or 4
  // decimals asked for here, the buffer is long enough.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return kDash;
  return QString::fromLatin1(buffer, int(end - buffer));
}

// Rounds halves away from zero, as the displayed figures promise.
double roundTo(double value, double scale) {
  // With a scale of 1000, 0.0625 becomes 62.5, rounds to 63 and gives 0.063.
  return std::round(value * scale) / scale;
}

// Brings JSON values to one text so callers compare once: the string "1", the number 1 and true
// all give "1". Null, arrays and objects give an empty string.
QString plainText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // Below 1e15 a whole double converts to qint64 exactly and is written without an exponent.
      if (std::trunc(d) == d && std::fabs(d) < 1e15) return QString::number(qint64(d));
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      return ec == std::errc() ? QString::fromLatin1(buffer, int(end - buffer)) : QString();
    }
    default:
      return QString();
  }
}

}  // namespace

namespace Fmt {

// The number of pieces chooses the form: "2024-03" gives "Mar 2024" and "2024-03-05" gives "5 Mar
// 2024". Anything else, such as a bare year or month 13, is shown as stored.
QString date(const QString& stored) {
  if (stored.isEmpty()) return QStringLiteral("Undated");
  const QStringList pieces = datePieces(stored);
  if (pieces.size() == 2) {
    const auto month = wholeNumber(pieces[1]);
    if (month && *month >= 1 && *month <= 12)
      return QString::fromLatin1(kMonths[*month - 1]) + u' ' + pieces[0];
  } else if (pieces.size() == 3) {
    const auto month = wholeNumber(pieces[1]);
    const auto day = wholeNumber(pieces[2]);
    if (month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31)
      return QString::number(*day) + u' ' + QString::fromLatin1(kMonths[*month - 1]) + u' ' + pieces[0];
  }
  return stored;
}

std::optional<QDateTime> chartDate(const QString& stored) {
  if (stored.isNull()) return std::nullopt;
  std::vector<long long> numbers;
  for (const QString& piece : datePieces(stored))
    if (const auto n = wholeNumber(piece)) numbers.push_back(*n);
  if (numbers.empty()) return std::nullopt;
  const long long year = numbers[0];
  // A date without all its parts is placed near the middle of the span it names: "2024" is drawn
  // at 1 July 2024 and "2024-03" at 15 March.
  const long long month = numbers.size() >= 2 ? numbers[1] : 7;
  const long long day = numbers.size() >= 3 ? numbers[2] : (numbers.size() == 2 ? 15 : 1);
  // Checked while still long long, so the casts to int below cannot cut a huge number down to a
  // plausible one. Whether the day exists in its month is left to QDate.
  if (year < -9999 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const QDate calendarDay{int(year), int(month), int(day)};
  if (!calendarDay.isValid()) return std::nullopt;
  return QDateTime(calendarDay, QTime(0, 0), Qt::LocalTime);
}

std::optional<QDateTime> timestamp(const QString& text) {
  if (text.size() < 19) return std::nullopt;
  // Full date, "T", full time, then "Z" or an offset; no fractional seconds.
  const QString dateTime = text.left(19);
  const QString zone = text.mid(19);
  static const QString layout = QStringLiteral("dddd-dd-ddTdd:dd:dd");
  // Each "d" of the layout stands for one ASCII digit and every other character for itself. The
  // toInt calls below rely on this, as toInt alone would also take a sign or spaces.
  for (int i = 0; i < 19; ++i) {
    const QChar c = dateTime[i];
    if (layout[i] == u'd' ? !(c >= u'0' && c <= u'9') : c != layout[i]) return std::nullopt;
  }
  int offsetSeconds = 0;
  if (zone == QLatin1String("Z")) {
    offsetSeconds = 0;
  } else if ((zone.size() == 6 && zone[3] == u':') || zone.size() == 5) {
    if (zone[0] != u'+' && zone[0] != u'-') return std::nullopt;
    const QString hours = zone.mid(1, 2);
    const QString minutes = zone.right(2);
    bool hoursOk = false, minutesOk = false;
    const int h = hours.toInt(&hoursOk);
    const int m = minutes.toInt(&minutesOk);
    if (!hoursOk || !minutesOk || h > 23 || m > 59 || !hours[0].isDigit() || !minutes[0].isDigit())
      return std::nullopt;
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
    offsetSeconds = (h * 3600 + m * 60) * (zone[0] == u'-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const QDate day(dateTime.mid(0, 4).toInt(), dateTime.mid(5, 2).toInt(), dateTime.mid(8, 2).toInt());
  const QTime time(dateTime.mid(11, 2).toInt(), dateTime.mid(14, 2).toInt(), dateTime.mid(17, 2).toInt());
  if (!day.isValid() || !time.isValid()) return std::nullopt;
  // The result keeps the written offset and is not converted to local time.
  return QDateTime(day, time, Qt::OffsetFromUTC, offsetSeconds);
}

QString number(double value) {
  if (!std::isfinite(value)) return kDash;
  QString text;
  // Whole values below 1e12 are written as integers, which fit a qint64 and have no decimals to
  // strip.
  if (std::round(value) == value && std::fabs(value) < 1e12) {
    text = QString::number(static_cast<qint64>(value));
  } else {
    // Values under 0.1 get four decimals, or 0.0456 would show as 0.05.
    text = fixed(value, (std::fabs(value) < 0.1 && value != 0) ? 4 : 2);
    // Trailing zeros go, and the point with them when no decimal is left.
    while (text.endsWith(u'0')) text.chop(1);
    // The zeros are chopped only as far as the point, so 99.999 becomes "100.00", then "100." and
    // here "100", its own zeros kept.
    if (text.endsWith(u'.')) text.chop(1);
  }
  return grouped(text);
}

// Only exactly 1 takes the singular; 0 and negative counts take the plural, made with an "s" when
// none is given.
QString noun(qint64 n, const QString& singular, const QString& plural) {
  if (n == 1) return singular;
  return plural.isEmpty() ? singular + QLatin1Char('s') : plural;
}

QString count(qint64 n) {
  return grouped(QString::number(n));
}

QString counted(qint64 n, const QString& singular, const QString& plural) {
  return count(n) + QLatin1Char(' ') + noun(n, singular, plural);
}

QString grouped(const QString& numberText) {
  // The view points into a temporary std::string, which lives until the end of this whole
  // expression and so through the call.
  return QString::fromStdString(orvane::text::grouped(std::string_view(numberText.toStdString())));
}

QString axis(double value) {
  // Rounded to one decimal of a thousand: 12345 / 100 rounds to 123, and 123 / 10 shows as
  // "12.3K".
  if (std::fabs(value) >= 10000) return number(std::round(value / 100) / 10) + u'K';
  return number(roundTo(value, 1000));
}

QString signedChange(double value) {
  // The sign is chosen after rounding, so a change of 0.004 shows as "±0" and not "+0". number()
  // gets the absolute value, as the minus is already written as its own character.
  const double rounded = roundTo(value, 100);
  if (std::isnan(rounded)) return kDash;
  const QString sign = rounded > 0   ? QStringLiteral("+")
                       : rounded < 0 ? QStringLiteral("\u2212")
                                     : QStringLiteral("\u00B1");
  return sign + number(std::fabs(rounded));
}

QString unit(const QString& unit, const QString& type) {
  // A bare count says nothing of what was counted, so the type decides; for other types the number
  // stands without a unit.
  if (unit == QLatin1String("count")) {
    if (type.contains(QLatin1String("StepCount"))) return QStringLiteral("steps");
    if (type.contains(QLatin1String("Flights"))) return QStringLiteral("flights");
    return QString();
  }
  if (unit == QLatin1String("count/min")) return QStringLiteral("bpm");
  if (unit == QLatin1String("hr")) return QStringLiteral("h");
  return unit;
}

QString sentence(const QString& text) {
  QString out = text.trimmed();
  if (out.isEmpty()) return out;
  const QChar last = out.back();
  if (last != u'.' && last != u'!' && last != u'?' && last != QChar(0x2026)) out += u'.';
  return out;
}

// Codes are matched in lower case as listed; one not in the table is shown in capitals, "fr" as
// "FR".
QString language(const QString& code) {
  if (code.isNull()) return kDash;
  static const std::array<std::pair<const char*, const char*>, 5> names = {
      {{"en", "English"}, {"cs", "Czech"}, {"de", "German"}, {"hu", "Hungarian"}, {"sk", "Slovak"}}};
  for (const auto& [key, name] : names)
    if (code == QLatin1String(key)) return QString::fromLatin1(name);
  return code.toUpper();
}

std::optional<QString> healthContext(const QString& metadataJson) {
  if (metadataJson.isNull()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(metadataJson.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject metadata = document.object();
  QStringList parts;
  const QString mealTime = plainText(metadata.value(QLatin1String("HKBloodGlucoseMealTime")));
  if (mealTime == QLatin1String("1")) parts << QStringLiteral("before meal");
  if (mealTime == QLatin1String("2")) parts << QStringLiteral("after meal");
  if (plainText(metadata.value(QLatin1String("HKWasUserEntered"))) == QLatin1String("1"))
    parts << QStringLiteral("entered manually");
  if (metadata.contains(QLatin1String("HKVO2MaxTestType"))) {
    const QString testType = plainText(metadata.value(QLatin1String("HKVO2MaxTestType")));
    parts << (testType == QLatin1String("2") ? QStringLiteral("estimated from workouts")
                                             : QStringLiteral("test type ") + testType);
  }
  QString text = parts.join(QStringLiteral(" \u00B7 ")).trimmed();
  // Checked before the first letter is raised, as an empty string has no text[0]. Meal time 1 with
  // a manual entry gives "Before meal · entered manually".
  if (text.isEmpty()) return std::nullopt;
  text[0] = text[0].toUpper();
  return text;
}

std::optional<double> parseNumber(const QString& text) {
  const QByteArray bytes = text.trimmed().toLatin1();
  if (bytes.isEmpty() || bytes.size() != text.trimmed().size()) return std::nullopt;
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  if (*first == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which are refused here. It ignores the locale: "1.5"
  // and "1e3" are read, while "1,5" stops at the comma and fails.
  if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace Fmt

QList<HighlightRun> highlighted(const QString& snippet) {
  return highlighted(snippet, QChar(0x00AB), QChar(0x00BB));
}

QList<HighlightRun> highlighted(const QString& snippet, QChar openMark, QChar closeMark) {
  QString text = snippet;
  // A line break would split the snippet, so it becomes a space.
  text.replace(u'\n', u' ');
  QList<HighlightRun> runs;
  qsizetype position = 0;
  // Each round takes the plain text before an opening mark and the hit after it: "a «b» c" gives
  // "a ", the hit "b" and " c". The marks themselves are left out.
  while (position < text.size()) {
    const qsizetype open = text.indexOf(openMark, position);
    if (open < 0) {
      runs.append({text.mid(position), false});
      break;
    }
    if (open > position) runs.append({text.mid(position, open - position), false});
    const qsizetype close = text.indexOf(closeMark, open + 1);
    // A hit whose closing mark is absent, as in a snippet cut short, runs to the end of the text.
    const qsizetype end = close < 0 ? text.size() : close;
    // An empty pair of marks adds no run.
    if (end > open + 1) runs.append({text.mid(open + 1, end - open - 1), true});
    position = close < 0 ? text.size() : close + 1;
  }
  return runs;
}

QString highlightedHtml(const QString& snippet) {
  // Each run is escaped on its own before the span is put around it, so "<" or "&" in a snippet
  // shows as written and only the span acts as markup.
  QString html;
  for (const HighlightRun& run : highlighted(snippet)) {
    if (run.hit)
      html += QStringLiteral("<span style=\"font-weight:600; background-color:rgba(255,255,0,0.35)\">") +
              run.text.toHtmlEscaped() + QStringLiteral("</span>");
    else
      html += run.text.toHtmlEscaped();
  }
  return html;
}
