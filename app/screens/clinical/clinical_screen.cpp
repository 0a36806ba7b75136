#include "screens/clinical/clinical_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kit/chip.h"
#include "kit/elided_label.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_detail.h"
#include "screens/clinical/clinical_widgets.h"
#include "screens/clinical/vaccinations_view.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_SCREEN(SidebarItem::clinical,
                       [](AppModel& model, QWidget* parent) { return new ClinicalScreen(model, parent); });

const QString slotProcedures = QStringLiteral("clinical.procedures");
const QString slotMentions = QStringLiteral("clinical.mentions");
// The medication timeline registers itself as a view under this name.
const QString medicationTimelineView = QStringLiteral("medicationTimeline");
constexpr int idRole = Qt::UserRole + 1;

bool listsEntries(const QString& tab) {
  return tab != QLatin1String("vaccinations") && tab != QLatin1String("timeline");
}

// One entry of the list: name (two lines at most), caption, and a status chip.
QWidget* entryRow(const ClinicalView::Item& item, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("clinicalRow");
  row->setAccessibleName(ClinicalView::accessibleLabel(item));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 4, 10, 4);
  line->setSpacing(8);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* name = new ElidedLabel(item.name, 2, row);
  name->setObjectName("clinicalRowName");
  text->addWidget(name);
  auto* caption = new ElidedLabel(ClinicalView::caption(item), 1, row);
  caption->setObjectName("clinicalRowCaption");
  caption->setFont(FormWidgets::scaled(parent->font(), 0.85));
  caption->setForegroundRole(QPalette::PlaceholderText);
  text->addWidget(caption);
  line->addLayout(text, 1);
  if (ClinicalView::showsStatusChip(item)) {
    auto* chip = new ChipLabel(row);
    chip->setChip(item.status, parent->palette().color(QPalette::PlaceholderText));
    line->addWidget(chip, 0, Qt::AlignTop);
  }
  for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  return row;
}

// A row widget draws over the list's selection fill, so its grey caption and chip turn to the
// selection's text colour while it is the current row.
void markSelected(QListWidget* list, QListWidgetItem* item, bool selected) {
  QWidget* row = item ? list->itemWidget(item) : nullptr;
  if (!row) return;
  QPalette palette = list->palette();
  if (selected) {
    const QColor text = palette.color(QPalette::HighlightedText);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::PlaceholderText})
      palette.setColor(role, text);
  }
  row->setPalette(palette);
  for (ChipLabel* chip : row->findChildren<ChipLabel*>())
    chip->setChip(chip->text(), palette.color(QPalette::PlaceholderText));
}

}  // namespace

ClinicalScreen::ClinicalScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("clinicalScreen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTabs());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setForegroundRole(QPalette::Mid);
  layout->addWidget(divider);
  pages_ = new QStackedWidget(this);
  auto* splitter = new QSplitter(Qt::Horizontal, pages_);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(buildListPane());
  detail_ = new ClinicalDetail(model_, splitter);
  detail_->setMinimumWidth(380);
  splitter->addWidget(detail_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({360, 800});
  listDetail_ = splitter;
  pages_->addWidget(listDetail_);
  vaccinations_ = new VaccinationsView(model_, pages_);
  pages_->addWidget(vaccinations_);
  pages_->addWidget(buildTimelineTab());
  layout->addWidget(pages_, 1);

  connect(&model_, &AppModel::revisionChanged, this, &ClinicalScreen::load);
  connect(&model_, &AppModel::conditionsChanged, this, &ClinicalScreen::renderList);
  connect(&model_, &AppModel::medicationsChanged, this, [this] {
    renderList();
    renderDetail();
  });
  connect(&model_, &AppModel::settingsChanged, this, &ClinicalScreen::renderDetail);
  applyTab();
  load();
}

QWidget* ClinicalScreen::buildTabs() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(10);
  QStringList labels;
  for (const auto& t : ClinicalView::tabs()) labels << t.label;
  tabs_ = new SegmentedControl(labels, bar);
  tabs_->setObjectName("clinicalTabs");
  tabs_->setAccessibleName(QStringLiteral("Show"));
  tabs_->setMaximumWidth(680);
  for (int i = 0; i < static_cast<int>(ClinicalView::tabs().size()); ++i) {
    tabs_->button(i)->setObjectName(QStringLiteral("tab-") +
                                    ClinicalView::tabs()[static_cast<std::size_t>(i)].value);
    connect(tabs_->button(i), &QPushButton::clicked, this,
            [this, i] { setTab(ClinicalView::tabs()[static_cast<std::size_t>(i)].value); });
  }
  row->addWidget(tabs_, 1);
  row->addStretch(0);
  return bar;
}

