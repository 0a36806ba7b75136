#include "screens/clinical/clinical_screen.h"

#include <functional>

#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/load_when_shown.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_detail.h"
#include "screens/clinical/clinical_list.h"
#include "screens/clinical/clinical_tour.h"
#include "screens/clinical/vaccinations_view.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_SCREEN(SidebarItem::clinical, [](AppModel& model, QWidget* parent) {
  auto* screen = new ClinicalScreen(model, parent);
  ClinicalTour::attach(*screen, model);
  return screen;
});

// The medication timeline registers itself as a view under this name.
const QString medicationTimelineView = QStringLiteral("medicationTimeline");

bool listsEntries(const QString& tab) {
  return tab != QLatin1String("vaccinations") && tab != QLatin1String("timeline");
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

  auto* afterChange = model_.loadAfterChanges(this, [this] { load(); });
  // A reload hands over both lists: only the one on view is turned into entries.
  connect(&model_, &AppModel::conditionsChanged, this, [this] {
    if (tab() != QLatin1String("medications") && tab() != QLatin1String("procedures")) refreshItems();
  });
  connect(&model_, &AppModel::medicationsChanged, this, [this] {
    if (tab() == QLatin1String("medications")) refreshItems();
    renderDetail();
  });
  connect(&model_, &AppModel::settingsChanged, this, &ClinicalScreen::renderDetail);
  applyTab();
  afterChange->request();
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
  connect(filter_, &QLineEdit::textChanged, this,
          [this](const QString& text) { listModel_->setFilter(text, scope()); });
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
  listModel_ = new ClinicalListModel(this);
  list_ = new ClinicalListView(listStack_);
  list_->setObjectName("clinicalList");
  listModel_->setFont(list_->font());
  list_->setModel(listModel_);
  list_->setItemDelegate(new ClinicalDelegate(*listModel_, list_));
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (syncing_ || !current.isValid()) return;
            const QVariant id = current.data(ClinicalListModel::idRole);
            if (id.isValid()) select(id.toString());
          });
  connect(listModel_, &QAbstractItemModel::modelReset, this, &ClinicalScreen::showListState);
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
  return Preferences::read(model_.defaults(), Preferences::clinicalTab).toString();
}

void ClinicalScreen::setTab(const QString& value) {
  if (value == tab()) return;
  Preferences::write(model_.defaults(), Preferences::clinicalTab, value);
  applyTab();
  load();
}

QString ClinicalScreen::scope() const {
  return Preferences::read(model_.defaults(), Preferences::clinicalScope).toString();
}

void ClinicalScreen::setScope(const QString& value) {
  Preferences::write(model_.defaults(), Preferences::clinicalScope, value);
  scopePicker_->button(value == QLatin1String("all") ? 0 : 1)->setChecked(true);
  listModel_->setFilter(filter_->text(), scope());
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
  listModel_->setFilter(filter_->text(), scope());
  refreshItems();
  showListState();
}

const std::vector<ClinicalView::Item>& ClinicalScreen::items() const {
  return listModel_->items();
}

std::vector<ClinicalView::Item> ClinicalScreen::visible() const {
  return listModel_->visible();
}

void ClinicalScreen::refreshItems() {
  const QString current = tab();
  if (!listsEntries(current)) return;
  // The entries come made with the reload, off the GUI thread.
  if (current == QLatin1String("medications")) {
    listModel_->setEntries(model_.clinical()->medicationEntries, current);
  } else if (current == QLatin1String("procedures")) {
    listModel_->setItems(procedures_, current);
  } else {
    listModel_->setEntries(model_.clinical()->conditionEntries, current);
  }
}

void ClinicalScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (const auto launchTab = model_.launchOptions().text(QStringLiteral("clinicalTab"))) setTab(*launchTab);
}

