#pragma once

// The tags of one or several documents edited in place, and the detail pane's view of several
// selected documents: heading, tag editor, bulk actions and the list of the selection.

#include <QVector>
#include <QWidget>

#include "model/doc_row.h"

class QLineEdit;
class QPushButton;

namespace orvane::app {

class AppModel;

class TagEditor : public QWidget {
  Q_OBJECT

 public:
  TagEditor(AppModel& model, const QVector<DocRow>& docs, QWidget* parent = nullptr);

  // "#tag" or "#tag (n)" for each current tag, in order.
  QStringList chipTexts() const;
  // Suggested tags, in order.
  QStringList suggestions() const;
  QLineEdit* field() const { return field_; }

 private:
  void build();
  void addTyped();

  AppModel& model_;
  QVector<DocRow> docs_;
  QStringList ids_;
  QStringList chips_;
  QStringList suggestions_;
  QLineEdit* field_ = nullptr;
};

class BulkActionsView : public QWidget {
  Q_OBJECT

 public:
  BulkActionsView(AppModel& model, const QVector<DocRow>& docs, QWidget* parent = nullptr);

 private:
  void refreshEnabled();

  AppModel& model_;
  QVector<DocRow> docs_;
  QStringList ids_;
  QPushButton* process_ = nullptr;
  QList<QPushButton*> writers_;
};

}  // namespace orvane::app
