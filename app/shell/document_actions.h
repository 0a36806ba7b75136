#pragma once

// The menu that acts on one or several documents: open, Quick Look, rename, reveal, process,
// tags, versions, ignoring and the Trash. Shared by the documents list's context menu, the
// document detail's Manage menu and the processing screen's table.

#include <QStringList>

class QMenu;
class QWidget;

namespace orvane::app {

class AppModel;
struct DocRow;

namespace DocumentActions {

// Fills the menu for the ids, in the caller's order (ids without a row may be among them).
void fill(QMenu& menu, AppModel& model, const QStringList& ids);
// Opens the document's file in its default program; a refused file goes to the alert. Nothing
// without a file location.
void openFile(AppModel& model, const DocRow& row, QWidget* parent = nullptr);
// Shows the documents' files in the file manager.
void reveal(AppModel& model, const QStringList& ids);
// "&" doubled, for menu and button texts made from document text.
QString menuText(QString text);
bool isProcessable(const DocRow& row);

}  // namespace DocumentActions

}  // namespace orvane::app
