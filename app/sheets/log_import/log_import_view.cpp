/*
 * Reads a spreadsheet as a measurement log, previews its readings and imports them when asked. The
 * constructor builds the rows for progress, error, log and result once, then inspect() starts the
 * reading and its callback fills the preview through fillLog(). run() starts the import, whose
 * callbacks record a result or an error. The state lies in busy_, log_, error_ and done_, and
 * refresh() derives visibility, button states and status texts from them, so a change to any of
 * the four must be followed by a call to it.
 */
#include "sheets/log_import/log_import_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chip.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/palette.h"
#include "kit/sheet_height.h"
#include "kit/spinner.h"
#include "model/app_model.h"
#include "model/log_import.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

// A symbol before a plain-text label, in one colour, as a row that can be shown and hidden.
QWidget* statusRow(const QString& symbol, const QColor& colour, const QString& name, QLabel** text,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  // The label's object name is built from the row's: "error" gives "errorText" and "done" gives
  // "doneText".
  row->setObjectName(name);
  *text = FormWidgets::text(QString(), row, FormWidgets::Style::plain);
  (*text)->setObjectName(name + QStringLiteral("Text"));
  FormWidgets::setColour(*text, colour);
  auto* layout = FormWidgets::labelled(symbol, colour, *text, row);
  layout->setContentsMargins(0, 0, 0, 0);
  row->setLayout(layout);
  return row;
}

// With ItemIsEnabled as the sole flag a cell can be neither selected nor edited. A default QColor
// is invalid and leaves the table's normal text colour.
QTableWidgetItem* logCell(const QString& text, const QColor& colour = {}) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  if (colour.isValid()) item->setForeground(colour);
  return item;
}

}  // namespace

