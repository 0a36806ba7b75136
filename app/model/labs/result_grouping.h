#pragma once

// The rule that folds copies of one result (the same value of a day reported by several sources)
// into one group. No widgets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "model/labs/measurement_row.h"
#include "model/labs/measurement_store.h"

namespace orvane::app::ResultGrouping {

// The rows of one measurement, sorted by date text, as one group per result, in the order of
// each result's first appearance. The groups point into `rows`, which must outlive them.
MeasurementGroups group(const std::vector<MeasurementRow>& rows, bool meals);
MeasurementGroups group(std::vector<MeasurementRow>&& rows, bool meals) = delete;
std::optional<QString> at(const MeasurementGroup& group);
// The text a value is compared by: the number at the precision it is shown with, else the
// printed text.
QString valueKey(const MeasurementRow& row);

// Groups as positions: group g holds the rows at members[starts[g]] up to members[starts[g + 1]],
// its leading row first.
using Grouped = MetricGroups::Grouping;

// The grouping of a store's rows taken in `order` (positions into the store, newest first); the
// groups hold positions into the store.
Grouped groupStored(const MeasurementStore& store, const platform::LargeVector<std::uint32_t>& order,
                    bool meals);

}  // namespace orvane::app::ResultGrouping
