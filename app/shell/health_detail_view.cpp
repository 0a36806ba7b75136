/*
 * Shows one health type: a metric with its chart, tiles and readings, or a list of workouts, heart
 * notifications or ECG recordings. load() fetches the rows and types, then loadSeries() and
 * loadCompare() start their reads, whose callbacks store the results and call rebuild(). rebuild()
 * makes a new pane from the members and drops the old one, so lasting state belongs in members,
 * the model or the preferences, not in widgets. Period and grouping are read afresh at each use.
 * The charts and the readings table share the picked and the linked date through pointers to two
 * members.
 */
#include "shell/health_detail_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "charts/trend_chart.h"
#include "core/library/library.h"
#include "kit/chip.h"
#include "kit/clickable_row.h"
#include "kit/empty_state.h"
#include "kit/focused_wheel.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/load_when_shown.h"
#include "kit/preferences.h"
#include "kit/rounded_panel.h"
#include "kit/small_views.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/labs/metric_data.h"
#include "shell/ecg_view.h"
#include "shell/readings_table.h"

namespace orvane::app {

namespace {

using FormWidgets::Style;

// The card every part of the detail sits in: the secondary fill, corner radius 12 (10 for lists).
RoundedPanel* detailCard(QWidget* parent, int radius = 12, int margin = 14) {
  // The fill is passed as a function of the palette, so no colour is fixed at this point.
  auto* panel = new RoundedPanel(
      [](const QPalette& palette) { return palette.color(QPalette::AlternateBase); }, radius, parent);
  // cardLayout() relies on this being a QVBoxLayout.
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(8);
  return panel;
}

// The cast is unchecked: pass only widgets made by detailCard(), which installs a vertical box
// layout.
QVBoxLayout* cardLayout(QWidget* card) {
  return static_cast<QVBoxLayout*>(card->layout());
}

QLabel* detailLabel(const QString& text, QWidget* parent, double scale = 1.0,
                    QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text, parent);
  // Names, sources and devices come from the data. Without this, QLabel would guess the format and
  // could render such text as markup.
  label->setTextFormat(Qt::PlainText);
  // A label of normal size and weight gets no font of its own and so keeps following its parent's.
  if (scale != 1.0 || weight != QFont::Normal)
    label->setFont(FormWidgets::scaled(label->font(), scale, weight));
  return label;
}

QLabel* detailSecondary(const QString& text, QWidget* parent, double scale = 1.0) {
  QLabel* label = detailLabel(text, parent, scale);
  // A palette role, unlike a fixed colour, follows a change of theme.
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

QLabel* detailTitle(const QString& text, QWidget* parent) {
  return detailLabel(text, parent, 1.45, QFont::DemiBold);
}

QScrollArea* scrolled(QWidget* content) {
  // Created without a parent; rebuild() gives it one by adding it to the layout. The scroll area
  // in turn takes ownership of the content.
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The content is resized to the viewport's width, so scrolling is meant to be vertical only.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Workouts

void WorkoutsModel::setRows(QList<HealthDetail::Workout> rows, HealthDetail::WidthClass width) {
  // The width class decides which columns exist, so a new width changes more than cell values and
  // needs a full reset. Rows, width and columns change together between begin and end, because
  // data() reads all three for one cell.
  beginResetModel();
  rows_ = std::move(rows);
  width_ = width;
  columns_ = HealthDetail::workoutColumns(width);
  endResetModel();
}

int WorkoutsModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int WorkoutsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant WorkoutsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const HealthDetail::Workout& w = rows_[index.row()];
  const HealthDetail::WorkoutKey key = columns_[index.column()];
  switch (role) {
    case Qt::DisplayRole:
      return HealthDetail::workoutCell(w, key, width_);
    case Qt::ToolTipRole:
      if (key == HealthDetail::WorkoutKey::avgHR)
        return QStringLiteral("Average · maximum heart rate, beats per minute");
      // These are free texts that a column can cut short, so the tooltip repeats them.
      if (key == HealthDetail::WorkoutKey::activity || key == HealthDetail::WorkoutKey::source)
        return plainToolTip(HealthDetail::workoutCell(w, key, width_));
      return {};
    case Qt::AccessibleTextRole:
      // The cell packs average and maximum into one short text, so a screen reader gets a separate
      // wording.
      if (key == HealthDetail::WorkoutKey::avgHR) return HealthDetail::heartRateAccessibleText(w);
      return HealthDetail::workoutCell(w, key, width_);
    case Qt::ForegroundRole:
      if (key == HealthDetail::WorkoutKey::avgHR || key == HealthDetail::WorkoutKey::source)
        return QPalette().brush(QPalette::PlaceholderText);
      return {};
    default:
      return {};
  }
}

QVariant WorkoutsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= columns_.size()) return {};
  return HealthDetail::workoutHeader(columns_[section], width_);
}

// ---------------------------------------------------------------------------------------------
// The view

