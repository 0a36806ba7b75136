#pragma once

// The documents screen's sheets: rename a document's file, merge documents as versions of one,
// and review likely duplicates. Each is a window-modal dialog opened with open().

#include <QDialog>
#include <QList>
#include <QSet>
#include <QStringList>

#include "model/doc_row.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;

class RenameSheet : public QDialog {
  Q_OBJECT

 public:
  RenameSheet(AppModel& model, const QString& id, QWidget* parent = nullptr);
  void apply();
  QLineEdit* field() const { return name_; }
  std::optional<QString> suggestion() const { return suggestion_; }

 private:
  void refresh();
  void suggestionArrived(const std::optional<QString>& suggestion);

  AppModel& model_;
  QString id_;
  QString original_;
  std::optional<QString> suggestion_;
  QLineEdit* name_ = nullptr;
  QPushButton* useSuggestion_ = nullptr;
  QPushButton* rename_ = nullptr;
  bool applying_ = false;
};

class MergeSheet : public QDialog {
  Q_OBJECT

 public:
  MergeSheet(AppModel& model, const QStringList& ids, QWidget* parent = nullptr);
  // The main version the sheet chose or the user picked.
  QString primary() const { return primary_; }
  // The documents the sheet shows (and merges).
  QStringList shownIDs() const { return shown_; }
  // The rank rule: the processed PDF with the most pages wins; a tie goes to the first.
  static QString defaultPrimary(const QVector<DocRow>& docs, const QStringList& ids);

 private:
  void mergeNow();
  void refresh();

  AppModel& model_;
  QStringList ids_;
  QStringList shown_;
  QString primary_;
  QButtonGroup* options_ = nullptr;
  QCheckBox* trash_ = nullptr;
  QPushButton* merge_ = nullptr;
};

class DuplicatesSheet : public QDialog {
  Q_OBJECT

 public:
  DuplicatesSheet(AppModel& model, QWidget* parent = nullptr);
  // The keys of the groups on view.
  QStringList visibleGroups() const;

 private:
  void load(const QList<QStringList>& groups);
  void rebuild();

  AppModel& model_;
  QList<QStringList> groups_;
  QSet<QString> skipped_;
  QWidget* scroll_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  EmptyState* empty_ = nullptr;
};

}  // namespace orvane::app
