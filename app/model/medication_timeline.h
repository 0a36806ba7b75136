#pragma once

// The medication timeline without widgets: which medications a period and a filter show and in
// what order, the shared time axis and its ticks, and each row's taken dots, other mentions and
// bars.

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "charts/chart_types.h"
#include "charts/time_range.h"
#include "core/clinical/medications.h"
#include "kit/preferences.h"

namespace orvane::app {
class AppModel;
}

namespace orvane::app::MedicationTimeline {

inline const QString rangeKey = Preferences::rangeMeds.key;

struct Taken {
  Instant date = 0;
  QString status;
  bool operator==(const Taken&) const = default;
};

struct Segment {
  Instant from = 0;
  Instant to = 0;
  bool operator==(const Segment&) const = default;
};

struct Entry {
  QString id;
  Clinical::Medication med;
  std::vector<Instant> dates;  // the readable mention dates, in their order

  // The taking mentions by date; a partial date that a full date of the same medication covers
  // is dropped.
  std::vector<Taken> taken() const;
  // The other mentions' dates, in mention order.
  std::vector<Instant> other() const;
  // Bars joining taken records up to 1,098 days apart; a stop ends a bar, a single dose has none.
  std::vector<Segment> segments() const;
};

struct Domain {
  Instant lower = 0;
  Instant upper = 0;
  double fraction(Instant date) const { return (date - lower) / (upper - lower); }
};

// The period stored under "range.meds"; anything unknown is all time.
TimeRange range(const QString& raw);

// What the period and the filter ask for, read on the GUI thread (the custom period reads the
// settings), so that the entries can be found on a worker.
struct Query {
  std::optional<Instant> start;
  std::optional<Instant> end;
  QString filter;
};
Query query(TimeRange range, const CustomPeriod& period, const QString& filter);

// Medications (not supplies, vaccines or supplements) with a readable date inside the period that
// match the filter; current first, then by latest mention, newest first.
std::vector<Entry> entries(const std::vector<Clinical::Medication>& medications, const Query& query);
std::vector<Entry> entries(const std::vector<Clinical::Medication>& medications, TimeRange range,
                           const CustomPeriod& period, const QString& filter);

// What a shown entry's row draws: its taken records, its other mentions and its bars, worked out
// with the entries (a medication of years has thousands of mentions).
struct Marks {
  std::vector<Taken> taken;
  std::vector<Instant> other;
  std::vector<Segment> segments;
};
// Finds the entries of the model's merged medications for `query` off the GUI thread, with each
// one's marks (thousands of medications with their mentions are copied and sorted on a worker); a
// newer search replaces an older one, and `done` gets them on the GUI thread.
void find(AppModel& model, QObject* receiver, const Query& query,
          std::function<void(std::vector<Entry>, std::vector<Marks>)> done);

Domain domain(const std::vector<Entry>& shown, TimeRange range, const CustomPeriod& period, Instant now);

struct Tick {
  Instant date = 0;
  QString label;
  bool operator==(const Tick&) const = default;
};
std::vector<Tick> ticks(const Domain& domain);

// "3 medications mentioned, all time".
QString header(std::size_t shown, const QString& filter, const QString& phrase);
QString emptyTitle(const QString& filter);
QString emptyDescription(const QString& filter);
QString accessibleLabel(const Clinical::Medication& med);
QString hoverLine(const Clinical::Medication& med);
QString helpText();

}  // namespace orvane::app::MedicationTimeline