HealthDetailView::HealthDetailView(AppModel& model, const QString& type, const Preference& periodSetting,
                                   bool showsLabsLink, QWidget* parent)
    : QWidget(parent),
      model_(model),
      type_(type),
      range_(periodSetting),
      showsLabsLink_(showsLabsLink),
      slot_(QStringLiteral("health.detail.%1.").arg(reinterpret_cast<quintptr>(this))) {
  // slot_ contains this object's address, so two views open at the same time do not replace each
  // other's reads.
  setObjectName(QStringLiteral("healthDetail"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* afterChange = model_.loadAfterChanges(this, [this] { load(); });
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    // The signal carries the key of the period that changed; periods kept under another key do not
    // concern this view.
    if (key != range_.key) return;
    loadSeries();
    loadCompare();
    // Needed besides the callbacks: the lists of workouts and notifications start no series read,
    // so this call is what applies the new period to them. For a metric it updates the period
    // texts and the time axis before the new values land.
    rebuild();
  });
  connect(&CustomPeriod::shared(), &CustomPeriod::changed, this, [this] {
    // An edit of the custom dates matters only while the custom period is the chosen one.
    if (range().value() != TimeRange::custom) return;
    loadSeries();
    loadCompare();
    rebuild();
  });
  connect(&model_, &AppModel::pendingECGDateChanged, this, &HealthDetailView::openPendingECG);
  // The date appears in the note of the readings card, which is written only when the pane is
  // built.
  connect(&model_, &AppModel::healthDataThroughChanged, this, &HealthDetailView::rebuild);
  // The first load takes the same route as a reload after a change. The rebuild() after it puts up
  // a pane from the still empty members, so the view is not blank while the load runs.
  afterChange->request();
  rebuild();
}

QString HealthDetailView::rangeRaw() const {
  return model_.range(range_);
}

TimeRange HealthDetailView::range() const {
  // A stored value that is not a known period falls back to y1.
  return TimeRange::fromRaw(rangeRaw()).value_or(TimeRange::y1);
}

QString HealthDetailView::smoothingRaw() const {
  return Preferences::read(model_.defaults(), Preferences::healthSmoothing).toString();
}

void HealthDetailView::load() {
  HealthDetail::load(model_, this, slot_, type_, [this](HealthDetail::Loaded result) {
    loaded_ = std::move(result);
    // Must come before loadSeries() and loadCompare(), which look up the name, the sample flag and
    // the cumulative flag in this map.
    typeInfo_ = typeMap(loaded_.types);
    // A type is not compared with itself.
    if (compareType_ == type_) compareType_.reset();
    loadSeries();
    loadCompare();
    openPendingECG();
    rebuild();
    // Reports the rows and types only; the values announce themselves later through seriesLoaded()
    // and compareLoaded().
    emit loaded();
  });
}

void HealthDetailView::loadSeries() {
  // The three list types have no daily series. This path clears the members without a rebuild and
  // emits no seriesLoaded(), so a caller has to call rebuild() itself, as the present ones do.
  if (!model_.canRead() || type_ == HealthPseudoType::workouts || type_ == HealthPseudoType::ecg ||
      type_ == HealthPseudoType::events) {
    daily_.clear();
    series_.clear();
    readings_ = {};
    coverage_.clear();
    return;
  }
  // The picked date may lie outside the new period, so the mark in chart and table is dropped
  // before the read starts.
  selectedDate_.setValue(std::nullopt);
  const TimeRange period = range();
  // Fixed when the read starts and captured by the callback, which compares them with the bounds
  // valid when it runs.
  const HealthDetail::Bounds bounds = HealthDetail::bounds(period, CustomPeriod::shared());
  const QStringList types = HealthDetail::seriesTypes(type_);
  const QString title = ActivityData::name(type_, typeInfo_);
  const bool sample = HealthDetail::isSampleType(type_, typeInfo_);
  const bool cumulative = HealthDetail::isCumulative(type_, typeInfo_);
  const Smoothing smoothing = smoothingFromRaw(smoothingRaw()).value_or(Smoothing::automatic);
  // The slot keeps only the newest read; its bounds are checked again when it lands.
  HealthDetail::loadSeries(model_, this, slot_, {types, title, sample, cumulative, bounds, smoothing, period},
                           [this, bounds](HealthDetail::SeriesLoaded result) {
                             // If the user goes from one year to "All" while the read runs, the
                             // bounds no longer match and the result is dropped; the change of
                             // period has started its own read.
                             if (HealthDetail::bounds(range(), CustomPeriod::shared()) != bounds) return;
                             // daily_ keeps the values before grouping, so that resmooth() can
                             // regroup them without another read and tiles() can summarise them.
                             // series_ holds the grouped values the chart draws.
                             daily_ = std::move(result.read.series);
                             readings_ = std::move(result.read.readings);
                             coverage_ = std::move(result.coverage);
                             series_ = std::move(result.grouped);
                             rebuild();
                             emit seriesLoaded();
                           });
}

void HealthDetailView::loadCompare() {
  // Without a compared type both lists are emptied at once, which makes the card disappear at the
  // caller's next rebuild().
  if (!model_.canRead() || !compareType_) {
    compareSeries_.clear();
    compareSmoothed_.clear();
    return;
  }
  const QString compared = *compareType_;
  const TimeRange period = range();
  const HealthDetail::Bounds bounds = HealthDetail::bounds(period, CustomPeriod::shared());
  const QString title = ActivityData::name(compared, typeInfo_);
  const HealthType row = typeInfo_.value(compared);
  const bool sample = row.sample();
  const bool cumulative = row.cumulative();
  const Smoothing smoothing = smoothingFromRaw(smoothingRaw()).value_or(Smoothing::automatic);
  HealthDetail::loadCompare(
      model_, this, slot_, {{compared}, title, sample, cumulative, bounds, smoothing, period},
      [this, compared, bounds](HealthDetail::CompareLoaded result) {
        // Both the type and the bounds must still match. After "Stop Comparing" compareType_ is
        // empty and differs from the captured name, so a late result cannot bring the card back.
        if (compareType_ != compared || HealthDetail::bounds(range(), CustomPeriod::shared()) != bounds)
          return;
        compareSeries_ = std::move(result.series);
        compareSmoothed_ = std::move(result.grouped);
        rebuild();
        emit compareLoaded();
      });
}

