/*
 * Builds the small widgets the clinical views are put together from, keeping nothing between
 * calls. A chip works out its colour from the palette it is handed, while labels and dividers name
 * a palette role rather than a fixed colour. A caller makes a box, then fills the layout it gets
 * back with rows and dividers.
 */
#include "screens/clinical/clinical_widgets.h"

#include <QLabel>
#include <QVBoxLayout>

#include "kit/chip.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/rounded_panel.h"
#include "model/timeline.h"

namespace orvane::app::ClinicalWidgets {

QColor tone(ClinicalView::ChipText::Tone tone, const QPalette& palette) {
  switch (tone) {
    case ClinicalView::ChipText::Tone::green:
      return Palettes::green();
    case ClinicalView::ChipText::Tone::orange:
      return Palettes::orange();
    case ClinicalView::ChipText::Tone::accent:
      return Timeline::Colors::accent.resolve(palette);
    case ClinicalView::ChipText::Tone::secondary:
      break;
  }
  // The secondary tone breaks out of the switch to here, so each path returns a colour.
  return palette.color(QPalette::PlaceholderText);
}

QWidget* chip(const ClinicalView::ChipText& chip, QWidget* parent) {
  auto* label = new ChipLabel(parent);
  // The tone is copied into the function, which the label may call after the referenced chip is
  // gone.
  label->setChip(chip.text, [kind = chip.tone](const QPalette& palette) { return tone(kind, palette); });
  return label;
}

QLabel* label(const QString& text, QWidget* parent, double scale, QFont::Weight weight, bool secondary) {
  auto* label = FormWidgets::text(text, parent, FormWidgets::Style::plain);
  label->setFont(FormWidgets::scaled(parent->font(), scale, weight));
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

QWidget* box(QWidget* parent, QVBoxLayout** rows) {
  auto* panel =
      new RoundedPanel([](const QPalette& p) { return p.color(QPalette::AlternateBase); }, 10, parent);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without spacing or margins the rows touch, and a divider is all that parts them.
  layout->setSpacing(0);
  *rows = layout;
  return panel;
}

void addDivider(QVBoxLayout* rows, QWidget* parent, int inset) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setForegroundRole(QPalette::Midlight);
  line->setContentsMargins(inset, 0, 0, 0);
  rows->addWidget(line);
}

}  // namespace orvane::app::ClinicalWidgets
