/*
 * Shows the mail folder's path and state and lets the user pick another folder. refresh() asks
 * MailFolder for the current status and redraws both lines from it, at the end of the constructor
 * and again after a choice. The row keeps no status of its own, so the model stays the one source.
 */
#include "sheets/settings/mail_folder_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/mail_folder.h"

namespace orvane::app {

MailFolderRow::MailFolderRow(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("mailFolderRow");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  path_ = FormWidgets::text(QString(), this, FormWidgets::Style::plain);
  path_->setObjectName("mailFolderPath");
  choose_ = new QPushButton(QStringLiteral("Choose…"), this);
  choose_->setObjectName("chooseMailFolder");
  choose_->setAutoDefault(false);
  connect(choose_, &QPushButton::clicked, this, &MailFolderRow::choose);
  top->addWidget(path_, 1);
  top->addWidget(choose_, 0, Qt::AlignTop);
  column->addLayout(top);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(6);
  icon_ = new QLabel(this);
  status_ = FormWidgets::text(QString(), this, FormWidgets::Style::plain);
  status_->setObjectName("mailFolderStatus");
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  path_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  bottom->addWidget(icon_, 0, Qt::AlignTop);
  bottom->addWidget(status_, 1);
  column->addLayout(bottom);
  refresh();
}

// Existing and readable are separate answers: a folder that exists but cannot be read shows its
// path above an orange status, while a missing one hides the path and leaves only the status line.
void MailFolderRow::refresh() {
  const MailFolder::Status status = MailFolder::current(model_);
  path_->setText(status.path);
  path_->setVisible(status.exists);
  status_->setText(MailFolder::describe(status));
  const QColor colour = status.readable ? Palettes::green() : Palettes::orange();
  FormWidgets::setColour(status_, colour);
  icon_->setPixmap(Icons::symbol(status.readable ? QStringLiteral("checkmark.circle.fill")
                                                 : QStringLiteral("exclamationmark.circle"),
                                 colour)
                       .pixmap(QSize(16, 16), devicePixelRatioF()));
  // The icon's box is as tall as one line of the status text, so the 16 pixel symbol sits centred
  // beside the first line even when the status wraps.
  icon_->setFixedSize(16, QFontMetrics(status_->font()).height());
}

void MailFolderRow::choose() {
  FormWidgets::chooseFolder(this, QStringLiteral("Choose the mail folder"), QStringLiteral("mailFolderPanel"),
                            [this](const QString& path) {
                              // Stored first, because refresh() reads the folder back from the
                              // model.
                              MailFolder::choose(model_, path);
                              refresh();
                            });
}

}  // namespace orvane::app