// Regroups the values already in memory when only the grouping changed. Both series go through one
// task, so the two charts switch together.
void HealthDetailView::resmooth() {
  // Grouping a long series is linear but not free: done on a worker, the newest choice winning.
  const Smoothing smoothing = smoothingFromRaw(smoothingRaw()).value_or(Smoothing::automatic);
  const TimeRange period = range();
  const bool cumulative = HealthDetail::isCumulative(type_, typeInfo_);
  const bool compareCumulative = compareType_ && typeInfo_.value(*compareType_).cumulative();
  // Copies for the worker, since the members may be replaced while it runs. Qt lists share their
  // data until one side changes, so this costs little.
  const QList<HealthDetail::HealthSeries> daily = daily_;
  const QList<HealthDetail::HealthSeries> compared = compareSeries_;
  using Pair = std::pair<QList<ChartSeries>, QList<ChartSeries>>;
  model_.tasks().run<Pair>(
      slot_ + QStringLiteral("smooth"), this,
      [=](std::stop_token) {
        return Pair{
            HealthDetail::smooth(daily, smoothing, cumulative, period, CustomPeriod::shared()),
            HealthDetail::smooth(compared, smoothing, compareCumulative, period, CustomPeriod::shared())};
      },
      [this](Pair result) {
        series_ = std::move(result.first);
        compareSmoothed_ = std::move(result.second);
        rebuild();
      });
}

void HealthDetailView::setCompareType(const std::optional<QString>& type) {
  // Choosing the current type again would only repeat the read and lose the pane's widgets.
  if (type == compareType_) return;
  compareType_ = type;
  // Comes before rebuild() because stopping a comparison clears the lists here, and the new pane
  // must already see them empty.
  loadCompare();
  rebuild();
}

void HealthDetailView::setWorkoutSort(HealthDetail::WorkoutSort sort) {
  workoutSort_ = sort;
  // Sorting refills the existing table and leaves the rest of the pane, with the heart rate chart,
  // as it is.
  refreshWorkouts();
}

// Opens the recording another screen asked for. It is called both when the request changes and
// when a load ends, because either can come first; with no recordings loaded yet the request stays
// pending.
void HealthDetailView::openPendingECG() {
  if (type_ != HealthPseudoType::ecg || !model_.pendingECGDate() || loaded_.ecgs.isEmpty()) return;
  // Copied before the next line clears the value it is read from.
  const QString date = *model_.pendingECGDate();
  // Cleared before the viewer opens and even when no recording matches, so one request is tried
  // once and a later reload does not open the viewer again.
  model_.setPendingECGDate(std::nullopt);
  if (const auto index = HealthDetail::pendingRecording(loaded_.ecgs, date)) openECG(*index);
}

void HealthDetailView::openECG(int index) {
  // Guards against an index outside the loaded list.
  if (index < 0 || index >= loaded_.ecgs.size()) return;
  // The viewer takes its own copy of the recording, so a reload that replaces loaded_ does not
  // affect an open window.
  auto* viewer = new ECGView(model_, loaded_.ecgs[index], this);
  // The dialog is a child of this view and would otherwise stay in memory after closing until the
  // view goes. open() returns at once, so nothing here waits for it.
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->open();
}

std::optional<DateDomain> HealthDetailView::combinedDomain() const {
  // Takes in both the main and the compared series, so that one time axis can serve the two
  // charts.
  return HealthDetail::combinedDomain(series_, compareSeries_, range(), CustomPeriod::shared(),
                                      currentInstant());
}

void HealthDetailView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Refills only when the width class changes, not for each pixel of a drag. After a rebuild
  // workoutWidth_ is empty and so differs from any class.
  if (workoutsTable_ && workoutWidth_ != HealthDetail::widthClass(workoutsTable_->width())) refreshWorkouts();
}

void HealthDetailView::rebuild() {
  // These point into the pane about to be dropped. They are cleared first because workoutsPane()
  // may set them anew, and with no workouts in the period they must stay null.
  workoutsTable_ = nullptr;
  workoutsModel_ = nullptr;
  workoutWidth_.reset();
  // Computed once before the panes are built, so that both charts receive the same axis.
  domain_ = combinedDomain();
  QWidget* pane = nullptr;
  if (type_ == HealthPseudoType::workouts) {
    // Not wrapped in a scroll area like the other panes, since the table scrolls by itself and
    // takes the remaining height.
    pane = workoutsPane();
  } else if (type_ == HealthPseudoType::ecg) {
    pane = scrolled(ecgPane());
  } else if (type_ == HealthPseudoType::events) {
    pane = scrolled(eventsPane());
  } else {
    pane = metricPane();
  }
  // The scroll position of the metric pane survives a rebuild.
  int position = 0;
  if (scroll_) position = scroll_->verticalScrollBar()->value();
  // Read while the old pane still exists. The focused widget will be replaced, so its name is what
  // carries the focus over to the new pane.
  const QString focused = FocusedWheel::focusedName(this);
  while (QLayoutItem* item = layout()->takeAt(0)) {
    // Out of the tree at once, so nothing finds the old pane before it is gone.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      // Deleted later, not here: a rebuild can be running inside a signal of a button or menu in
      // this very pane, and that sender must live until its signal returns.
      old->deleteLater();
    }
    // takeAt() hands over the layout item, which is separate from the widget it held.
    delete item;
  }
  // The workouts pane is a plain widget, so the cast gives null and no scroll position is kept for
  // it.
  scroll_ = qobject_cast<QScrollArea*>(pane);
  layout()->addWidget(pane);
  if (scroll_) scroll_->verticalScrollBar()->setValue(position);
  FocusedWheel::refocus(pane, focused);
  // Filled only once the table is in the layout, because the choice of columns depends on its
  // width.
  if (workoutsTable_) refreshWorkouts();
}

