/*
 * Formats numbers and dashed date text for display, and turns such text into a moment that can be
 * plotted. Plain numbers and axis labels share one path, which ends by grouping the digits. Date
 * text that does not fit the expected shapes is shown unchanged.
 */
#pragma once
// TEMPORARY stand-in until the display formatters land on main; replaced by kit/format.h.
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cmath>
#include <optional>

struct Fmt {
  static QString grouped(const QString& text) {
    QString sign;
    QString rest = text;
    if (rest.startsWith('-') || rest.startsWith(QChar(0x2212))) {
      sign = rest.left(1);
      rest = rest.mid(1);
    }
    int dot = rest.indexOf('.');
    QString integer = dot < 0 ? rest : rest.left(dot);
    // Fewer than four integer digits need no separator.
    if (integer.size() < 4) return text;
    for (QChar c : integer)
      if (!c.isDigit()) return text;
    QString out;
    for (int i = 0; i < integer.size(); ++i) {
      // Counts from the right: "1234567" has seven digits, so a narrow no-break space goes in
      // before positions 1 and 4, giving 1, 234 and 567.
      if (i > 0 && (integer.size() - i) % 3 == 0) out += QChar(0x202F);
      out += integer[i];
    }
    return sign + out + (dot < 0 ? QString() : rest.mid(dot));
  }
  static QString number(double v) {
    if (!std::isfinite(v)) return QString(QChar(0x2014));
    QString s;
    // Whole numbers skip the zero trimming below, which would cut "100" down to "1". The size
    // limit keeps the cast within the range of long long.
    if (v == std::round(v) && std::fabs(v) < 1e12) {
      s = QString::number(static_cast<long long>(v));
    } else {
      // Values under 0.1 get four decimals so that they don't vanish: 0.05 becomes "0.0500" and
      // then "0.05", while 5.1 goes through "5.10".
      s = QString::asprintf((std::fabs(v) < 0.1 && v != 0) ? "%.4f" : "%.2f", v);
      static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
      s.remove(trailing);
    }
    return grouped(s);
  }
  static QString axis(double v) {
    // Dividing by 100, rounding, then dividing by 10 leaves one decimal of thousands: 12345
    // becomes 123, then 12.3, shown as "12.3K".
    if (std::fabs(v) >= 10000) return number(std::round(v / 100) / 10) + "K";
    return number(std::round(v * 1000) / 1000);
  }
  static QString date(const std::optional<QString>& text) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Two pieces read as year and month, three as year, month and day: "2024-03" gives "Mar 2024"
    // and "2024-03-07" gives "7 Mar 2024".
    if (!text || text->isEmpty()) return "Undated";
    QStringList p = text->split('-', Qt::SkipEmptyParts);
    bool ok1 = false, ok2 = false;
    if (p.size() == 2) {
      int m = p[1].toInt(&ok1);
      if (ok1 && m >= 1 && m <= 12) return QString("%1 %2").arg(months[m - 1], p[0]);
    } else if (p.size() == 3) {
      int m = p[1].toInt(&ok1), d = p[2].toInt(&ok2);
      if (ok1 && ok2 && m >= 1 && m <= 12 && d >= 1 && d <= 31)
        return QString("%1 %2 %3").arg(d).arg(months[m - 1], p[0]);
    }
    return *text;
  }
  static std::optional<QDateTime> chartDate(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QList<int> nums;
    for (const QString& piece : text->split('-', Qt::SkipEmptyParts)) {
      bool ok = false;
      int n = piece.toInt(&ok);
      if (ok) nums << n;
    }
    if (nums.isEmpty()) return std::nullopt;
    // A partial date lands near the middle of the span it names: a year alone on 1 July, a year
    // and month on the 15th.
    int m = nums.size() >= 2 ? nums[1] : 7, d = nums.size() >= 3 ? nums[2] : (nums.size() == 2 ? 15 : 1);
    return QDateTime(QDate(nums[0], m, d), QTime(0, 0));
  }
};
