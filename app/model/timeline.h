#pragma once

// The timeline without widgets: the ten categories of dated items, the folding of one load's rows
// into entries (one per occasion, with the other mentions of that day as extras), the filters,
// the year groups, the due state of a preventive check-up and what a row shows and does.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "kit/chart_palette.h"
#include "kit/enum_text.h"
#include "model/reload_inputs.h"

namespace orvane {
class Database;
}  // namespace orvane

namespace orvane::app {

enum class TimelineCategory {
  encounters,
  messages,
  imaging,
  procedures,
  plans,
  checkups,
  labs,
  prescriptions,
  health,
  other
};

template <>
struct EnumTexts<TimelineCategory> {
  static constexpr std::array table{EnumText{TimelineCategory::encounters, "Visits & documents"},
                                    EnumText{TimelineCategory::messages, "Messages"},
                                    EnumText{TimelineCategory::imaging, "Imaging"},
                                    EnumText{TimelineCategory::procedures, "Procedures & vaccines"},
                                    EnumText{TimelineCategory::plans, "Follow-ups & referrals"},
                                    EnumText{TimelineCategory::checkups, "Preventive check-ups"},
                                    EnumText{TimelineCategory::labs, "Lab dates"},
                                    EnumText{TimelineCategory::prescriptions, "Prescriptions"},
                                    EnumText{TimelineCategory::health, "Apple Health"},
                                    EnumText{TimelineCategory::other, "Other dates"}};
};

namespace Timeline {

inline constexpr std::array<TimelineCategory, 10> allCategories = {
    TimelineCategory::encounters, TimelineCategory::messages,      TimelineCategory::imaging,
    TimelineCategory::procedures, TimelineCategory::plans,         TimelineCategory::checkups,
    TimelineCategory::labs,       TimelineCategory::prescriptions, TimelineCategory::health,
    TimelineCategory::other};

QString rawValue(TimelineCategory category);
// Exactly the ten raw values, case-sensitive and untrimmed.
std::optional<TimelineCategory> category(const QString& raw);
QString icon(TimelineCategory category);
AppearanceColor color(TimelineCategory category);
// The category of a row's kind (exact text; anything else is `other`).
TimelineCategory of(const QString& kind);

// Named colours of the timeline and its chips, light and dark.
namespace Colors {
inline constexpr AppearanceColor accent{0x007AFF, 0x0A84FF};
inline constexpr AppearanceColor indigo{0x5856D6, 0x5E5CE6};
inline constexpr AppearanceColor purple{0xAF52DE, 0xBF5AF2};
inline constexpr AppearanceColor red{0xE0342B, 0xFF453A};
inline constexpr AppearanceColor orange{0xE08600, 0xFF9F0A};
inline constexpr AppearanceColor mint{0x00A89F, 0x63E6E2};
inline constexpr AppearanceColor teal{0x2A9CB3, 0x40C8E0};
inline constexpr AppearanceColor green{0x28A745, 0x30D158};
inline constexpr AppearanceColor blue{0x007AFF, 0x0A84FF};
inline constexpr AppearanceColor secondary{0x6E6E73, 0x98989D};
}  // namespace Colors

// One row of the load statement.
struct Record {
  std::optional<QString> date;
  std::optional<QString> kind;
  std::optional<QString> title;
  std::optional<QString> summary;
  std::optional<QString> docID;
  std::optional<std::int64_t> page;
  std::optional<QString> path;
  std::optional<QString> docTitle;

