/*
 * Works out which row an arrow key should select and, where the view itself would not move,
 * selects it. step() starts from the row that looks selected, walks over hidden rows and rows that
 * cannot be selected, and stays put at either end. selectInPlace() asks step() for the same target
 * and acts only if that row is current but unselected. Nothing but selectInPlace() changes the
 * view.
 */
#include "kit/selectable_rows.h"

#include <algorithm>
#include <optional>

#include <QKeyEvent>
#include <QListView>
#include <QTableView>
#include <QTreeView>

namespace orvane::app::SelectableRows {

namespace {

bool selectable(const QModelIndex& index) {
  const Qt::ItemFlags flags = index.flags();
  return index.isValid() && (flags & Qt::ItemIsSelectable) && (flags & Qt::ItemIsEnabled);
}

bool hidden(const QAbstractItemView& view, const QModelIndex& index) {
  if (const auto* table = qobject_cast<const QTableView*>(&view)) return table->isRowHidden(index.row());
  if (const auto* list = qobject_cast<const QListView*>(&view)) return list->isRowHidden(index.row());
  return false;
}

// The row shown next to `index` on screen, down or up; invalid past either end.
QModelIndex neighbour(const QAbstractItemView& view, const QModelIndex& index, bool down) {
  // A tree's next visible row may be a child or belong to another parent, which sibling rows would
  // miss, so the tree is asked itself.
  if (const auto* tree = qobject_cast<const QTreeView*>(&view))
    return down ? tree->indexBelow(index) : tree->indexAbove(index);
  QModelIndex at = index;
  do {
    at = at.siblingAtRow(at.row() + (down ? 1 : -1));
  } while (at.isValid() && hidden(view, at));
  return at;
}

// The start itself counts: a selectable `from` comes back unchanged, so callers who want the next
// row pass its neighbour.
QModelIndex nearest(const QAbstractItemView& view, QModelIndex from, bool down) {
  while (from.isValid() && !selectable(from)) from = neighbour(view, from, down);
  return from;
}

QModelIndex firstSelectable(const QAbstractItemView& view) {
  const QAbstractItemModel* model = view.model();
  if (!model || model->rowCount(view.rootIndex()) == 0) return {};
  // The current column is kept, so that moving to the first row does not jump sideways in a table.
  const QModelIndex top =
      model->index(0, view.currentIndex().isValid() ? view.currentIndex().column() : 0, view.rootIndex());
  return nearest(view, hidden(view, top) ? neighbour(view, top, true) : top, true);
}

// The row the user sees as selected, or nothing.
QModelIndex shownAsSelected(const QAbstractItemView& view) {
  const QItemSelectionModel* selection = view.selectionModel();
  if (!selection) return {};
  const QModelIndex current = view.currentIndex();
  if (current.isValid() && selection->isSelected(current)) return current;
  const QModelIndexList chosen = selection->selectedIndexes();
  if (chosen.isEmpty()) return {};
  // Selected indexes come in no promised order, so the topmost is found by its place on screen.
  const auto top = std::min_element(chosen.begin(), chosen.end(), [&view](const auto& a, const auto& b) {
    return view.visualRect(a).top() < view.visualRect(b).top();
  });
  return current.isValid() ? top->siblingAtColumn(current.column()) : *top;
}

std::optional<bool> arrowDown(CursorAction action) {
  if (action == CursorMoves::down) return true;
  if (action == CursorMoves::up) return false;
  return std::nullopt;
}

}  // namespace

// Take rows 0 to 4 with headers at 0 and 3. Down from 2 passes 3 and lands on 4; up from 1 finds
// only the header, runs off the top and so returns 1.
QModelIndex step(const QAbstractItemView& view, CursorAction action, const QModelIndex& proposed) {
  if (const auto down = arrowDown(action)) {
    const QModelIndex from = shownAsSelected(view);
    if (!from.isValid()) return firstSelectable(view);
    const QModelIndex to = nearest(view, neighbour(view, from, *down), *down);
    // At either end the selection stays where it is.
    return to.isValid() ? to : from;
  }
  if (!proposed.isValid() || selectable(proposed)) return proposed;
  // A header reached by a page step or Home: the first entry under it, else the last one above.
  const QModelIndex below = nearest(view, proposed, true);
  return below.isValid() ? below : nearest(view, proposed, false);
}

bool selectInPlace(QAbstractItemView& view, const QKeyEvent& event) {
  // Some platforms set the keypad modifier on plain arrow keys, so it is left out before checking
  // that no modifier is held.
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier || (event.key() != Qt::Key_Down && event.key() != Qt::Key_Up)) return false;
  QItemSelectionModel* selection = view.selectionModel();
  if (!selection || view.selectionMode() == QAbstractItemView::NoSelection) return false;
  const QModelIndex to = step(view, event.key() == Qt::Key_Down ? CursorMoves::down : CursorMoves::up, {});
  // A target other than the current row is left to the view's own cursor move. At an end of the
  // list step() returns the selected row itself, so the key is not taken there either.
  if (!to.isValid() || to != view.currentIndex() || selection->isSelected(to)) return false;
  selection->setCurrentIndex(to, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

}  // namespace orvane::app::SelectableRows
