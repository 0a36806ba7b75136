/*
 * Builds an orange-tinted panel with a warning symbol, a wrapping label and a button, and shows it
 * only while the conversations model holds a save error. The constructor connects saveErrorChanged
 * to refresh and then calls refresh itself, so an error that was there before the widget is shown
 * too. The button only asks the model to retry; the note changes when the model signals, not on
 * the click.
 */
#include "screens/ask/save_note.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "kit/chart_palette.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/palette.h"
#include "kit/rounded_panel.h"
#include "model/app_model.h"
#include "model/conversations.h"

namespace orvane::app {

SaveNote::SaveNote(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("saveNote"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel =
      new RoundedPanel([](const QPalette&) { return withOpacity(Palettes::orange(), 0.18); }, 0, this);
  outer->addWidget(panel);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(14, 8, 14, 8);
  row->addWidget(FormWidgets::symbol(QStringLiteral("exclamationmark.triangle.fill"),
                                     palette().color(QPalette::WindowText), 16, panel));
  text_ = new QLabel(panel);
  text_->setObjectName(QStringLiteral("saveNoteText"));
  // An error text with angle brackets is shown as written instead of being read as markup.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  row->addWidget(text_, 1);
  auto* retry = new QPushButton(QStringLiteral("Try Again"), panel);
  retry->setObjectName(QStringLiteral("retrySave"));
  connect(retry, &QPushButton::clicked, this, [this] { model_.conversations().retrySave(); });
  row->addWidget(retry);
  connect(&model_.conversations(), &Conversations::saveErrorChanged, this, &SaveNote::refresh);
  refresh();
}

void SaveNote::refresh() {
  const auto& error = model_.conversations().saveError();
  // Without an error the label keeps its last text, which nobody sees while the widget is hidden.
  setVisible(error.has_value());
  if (error)
    text_->setText(QStringLiteral("This conversation could not be saved: ") + Fmt::sentence(*error) +
                   QStringLiteral(" It is saved again with the next change."));
}

}  // namespace orvane::app
