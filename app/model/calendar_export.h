#pragma once

// One dated entry of the records as an iCalendar file (RFC 5545) holding one event, for the
// calendar program to offer; and the private folder such files are handed over from. Every screen
// that writes .ics files goes through here.

#include <filesystem>
#include <optional>

#include <QDateTime>
#include <QString>

class QWidget;

namespace orvane::app::CalendarExport {

struct Time {
  int hour = 0;
  int minute = 0;
  bool operator==(const Time&) const = default;
};

// The first clock time written in a text ("9:30", "14:05"); nothing for "10:30am", "24:00", "7:5".
std::optional<Time> time(const QString& text);

// The whole calendar text: an all-day event on `isoDate`, or a 30-minute one when the title names
// a time. Nothing unless `isoDate` is a real calendar day written "YYYY-MM-DD". `nowUTC` and `uid`
// are for tests; absent, the current moment and a fresh random identifier.
std::optional<QString> ics(const QString& title, const QString& isoDate, const QString& notes,
                           const std::optional<QDateTime>& nowUTC = std::nullopt,
                           const std::optional<QString>& uid = std::nullopt);

// TEXT escaping: line breaks as \n, backslashes, semicolons and commas escaped; the control
// characters the format forbids are dropped.
QString escape(const QString& text);
// A content line folded at 75 octets without splitting a character, joined by CR LF + space.
QString fold(const QString& line);

// "<day> <title>.ics": characters that cannot stand in a file name become blanks, the title keeps
// its first 60 characters, and the whole name stays under 200 bytes.
QString fileName(const QString& day, const QString& title);

// The per-user folder (0700) the files are handed over from: under XDG_RUNTIME_DIR, else under the
// temporary folder. Throws Error naming the folder when it cannot be made private.
std::filesystem::path folder();
// Writes the text (UTF-8, 0600, atomically, replacing a file of that name) into folder(); returns
// its path. Throws Error naming the file on failure.
std::filesystem::path write(const QString& fileName, const QString& text);

// Writes the entry's file and hands it to the calendar program; when the computer has none, an
// alert over `parent`'s window says so and offers to save the file elsewhere. False when the day is
// not a full date or no program took the file; throws Error when the file cannot be written.
bool add(const QString& title, const QString& isoDate, const QString& notes, QWidget* parent);

}  // namespace orvane::app::CalendarExport
