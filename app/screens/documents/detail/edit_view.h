#pragma once

// The user's corrections of one document (title, date, notes), saved into its record on a worker,
// and where the document lives and how it was read.

#include <optional>

#include <QWidget>

#include "core/store/record_files.h"
#include "model/doc_row.h"

class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvane::app {

class AppModel;

class DocumentEditView : public QWidget {
  Q_OBJECT

 public:
  DocumentEditView(AppModel& model, const DocRow& doc, QWidget* parent = nullptr);

  // Follows the reloaded row: placeholders and file rows; the typed texts stay.
  void setDoc(const DocRow& doc);
  // Saves the three fields; refused with an inline message for a date the index cannot read.
  void save();
  // Replaces the typed texts with the stored ones.
  void discard();
  // A title, date or notes typed and not yet saved.
  bool hasUnsavedEdits() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();
  void apply(const std::optional<RecordFile>& record);
  void refreshFileRows();
  void setStatus(const QString& text, bool failed);
  void refreshDiscard();

  AppModel& model_;
  DocRow doc_;
  std::optional<RecordFile> info_;
  QLineEdit* title_ = nullptr;
  QLineEdit* date_ = nullptr;
  QLabel* dateError_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* discardButton_ = nullptr;
  QLabel* status_ = nullptr;
  QFormLayout* fileRows_ = nullptr;
  QPushButton* sidecar_ = nullptr;
  bool saving_ = false;
};

}  // namespace orvane::app