LogImportView::LogImportView(AppModel& model, DocRow doc, QWidget* parent)
    : QDialog(parent), model_(model), doc_(std::move(doc)) {
  setObjectName("logImportSheet");
  setWindowTitle(QStringLiteral("Import a measurement log"));
  // Only the width is fixed; refresh() fits the height to the rows that are visible.
  setFixedWidth(620);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Import a measurement log"), this);
  title->setObjectName("sheetTitle");
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  // Measured from the enlarged title font, so the icon is as tall as the title beside it.
  const int iconSize = QFontMetrics(titleFont).height();
  auto* icon = FormWidgets::symbol(QStringLiteral("tablecells"), QColor(), iconSize, this);
  header->addWidget(icon);
  header->addWidget(title);
  header->addStretch(1);
  layout->addLayout(header);

  auto* filename = FormWidgets::text(doc_.filename, this, FormWidgets::Style::secondary);
  filename->setObjectName("filename");
  layout->addWidget(filename);

  progressRow_ = new QWidget(this);
  progressRow_->setObjectName("progressRow");
  auto* progress = new QHBoxLayout(progressRow_);
  progress->setContentsMargins(30, 30, 30, 30);
  progress->addStretch(1);
  progress->addWidget(new Spinner(18, progressRow_));
  progressText_ = new QLabel(progressRow_);
  progressText_->setObjectName("progressText");
  progress->addWidget(progressText_);
  progress->addStretch(1);
  layout->addWidget(progressRow_);

  errorRow_ = statusRow(QStringLiteral("exclamationmark.triangle"), Palettes::orange(),
                        QStringLiteral("error"), &errorText_, this);
  layout->addWidget(errorRow_);

  logGroup_ = new QWidget(this);
  logGroup_->setObjectName("logGroup");
  auto* group = new QVBoxLayout(logGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(12);
  summary_ = FormWidgets::text(QString(), logGroup_, FormWidgets::Style::plain);
  summary_->setObjectName("summary");
  group->addWidget(summary_);
  chipBox_ = new QWidget(logGroup_);
  chipBox_->setObjectName("columnChips");
  chips_ = new FlowLayout(chipBox_, 6, 5);
  chips_->setContentsMargins(0, 0, 0, 0);
  group->addWidget(chipBox_);

  previewGroup_ = new QWidget(logGroup_);
  auto* previewLayout = new QVBoxLayout(previewGroup_);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  previewLayout->setSpacing(8);
  preview_ = new QTableWidget(0, 4, previewGroup_);
  preview_->setObjectName("preview");
  preview_->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Time"),
                                       QStringLiteral("Measurement"), QStringLiteral("Value")});
  preview_->setSelectionMode(QAbstractItemView::NoSelection);
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->setFocusPolicy(Qt::NoFocus);
  preview_->setSortingEnabled(false);
  preview_->verticalHeader()->hide();
  // Row height follows the sheet's font plus 8 for padding: a font height of 16 gives rows of 24.
  preview_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 8);
  preview_->setWordWrap(false);
  // Measurement takes what the other columns leave. The sheet's 620 less two margins of 20 is 580,
  // and the fixed columns use 90 + 50 + 110 = 250, so about 330 remain before the frame and scroll
  // bar.
  preview_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  preview_->setColumnWidth(0, 90);
  preview_->setColumnWidth(1, 50);
  preview_->setColumnWidth(3, 110);
  // The table keeps this height for short and long logs alike, and rows beyond it scroll.
  preview_->setFixedHeight(220);
  previewLayout->addWidget(preview_);
  auto* note = FormWidgets::text(
      QStringLiteral("Readings are stored in the shared units and appear in Labs & Vitals and the visit "
                     "summary as “Manual log”. Importing the file again replaces what came from it before."),
      previewGroup_, FormWidgets::Style::caption);
  note->setObjectName("previewNote");
  previewLayout->addWidget(note);
  group->addWidget(previewGroup_);
  layout->addWidget(logGroup_);

  doneRow_ = statusRow(QStringLiteral("checkmark.circle"), Palettes::green(), QStringLiteral("done"),
                       &doneText_, this);
  layout->addWidget(doneRow_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName("cancelButton");
  // Keeps Cancel from taking over Return when it gets the focus; refresh() decides which button is
  // the default.
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, &LogImportView::reject);
  buttons->addWidget(cancelButton_);
  importButton_ = FormWidgets::primaryButton(QString(), QString(), this);
  importButton_->setObjectName("importButton");
  importButton_->setDefault(true);
  connect(importButton_, &QPushButton::clicked, this, &LogImportView::run);
  buttons->addWidget(importButton_);
  layout->addLayout(buttons);

  // The first refresh() hides the rows that have nothing to show yet, before inspect() starts work
  // whose callbacks will refresh again.
  refresh();
  inspect();
}

// busy_ alone also covers the first reading of the file, which may be abandoned. A log that is
// already there tells the import apart from it. Escape and the window's close button come through
// here too, and QDialog ignores a close request when the dialog is still visible afterwards.
void LogImportView::reject() {
  // The import cannot be stopped halfway; the sheet waits for it.
  if (busy_ && log_) return;
  QDialog::reject();
}

// On success log_ must be stored before fillLog(), which reads it without a check. On failure log_
// stays empty, so no import is offered and the error stands next to Cancel.
void LogImportView::inspect() {
  LogImport::inspect(
      model_, doc_, this,
      [this](TableImport::Log log) {
        busy_ = false;
        log_ = std::move(log);
        fillLog();
        refresh();
      },
      [this](const QString& text) {
        busy_ = false;
        error_ = text;
        refresh();
      });
}

void LogImportView::run() {
  // Guards against a second start while one is running, a repeat after success, and a log that is
  // missing or has no readings.
  if (busy_ || done_ || !log_ || log_->readings.empty()) return;
  // An empty return value means the import has started and one of the callbacks is to follow; a
  // text means it was refused. The callbacks must come after the return, because busy_ is set to
  // true below and would undo their false.
  std::optional<QString> refused = LogImport::run(
      model_, doc_, this,
      [this](TableImport::Outcome outcome) {
        busy_ = false;
        done_ = LogImport::doneText(outcome.added, outcome.alreadyThere);
        refresh();
      },
      [this](const QString& text) {
        busy_ = false;
        // log_ is kept and done_ stays empty, so refresh() offers the import button again for
        // another try.
        error_ = text;
        refresh();
      });
  if (refused) {
    // Without a library there is nothing to say; any other refusal is shown like a failure.
    if (model_.library()) error_ = *refused;
  } else {
    busy_ = true;
    // An error from an earlier attempt is cleared once a new one is under way.
    error_.reset();
  }
  refresh();
}

