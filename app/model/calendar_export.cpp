/*
 * Builds the text of a one-event calendar file from a dated entry, writes it into a private folder
 * and hands it to the desktop. add runs the whole path: ics makes the text or refuses the date,
 * fileName derives a name from day and title, write stores the file in folder(), and the desktop
 * opener gets its path. Inside ics, time looks for a clock time in the title, which decides
 * between a timed and an all-day event, and each finished line passes through fold. A date that is
 * refused gives an empty result, while folder and file problems throw Error.
 */
#include "model/calendar_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include "core/error.h"
#include "core/text/atomic_file.h"
#include "core/text/utf8.h"
#include "core/text/uuid.h"
#include "kit/desktop_open.h"
#include "kit/file_path.h"

namespace orvane::app::CalendarExport {

namespace fs = std::filesystem;

namespace {

// Any fixed host of ours: the identifier only has to be unique worldwide with the UUID before it.
constexpr auto uidHost = "calendar.orvane.invalid";

// A real day written exactly "YYYY-MM-DD"; "2025-02-30" is none.
std::optional<QDate> readDay(const QString& text) {
  static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QDate day = QDate::fromString(text, Qt::ISODate);
  if (!day.isValid()) return std::nullopt;
  return day;
}

// The date form calendar properties use, without dashes: 2025-03-05 becomes 20250305.
QString compact(const QDate& day) {
  return day.toString(QStringLiteral("yyyyMMdd"));
}

bool forbiddenControl(char16_t c) {
  return (c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F;
}

}  // namespace

std::optional<Time> time(const QString& text) {
  // The word boundaries reject a time that is part of a longer run: in "24:00" the "4:00" cannot
  // match, because no boundary lies between 2 and 4.
  static const QRegularExpression pattern(QStringLiteral("\\b([01]?\\d|2[0-3]):([0-5]\\d)\\b"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  QList<int> numbers;
  for (const QString& piece : match.captured(0).split(u':', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int value = piece.toInt(&ok);
    if (ok) numbers.append(value);
  }
  // A piece that toInt could not read was left out above, so anything but two numbers means no
  // time. Only the first match is tried, not later ones in the text.
  if (numbers.size() != 2) return std::nullopt;
  return Time{numbers[0], numbers[1]};
}

QString escape(const QString& text) {
  QString normalised = text;
  // CR LF has to go first; replacing lone CRs before it would turn one Windows line break into
  // two.
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalised.replace(u'\r', u'\n');
  QString out;
  out.reserve(normalised.size() + 8);
  // One pass over the characters, so the backslashes added here are not escaped again. "a;b"
  // becomes "a\;b", and a line break becomes a backslash and the letter n.
  for (const QChar c : normalised) {
    const char16_t u = c.unicode();
    if (forbiddenControl(u)) continue;
    switch (u) {
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      case u';':
        out += QStringLiteral("\\;");
        break;
      case u',':
        out += QStringLiteral("\\,");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      default:
        out += c;
    }
  }
  return out;
}

QString fold(const QString& line) {
  // Content lines are limited in UTF-8 bytes, not in QString units, so the size is measured after
  // encoding.
  if (line.toUtf8().size() <= 75) return line;
  QString out;
  int width = 0;
  bool written = false;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
  qsizetype start = 0;
  while (graphemes.toNextBoundary() != -1) {
    const qsizetype end = graphemes.position();
    const QString character = line.mid(start, end - start);
    start = end;
    const int bytes = static_cast<int>(character.toUtf8().size());
    // A piece holds up to 74 bytes, the leading space of a continuation included: 100 ASCII
    // letters give a line of 74, then a space and the other 26. The written flag prevents a break
    // before the first character.
    if (written && width + bytes > 74) {
      out += QStringLiteral("\r\n ");
      width = 1;
    }
    out += character;
    width += bytes;
    written = true;
  }
  return out;
}

std::optional<QString> ics(const QString& title, const QString& isoDate, const QString& notes,
                           const std::optional<QDateTime>& nowUTC, const std::optional<QString>& uid) {
  const auto day = readDay(isoDate);
  if (!day) return std::nullopt;
  const QString start = compact(*day);
  const QString next = compact(day->addDays(1));
  QStringList lines{QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                    QStringLiteral("PRODID:-//Orvane Orvane//EN"), QStringLiteral("BEGIN:VEVENT")};
  const QString id = uid.value_or(QString::fromStdString(UUID::random().text()));
  lines << QStringLiteral("UID:") + id + u'@' + QLatin1String(uidHost);
  // DTSTAMP ends in a literal Z, which means UTC, so a moment passed in another zone must be
  // converted first.
  const QDateTime now = nowUTC.value_or(QDateTime::currentDateTimeUtc()).toUTC();
  lines << QStringLiteral("DTSTAMP:") + now.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  if (const auto at = time(title)) {
    // Minutes since midnight at the end of the half hour. For "23:45" that is 1455, past 1439, so
    // the end falls on the next day at 1455 - 1440 = 15 minutes, 00:15.
    const int end = at->hour * 60 + at->minute + 30;
    const QString endDay = end > 1439 ? next : start;
    const int wrapped = end % 1440;
    // Without a Z or a zone name this is a floating time, read as local time wherever the calendar
    // is.
    lines << QString::asprintf("DTSTART:%sT%02d%02d00", qPrintable(start), at->hour, at->minute);
    lines << QString::asprintf("DTEND:%sT%02d%02d00", qPrintable(endDay), wrapped / 60, wrapped % 60);
  } else {
    lines << QStringLiteral("DTSTART;VALUE=DATE:") + start;
    // The end date of an all-day event is exclusive, so a single day ends on the following date.
    lines << QStringLiteral("DTEND;VALUE=DATE:") + next;
  }
  // Free text is escaped before it is folded; the other way round, the breaks added by fold would
  // themselves be escaped.
  lines << QStringLiteral("SUMMARY:") + escape(title);
  lines << QStringLiteral("DESCRIPTION:") + escape(notes);
  lines << QStringLiteral("END:VEVENT") << QStringLiteral("END:VCALENDAR");
  QString text;
  for (const QString& line : lines) text += fold(line) + QStringLiteral("\r\n");
  return text;
}

QString fileName(const QString& day, const QString& title) {
  static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]"));
  QString cleaned = title;
  cleaned.replace(unsafe, QStringLiteral(" "));
  // Control characters make names no file manager shows properly.
  for (QChar& c : cleaned) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
  }
  std::string kept = text::prefixCharacters(cleaned.toStdString(), 60);
  const std::string head = day.toStdString() + " ";
  const std::string tail = ".ics";
  // Names stay well below the 255 bytes file systems allow.
  kept = text::prefixWithinBytes(kept, 199 - head.size() - tail.size());
  return QString::fromStdString(head + kept + tail);
}

fs::path folder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  fs::path base = !runtime.isEmpty() && fs::is_directory(runtime.toStdString())
                      ? fs::path(runtime.toStdString())
                      : fs::temp_directory_path();
  // The user id keeps the names apart where several users share the temporary folder.
  const fs::path dir = base / ("orvane-calendar-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  // The result of mkdir is not checked, as the folder normally exists from an earlier export; what
  // lstat finds there decides.
  struct stat info {};
  // A folder someone else made, or a link planted in its place, is never written into.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
    throw Error("Could not prepare the folder for calendar files: " + dir.string());
  // The umask or an earlier change can leave other permission bits, so they are set again only
  // where they differ.
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    throw Error("Could not prepare the folder for calendar files: " + dir.string());
  return dir;
}

fs::path write(const QString& fileName, const QString& text) {
  // Called outside the try block, so an Error from folder() reaches the caller with its own
  // message.
  const fs::path path = folder() / fileName.toStdString();
  try {
    text::writeFileAtomically(path, text.toStdString(), 0600);
  } catch (const std::exception& e) {
    throw Error("Could not write the calendar file " + path.string() + ": " + e.what());
  }
  return path;
}

bool add(const QString& title, const QString& isoDate, const QString& notes, QWidget* parent) {
  // The text comes first: with a refused date, nothing is written and no folder is made.
  const auto text = ics(title, isoDate, notes);
  if (!text) return false;
  const fs::path path = write(fileName(isoDate, title), *text);
  return DesktopOpen::open(fromPath(path), parent, DesktopOpen::Fallback::saveCalendarFile);
}

}  // namespace orvane::app::CalendarExport
