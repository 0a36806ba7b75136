#pragma once

// One chart the assistant drew, as a card under its answer: a trend chart per unit on one common
// time axis with a shared hover and selection, and the plotted values in a table that opens on
// request. A double click on a point from a document opens that document's page.

#include <memory>

#include <QWidget>

#include "core/assistant/chat_records.h"

namespace orvane::app {

class AppModel;
class ChartDateBinding;
class ReadingsTable;

namespace ChatChartData {
struct Plotted;
}

class ChatChartView : public QWidget {
  Q_OBJECT

 public:
  ChatChartView(AppModel& model, const SharedChart& chart, QWidget* parent = nullptr);
  ~ChatChartView() override;

  const SharedChart& chart() const;

 signals:
  // The reader opened or closed the table: the card grows or shrinks under the pointer.
  void tableToggled(bool open);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ReadingsTable* makeTable();

  AppModel& model_;
  // The points as drawn, shared with every other card of the same chart.
  std::shared_ptr<const ChatChartData::Plotted> plotted_;
  ChartDateBinding* selected_;
  ReadingsTable* table_ = nullptr;
};

}  // namespace orvane::app
