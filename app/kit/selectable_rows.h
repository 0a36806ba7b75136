#pragma once

// Arrow keys in lists whose rows are not all selectable (section headers) or where no row may be
// selected yet: a step up or down goes from the row shown as selected to the next row that can be
// selected, and with none selected to the first such row.

#include <QAbstractItemView>

class QKeyEvent;

namespace orvane::app::SelectableRows {

// The views' cursor moves, which they keep to themselves and their subclasses.
struct CursorMoves : QAbstractItemView {
  using QAbstractItemView::CursorAction;
  static constexpr CursorAction up = MoveUp;
  static constexpr CursorAction down = MoveDown;
};
using CursorAction = CursorMoves::CursorAction;

// Where a cursor move of `view` lands. Up and down step from the row shown as selected (the current
// row when it is selected, else the first selected row) to the nearest selectable row that way,
// passing over headers; with no row selected both go to the first selectable row. Any other move
// keeps the view's own answer `proposed`, moved on to the nearest selectable row when it is a
// header. An invalid index where no selectable row lies that way.
QModelIndex step(const QAbstractItemView& view, CursorAction action, const QModelIndex& proposed);

// The view moves nowhere when the row an arrow key lands on is already current, as the first row
// is once the view takes the focus, without being selected: this selects it. True when it did, and
// the key is then taken.
bool selectInPlace(QAbstractItemView& view, const QKeyEvent& event);

}  // namespace orvane::app::SelectableRows