void ClinicalScreen::load() {
  const QString current = tab();
  if (!listsEntries(current)) return;
  if (!model_.canRead()) return;
  // The entries are up to date: a reload hands over the merged lists before the revision moves.
  if (current != QLatin1String("procedures")) {
    chooseSelection();
    return;
  }
  ClinicalView::loadProcedureItems(model_, this, [this](std::vector<ClinicalView::Item> rows) {
    procedures_ = std::move(rows);
    refreshItems();
    if (tab() == QLatin1String("procedures")) {
      chooseSelection();
    } else {
      loadMentions();
    }
    emit proceduresLoaded();
  });
}

void ClinicalScreen::chooseSelection() {
  const auto chosen =
      ClinicalView::chooseSelection(selected_, listModel_->entries(), listModel_->firstVisible());
  if (chosen == selected_) {
    loadMentions();
  } else {
    select(chosen);
  }
}

void ClinicalScreen::select(const std::optional<QString>& id) {
  if (id == selected_) return;
  selected_ = id;
  showCurrent();
  loadMentions();
}

void ClinicalScreen::loadMentions() {
  using Rows = std::shared_ptr<const std::vector<ClinicalView::MentionRow>>;
  const ClinicalView::Item* item = selected_ ? listModel_->find(*selected_) : nullptr;
  const QString current = tab();
  const auto none = [] { return std::make_shared<const std::vector<ClinicalView::MentionRow>>(); };
  const auto apply = [this](Rows rows) {
    mentions_ = std::move(rows);
    reading_ = false;
    renderDetail();
    emit mentionsLoaded();
  };
  ClinicalView::stopLoadingMentions(model_);
  if (!item || current == QLatin1String("timeline") || item->names.isEmpty() ||
      (ClinicalView::mentionsFromDatabase(current) && !model_.canRead())) {
    shownOf_.reset();
    return apply(none());
  }
  // A reload of the entry shown keeps its rows until the new ones arrive, and rows equal to them
  // are kept as they are, so a reload that leaves them alone costs the detail nothing. Another
  // entry's rows go at once: under the new heading they would read as its own.
  const std::pair<QString, QString> of{item->id, current};
  if (shownOf_ != of) {
    mentions_ = none();
    reading_ = true;
  }
  shownOf_ = of;
  renderDetail();
  ClinicalView::loadMentions(model_, this, current, *item, mentions_, readHook_,
                             [this, apply, of](Rows rows) {
                               // A late answer for an entry no longer chosen changes nothing.
                               if (shownOf_ != of || selected_ != of.first || tab() != of.second) return;
                               apply(std::move(rows));
                             });
}

void ClinicalScreen::showCurrent() {
  const int row = selected_ ? listModel_->rowOf(*selected_) : -1;
  syncing_ = true;
  if (row < 0) {
    list_->selectionModel()->clear();
  } else {
    list_->selectionModel()->setCurrentIndex(listModel_->index(row), QItemSelectionModel::ClearAndSelect);
  }
  syncing_ = false;
}

void ClinicalScreen::showListState() {
  const QString current = tab();
  if (!listsEntries(current)) return;
  showCurrent();
  if (listModel_->visibleCount() > 0) {
    listStack_->setCurrentWidget(list_);
  } else if (!listModel_->items().empty()) {
    listEmpty_->setTitle(QStringLiteral("No Results for \u201c") + filter_->text() +
                         QStringLiteral("\u201d"));
    listEmpty_->setDescription(QStringLiteral("Check the spelling or try a new search."));
    listStack_->setCurrentWidget(listEmpty_);
  } else {
    listEmpty_->setTitle(QStringLiteral("Nothing extracted yet"));
    listEmpty_->setDescription(ClinicalView::nothingYetText(current));
    listStack_->setCurrentWidget(listEmpty_);
  }
}

void ClinicalScreen::renderDetail() {
  const ClinicalView::Item* item = selected_ ? listModel_->find(*selected_) : nullptr;
  detail_->show(item ? std::optional<ClinicalView::Item>(*item) : std::nullopt, tab(), mentions_, reading_);
}

}  // namespace orvane::app
