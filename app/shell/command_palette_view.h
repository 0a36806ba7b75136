#pragma once

// The command palette over the main window: a search field, the rows for what is typed, and the
// keyboard to move through them. Shown while the model's palette flag is set.

#include <optional>
#include <vector>

#include <QFrame>

#include "model/command_palette.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class PaletteRow;

class CommandPaletteView : public QFrame {
  Q_OBJECT

 public:
  explicit CommandPaletteView(AppModel& model, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  int index() const { return index_; }
  const std::vector<CommandPalette::Item>& rows() const { return rows_; }
  QLineEdit* field() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void rebuild();
  void listsChanged();
  void setIndex(int index);
  void restyle();
  void choose();

  AppModel& model_;
  QLineEdit* field_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QLabel* footer_;
  // Made when the palette needs it and dropped when the model's lists change.
  std::optional<CommandPalette::Catalogue> catalogue_;
  // Rows changed while the palette was hidden; rebuilt when it shows.
  bool stale_ = false;
  std::vector<CommandPalette::Item> rows_;
  // Row widgets are kept and refilled; those past the shown rows are hidden.
  std::vector<PaletteRow*> rowWidgets_;
  int shownRows_ = -1;
  int index_ = 0;
};

}  // namespace orvane::app
