#pragma once

// The rule that folds copies of one result (the same value of a day reported by several sources)
// into one group. No widgets.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "model/labs/measurement_row.h"

namespace orvane::app::ResultGrouping {

// The rows of one measurement, sorted by date text, as one group per result, in the order of
// each result's first appearance. The groups point into `rows`, which must outlive them.
MeasurementGroups group(const std::vector<MeasurementRow>& rows, bool meals);
MeasurementGroups group(std::vector<MeasurementRow>&& rows, bool meals) = delete;
std::optional<QString> at(const MeasurementGroup& group);
// The text a value is compared by: the number at the precision it is shown with, else the
// printed text.
QString valueKey(const MeasurementRow& row);

// The grouping of rows handed over twice in one order: first every row's date, then the rows
// themselves, which the groups point to.
class InOrder {
 public:
  InOrder(std::size_t count, bool meals);
  ~InOrder();
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;
  void addDate(const QString& date);
  void add(const MeasurementRow& row);
  MeasurementGroups groups();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The grouping over rows handed over in order: rowAt(i) is the i-th of `count`, which the groups
// point to.
template <class RowAt>
MeasurementGroups groupInOrder(std::size_t count, RowAt rowAt, bool meals) {
  InOrder grouping(count, meals);
  for (std::size_t i = 0; i < count; ++i) grouping.addDate(rowAt(i).date);
  for (std::size_t i = 0; i < count; ++i) grouping.add(rowAt(i));
  return grouping.groups();
}

}  // namespace orvane::app::ResultGrouping
