#pragma once

// A centred symbol, title and description for a page with nothing to show yet. The texts are
// shown as plain text and wrap to the page (at most a readable 480 points wide), never cut.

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
  QString description() const;
  QString title() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitColumn();

  QString symbol_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* description_;
};

}  // namespace orvane::app
