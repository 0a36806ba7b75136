#pragma once

// The sheet "Import a measurement log": what the importer finds in one spreadsheet document (its
// summary, the roles of its columns, a preview of the readings) and, on the user's command, the
// import of those readings. The sheet holds only its view state; the work is the model's.

#include <optional>

#include <QDialog>
#include <QString>

#include "core/imports/table_import.h"
#include "model/doc_row.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace orvane::app {

class AppModel;
class FlowLayout;

class LogImportView : public QDialog {
  Q_OBJECT

 public:
  LogImportView(AppModel& model, DocRow doc, QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  const std::optional<TableImport::Log>& log() const { return log_; }
  const std::optional<QString>& error() const { return error_; }
  using QDialog::done;
  const std::optional<QString>& done() const { return done_; }

 public slots:
  void reject() override;

 private:
  void inspect();
  void run();
  void refresh();
  void fillLog();

  AppModel& model_;
  const DocRow doc_;
  std::optional<TableImport::Log> log_;
  std::optional<QString> error_;
  std::optional<QString> done_;
  bool busy_ = true;

  QWidget* progressRow_;
  QLabel* progressText_;
  QWidget* errorRow_;
  QLabel* errorText_;
  QWidget* logGroup_;
  QLabel* summary_;
  QWidget* chipBox_;
  FlowLayout* chips_;
  QWidget* previewGroup_;
  QTableWidget* preview_;
  QWidget* doneRow_;
  QLabel* doneText_;
  QPushButton* cancelButton_;
  QPushButton* importButton_;
};

}  // namespace orvane::app
