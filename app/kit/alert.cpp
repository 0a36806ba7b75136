#include "kit/alert.h"

#include <QApplication>
#include <QLabel>

namespace orvane::app {

QMessageBox* makeAlert(QMessageBox::Icon icon, const QString& heading, const QString& message,
                       QWidget* parent) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  auto* box =
      new QMessageBox(icon, QApplication::applicationDisplayName(), heading, QMessageBox::NoButton, window);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(message);
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  return box;
}

}  // namespace orvane::app