// ---- Metric pane ----

QWidget* HealthDetailView::metricPane() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("metricPane"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(14);
  column->addWidget(metricHeader(content));
  column->addWidget(controls(content));
  column->addWidget(tiles(content));

  const bool cumulative = HealthDetail::isCumulative(type_, typeInfo_);
  const TimeRange period = range();
  auto* chartCard = detailCard(content);
  auto* chart = new TrendChart(chartCard, &CustomPeriod::shared());
  chart->setObjectName(QStringLiteral("healthChart"));
  TrendChart::Inputs inputs;
  inputs.series = series_;
  inputs.range = period;
  // Lower while a second chart stands below, so that the two need less scrolling.
  inputs.height = compareSeries_.isEmpty() ? 280 : 220;
  inputs.bars = cumulative;
  // series_ is already grouped; any other setting would ask the chart to group it a second time.
  inputs.smoothing = Smoothing::raw;
  inputs.xDomainOverride = domain_;
  // An empty chart tells where the last value lies, so the user can pick a period that reaches it.
  if (const auto row = HealthDetail::info(type_, typeInfo_); row && !row->lastDate.isEmpty())
    inputs.emptyHint = QStringLiteral("The most recent value is from ") + Fmt::date(row->lastDate) + u'.';
  chart->setInputs(inputs);
  // The readings table gets the same object, which is how a date picked in one shows in the other.
  chart->setSelectedDate(&selectedDate_);
  // Linked only while there are compared values, since the partner is the chart in compareCard().
  if (!compareSeries_.isEmpty()) chart->setLinkedDate(&linked_);
  // Only the period is set here; the model's rangeChanged signal then starts the reads and the
  // rebuild.
  connect(chart, &TrendChart::showAllRequested, this,
          [this] { model_.setRange(range_, QStringLiteral("All")); });
  cardLayout(chartCard)->addWidget(chart);
  QList<ChartPoint> points;
  for (const ChartSeries& s : series_) points += s.points;
  // The note describes how the drawn points were grouped, so without points there is none.
  if (!points.isEmpty()) {
    QLabel* note = detailSecondary(HealthDetail::bucketNote(points, smoothingRaw(), cumulative,
                                                            HealthDetail::isSampleType(type_, typeInfo_)),
                                   chartCard, 0.88);
    note->setObjectName(QStringLiteral("bucketNote"));
    note->setWordWrap(true);
    cardLayout(chartCard)->addWidget(note);
  }
  column->addWidget(chartCard);
  // The type is set as soon as it is chosen, the values only when their read lands; with no values
  // yet the card is left out.
  if (compareType_ && !compareSeries_.isEmpty()) column->addWidget(compareCard(content));
  column->addWidget(readingsCard(content));
  column->addStretch(1);
  return scrolled(content);
}