QWidget* ClinicalScreen::buildListPane() {
  auto* pane = new QWidget(this);
  pane->setMinimumWidth(280);
  pane->setMaximumWidth(460);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 8, 8, 8);
  header->setSpacing(6);
  filter_ = new SearchField(model_, QString(), pane);
  filter_->setObjectName("clinicalFilter");
  connect(filter_, &QLineEdit::textChanged, this, &ClinicalScreen::renderList);
  header->addWidget(filter_, 1);
  scopePicker_ = new SegmentedControl({QStringLiteral("All"), QStringLiteral("Active")}, pane);
  scopePicker_->setObjectName("clinicalScope");
  scopePicker_->setAccessibleName(QStringLiteral("Scope"));
  connect(scopePicker_->button(0), &QPushButton::clicked, this, [this] { setScope(QStringLiteral("all")); });
  connect(scopePicker_->button(1), &QPushButton::clicked, this,
          [this] { setScope(QStringLiteral("active")); });
  header->addWidget(scopePicker_);
  column->addLayout(header);
  auto* divider = new QFrame(pane);
  divider->setFrameShape(QFrame::HLine);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);
  listStack_ = new QStackedWidget(pane);
  list_ = new QListWidget(listStack_);
  list_->setObjectName("clinicalList");
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->viewport()->installEventFilter(this);
  connect(list_, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* current, QListWidgetItem* previous) {
            markSelected(list_, previous, false);
            markSelected(list_, current, true);
            if (rendering_ || !current) return;
            const QString id = current->data(idRole).toString();
            if (!current->data(idRole).isValid()) return;
            select(id);
          });
  listStack_->addWidget(list_);
  listEmpty_ = new EmptyState(QStringLiteral("cross.case"), QString(), QString(), listStack_);
  listEmpty_->setObjectName("clinicalListEmpty");
  listStack_->addWidget(listEmpty_);
  column->addWidget(listStack_, 1);
  return pane;
}

QWidget* ClinicalScreen::buildTimelineTab() {
  timeline_ = Registry::buildView(medicationTimelineView, model_, this);
  if (timeline_) {
    // Clicking a medication on the timeline shows it on the Medications tab.
    if (timeline_->metaObject()->indexOfSignal("medicationSelected(QString)") >= 0)
      connect(timeline_, SIGNAL(medicationSelected(QString)), this, SLOT(showMedication(QString)));
    return timeline_;
  }
  timeline_ = new EmptyState(
      QStringLiteral("pills"), QStringLiteral("Medication timeline"),
      QStringLiteral("Medications drawn over time appear here with the dashboard's insights."), this);
  return timeline_;
}

QString ClinicalScreen::tab() const {
  return model_.defaults().value(tabKey, QStringLiteral("conditions")).toString();
}

void ClinicalScreen::setTab(const QString& value) {
  if (value == tab()) return;
  model_.defaults().setValue(tabKey, value);
  applyTab();
  load();
}

QString ClinicalScreen::scope() const {
  return model_.defaults().value(scopeKey, QStringLiteral("all")).toString();
}

void ClinicalScreen::setScope(const QString& value) {
  model_.defaults().setValue(scopeKey, value);
  scopePicker_->button(value == QLatin1String("all") ? 0 : 1)->setChecked(true);
  renderList();
}

