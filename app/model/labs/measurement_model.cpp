/*
 * Stores a new measurement summary, signalling only the parts that differ, and finds analytes by
 * name.
 */
#include "model/app_model.h"

namespace orvane::app {

void AppModel::setMeasurements(const MeasurementSummary& value) {
  checkThread();
  if (analytes_ != value.analytes) {
    analytes_ = value.analytes;
    emit analytesChanged();
  }
  if (chartEvents_ != value.chartEvents) {
    chartEvents_ = value.chartEvents;
    emit chartEventsChanged();
  }
}

// The result points into analytes_: don't keep it across setMeasurements, which may replace the
// list.
const Analyte* AppModel::analyte(const QString& name) const {
  for (const Analyte& entry : analytes_)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace orvane::app