QWidget* HealthDetailView::metricHeader(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QLabel* name = detailTitle(ActivityData::name(type_, typeInfo_), row);
  name->setObjectName(QStringLiteral("detailTitle"));
  layout->addWidget(name);
  auto* chip = new ChipLabel(row);
  chip->setChip(QStringLiteral("Apple Health"), SeriesColor::appleHealth);
  layout->addWidget(chip, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

QWidget* HealthDetailView::controls(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* flow = new FlowLayout(box, 8, 6);
  const bool sample = HealthDetail::isSampleType(type_, typeInfo_);
  const bool cumulative = HealthDetail::isCumulative(type_, typeInfo_);

  auto* grouping = new QComboBox(box);
  grouping->setObjectName(QStringLiteral("groupingPicker"));
  grouping->setToolTip(QStringLiteral("How values are grouped in the chart"));
  grouping->setAccessibleName(QStringLiteral("Grouping"));
  const Smoothing current = smoothingFromRaw(smoothingRaw()).value_or(Smoothing::automatic);
  // The choices depend on the kind of value: single samples, daily totals or daily averages.
  for (const auto& [label, smoothing] : HealthDetail::groupingOptions(sample, cumulative)) {
    // The raw value travels with the entry as its data, and this is what gets stored, so labels
    // can change without affecting saved settings.
    grouping->addItem(label, rawValue(smoothing));
    if (smoothing == current) grouping->setCurrentIndex(grouping->count() - 1);
  }
  connect(grouping, &QComboBox::activated, this, [this, grouping](int index) {
    // Written before resmooth(), which takes no argument and reads the grouping back from the
    // preferences.
    Preferences::write(model_.defaults(), Preferences::healthSmoothing, grouping->itemData(index).toString());
    resmooth();
  });
  // The metric pane scrolls: the picker takes the wheel only once chosen.
  FocusedWheel::guard(grouping);
  flow->addWidget(grouping);

  auto* compare = new QToolButton(box);
  compare->setObjectName(QStringLiteral("compareMenu"));
  compare->setPopupMode(QToolButton::InstantPopup);
  compare->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  compare->setIcon(Icons::symbol(QStringLiteral("square.split.1x2")));
  // "&" in a type name is shown as written.
  auto escaped = [](QString text) { return text.replace(u'&', QStringLiteral("&&")); };
  // Button and action texts treat a single "&" as the mark of a shortcut letter, so "A & B" is
  // passed as "A && B".
  compare->setText(compareType_
                       ? QStringLiteral("vs ") + escaped(ActivityData::name(*compareType_, typeInfo_))
                       : QStringLiteral("Compare"));
  compare->setToolTip(
      QStringLiteral("Chart another Apple Health value (heart rate, resting heart rate, steps\u2026) under "
                     "this one on the same "
                     "time axis"));
  auto* menu = new QMenu(compare);
  if (compareType_) {
    menu->addAction(QStringLiteral("Stop Comparing"), this, [this] { setCompareType(std::nullopt); });
    menu->addSeparator();
  }
  for (const auto& [section, candidates] : HealthDetail::compareCandidates(type_, typeInfo_)) {
    // A section title is not read for shortcut letters: its "&" stays single.
    menu->addSection(section);
    for (const QString& candidate : candidates) {
      // The candidate is captured by copy, because the loop variable is gone by the time the
      // action is chosen.
      QAction* action = menu->addAction(escaped(ActivityData::name(candidate, typeInfo_)), this,
                                        [this, candidate] { setCompareType(candidate); });
      action->setObjectName(QStringLiteral("compare-") + candidate);
    }
  }
  compare->setMenu(menu);
  flow->addWidget(compare);

  QStringList analytes;
  for (const Analyte& analyte : model_.analytes()) analytes.append(analyte.name);
  // The link needs both a matching name among the model's analytes and a host that wants it.
  if (const auto labs = HealthDetail::labsName(type_, typeInfo_, analytes); labs && showsLabsLink_) {
    auto* link = new QPushButton(Icons::symbol(QStringLiteral("chart.xyaxis.line")),
                                 QStringLiteral("In Labs & Vitals").replace(u'&', QStringLiteral("&&")), box);
    link->setObjectName(QStringLiteral("labsLink"));
    link->setToolTip(
        plainToolTip(QStringLiteral("Open ") + *labs +
                     QStringLiteral(" in Labs & Vitals, where it is charted together with clinic "
                                    "values from your documents")));
    connect(link, &QPushButton::clicked, this, [this, name = *labs] {
      // The metric is set and an old comparison cleared before the screen is switched, so Labs &
      // Vitals opens on this value alone.
      model_.setSelectedMetric(name);
      model_.setCompareMetric(std::nullopt);
      model_.setSelection(SidebarItem::labs);
    });
    flow->addWidget(link);
  }
  return box;
}

QWidget* HealthDetailView::tiles(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("statTiles"));
  auto* flow = new FlowLayout(box, 10, 8);
  const QString unit = HealthDetail::displayUnit(type_, daily_, typeInfo_);
  // Summarises the ungrouped daily_ values and not series_, so the figures stay the same when the
  // chart's grouping changes.
  const auto list = HealthDetail::summary(daily_, unit, HealthDetail::isSampleType(type_, typeInfo_),
                                          HealthDetail::isCumulative(type_, typeInfo_),
                                          range().phrase(CustomPeriod::shared()));
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    // The first tile is the main figure and is set larger and bolder than the rest.
    QLabel* value =
        detailLabel(list[i].value, content, i == 0 ? 1.45 : 1.25, i == 0 ? QFont::DemiBold : QFont::Medium);
    lines->addWidget(value);
    lines->addWidget(detailSecondary(list[i].caption, content, 0.88));
    auto* tile = new StatTile(list[i].title, content, box);
    tile->setObjectName(QStringLiteral("tile%1").arg(i));
    flow->addWidget(tile);
  }
  return box;
}

// Requires compareType_ to be set, as it is dereferenced at once; metricPane() checks this before
// the call.
QWidget* HealthDetailView::compareCard(QWidget* parent) {
  const QString compared = *compareType_;
  auto* card = detailCard(parent);
  card->setObjectName(QStringLiteral("compareCard"));
  auto* header = new QHBoxLayout;
  header->addWidget(detailLabel(ActivityData::name(compared, typeInfo_), card, 1.1, QFont::DemiBold));
  header->addStretch(1);
  auto* close = new QToolButton(card);
  close->setObjectName(QStringLiteral("stopComparing"));
  close->setAutoRaise(true);
  close->setIcon(
      Icons::symbol(QStringLiteral("xmark.circle.fill"), palette().color(QPalette::PlaceholderText)));
  close->setToolTip(QStringLiteral("Stop comparing"));
  close->setAccessibleName(QStringLiteral("Stop comparing"));
  connect(close, &QToolButton::clicked, this, [this] { setCompareType(std::nullopt); });
  header->addWidget(close);
  cardLayout(card)->addLayout(header);
  auto* chart = new TrendChart(card, &CustomPeriod::shared());
  chart->setObjectName(QStringLiteral("compareChart"));
  TrendChart::Inputs inputs;
  // Already grouped by the read or by resmooth(), hence the raw setting below.
  inputs.series = compareSmoothed_;
  inputs.range = range();
  inputs.height = 200;
  inputs.bars = typeInfo_.value(compared).cumulative();
  inputs.smoothing = Smoothing::raw;
  // The same domain as the main chart, so a given day stands at the same place on both axes even
  // if one series is shorter.
  inputs.xDomainOverride = domain_;
  chart->setInputs(inputs);
  // The main chart holds a pointer to the same member, so hovering in one is seen by the other.
  chart->setLinkedDate(&linked_);
  cardLayout(card)->addWidget(chart);
  QLabel* note = detailSecondary(
      QStringLiteral("Each value keeps its own scale; the two charts share the time axis, and "
                     "hovering one shows the nearest value in the other."),
      card, 0.88);
  note->setWordWrap(true);
  cardLayout(card)->addWidget(note);
  return card;
}

