/*
 * Edits a list of passwords as rows, each a text field with its own remove button. fields_ holds
 * the live fields in display order, and reading the texts and switching the masking both walk it.
 * addField() is the one place that makes a row, for the Add button and for setPasswords() alike.
 * Nothing is stored here; the host reads the texts when it needs them.
 */
#include "sheets/settings/password_list.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/form_widgets.h"
#include "kit/icons.h"

namespace orvane::app {

PasswordList::PasswordList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("passwords"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(4);
  column->addLayout(rows_);
  auto* controls = new QHBoxLayout;
  auto* add = new QPushButton(Icons::symbol(QStringLiteral("plus")), QStringLiteral("Add Password"), this);
  add->setObjectName(QStringLiteral("addPassword"));
  add->setAutoDefault(false);
  // The focus is set here and not in addField(), so filling the list from setPasswords() leaves it
  // where it was.
  connect(add, &QPushButton::clicked, this, [this] { addField()->setFocus(); });
  controls->addWidget(add);
  controls->addStretch(1);
  show_ = new QCheckBox(QStringLiteral("Show passwords"), this);
  show_->setObjectName(QStringLiteral("showPasswords"));
  connect(show_, &QCheckBox::toggled, this, &PasswordList::refreshEcho);
  controls->addWidget(show_);
  column->addLayout(controls);
}

void PasswordList::setPasswords(const QStringList& passwords) {
  // A field's parent is its row, so deleting the parent takes the field and its remove button
  // along. The pointers in fields_ dangle from then on until the list is cleared.
  for (QLineEdit* field : fields_) delete field->parentWidget();
  fields_.clear();
  for (const QString& password : passwords) addField(password);
  // Shown again masked each time the saved passwords are read.
  show_->setChecked(false);
  refreshEcho();
}

QStringList PasswordList::passwords() const {
  QStringList texts;
  for (const QLineEdit* field : fields_) texts.append(field->text());
  return texts;
}

QLineEdit* PasswordList::addField(const QString& text) {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  QLineEdit* field = FormWidgets::secureField(QStringLiteral("PDF password"), row);
  field->setObjectName(QStringLiteral("passwordField"));
  field->setText(text);
  line->addWidget(field, 1);
  auto* remove = new QToolButton(row);
  remove->setObjectName(QStringLiteral("removePassword"));
  remove->setAutoRaise(true);
  remove->setIcon(Icons::symbol(QStringLiteral("xmark")));
  remove->setToolTip(QStringLiteral("Remove this password"));
  remove->setAccessibleName(QStringLiteral("Remove password"));
  connect(remove, &QToolButton::clicked, this, [this, row, field] {
    // Leaves the list at once, so passwords() no longer reports it. The row itself is only hidden
    // and deleted later, since this runs inside a signal of a button the row owns.
    fields_.removeOne(field);
    row->hide();
    row->deleteLater();
  });
  line->addWidget(remove);
  rows_->addWidget(row);
  fields_.append(field);
  // A field added while the Show toggle is on must appear unmasked like the others.
  refreshEcho();
  return field;
}

void PasswordList::refreshEcho() {
  const QLineEdit::EchoMode mode = show_->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
  for (QLineEdit* field : fields_) field->setEchoMode(mode);
}

}  // namespace orvane::app
