#pragma once

// A centred symbol, title and description for a page with nothing to show yet. The texts are
// shown as plain text.

#include <QLabel>
#include <QWidget>

namespace orvane::app {

class EmptyState : public QWidget {
  Q_OBJECT

 public:
  EmptyState(const QString& symbol, const QString& title, const QString& description = {},
             QWidget* parent = nullptr);
  void setDescription(const QString& description);
  void setTitle(const QString& title);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refreshIcon();

  QString symbol_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* description_;
};

}  // namespace orvane::app
