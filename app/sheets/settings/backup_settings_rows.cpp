/*
 * Shows when the records were last backed up and opens the Backup & Restore sheet at the chosen
 * tab; no backup runs from here. The constructor builds the grid, connects the backup controller's
 * change signal to refresh() and calls refresh() once for the first state. Each refresh reads the
 * last record again, so no copy of it is held. The host calls labelWidth() and alignLabelColumn()
 * to fit the label into its own label column.
 */
#include "sheets/settings/backup_settings_rows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "kit/form_widgets.h"
#include "kit/palette.h"
#include "model/app_model.h"

namespace orvane::app {

BackupSettingsRows::BackupSettingsRows(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("backupSettingsRows");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);

  label_ = new QLabel(QStringLiteral("Last backup"), this);
  value_ = FormWidgets::text({}, this, FormWidgets::Style::plain);
  value_->setObjectName("lastBackupValue");
  grid->addWidget(label_, 0, 0, Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(value_, 0, 1, Qt::AlignTop);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* backUp = new QPushButton(QStringLiteral("Back Up Now…"), this);
  backUp->setObjectName("backUpNow");
  auto* restore = new QPushButton(QStringLiteral("Restore…"), this);
  restore->setObjectName("restoreBackup");
  for (QPushButton* button : {backUp, restore}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  grid->addLayout(buttons, 1, 1);
  // The tab goes into the model before the sheet is asked for, so the sheet finds the right one
  // when it opens.
  connect(backUp, &QPushButton::clicked, this, [this] {
    model_.setBackupTab(QStringLiteral("backup"));
    model_.setShowBackupSheet(true);
  });
  connect(restore, &QPushButton::clicked, this, [this] {
    model_.setBackupTab(QStringLiteral("restore"));
    model_.setShowBackupSheet(true);
  });

  grid->addWidget(
      FormWidgets::text(
          QStringLiteral("A single archive file of your whole records folder (documents, imaging, "
                         "database, and saved chats), optionally encrypted with a password. Store "
                         "it on an external drive."),
          this, FormWidgets::Style::caption),
      2, 1);

  grid->setRowStretch(3, 1);

  connect(&model_.backup(), &BackupController::changed, this, &BackupSettingsRows::refresh);
  refresh();
}

// The host's vertical alignment is dropped, so right and centred becomes right and top, level with
// the first line of a wrapped value. The cast relies on the constructor's grid staying this
// widget's layout.
void BackupSettingsRows::alignLabelColumn(int width, int spacing, Qt::Alignment alignment) {
  auto* grid = static_cast<QGridLayout*>(layout());
  grid->setHorizontalSpacing(spacing);
  grid->setColumnMinimumWidth(0, width);
  grid->setAlignment(label_, (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
}

int BackupSettingsRows::labelWidth() const {
  return label_->sizeHint().width();
}

QString BackupSettingsRows::lastBackupText() const {
  const auto last = model_.backup().last();
  return last ? BackupController::recordLine(*last, true) : QStringLiteral("Never");
}

void BackupSettingsRows::refresh() {
  value_->setText(lastBackupText());
  if (model_.backup().last()) {
    // Takes back the orange set while there was no backup; without this the first backup's line
    // would keep the warning colour.
    value_->setForegroundRole(QPalette::WindowText);
    value_->setPalette(palette());
  } else {
    FormWidgets::setColour(value_, Palettes::orange());
  }
}

}  // namespace orvane::app
