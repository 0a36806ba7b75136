#pragma once

// How a metric's chart points and table rows are made: in slices side by side, with each reading's
// source labelled once per run. MetricData's series are made beside these.

#include <cstddef>
#include <functional>

#include <QString>

#include "model/labs/measurement_row.h"

namespace orvane::app {

// Runs make(from, to) over slices of `count` items on at most four threads: each of a chart's points
// or a table row's instant is made on its own, and a large measurement has tens of thousands.
void inSlices(std::size_t count, const std::function<void(std::size_t from, std::size_t to)>& make);

// Where a reading comes from as a point names it: a document's title, else the label of its source.
QString pointSource(const QString& source, const QString& detail);

}  // namespace orvane::app