  bool operator==(const Record&) const = default;
};

struct Extra {
  QString label;
  std::optional<QString> docID;
  std::optional<std::int64_t> page;
  bool operator==(const Extra&) const = default;
};

struct Item {
  int id = 0;
  Record row;
  std::vector<Extra> extras;
  bool operator==(const Item&) const = default;
};

// The word set of a title: lower-cased pieces between non-alphanumerics, longer than two
// characters or one of the short imaging words.
std::set<QString> words(const std::optional<QString>& text);
// Rows in the order of the load statement (newest date first) to entries; `today` "YYYY-MM-DD".
// Throws Cancelled between two days once `stop` is requested.
std::vector<Item> fold(const std::vector<Record>& rows, const QString& today, std::stop_token stop = {});

// The load statement: every row of the timeline view, and dated documents without events.
extern const char* const loadStatement;
// One day of a load: its rows as read, as one digest, and where its entries stand. A day's entries
// are made from its rows alone, so a later load folds again only the days whose rows changed.
struct Day {
  RowDigest rows;
  std::size_t first = 0;
  std::size_t count = 0;
};
using Days = std::shared_ptr<const std::vector<Day>>;
using Items = std::shared_ptr<const std::vector<Item>>;
struct Loaded {
  std::vector<Item> items;
  int rawCount = 0;
  // The reading connection's data_version before the rows were read; none when the read failed.
  std::optional<std::int64_t> version;
  Days days;
  // Each entry's place among the earlier load's entries when its day was taken from there, else -1.
  std::vector<int> from;
  int daysFolded = 0;  // days folded anew
};
// The entries a list shows, as their load left them.
struct Shown {
  Items items;  // none: nothing shown yet
  QString day;  // the day they were folded on
  int rawCount = 0;
  std::optional<std::int64_t> version;  // Loaded::version
  Days days;                            // Loaded::days
};
// Reads and folds on the caller's thread; a failing query gives no rows. The days of `earlier`
// (folded on `today`) whose rows are read as they were keep their entries. Throws Cancelled once
// `stop` is requested (a newer load took its place), reading or folding.
Loaded load(Database& db, const QString& today, std::stop_token stop = {}, const Shown& earlier = {});

// ---- The screen's filters ----
inline const QString defaultCategories = QStringLiteral("encounters,imaging,procedures,plans,health");
// The switched-on raw values: the stored text split at "," (empty pieces dropped), with the
// categories that came later switched on until the first choice was written.
QSet<QString> enabled(const QString& stored, bool messagesIntroduced, bool checkupsIntroduced);
// The stored text after one chip was pressed: every known raw value in the set, in category order.
QString toggled(const QSet<QString>& enabled, TimelineCategory category);
std::vector<const Item*> filtered(const std::vector<Item>& items, const QSet<QString>& enabled,
                                  bool upcomingOnly, const QString& search, const QString& today);
struct YearGroup {
  QString year;
  std::vector<const Item*> items;
};
std::vector<YearGroup> yearGroups(const std::vector<const Item*>& filtered, bool upcomingOnly);
// Entries per category raw value.
QHash<QString, int> counts(const std::vector<Item>& items);
// "<shown> of <total> entries"; its help text; the empty state's two texts.
QString countsText(int shown, int total);

// What the list is shown with: the switched-on categories, "Upcoming only", the filter text and
// the day it was worked out on.
struct Filter {
  QSet<QString> enabled;
  bool upcomingOnly = false;
  QString search;
  QString today;
  bool operator==(const Filter&) const = default;
};
// One load made ready off the GUI thread: the entries, their counts per category and the year
// groups the filter shows (pointing into the entries), so that the GUI thread only stores them.
struct Prepared {
  Items items;
  int rawCount = 0;
  QHash<QString, int> counts;
  Filter filter;
  std::vector<YearGroup> groups;
  int shown = 0;
  // The entries are those of `previous` (same rows, same day): nothing to show anew.
  bool unchanged = false;
  std::optional<std::int64_t> version;  // as loaded
  Days days;                            // as loaded
  std::vector<int> from;                // as loaded
};
// `previous`: the entries shown now, folded on `previousDay` (none: nothing shown yet).
Prepared prepare(Loaded loaded, const Filter& filter, const Items& previous = nullptr,
                 const QString& previousDay = {});
// Whether `shown` still stands on `today` without reading it again: folded on that day and read
// over `db` with no commit by another connection since (SQLite's data_version of the connection
// `shown` was read on). At tens of thousands of documents a read and fold takes seconds and
// hundreds of megabytes, and every summary reload asks for one.
bool stillCurrent(Database& db, const Shown& shown, const QString& today);
// The entries over `db` prepared under `filter`: those `shown`, unread, while they still stand;
// else read (load) and prepared against them (prepare). Throws Cancelled as load does.
Prepared reload(Database& db, const Filter& filter, const Shown& shown, std::stop_token stop = {});
QString countsHelp(int rawCount, int total);
QString emptyTitle(bool anyRows);
QString emptyDescription(bool anyRows, const QString& search);

// ---- One row ----
struct CheckupDue {
  QString label;
  AppearanceColor color;
  // `soon` absent: three calendar months from today.
  static CheckupDue of(const QString& due, const QString& today,
                       const std::optional<QString>& soon = std::nullopt);
  // The text with its first "YYYY-MM-DD" day in display form.
  static QString readable(const QString& text);
};
QString today();
QString soon();
// The symbol of a row kind.
QString kindIcon(const QString& kind);

struct RowView {
  QString date;  // display form
  QString icon;  // symbol name
  AppearanceColor iconColor = Colors::secondary;
  QString title;
  std::optional<QString> summary;
  std::optional<QString> documentLine;
  std::optional<QString> chip;
  AppearanceColor chipColor = Colors::secondary;
  bool opens = false;  // a click does something: the chevron shows
  bool upcoming = false;
  bool isECG = false;
  QString accessibleLabel;
  QString accessibleHint;
  std::optional<QString> calendarLabel;  // the calendar button's accessibility label when it shows
};
RowView view(const Record& row, const QString& today, const QString& soon);

// The calendar event of a row that qualifies: its day, title and notes.
struct CalendarEvent {
  QString day;
  QString title;
  QString notes;
};
std::optional<CalendarEvent> calendarEvent(const Record& row, const QString& today);

// An extra's chip text, tooltip and accessibility label.
QString extraLabel(const Extra& extra);
QString extraAccessibleLabel(const Extra& extra);

}  // namespace Timeline
}  // namespace orvane::app
