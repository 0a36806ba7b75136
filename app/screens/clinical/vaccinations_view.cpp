#include "screens/clinical/vaccinations_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kit/chip.h"
#include "kit/clickable_row.h"
#include "kit/elided_label.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/palette.h"
#include "kit/rounded_panel.h"
#include "kit/spinner.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_widgets.h"

namespace orvane::app {

using ClinicalWidgets::label;

namespace {
const QString slotLoad = QStringLiteral("clinical.vaccinations");
}

VaccinationsView::VaccinationsView(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  setObjectName("vaccinationsView");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(&model_, &AppModel::revisionChanged, this, &VaccinationsView::load);
  render();
}

void VaccinationsView::load() {
  const auto reader = model_.reader();
  if (!reader) return;
  model_.tasks().run<ClinicalView::Vaccinations>(
      slotLoad, this, [reader](std::stop_token) { return ClinicalView::loadVaccinations(*reader); },
      [this](ClinicalView::Vaccinations loaded) {
        data_ = std::move(loaded);
        loaded_ = true;
        render();
        emit loadedChanged();
      });
}

void VaccinationsView::render() {
  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(18, 18, 18, 18);
  auto* holder = new QWidget(page);
  holder->setMaximumWidth(900);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  outer->addWidget(holder, 1);
  outer->addStretch(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  auto* title = label(QStringLiteral("Vaccinations"), holder, 1.5, QFont::DemiBold);
  title->setWordWrap(false);
  titleRow->addWidget(title, 0, Qt::AlignBaseline);
  auto* counts = label(ClinicalView::vaccinationCounts(data_.items), holder, 1.0, QFont::Normal, true);
  counts->setObjectName("vaccinationCounts");
  titleRow->addWidget(counts, 1, Qt::AlignBaseline);
  column->addLayout(titleRow);
  column->addWidget(
      label(QStringLiteral("Built from vaccination entries, certificates and appointment e-mails in your "
                           "documents. An appointment is listed as given only when a document says the "
                           "dose was administered."),
            holder, 0.95, QFont::Normal, true));
  if (data_.lockedCertificates >= 1) {
    auto* hint =
        new RoundedPanel([](const QPalette&) { return Palettes::tint(Palettes::orange(), 0.12); }, 8, holder);
    hint->setObjectName("lockedHint");
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(10, 10, 10, 10);
    row->addWidget(
        FormWidgets::symbol(QStringLiteral("lock.doc"), palette().color(QPalette::WindowText), 16, hint), 0,
        Qt::AlignTop);
    row->addWidget(label(ClinicalView::lockedHint(data_.lockedCertificates), hint, 0.95), 1);
    column->addWidget(hint);
  }
  if (!loaded_) {
    auto* loading = new QWidget(holder);
    loading->setMinimumHeight(160);
    auto* row = new QHBoxLayout(loading);
    row->addStretch(1);
    row->addWidget(new Spinner(16, loading));
    row->addWidget(label(QStringLiteral("Loading vaccinations\u2026"), loading, 1.0, QFont::Normal, true));
    row->addStretch(1);
    column->addWidget(loading);
  } else if (data_.items.empty()) {
    auto* empty =
        new EmptyState(QStringLiteral("syringe"), QStringLiteral("No vaccinations found"),
                       QStringLiteral("Nothing in the documents is recorded as a vaccination."), holder);
    empty->setObjectName("vaccinationsEmpty");
    empty->setMinimumHeight(240);
    column->addWidget(empty);
  }
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  for (const ClinicalView::Family& family : ClinicalView::families(data_.items)) {
    QVBoxLayout* rows = nullptr;
    auto* card = ClinicalWidgets::box(holder, &rows);
    card->setObjectName("vaccineFamily");
    card->setAccessibleName(family.name);
    auto* header = new QWidget(card);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->setSpacing(6);
    headerRow->addWidget(
        FormWidgets::symbol(QStringLiteral("syringe"), palette().color(QPalette::WindowText), 16, header));
    auto* name = label(family.name, header, 1.0, QFont::DemiBold);
    name->setWordWrap(false);
    headerRow->addWidget(name);
    headerRow->addStretch(1);
    auto* given =
        label(QString::number(family.given) + QStringLiteral(" given"), header, 0.85, QFont::Normal, true);
    given->setWordWrap(false);
    headerRow->addWidget(given);
    rows->addWidget(header);
    ClinicalWidgets::addDivider(rows, card);
    for (std::size_t i = 0; i < family.entries.size(); ++i) {
      const Clinical::Vaccination& v = family.entries[i];
      auto* row = new ClickableRow(card);
      row->setObjectName("vaccinationRow");
      row->setAccessibleName(ClinicalView::vaccinationAccessibleLabel(v));
      row->setAccessibleDescription(QStringLiteral("Opens the document"));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(12, 7, 12, 7);
      line->setSpacing(10);
      auto* date = label(Fmt::date(QString::fromStdString(v.date)), row, 1.0, QFont::Normal, true);
      date->setWordWrap(false);
      date->setFixedWidth(96);
      line->addWidget(date, 0, Qt::AlignTop);
      auto* chip = new ChipLabel(row);
      chip->setChip(v.given ? QStringLiteral("given") : QStringLiteral("planned or due"),
                    v.given ? Palettes::green() : Palettes::orange());
      line->addWidget(chip, 0, Qt::AlignTop);
      auto* text = new QVBoxLayout;
      text->setSpacing(2);
      text->addWidget(label(QString::fromStdString(v.detail), row));
      auto* sources = new ElidedLabel(ClinicalView::sourceTitles(v), 1, row);
      sources->setFont(FormWidgets::scaled(font(), 0.85));
      FormWidgets::setColour(sources, palette().color(QPalette::Link));
      text->addWidget(sources);
      line->addLayout(text, 1);
      line->addWidget(FormWidgets::symbol(QStringLiteral("chevron.right"), secondary, 12, row), 0,
                      Qt::AlignVCenter);
      // Only the first source is opened, as the row names it first.
      const auto first =
          v.sources.empty() ? std::nullopt : std::optional<Clinical::Source>(v.sources.front());
      row->setActive(first && first->docID);
      if (first && first->docID) {
        connect(row, &ClickableRow::clicked, this,
                [this, doc = QString::fromStdString(*first->docID), page = first->page] {
                  model_.open(doc, page ? std::optional<int>(static_cast<int>(*page)) : std::nullopt);
                });
      }
      rows->addWidget(row);
      if (i + 1 < family.entries.size()) ClinicalWidgets::addDivider(rows, card, 12);
    }
    column->addWidget(card);
  }
  column->addStretch(1);
  setWidget(page);
}

}  // namespace orvane::app
