/*
 * Provides a line edit with a search symbol and a clear button that listens to the model's request
 * to focus the search and handles Escape itself.
 */
#include "shell/search_field.h"

#include <QKeyEvent>

#include "kit/icons.h"
#include "model/app_model.h"
#include "shell/screen_host.h"

namespace orvane::app {

SearchField::SearchField(AppModel& model, const QString& prompt, QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(prompt);
  setClearButtonEnabled(true);
  addAction(Icons::symbol(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
  setMinimumHeight(28);
  connect(&model, &AppModel::focusSearchTickChanged, this, [this, &model] {
    const auto screen = ScreenHost::screenOf(this);
    // Many screens may hold such a field at once, and only the one on the selected screen should
    // react. A field outside the hosted screens answers every request.
    if (!screen || screen == model.selection()) {
      setFocus(Qt::ShortcutFocusReason);
      selectAll();
    }
  });
}

void SearchField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (!text().isEmpty()) {
      clear();
      event->accept();
      return;
    }
    // An ignored key event travels on to the parent widget, which can then act on Escape.
    event->ignore();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace orvane::app
