/*
 * Turns a chosen period into what a chart needs: its length, first day, last day, bucket size and
 * wording. The presets count back from today by fixed lengths, while the custom period reads two
 * days from a key store each time it is asked, with defaults for days that are absent or
 * unreadable. Setting the custom period writes the days and a new stamp and then signals the
 * change, so listeners read a finished state. The stores share one interface, over settings or
 * over memory.
 */
#include "charts/time_range.h"

#include <QSettings>
#include <QUuid>

#include "kit/format.h"

namespace orvane::app {

SettingsCustomPeriodStore::SettingsCustomPeriodStore() : settings_(std::make_unique<QSettings>()) {}
SettingsCustomPeriodStore::SettingsCustomPeriodStore(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings)) {}
SettingsCustomPeriodStore::~SettingsCustomPeriodStore() = default;

std::optional<QString> SettingsCustomPeriodStore::value(const QString& key) const {
  const QVariant stored = settings_->value(key);
  // An absent key gives nullopt, which lets days() tell "not set" from a stored empty text.
  if (!stored.isValid()) return std::nullopt;
  return stored.toString();
}

void SettingsCustomPeriodStore::setValue(const QString& key, const QString& value) {
  settings_->setValue(key, value);
}

std::optional<QString> MemoryCustomPeriodStore::value(const QString& key) const {
  auto found = values_.constFind(key);
  if (found == values_.cend()) return std::nullopt;
  return *found;
}

void MemoryCustomPeriodStore::setValue(const QString& key, const QString& value) {
  values_.insert(key, value);
}

CustomPeriod::CustomPeriod(std::unique_ptr<CustomPeriodStore> store, std::function<QDate()> today,
                           QObject* parent)
    : QObject(parent), store_(std::move(store)), today_(std::move(today)) {}

CustomPeriod::~CustomPeriod() = default;

CustomPeriod& CustomPeriod::shared() {
  // Held through a pointer that is not deleted, so the period stays usable while other statics are
  // torn down at exit.
  static CustomPeriod* period = new CustomPeriod(std::make_unique<SettingsCustomPeriodStore>());
  return *period;
}

QDate CustomPeriod::today() const {
  return today_ ? today_() : QDate::currentDate();
}

namespace {

std::optional<QDate> storedDay(const CustomPeriodStore& store, const QString& key) {
  const std::optional<QString> text = store.value(key);
  if (!text) return std::nullopt;
  const std::optional<QDateTime> stored = Fmt::chartDate(*text);
  // Text that cannot be read as a date counts as not stored, so days() falls back to its default.
  if (!stored || !stored->date().isValid()) return std::nullopt;
  return stored->date();
}

// "3 Mar 2024", or "3 Mar" without the year.
QString dayText(const QDate& day, bool withYear) {
  QString text = Fmt::date(day.toString(QStringLiteral("yyyy-MM-dd")));
  if (!withYear) text.truncate(text.lastIndexOf(' '));
  return text;
}

}  // namespace

CustomPeriod::Days CustomPeriod::days() const {
  const QDate to = storedDay(*store_, toKey).value_or(today());
  // The default start hangs on the end, not on today: with only an end of 10 May 2020 stored, the
  // period begins on 10 May 2019.
  const QDate from = storedDay(*store_, fromKey).value_or(to.addYears(-1));
  // The store may hold the days in either order; callers can rely on from not being after to.
  if (from > to) return {to, from};
  return {from, to};
}

QString CustomPeriod::text() const {
  const Days d = days();
  return dayText(d.from, d.from.year() != d.to.year()) + QString::fromUtf8(" – ") + dayText(d.to, true);
}

QString CustomPeriod::stamp() const {
  return store_->value(stampKey).value_or(QString());
}

void CustomPeriod::set(const QDate& a, const QDate& b) {
  const QDate from = std::min(a, b), to = std::max(a, b);
  store_->setValue(fromKey, from.toString(QStringLiteral("yyyy-MM-dd")));
  store_->setValue(toKey, to.toString(QStringLiteral("yyyy-MM-dd")));
  // A fresh identifier on each call, so the stamp differs even when the same two days are set
  // again.
  store_->setValue(stampKey, QUuid::createUuid().toString(QUuid::WithoutBraces));
  emit changed();
}

const QList<TimeRange>& TimeRange::allCases() {
  static const QList<TimeRange> cases{m1, m3, y1, y3, y5, y10, all, custom};
  return cases;
}

const QList<TimeRange>& TimeRange::presets() {
  static const QList<TimeRange> cases{m1, m3, y1, y3, y5, y10, all};
  return cases;
}

std::optional<TimeRange> TimeRange::fromRaw(const QString& raw) {
  for (TimeRange range : allCases())
    if (range.rawValue() == raw) return range;
  return std::nullopt;
}

QString TimeRange::rawValue() const {
  static const char* const raws[] = {"1M", "3M", "1Y", "3Y", "5Y", "10Y", "All", "Custom"};
  // Indexed by the enum's value, so this table, the one in label() and the one in days() must keep
  // the order of Case.
  return QString::fromLatin1(raws[case_]);
}

QString TimeRange::label(const CustomPeriod& period) const {
  static const char* const labels[] = {"Last month",   "Last 3 months", "Last year", "Last 3 years",
                                       "Last 5 years", "Last 10 years", "All time"};
  // Must come before the lookup: labels has no entry for custom.
  if (case_ == custom) return period.text();
  return QString::fromLatin1(labels[case_]);
}

QString TimeRange::phrase(const CustomPeriod& period) const {
  if (case_ == custom) return period.text();
  return label(period).toLower();
}

std::optional<int> TimeRange::days(const CustomPeriod& period) const {
  static const int lengths[] = {31, 92, 366, 1096, 1827, 3653};
  switch (case_) {
    case all:
      return std::nullopt;
    case custom: {
      const CustomPeriod::Days d = period.days();
      // Both end days count: 1 to 31 January is 30 days apart and gives 31.
      return static_cast<int>(d.from.daysTo(d.to)) + 1;
    }
    default:
      return lengths[case_];
  }
}

CalendarUnit TimeRange::bucket(const CustomPeriod& period) const {
  switch (case_) {
    case m1:
    case m3:
      return CalendarUnit::day;
    case y1:
      return CalendarUnit::weekOfYear;
    case custom: {
      // The dereference holds because days() gives nullopt for the case all alone.
      const int length = *days(period);
      if (length <= 100) return CalendarUnit::day;
      if (length <= 400) return CalendarUnit::weekOfYear;
      return CalendarUnit::month;
    }
    default:
      return CalendarUnit::month;
  }
}

std::optional<Instant> TimeRange::start(const CustomPeriod& period) const {
  if (case_ == all) return std::nullopt;
  if (case_ == custom) return instantOfDay(period.days().from);
  return instantOfDay(period.today().addDays(-*days(period)));
}

std::optional<QString> TimeRange::endISO(const CustomPeriod& period) const {
  if (case_ != custom) return std::nullopt;
  return period.days().to.toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace orvane::app