void ClinicalScreen::showMedication(const QString& id) {
  setTab(QStringLiteral("medications"));
  select(id);
}

void ClinicalScreen::setFilter(const QString& text) {
  filter_->setText(text);
}

void ClinicalScreen::applyTab() {
  const QString current = tab();
  const auto& all = ClinicalView::tabs();
  const auto at = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.value == current; });
  tabs_->button(at == all.end() ? 0 : static_cast<int>(at - all.begin()))->setChecked(true);
  if (current == QLatin1String("vaccinations")) {
    pages_->setCurrentWidget(vaccinations_);
    vaccinations_->load();
    return;
  }
  if (current == QLatin1String("timeline")) {
    pages_->setCurrentWidget(timeline_);
    return;
  }
  pages_->setCurrentWidget(listDetail_);
  filter_->setPlaceholderText(ClinicalView::searchPrompt(current));
  scopePicker_->setVisible(current != QLatin1String("procedures"));
  scopePicker_->button(1)->setText(ClinicalView::scopeActiveLabel(current));
  scopePicker_->setToolTip(ClinicalView::scopeHelp(current));
  scopePicker_->button(scope() == QLatin1String("all") ? 0 : 1)->setChecked(true);
  renderList();
}

std::vector<ClinicalView::Item> ClinicalScreen::items() const {
  const QString current = tab();
  if (current == QLatin1String("medications")) return ClinicalView::medicationItems(model_.medications());
  if (current == QLatin1String("procedures")) return procedures_;
  return ClinicalView::conditionItems(model_.conditions());
}

std::vector<ClinicalView::Item> ClinicalScreen::visible() const {
  return ClinicalView::visible(items(), filter_->text(), scope(), tab());
}

void ClinicalScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (const auto launchTab = model_.launchOptions().text(QStringLiteral("clinicalTab"))) setTab(*launchTab);
}

void ClinicalScreen::load() {
  const QString current = tab();
  if (!listsEntries(current)) return;
  const auto reader = model_.reader();
  if (!reader) return;
  if (current != QLatin1String("procedures")) {
    chooseSelection();
    return;
  }
  model_.tasks().run<std::vector<ClinicalView::Item>>(
      slotProcedures, this, [reader](std::stop_token) { return ClinicalView::procedureItems(*reader); },
      [this](std::vector<ClinicalView::Item> rows) {
        procedures_ = std::move(rows);
        renderList();
        if (tab() == QLatin1String("procedures")) {
          chooseSelection();
        } else {
          loadMentions();
        }
        emit proceduresLoaded();
      });
}

void ClinicalScreen::chooseSelection() {
  const auto all = items();
  const auto chosen = ClinicalView::chooseSelection(selected_, all, visible());
  if (chosen == selected_) {
    loadMentions();
    renderList();
  } else {
    select(chosen);
  }
}

void ClinicalScreen::select(const std::optional<QString>& id) {
  if (id == selected_) return;
  selected_ = id;
  renderList();
  loadMentions();
}

void ClinicalScreen::loadMentions() {
  const auto all = items();
  const auto item =
      std::find_if(all.begin(), all.end(), [&](const auto& i) { return selected_ && i.id == *selected_; });
  const QString current = tab();
  const auto apply = [this](std::vector<ClinicalView::MentionRow> rows) {
    mentions_ = std::move(rows);
    renderDetail();
    emit mentionsLoaded();
  };
  model_.tasks().cancel(slotMentions);
  if (item == all.end() || current == QLatin1String("timeline") || item->names.isEmpty()) return apply({});
  if (current != QLatin1String("medications") && current != QLatin1String("procedures")) {
    for (const Clinical::Condition& condition : model_.conditions()) {
      if (QString::fromStdString(condition.id) == item->id)
        return apply(ClinicalView::conditionMentions(condition));
    }
    return apply({});
  }
  const auto reader = model_.reader();
  if (!reader) return apply({});
  const auto source = current == QLatin1String("medications") ? ClinicalView::MentionSource::medications
                                                              : ClinicalView::MentionSource::procedures;
  // The rows shown so far stay until the new ones arrive.
  renderDetail();
  model_.tasks().run<std::vector<ClinicalView::MentionRow>>(
      slotMentions, this,
      [reader, source, names = item->names](std::stop_token) {
        return ClinicalView::queryMentions(*reader, source, names);
      },
      [this, apply, id = item->id, current](std::vector<ClinicalView::MentionRow> rows) {
        if (selected_ != id || tab() != current) return;
        apply(std::move(rows));
      });
}

