#pragma once

// One chart the assistant drew, as a card under its answer: a trend chart per unit on one common
// time axis with a shared hover and selection, and the plotted values in a table that opens on
// request. A double click on a point from a document opens that document's page.

#include <QWidget>

#include "core/assistant/chat_records.h"

namespace orvane::app {

class AppModel;

class ChatChartView : public QWidget {
  Q_OBJECT

 public:
  ChatChartView(AppModel& model, const ChatChart& chart, QWidget* parent = nullptr);

 signals:
  // The reader opened or closed the table: the card grows or shrinks under the pointer.
  void tableToggled(bool open);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::app
