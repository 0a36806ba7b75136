/*
 * Fills the menu for a set of chosen documents and holds the open and reveal steps behind it.
 * Which entries appear and which are enabled is settled from the model while the menu is being
 * filled; nothing updates them later, so a menu shown again needs filling anew. The actions run
 * afterwards on copies of the ids and call the model, which has to outlive the menu. Tag, ignore
 * and unmerge entries edit through it directly, while rename, merge and trash only set the state
 * for a further step.
 */
#include "shell/document_actions.h"

#include <algorithm>

#include <QMenu>
#include <QPointer>

#include "kit/file_path.h"
#include "model/app_model.h"
#include "shell/file_actions.h"

namespace orvane::app::DocumentActions {

// Qt reads a single "&" in menu text as the mark of a shortcut letter and does not show it.
// Doubled, it appears as itself: "R&D" is passed as "R&&D".
QString menuText(QString text) {
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool isProcessable(const DocRow& row) {
  return row.fileType != QLatin1String("unsupported") && row.status != QLatin1String("locked");
}

// Without a location nothing happens and nothing is reported; a refusal to open becomes the
// model's alert.
void openFile(AppModel& model, const DocRow& row, QWidget* parent) {
  const auto location = model.fileLocation(row);
  if (!location) return;
  if (auto refusal = FileActions::open(*location, parent)) model.setAlertMessage(refusal);
}

// Ids without a row or a location are skipped, so one missing file does not keep the others from
// being shown.
void reveal(AppModel& model, const QStringList& ids) {
  std::vector<std::filesystem::path> files;
  for (const QString& id : ids) {
    if (const auto row = model.document(id)) {
      if (auto location = model.fileLocation(*row)) files.push_back(*location);
    }
  }
  FileActions::reveal(files);
}

void fill(QMenu& menu, AppModel& model, const QStringList& ids) {
  // Ids the model no longer knows drop out here, so this list can be shorter than the ids.
  QVector<DocRow> found;
  for (const QString& id : ids) {
    if (auto row = model.document(id)) found.append(*row);
  }
  // The menu is the connection's context, so the action is cut off when the menu goes. The item is
  // returned so that callers can disable it.
  auto add = [&menu](const QString& name, const QString& title, auto action) {
    QAction* item = menu.addAction(title);
    item->setObjectName(name);
    QObject::connect(item, &QAction::triggered, &menu, action);
    return item;
  };
  const bool busy = model.isManagingDocuments();
  // The actions run after this function has returned, so they capture this pointer and copies,
  // never a local by reference.
  AppModel* m = &model;
  if (ids.size() == 1 && !found.isEmpty()) {
    const DocRow row = found.front();
    const auto location = model.fileLocation(row);
    add("quickLook", QStringLiteral("Quick Look"), [m, location] {
      m->setQuickLookURL(location ? std::optional<QString>(fromPath(*location)) : std::nullopt);
    });
    // The location found above only decides whether the entry is enabled; opening looks it up
    // again. The guarded pointer turns null if the parent widget is destroyed first.
    add("openDefault", QStringLiteral("Open in Default App"),
        [m, row, parent = QPointer(menu.parentWidget())] { openFile(*m, row, parent); })
        ->setEnabled(location.has_value());
    add("rename", QStringLiteral("Rename File…"), [m, id = row.id] {
      m->setDocSheet(DocSheet{DocSheet::Rename{id}});
    })->setEnabled(!busy);
  }
  add("reveal", QStringLiteral("Show in File Manager"), [m, ids] { reveal(*m, ids); });
  menu.addSeparator();

  // A mixed choice is narrowed, not refused: of three documents with one locked, two are
  // processed.
  QStringList processable;
  for (const DocRow& row : found) {
    if (isProcessable(row)) processable.append(row.id);
  }
  add("process", QStringLiteral("Process (OCR + translate + extract)"), [m, processable] {
    m->process(processable);
  })->setEnabled(!model.isProcessing() && !processable.isEmpty());

  QMenu* addTag = menu.addMenu(QStringLiteral("Add Tag"));
  addTag->setObjectName("addTag");
  // A disabled hint keeps the submenu from being empty.
  if (model.allTags().isEmpty()) {
    addTag->addAction(QStringLiteral("Create tags in the document's tag field"))->setEnabled(false);
  }
  for (const QString& tag : model.allTags()) {
    // Only the label is escaped; the edit gets the tag unchanged.
    QAction* item = addTag->addAction(QStringLiteral("#") + menuText(tag));
    item->setEnabled(!busy && !ids.isEmpty());
    QObject::connect(item, &QAction::triggered, &menu,
                     [m, ids, tag] { m->editDocuments(AppModel::DocumentEdit::addTags, ids, {tag}); });
  }
  // Tags on any of the documents, each once: "a, b" and "b, c" give a, b, c.
  QStringList carried;
  for (const DocRow& row : found) {
    for (const QString& tag : row.tagList()) {
      if (!carried.contains(tag)) carried.append(tag);
    }
  }
  // Composed forms are compared, so an accented letter sorts alike whether stored as one character
  // or two. The order is by code unit: "Z" comes before "a".
  std::sort(carried.begin(), carried.end(), [](const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) < b.normalized(QString::NormalizationForm_C);
  });
  if (!carried.isEmpty()) {
    QMenu* removeTag = menu.addMenu(QStringLiteral("Remove Tag"));
    removeTag->setObjectName("removeTag");
    for (const QString& tag : carried) {
      QAction* item = removeTag->addAction(QStringLiteral("#") + menuText(tag));
      item->setEnabled(!busy);
      QObject::connect(item, &QAction::triggered, &menu,
                       [m, ids, tag] { m->editDocuments(AppModel::DocumentEdit::removeTags, ids, {tag}); });
    }
  }
  menu.addSeparator();

  if (ids.size() >= 2) {
    add("merge", QStringLiteral("Merge as Versions of One Document…"), [m, ids] {
      m->setDocSheet(DocSheet{DocSheet::Merge{ids}});
    })->setEnabled(!busy);
  }
  // Only the duplicates among the chosen documents are unmerged; the rest are left out of the
  // edit.
  QStringList versions;
  for (const DocRow& row : found) {
    if (row.status == QLatin1String("duplicate")) versions.append(row.id);
  }
  if (!versions.isEmpty()) {
    add("unmerge", QStringLiteral("Not a Duplicate"), [m, versions] {
      m->editDocuments(AppModel::DocumentEdit::unmerge, versions);
    })->setEnabled(!busy);
  }
  // Nothing chosen offers nothing to ignore or stop ignoring.
  if (!found.isEmpty()) {
    // One document that is not ignored is enough to offer Ignore, which then goes to all the ids.
    const bool allIgnored = std::all_of(
        found.begin(), found.end(), [](const DocRow& row) { return row.status == QLatin1String("ignored"); });
    if (allIgnored) {
      add("stopIgnoring", QStringLiteral("Stop Ignoring"), [m, ids] {
        m->editDocuments(AppModel::DocumentEdit::stopIgnoring, ids);
      })->setEnabled(!busy);
    } else {
      add("ignore", QStringLiteral("Ignore (keep file, exclude from health data)"), [m, ids] {
        m->editDocuments(AppModel::DocumentEdit::ignore, ids);
      })->setEnabled(!busy);
    }
  }
  menu.addSeparator();
  if (!ids.isEmpty()) {
    add("trash", QStringLiteral("Move to Trash…"), [m, ids] {
      // The targets are set before the flag, so whatever reacts to the flag finds them in place.
      m->setTrashTargets(ids);
      m->setShowTrashConfirm(true);
    })->setEnabled(!busy);
  }
}

}  // namespace orvane::app::DocumentActions