void ClinicalScreen::renderList() {
  const QString current = tab();
  if (!listsEntries(current)) return;
  const auto all = items();
  const auto shown = visible();
  rendering_ = true;
  list_->clear();
  QListWidgetItem* selectedItem = nullptr;
  for (const ClinicalView::Section& section : ClinicalView::groups(shown)) {
    auto* header = new QListWidgetItem(ClinicalView::sectionHeader(section), list_);
    header->setFlags(Qt::NoItemFlags);
    QFont font = list_->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    header->setForeground(palette().color(QPalette::PlaceholderText));
    header->setSizeHint(QSize(0, 28));
    for (const ClinicalView::Item& item : section.rows) {
      auto* entry = new QListWidgetItem(list_);
      entry->setData(idRole, item.id);
      list_->setItemWidget(entry, entryRow(item, list_));
      if (selected_ && item.id == *selected_) selectedItem = entry;
    }
  }
  fitRowHeights();
  if (selectedItem) list_->setCurrentItem(selectedItem);
  rendering_ = false;
  if (!shown.empty()) {
    listStack_->setCurrentWidget(list_);
  } else if (!all.empty()) {
    listEmpty_->setTitle(QStringLiteral("No Results for \u201c") + filter_->text() +
                         QStringLiteral("\u201d"));
    listEmpty_->setDescription(QStringLiteral("Check the spelling or try a new search."));
    listStack_->setCurrentWidget(listEmpty_);
  } else {
    listEmpty_->setTitle(QStringLiteral("Nothing extracted yet"));
    listEmpty_->setDescription(ClinicalView::nothingYetText(current));
    listStack_->setCurrentWidget(listEmpty_);
  }
  renderDetail();
}

void ClinicalScreen::fitRowHeights() {
  // Rows of one section share the height of its tallest row at the width they are shown with, so
  // a name on two lines does not leave its neighbours uneven.
  const int width = list_->viewport()->width();
  std::vector<QListWidgetItem*> section;
  int tallest = 0;
  for (int i = 0; i <= list_->count(); ++i) {
    QListWidgetItem* entry = i < list_->count() ? list_->item(i) : nullptr;
    QWidget* row = entry ? list_->itemWidget(entry) : nullptr;
    if (!row) {
      for (QListWidgetItem* member : section) member->setSizeHint(QSize(0, tallest));
      section.clear();
      tallest = 0;
      continue;
    }
    const int height = row->heightForWidth(width);
    tallest = std::max(tallest, height > 0 ? height : row->sizeHint().height());
    section.push_back(entry);
  }
}

bool ClinicalScreen::eventFilter(QObject* watched, QEvent* event) {
  // Only a new width changes how the rows wrap.
  if (watched == list_->viewport() && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(event)->size().width() !=
          static_cast<QResizeEvent*>(event)->oldSize().width())
    fitRowHeights();
  return QWidget::eventFilter(watched, event);
}

void ClinicalScreen::renderDetail() {
  const auto all = items();
  const auto item =
      std::find_if(all.begin(), all.end(), [&](const auto& i) { return selected_ && i.id == *selected_; });
  detail_->show(item == all.end() ? std::nullopt : std::optional<ClinicalView::Item>(*item), tab(),
                mentions_);
}

}  // namespace orvane::app
