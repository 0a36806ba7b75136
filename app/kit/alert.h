#pragma once

// The application's alert windows. Their title is the application's name, which a window manager
// never has to cut; the heading and the message stand in the body, both as plain text, because a
// message may quote a document or a server.

#include <QMessageBox>

namespace orvane::app {

// A window-modal alert over `parent`'s window (no parent: the active window), deleted on close.
// Open it with open() once its buttons are added.
QMessageBox* makeAlert(QMessageBox::Icon icon, const QString& heading, const QString& message,
                       QWidget* parent);

}  // namespace orvane::app
