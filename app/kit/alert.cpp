#include "kit/alert.h"

#include <QApplication>
#include <QLabel>

#include "kit/icons.h"
#include "kit/palette.h"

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
  // The heading reads as one above its explanation, as alerts elsewhere on the desktop do.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
  }
  // The warning sign drawn like the application's other symbols, not the style's stock picture.
  if (icon == QMessageBox::Warning)
    box->setIconPixmap(Icons::symbol(QStringLiteral("exclamationmark.triangle.fill"), Palettes::orange())
                           .pixmap(40, 40, QIcon::Normal, QIcon::On));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  return box;
}

}  // namespace orvane::app
