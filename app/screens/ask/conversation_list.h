#pragma once

// The list of saved conversations beside the current one: one row per conversation, newest first,
// its title (two lines at most) over "<when> · <n> messages", or, for one that could not be read
// when it was chosen, "Could not be read" in the warning colour. The highlighted row is the
// conversation the page shows. Rows are updated in place, so the highlight and the keyboard's place
// stay while the list changes. Choosing a row opens it, as a click does: a click, ↑/↓, Home/End,
// the page keys, Return and Space all emit `chosen`. A click between rows, or Ctrl with a click on
// the highlighted row, changes nothing; nor does another button than the left one (a right click
// is for the row's menu, which must not wait for the conversation to open).

#include <optional>
#include <vector>

#include <QListWidget>

#include "core/text/uuid.h"

namespace orvane::app {

class ConversationList : public QListWidget {
  Q_OBJECT

 public:
  // What a row holds: the item's own data, read by the context menu and the tests.
  static constexpr int idRole = Qt::UserRole;
  static constexpr int titleRole = Qt::UserRole + 1;
  static constexpr int detailRole = Qt::UserRole + 2;
  static constexpr int unreadableRole = Qt::UserRole + 3;

  struct Row {
    UUID id;
    QString title;
    QString detail;  // "<when> · <n> messages", or why it is marked
    bool unreadable = false;
  };

  explicit ConversationList(QWidget* parent = nullptr);
  // Shows these rows in this order, reusing the rows already there, and highlights `shown` (none
  // when it is not listed). Emits nothing.
  void setRows(const std::vector<Row>& rows, const std::optional<UUID>& shown);
  static std::optional<UUID> idOf(const QListWidgetItem* item);

 signals:
  void chosen(const UUID& id);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void choose(const QListWidgetItem* item);
};

}  // namespace orvane::app