// Needs log_ to be set. Old chips are removed first, both layout item and widget, as takeAt()
// frees neither.
void LogImportView::fillLog() {
  summary_->setText(QString::fromStdString(log_->summary()));
  while (QLayoutItem* item = chips_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // For a file that is not a measurement log the chip box stays empty, and the summary has to
  // explain it alone.
  if (log_->isMeasurementLog()) {
    for (const LogImport::ColumnChip& chip : LogImport::chips(*log_)) {
      auto* label = new ChipLabel(chipBox_);
      label->setObjectName(QStringLiteral("chip-%1").arg(chip.index));
      label->setChip(chip.text, chip.tone == LogImport::Tone::accent
                                    ? palette().color(QPalette::Highlight)
                                    : palette().color(QPalette::PlaceholderText));
      chips_->addWidget(label);
    }
  }
  // The preview shows the first readings up to previewLimit, while the import covers the whole
  // log. Three readings make three rows if the limit is no lower.
  const int rows = std::min<int>(LogImport::previewLimit, static_cast<int>(log_->readings.size()));
  preview_->setRowCount(rows);
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  for (int row = 0; row < rows; ++row) {
    const TableImport::Reading& reading = log_->readings[static_cast<std::size_t>(row)];
    // The table takes ownership of its items and deletes the one a cell held before, so nothing
    // has to be freed here.
    preview_->setItem(row, 0, logCell(Fmt::date(QString::fromStdString(reading.date))));
    preview_->setItem(row, 1, logCell(LogImport::timeCell(reading.at), secondary));
    preview_->setItem(row, 2, logCell(QString::fromStdString(reading.name)));
    preview_->setItem(row, 3,
                      logCell(LogImport::valueCell(reading.value, QString::fromStdString(reading.unit))));
  }
}

// During an import, busy_ and log_ are both set: the spinner says "Importing…", Cancel is disabled
// and the import button stays visible but greyed. While the file is being read log_ is empty, so
// Cancel works and no import is offered.
void LogImportView::refresh() {
  progressRow_->setVisible(busy_);
  progressText_->setText(log_ ? QStringLiteral("Importing…") : QStringLiteral("Reading the spreadsheet…"));
  errorRow_->setVisible(error_.has_value());
  errorText_->setText(error_.value_or(QString()));
  logGroup_->setVisible(log_.has_value());
  chipBox_->setVisible(log_ && log_->isMeasurementLog() && chips_->count() > 0);
  previewGroup_->setVisible(log_ && !log_->readings.empty());
  doneRow_->setVisible(done_.has_value());
  doneText_->setText(done_.value_or(QString()));
  cancelButton_->setText(done_ ? QStringLiteral("Done") : QStringLiteral("Cancel"));
  cancelButton_->setEnabled(!(busy_ && log_));
  // Once done_ is set the import button disappears for good, and the other button, now named Done,
  // closes the sheet.
  const bool offered = !done_ && log_ && !log_->readings.empty();
  importButton_->setVisible(offered);
  importButton_->setEnabled(offered && !busy_);
  importButton_->setDefault(offered);
  // Once the readings are in, Return closes the sheet.
  cancelButton_->setDefault(done_.has_value());
  // The title is given the number of readings in the log, not the number of rows in the preview.
  if (log_) importButton_->setText(LogImport::importTitle(log_->readings.size()));
  // Comes last, because the height depends on which rows were just shown or hidden and on their
  // texts.
  fitHeightToContent(this);
}

// When the model names no document, the sheet is opened with an empty DocRow.
ORVANE_REGISTER_SHEET(Registry::tableImport, [](AppModel& model, QWidget* parent) -> QDialog* {
  return new LogImportView(model, model.tableImportDoc().value_or(DocRow{}), parent);
});

}  // namespace orvane::app