QWidget* HealthDetailView::readingsCard(QWidget* parent) {
  auto* card = detailCard(parent);
  card->setObjectName(QStringLiteral("readingsCard"));
  const bool sample = HealthDetail::isSampleType(type_, typeInfo_);
  const bool cumulative = HealthDetail::isCumulative(type_, typeInfo_);
  // Only a table on the screen in view answers the export launch option.
  auto* table = new ReadingsTable(
      model_, range_.key == Preferences::rangeLabs.key ? SidebarItem::labs : SidebarItem::activity, card);
  ReadingsTable::Inputs inputs;
  // The compact rows themselves: a long period's rows are made only as they are shown or copied.
  inputs.readings = readings_.list();
  // With no readings the table gets no coverage either.
  if (!readings_.isEmpty()) inputs.coverage = coverage_;
  // Types that are not samples come as one value a day, which also decides the column title below.
  inputs.daily = !sample;
  // The sample test comes first, so a type that is both a sample and cumulative is headed "Value",
  // not "Total".
  inputs.valueTitle = sample       ? QStringLiteral("Value")
                      : cumulative ? QStringLiteral("Total")
                                   : QStringLiteral("Average");
  inputs.name = ActivityData::name(type_, typeInfo_);
  inputs.period = range().phrase(CustomPeriod::shared());
  if (const auto through = model_.healthDataThrough())
    inputs.note = QStringLiteral("Apple Health data through ") + *through +
                  QStringLiteral(" (the last export). Newer readings arrive with the next export.");
  inputs.totals = cumulative;
  inputs.offerShowAll = true;
  table->setInputs(std::move(inputs));
  // The date picked in the chart selects the nearest reading, and a picked row marks the chart.
  table->setSelectedDate(&selectedDate_);
  // Works like the chart's button: it changes only the stored period, and the rangeChanged signal
  // does the rest.
  connect(table, &ReadingsTable::showAllRequested, this,
          [this] { model_.setRange(range_, QStringLiteral("All")); });
  cardLayout(card)->addWidget(table);
  return card;
}

// ---- Workouts ----

QWidget* HealthDetailView::workoutsPane() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("workoutsPane"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(10);
  const TimeRange period = range();
  // This list decides between table and empty message and feeds the count and the chart. The
  // table's rows are set later by refreshWorkouts(), which filters and sorts again.
  const auto visible =
      HealthDetail::visibleWorkouts(loaded_.workouts, period, CustomPeriod::shared(), workoutSort_);
  auto* header = new QHBoxLayout;
  header->addWidget(detailTitle(QStringLiteral("Workouts"), pane));
  QLabel* count = detailSecondary(
      HealthDetail::countLine(static_cast<int>(visible.size()), static_cast<int>(loaded_.workouts.size()),
                              period.phrase(CustomPeriod::shared())),
      pane);
  count->setObjectName(QStringLiteral("workoutCount"));
  header->addWidget(count, 0, Qt::AlignBottom);
  header->addStretch(1);
  column->addLayout(header);
  if (visible.isEmpty()) {
    auto* empty = new EmptyState(QStringLiteral("figure.walk"), QStringLiteral("No workouts in this period"),
                                 QStringLiteral("Choose a longer period in the toolbar."), pane);
    empty->setObjectName(QStringLiteral("workoutsEmpty"));
    column->addWidget(empty, 1);
    // Leaves workoutsTable_ null, which rebuild(), resizeEvent() and refreshWorkouts() all test
    // for.
    return pane;
  }
  // Built from the workouts in the period only; if it comes out empty, the whole card is left out.
  const QList<ChartSeries> heart = HealthDetail::workoutHeartSeries(visible);
  if (!heart.isEmpty()) {
    auto* card = detailCard(pane);
    card->setObjectName(QStringLiteral("workoutHeartCard"));
    cardLayout(card)->setSpacing(6);
    cardLayout(card)->addWidget(
        detailLabel(QStringLiteral("Heart rate during workouts"), card, 1.1, QFont::DemiBold));
    auto* chart = new TrendChart(card, &CustomPeriod::shared());
    chart->setObjectName(QStringLiteral("workoutHeartChart"));
    TrendChart::Inputs inputs;
    inputs.series = heart;
    inputs.range = period;
    inputs.height = 180;
    inputs.smoothing = Smoothing::raw;
    chart->setInputs(inputs);
    cardLayout(card)->addWidget(chart);
    QLabel* note = detailSecondary(
        QStringLiteral("Average and highest heart rate of each workout, as recorded by the "
                       "Watch. Use Compare on Resting heart rate or Heart rate to see the days "
                       "around them."),
        card, 0.88);
    note->setWordWrap(true);
    cardLayout(card)->addWidget(note);
    column->addWidget(card);
  }
  workoutsTable_ = new QTableView(pane);
  workoutsTable_->setObjectName(QStringLiteral("workoutsTable"));
  // The model is a child of the table, so both go together with the pane.
  workoutsModel_ = new WorkoutsModel(workoutsTable_);
  workoutsTable_->setModel(workoutsModel_);
  workoutsTable_->setSelectionMode(QAbstractItemView::NoSelection);
  workoutsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  workoutsTable_->setShowGrid(false);
  workoutsTable_->setAlternatingRowColors(true);
  workoutsTable_->verticalHeader()->hide();
  workoutsTable_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);
  workoutsTable_->horizontalHeader()->setStretchLastSection(true);
  workoutsTable_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  workoutsTable_->horizontalHeader()->setSortIndicatorShown(true);
  workoutsTable_->horizontalHeader()->setSectionsClickable(true);
  // The view's own sorting is not switched on. A click changes workoutSort_, the rows are sorted
  // by visibleWorkouts(), and the arrow is set by hand in refreshWorkouts().
  connect(workoutsTable_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    // The header of a dropped pane lives on until its deferred deletion, when this pointer may
    // already be null.
    if (!workoutsModel_) return;
    // The same section number can stand for another column in another width class, so the sort is
    // remembered by key. A newly chosen column starts ascending.
    const HealthDetail::WorkoutKey key = workoutsModel_->key(section);
    // A second click on the same column reverses its order.
    setWorkoutSort({key, workoutSort_.key == key ? !workoutSort_.ascending : true});
  });
  column->addWidget(workoutsTable_, 1);
  return pane;
}

