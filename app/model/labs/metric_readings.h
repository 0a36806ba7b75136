#pragma once

// What the readings table and the statistics row read of a metric: its readings for a period, made
// when they are shown, and (beside them in the same file) the latest and previous results and the
// printed reference range.

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "charts/time_range.h"
#include "core/platform/large_pages.h"
#include "model/labs/measurement_row.h"
#include "model/labs/metric_data.h"
#include "model/readings.h"

namespace orvane::app {

// The readings of the groups a measurement shows for a period, newest first, each made when it is
// asked for; a copy of the measurement (its rows shared) keeps them valid.
class MetricReadings final : public ReadingList::Source {
 public:
  MetricReadings(const MetricData& data, TimeRange range, const CustomPeriod& period);

  qsizetype size() const override { return static_cast<qsizetype>(visible_.size()); }
  int id(qsizetype index) const override { return static_cast<int>(index); }
  Instant date(qsizetype index) const override { return dates_[static_cast<std::size_t>(index)]; }
  bool newestFirst() const override { return newestFirst_; }
  const std::vector<int>* newestFirstOrder() const override {
    return newestFirst_ ? nullptr : &newestFirstOrder_;
  }
  const QString& iso(qsizetype index) const override {
    return data_.groups.store().date(group(index).position(0));
  }
  std::optional<double> value(qsizetype index) const override {
    return data_.groups.store().value(group(index).position(0));
  }
  Reading at(qsizetype index) const override;
  // A metric's readings carry one value each.
  bool anySecondary() const override { return false; }
  QStringList texts(Readings::Key key) const override;

 private:
  MetricGroup group(qsizetype index) const { return data_.groups[visible_[static_cast<std::size_t>(index)]]; }

  MetricData data_;
  platform::LargeVector<std::uint32_t> visible_;  // positions in the data's groups
  platform::LargeVector<Instant> dates_;
  bool newestFirst_ = false;
  // The table's first order when the readings do not stand in it (moments of several zones).
  std::vector<int> newestFirstOrder_;
};

}  // namespace orvane::app
