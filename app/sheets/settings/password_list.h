#pragma once

// The saved PDF passwords of the settings window: one masked field per password, with Add,
// Remove and a Show toggle that unmasks them all while it is on.

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace orvane::app {

class PasswordList : public QWidget {
  Q_OBJECT

 public:
  explicit PasswordList(QWidget* parent = nullptr);

  void setPasswords(const QStringList& passwords);
  // The fields' texts in order, blank ones included (the window drops them when it saves).
  QStringList passwords() const;
  // Adds an empty field at the end and gives it the focus.
  QLineEdit* addField(const QString& text = {});

 private:
  void refreshEcho();

  QVBoxLayout* rows_ = nullptr;
  QCheckBox* show_ = nullptr;
  QList<QLineEdit*> fields_;
};

}  // namespace orvane::app