void HealthDetailView::refreshWorkouts() {
  if (!workoutsTable_ || !workoutsModel_) {
    // This cannot loop: rebuild() comes back here only when it has made a table.
    rebuild();
    return;
  }
  // A table that has not been laid out reports a width too small to use. The estimate is then the
  // view's width, taken as at least 700, less the pane's two margins of 18: a view of 640 gives
  // 664, one of 900 gives 864.
  const int available = workoutsTable_->width() > 100 ? workoutsTable_->width() : std::max(width(), 700) - 36;
  const HealthDetail::WidthClass widthClass = HealthDetail::widthClass(available);
  // Remembered so that resizeEvent() can tell when the class changes.
  workoutWidth_ = widthClass;
  // Must come before the widths are set, because the reset can change the number and meaning of
  // the columns.
  workoutsModel_->setRows(
      HealthDetail::visibleWorkouts(loaded_.workouts, range(), CustomPeriod::shared(), workoutSort_),
      widthClass);
  // Pixel widths by column, with the width class as index into each list. A new column needs an
  // entry here and a new class a further number in each list, since the lookup below indexes
  // without a check.
  static const QHash<int, QList<int>> ideal{{int(HealthDetail::WorkoutKey::start), {134, 134, 142, 142}},
                                            {int(HealthDetail::WorkoutKey::activity), {78, 84, 112, 100}},
                                            {int(HealthDetail::WorkoutKey::minutes), {58, 58, 66, 62}},
                                            {int(HealthDetail::WorkoutKey::km), {56, 56, 66, 62}},
                                            {int(HealthDetail::WorkoutKey::kcal), {66, 66, 74, 70}},
                                            {int(HealthDetail::WorkoutKey::avgHR), {80, 112, 138, 132}},
                                            {int(HealthDetail::WorkoutKey::source), {130, 130, 130, 130}}};
  // The header's own size hint is the lower limit, so titles are not cut: an ideal of 58 with a
  // header that needs 70 gives 70.
  for (int section = 0; section < workoutsModel_->columnCount(); ++section)
    workoutsTable_->setColumnWidth(section,
                                   std::max(ideal.value(int(workoutsModel_->key(section)))[int(widthClass)],
                                            workoutsTable_->horizontalHeader()->sectionSizeHint(section)));
  // If the sorted column is not shown in this width class, the index is -1 and the header shows no
  // arrow; the rows keep their order all the same.
  const int sorted = static_cast<int>(HealthDetail::workoutColumns(widthClass).indexOf(workoutSort_.key));
  workoutsTable_->horizontalHeader()->setSortIndicator(
      sorted, workoutSort_.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ---- Heart notifications ----

QWidget* HealthDetailView::eventsPane() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("eventsPane"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(10);
  const TimeRange period = range();
  QList<HealthDetail::HeartEvent> shown;
  for (const auto& event : loaded_.events) {
    // Selected by the start time alone; the count line below sets this number against all loaded
    // events.
    if (HealthDetail::inPeriod(event.startAt, period, CustomPeriod::shared())) shown.append(event);
  }
  auto* header = new QHBoxLayout;
  header->addWidget(detailTitle(QStringLiteral("Heart notifications"), content));
  QLabel* count = detailSecondary(
      HealthDetail::countLine(static_cast<int>(shown.size()), static_cast<int>(loaded_.events.size()),
                              period.phrase(CustomPeriod::shared())),
      content);
  count->setObjectName(QStringLiteral("eventCount"));
  header->addWidget(count, 0, Qt::AlignBottom);
  header->addStretch(1);
  column->addLayout(header);
  QLabel* about = detailSecondary(
      QStringLiteral("Notifications recorded by Apple Watch (high or low heart rate, irregular "
                     "rhythm, low cardio fitness), as exported by Health."),
      content);
  about->setWordWrap(true);
  column->addWidget(about);
  if (shown.isEmpty()) {
    auto* empty = new EmptyState(QStringLiteral("heart.circle"), QStringLiteral("None in this period"),
                                 QStringLiteral("Choose a longer period in the toolbar."), content);
    empty->setObjectName(QStringLiteral("eventsEmpty"));
    column->addWidget(empty);
  } else {
    // No margin on the card itself: the rows bring their own, so the dividers reach from edge to
    // edge.
    auto* list = detailCard(content, 10, 0);
    list->setObjectName(QStringLiteral("eventsList"));
    cardLayout(list)->setSpacing(0);
    for (qsizetype i = 0; i < shown.size(); ++i) {
      const auto& event = shown[i];
      auto* row = new QWidget(list);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(10, 7, 10, 7);
      line->addWidget(FormWidgets::symbol(QStringLiteral("heart.circle"),
                                          SeriesColor::appleHealth.resolve(palette()), 18, row));
      // The first ten characters of the timestamp are its day part; the time goes into its own
      // column.
      QLabel* date = detailLabel(Fmt::date(event.startAt.left(10)), row);
      // Each row has a layout of its own, so fixed widths are what lines up the columns from row
      // to row.
      date->setFixedWidth(100);
      line->addWidget(date);
      // A timestamp without a readable time gives an empty label, which still takes its 50 pixels
      // and keeps the names aligned.
      QLabel* time = detailSecondary(HealthDetail::timeText(event.startAt).value_or(QString()), row);
      time->setFixedWidth(50);
      line->addWidget(time);
      line->addWidget(detailLabel(event.name, row));
      line->addStretch(1);
      if (const auto rate = HealthDetail::eventRate(event)) line->addWidget(detailSecondary(*rate, row));
      line->addWidget(detailSecondary(event.source, row, 0.88));
      row->setAccessibleName(Fmt::date(event.startAt.left(10)) + QStringLiteral(", ") + event.name);
      cardLayout(list)->addWidget(row);
      // Dividers stand between rows only: three rows get two.
      if (i + 1 < shown.size()) cardLayout(list)->addWidget(FormWidgets::divider(list));
    }
    column->addWidget(list);
  }
  column->addStretch(1);
  return content;
}

// ---- ECG recordings ----

QWidget* HealthDetailView::ecgPane() {
  // Unlike the other lists, this one ignores the chosen period and shows all loaded recordings.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("ecgPane"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(10);
  column->addWidget(detailTitle(QStringLiteral("ECG recordings"), content));
  QLabel* about =
      detailSecondary(QStringLiteral("Single-lead recordings from Apple Watch. The classification is Apple's "
                                     "own, as exported by Health."),
                      content);
  about->setWordWrap(true);
  column->addWidget(about);
  if (loaded_.ecgs.isEmpty()) {
    auto* empty =
        new EmptyState(QStringLiteral("waveform.path.ecg"), QStringLiteral("No ECG recordings"), {}, content);
    empty->setObjectName(QStringLiteral("ecgEmpty"));
    column->addWidget(empty);
  } else {
    auto* list = detailCard(content, 10, 0);
    list->setObjectName(QStringLiteral("ecgList"));
    cardLayout(list)->setSpacing(0);
    for (qsizetype i = 0; i < loaded_.ecgs.size(); ++i) {
      const auto& ecg = loaded_.ecgs[i];
      auto* row = new ClickableRow(list);
      row->setObjectName(QStringLiteral("ecgRow%1").arg(i));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(10, 8, 10, 8);
      line->addWidget(FormWidgets::symbol(QStringLiteral("waveform.path.ecg"),
                                          SeriesColor::appleHealth.resolve(palette()), 18, row));
      const QString day = Fmt::date(ecg.recordedAt.left(10));
      QLabel* date = detailLabel(day, row);
      date->setFixedWidth(100);
      line->addWidget(date);
      QLabel* time = detailSecondary(HealthDetail::timeText(ecg.recordedAt).value_or(QString()), row);
      time->setFixedWidth(50);
      line->addWidget(time);
      // A recording without a classification shows a dash, so the column does not look forgotten.
      line->addWidget(
          detailLabel(ecg.classification.isEmpty() ? QStringLiteral("\u2014") : ecg.classification, row));
      line->addStretch(1);
      line->addWidget(detailSecondary(ecg.device, row, 0.88));
      line->addWidget(FormWidgets::symbol(QStringLiteral("chevron.right"),
                                          palette().color(QPalette::PlaceholderText), 12, row));
      row->setAccessibleName(QStringLiteral("ECG from ") + day + QStringLiteral(", ") + ecg.classification);
      // The row remembers its position in loaded_.ecgs. load() replaces that list and rebuilds the
      // rows in the same callback, so the positions match again, and openECG() checks the range as
      // well.
      connect(row, &ClickableRow::clicked, this, [this, i] { openECG(static_cast<int>(i)); });
      cardLayout(list)->addWidget(row);
      if (i + 1 < loaded_.ecgs.size()) cardLayout(list)->addWidget(FormWidgets::divider(list));
    }
    column->addWidget(list);
  }
  column->addStretch(1);
  return content;
}

}  // namespace orvane::app
