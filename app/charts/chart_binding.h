#pragma once
// A date shared between a chart and its host: the date under the pointer that the charts of one
// screen share, or the host's selected date (the highlighted row of a readings table).
#include <QObject>
#include <optional>

#include "charts/chart_types.h"

namespace orvane::app {

class ChartDateBinding : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  std::optional<Instant> value() const { return value_; }
  void setValue(std::optional<Instant> value) {
    if (value == value_) return;
    value_ = value;
    emit changed();
  }

 signals:
  void changed();

 private:
  std::optional<Instant> value_;
};

}  // namespace orvane::app
