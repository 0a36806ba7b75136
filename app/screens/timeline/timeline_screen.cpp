/*
 * Shows a library's entries as a filterable list grouped by year, with category chips above and a
 * column of years to jump to. load() hands a snapshot of the filter, font and width to a worker,
 * which prepares groups and row measures; apply() installs them and refresh() puts them on the
 * widgets. A change of filter goes straight to refresh(), which filters the entries already held.
 * Rows point into items_, so old entries are released after refresh() has replaced the rows. A
 * refresh() while hidden empties the list, and stale_ makes showEvent() fill it.
 */
#include "screens/timeline/timeline_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "core/error.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/load_when_shown.h"
#include "kit/off_thread.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/scroll_tour.h"
#include "model/app_model.h"
#include "model/calendar_export.h"
#include "model/timeline_load.h"
#include "model/tour_scroll.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_SCREEN(SidebarItem::timeline,
                       [](AppModel& model, QWidget* parent) { return new TimelineScreen(model, parent); });

// The key under which rewrap() starts its task and apply() cancels it: the two must agree, or a
// wrap of replaced measures would run on.
const QString slotWrap = QStringLiteral("timeline.wrap");

// A load's entries made ready to show, with their rows' measures.
// The year of the rows at the top of the list, drawn like its header while that year scrolls by.
class PinnedHeader : public QWidget {
 public:
  using QWidget::QWidget;
  // Hides QWidget::show(), so callers need a PinnedHeader pointer to reach it. An empty year hides
  // the widget, which is how updatePinned() takes the header away.
  void show(const QString& year, int count) {
    year_ = year;
    count_ = count;
    setVisible(!year.isEmpty());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    TimelineDelegate::paintHeader(&painter, rect(), palette(), font(), year_, count_);
  }

 private:
  QString year_;
  int count_ = 0;
};

}  // namespace

// items_ starts as an empty vector, not as null, so that the code that dereferences it needs no
// check before the first load.
TimelineScreen::TimelineScreen(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), items_(std::make_shared<const std::vector<Timeline::Item>>()) {
  setObjectName("timelineScreen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildFilterBar());
  // The chips' style sheets carry colours of the palette they were made in.
  connect(&LivePalette::notifier(), &LivePalette::Notifier::switched, this, &TimelineScreen::refreshChips);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setForegroundRole(QPalette::Mid);
  layout->addWidget(divider);

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  body_ = new QStackedWidget(this);
  list_ = new QListView(body_);
  list_->setObjectName("timelineList");
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setResizeMode(QListView::Adjust);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  // Laid out a hundred rows at a time between events: a first measure of ten thousand entries
  // never holds the window for long. Over ten thousand entries, batches of fifty or twenty-five held
  // it longer in all.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(100);
  // Rows are measured at the list's width: a scroll bar that came and went would measure them all
  // again.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Model and delegate are children of the list and are deleted with it.
  listModel_ = new TimelineListModel(list_);
  delegate_ = new TimelineDelegate(list_, list_);
  list_->setModel(listModel_);
  list_->setItemDelegate(delegate_);
  connect(delegate_, &TimelineDelegate::wrapWanted, this, &TimelineScreen::rewrap);
  connect(delegate_, &TimelineDelegate::activated, this,
          [this](const Timeline::Item* item, TimelineDelegate::Hit hit) {
            switch (hit.target) {
              case TimelineDelegate::Target::main:
                openEntry(item->row);
                break;
              case TimelineDelegate::Target::calendar:
                addToCalendar(item->row);
                break;
              case TimelineDelegate::Target::extra: {
                // hit.extra is an index into this entry's folded mentions and is -1 for the other
                // targets, so it is read in this case alone. A mention without a document does
                // nothing.
                const auto& extra = item->extras[static_cast<std::size_t>(hit.extra)];
                if (extra.docID)
                  model_.open(*extra.docID,
                              extra.page ? std::optional<int>(static_cast<int>(*extra.page)) : std::nullopt);
                break;
              }
            }
          });
  // A child of the list and not of its viewport: scrolling moves the viewport's children along
  // with the rows, and this header has to stay in place.
  pinned_ = new PinnedHeader(list_);
  pinned_->setObjectName("pinnedYear");
  // The header lies over the topmost rows; clicks and wheel turns on it go through to them.
  pinned_->setAttribute(Qt::WA_TransparentForMouseEvents);
  pinned_->hide();
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &TimelineScreen::updatePinned);
  body_->addWidget(list_);
  empty_ = new EmptyState(QStringLiteral("calendar"), Timeline::emptyTitle(false),
                          Timeline::emptyDescription(false, QString()), body_);
  empty_->setObjectName("timelineEmpty");
  body_->addWidget(empty_);
  row->addWidget(body_, 1);
  yearDivider_ = new QFrame(this);
  static_cast<QFrame*>(yearDivider_)->setFrameShape(QFrame::VLine);
  yearDivider_->setForegroundRole(QPalette::Mid);
  row->addWidget(yearDivider_);
  years_ = new QScrollArea(this);
  years_->setObjectName("yearColumn");
  years_->setFixedWidth(46);
  years_->setFrameShape(QFrame::NoFrame);
  years_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  years_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  years_->setWidgetResizable(true);
  years_->setBackgroundRole(QPalette::AlternateBase);
  row->addWidget(years_);
  layout->addLayout(row, 1);

  auto* afterChange = model_.loadAfterChanges(this, [this] { load(); });
  connect(&model_, &AppModel::libraryChanged, this, [this] {
    // A version tells of one connection only.
    itemsVersion_.reset();
    load();
  });
  connect(&model_.tourScroll(), &TourScroll::requested, this, [this](SidebarItem item) {
    if (item != SidebarItem::timeline) return;
    ScrollTour::pageThrough(list_->verticalScrollBar(), model_.pause(10),
                            [this] { model_.tourScroll().finish(); });
  });
  afterChange->request();
  // The widget is not visible while it is being constructed, so this call just marks the screen
  // stale; showEvent() does the first real listing.
  refresh();
}

QWidget* TimelineScreen::buildFilterBar() {
  auto* bar = new QWidget(this);
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  search_ = new SearchField(model_, QStringLiteral("Filter the timeline"), bar);
  search_->setObjectName("timelineFilter");
  search_->setMaximumWidth(320);
  // Each change of the text filters the entries in memory again, without a load.
  connect(search_, &QLineEdit::textChanged, this, &TimelineScreen::refresh);
  top->addWidget(search_, 1);
  upcoming_ = new QPushButton(Icons::symbol(QStringLiteral("calendar.badge.clock")),
                              QStringLiteral("Upcoming only"), bar);
  upcoming_->setObjectName("upcomingOnly");
  upcoming_->setCheckable(true);
  // Set before toggled is connected: a saved "on" would otherwise run setUpcomingOnly() and
  // through it refresh(), while the list and its model do not exist yet.
  upcoming_->setChecked(upcomingOnly());
  connect(upcoming_, &QPushButton::toggled, this, &TimelineScreen::setUpcomingOnly);
  top->addWidget(upcoming_);
  top->addStretch(1);
  counts_ = new QLabel(bar);
  counts_->setObjectName("timelineCounts");
  counts_->setTextFormat(Qt::PlainText);
  counts_->setFont(FormWidgets::scaled(font(), 0.88));
  counts_->setForegroundRole(QPalette::PlaceholderText);
  top->addWidget(counts_);
  column->addLayout(top);
  chipBox_ = new QWidget(bar);
  auto* flow = new FlowLayout(chipBox_, 6, 6);
  // chips_ takes the order of Timeline::allCategories, and refreshChips() pairs the two by index.
  // A chip added elsewhere or in another order would show the wrong category.
  for (TimelineCategory category : Timeline::allCategories) {
    auto* chip = new QPushButton(chipBox_);
    chip->setObjectName(QStringLiteral("category-") + Timeline::rawValue(category));
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFlat(true);
    // clicked, not toggled: refreshChips() calls setChecked(), which emits toggled and would flip
    // the preference again.
    connect(chip, &QPushButton::clicked, this, [this, category] { toggle(category); });
    flow->addWidget(chip);
    chips_.push_back(chip);
  }
  column->addWidget(chipBox_);
  return bar;
}

QSet<QString> TimelineScreen::enabled() const {
  const QSettings& d = model_.defaults();
  return Timeline::enabled(Preferences::read(d, Preferences::timelineCategories).toString(),
                           Preferences::read(d, Preferences::timelineMessagesIntroduced).toBool(),
                           Preferences::read(d, Preferences::timelineCheckupsIntroduced).toBool());
}

void TimelineScreen::toggle(TimelineCategory category) {
  QSettings& d = model_.defaults();
  // enabled() is evaluated here while the two flags below still have their former values. Writing
  // the flags first would give it other inputs, and the set stored could differ from the one the
  // chips were showing.
  Preferences::write(d, Preferences::timelineCategories, Timeline::toggled(enabled(), category));
  Preferences::write(d, Preferences::timelineMessagesIntroduced, true);
  Preferences::write(d, Preferences::timelineCheckupsIntroduced, true);
  refresh();
}

bool TimelineScreen::upcomingOnly() const {
  return Preferences::read(model_.defaults(), Preferences::timelineUpcoming).toBool();
}

// Called by the button and by code alike. The preference is written first because setChecked()
// comes back here through toggled; that nested call finds the button already in step, goes no
// deeper, and its refresh() reads the new value.
void TimelineScreen::setUpcomingOnly(bool on) {
  Preferences::write(model_.defaults(), Preferences::timelineUpcoming, on);
  if (upcoming_->isChecked() != on) upcoming_->setChecked(on);
  refresh();
}

// Goes through the field, whose textChanged runs refresh(). Setting the text it already has emits
// nothing and so refreshes nothing.
void TimelineScreen::setFilter(const QString& text) {
  search_->setText(text);
}

// Everything that decides which entries are listed, today's date included. refresh() compares it
// with the filter a load was prepared for, so groups prepared before midnight are not used after
// it.
Timeline::Filter TimelineScreen::filter() const {
  return {enabled(), upcomingOnly(), search_->text(), Timeline::today()};
}

// Settings and widgets are read here on the GUI thread and captured by value; the worker's
// function touches neither. When the model cannot be read, nothing changes and loaded() is not
// emitted.
void TimelineScreen::load() {
  if (!model_.canRead()) return;
  const Timeline::Filter filter = this->filter();
  const QString soon = Timeline::soon();
  const QFont font = list_->font();
  // Summaries are wrapped at the width the rows were shown at last (a hidden list has none yet:
  // they are wrapped when it is shown).
  const int rowWidth = groups_.empty() ? -1 : list_->viewport()->width();
  // The entries, their counts, groups and measures are worked out here: tens of thousands of
  // them would otherwise hold the window when they arrive and again while the list lays them out.
  // The entries of days that did not change keep their measures.
  Timeline::loadPrepared<TimelineDelegate::SharedMeasures>(
      model_, this, filter, Timeline::Shown{items_, itemsDay_, rawCount_, itemsVersion_, itemsDays_},
      [filter, soon, font, rowWidth, earlier = delegate_->measures()](const Timeline::Prepared& prepared,
                                                                      std::stop_token stop) {
        // The worker gets a raw pointer to the earlier measures; the shared pointer captured as
        // `earlier` keeps them alive even if setMeasures() replaces them in the meantime.
        return TimelineDelegate::measure(*prepared.items, font, filter.today, soon, rowWidth, stop,
                                         {earlier.get(), &prepared.from});
      },
      [this](Timeline::Prepared prepared, TimelineDelegate::SharedMeasures measures) {
        apply(std::move(prepared), std::move(measures));
        emit loaded();
      },
      [this](const QString&) {
        // A failed load shows as an empty timeline: no entries and no measures. loaded() is
        // emitted all the same, so whoever waits for it is not left waiting.
        apply(Timeline::prepare({}, this->filter()), nullptr);
        emit loaded();
      });
}

void TimelineScreen::apply(Timeline::Prepared prepared, TimelineDelegate::SharedMeasures measures) {
  // Version and days are recorded before the early return below, so the next load compares with
  // this result even when the entries stayed the same.
  itemsVersion_ = prepared.version;
  itemsDays_ = prepared.days;
  // The entries shown are still right, so list, scroll position and measures stay untouched. The
  // raw count can differ by itself, and the counts label is then all that needs refreshing.
  if (prepared.unchanged) {
    if (rawCount_ != prepared.rawCount) {
      rawCount_ = prepared.rawCount;
      refreshCounts(shown_);
    }
    return;
  }
  rawCount_ = prepared.rawCount;
  // The rows still point into the entries shown: they let go of them in refresh(), and the
  // entries are freed off the GUI thread after that.
  Timeline::Items old = std::exchange(items_, prepared.items);
  itemsDay_ = prepared.filter.today;
  categoryCounts_ = std::move(prepared.counts);
  // Measures belong to one set of entries, so they are exchanged together with items_ and before
  // refresh(), which makes the list lay out the new rows.
  delegate_->setMeasures(std::move(measures));
  model_.tasks().cancel(slotWrap);
  // Moved last, after its other fields were read. Its items were copied into items_, not moved,
  // because refresh() recognises a prepared result by both holding the same pointer.
  prepared_ = std::move(prepared);
  refresh();
  releaseOffThread(std::move(old));
}

// Answers the delegate when rows are laid out at a width their summaries were not wrapped for.
// Without measures there is nothing to wrap again: rows are then measured as they are laid out.
void TimelineScreen::rewrap(int rowWidth) {
  const auto measures = delegate_->measures();
  if (!measures || measures->rowWidth == rowWidth) return;
  model_.tasks().run<TimelineDelegate::SharedMeasures>(
      slotWrap, this,
      [measures, items = items_, rowWidth](std::stop_token stop) {
        return TimelineDelegate::rewrapped(*measures, *items, rowWidth, stop);
      },
      [this, measures](TimelineDelegate::SharedMeasures wrapped) {
        // A load since took their place.
        if (delegate_->measures() != measures) return;
        delegate_->setMeasures(std::move(wrapped));
        // New wraps change row heights, so a repaint would not do: the rows have to be placed
        // again.
        list_->doItemsLayout();
      });
}

void TimelineScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt has already marked the widget visible when this event arrives, so refresh() takes its full
  // path and clears stale_.
  if (stale_) refresh();
}

void TimelineScreen::refresh() {
  // Ten thousand entries take a while to lay out, and a hidden list would lay them out at a width
  // it is never shown at: a hidden screen lists them when it is shown.
  stale_ = !isVisible();
  if (stale_) {
    // The rows point into the entries, which a load may just have replaced.
    groups_.clear();
    listModel_->setGroups(groups_);
    // prepared_ is kept: if filter and entries are unchanged when the screen is shown, the
    // worker's groups are used then.
    return;
  }
  const Timeline::Filter now = filter();
  delegate_->setDays(now.today, Timeline::soon());
  // The worker's groups serve if they were made from these very entries and for the filter as it
  // is now. If the user typed or toggled something during the load, the entries are filtered again
  // here.
  if (prepared_ && prepared_->items == items_ && prepared_->filter == now) {
    groups_ = std::move(prepared_->groups);
    shown_ = prepared_->shown;
  } else {
    const auto shown = Timeline::filtered(*items_, now.enabled, now.upcomingOnly, now.search, now.today);
    shown_ = static_cast<int>(shown.size());
    groups_ = Timeline::yearGroups(shown, now.upcomingOnly);
  }
  // Its groups may have been moved out above, so it must not be used a second time. This also
  // drops its hold on the entries.
  prepared_.reset();
  listModel_->setGroups(groups_);
  refreshCounts(shown_);
  empty_->setTitle(Timeline::emptyTitle(!items_->empty()));
  empty_->setDescription(Timeline::emptyDescription(!items_->empty(), now.search));
  body_->setCurrentWidget(shown_ == 0 ? static_cast<QWidget*>(empty_) : list_);
  refreshChips();
  // Comes after setCurrentWidget(), since refreshYears() asks which page is showing.
  refreshYears();
  updatePinned();
}

void TimelineScreen::refreshCounts(int shown) {
  const int total = static_cast<int>(items_->size());
  counts_->setText(Timeline::countsText(shown, total));
  // Turned into rich text because Qt wraps long tooltips of that kind, while plain ones stay on
  // one line.
  counts_->setToolTip(Qt::convertFromPlainText(Timeline::countsHelp(rawCount_, total), Qt::WhiteSpaceNormal));
}

// Brings the chips in line with the preferences and the palette. The numbers are those of the last
// load applied, so they do not move while the user types a search.
void TimelineScreen::refreshChips() {
  const auto on = enabled();
  const auto& counts = categoryCounts_;
  const QPalette pal = QApplication::palette();
  const QColor secondary = pal.color(QPalette::PlaceholderText);
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    const TimelineCategory category = Timeline::allCategories[i];
    const QString raw = Timeline::rawValue(category);
    const bool active = on.contains(raw);
    const QColor colour = Timeline::color(category).resolve(pal);
    const int count = counts.value(raw);
    QPushButton* chip = chips_[i];
    chip->setIcon(Icons::symbol(active ? QStringLiteral("checkmark") : Timeline::icon(category),
                                active ? colour : secondary));
    // A single & in a button's text marks a shortcut and is not drawn: "A & B" has to be set as "A
    // && B" to read "A & B". The accessible name below takes the text as it is.
    chip->setText(QString(textOf(category)).replace(u'&', QStringLiteral("&&")) + QStringLiteral("  ") +
                  Fmt::count(count));
    chip->setAccessibleName(textOf(category) + QStringLiteral(", ") +
                            Fmt::counted(count, QStringLiteral("item")));
    chip->setCheckable(true);
    chip->setChecked(active);
    const QColor fill = active ? Palettes::tint(colour, 0.16) : Palettes::tint(secondary, 0.08);
    // Made again on every switch: a role named in the style sheet would be read from the palette
    // the chip kept from its last polish, one switch behind.
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 12px;"
                                       " padding: 3px 9px; color: %2; }")
                            .arg(fill.name(QColor::HexArgb), pal.color(QPalette::WindowText).name()));
  }
}

// Builds the column of year buttons anew from groups_. It must not be reached from a click on one
// of those buttons, as setWidget() deletes the column holding them; jumpTo() just scrolls.
void TimelineScreen::refreshYears() {
  auto* column = new QWidget;
  column->setBackgroundRole(QPalette::AlternateBase);
  column->setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(0, 8, 0, 8);
  stack->setSpacing(2);
  for (const auto& group : groups_) {
    auto* button = new QPushButton(group.year, column);
    button->setObjectName(QStringLiteral("jump-") + group.year);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(FormWidgets::scaled(font(), 0.85));
    button->setToolTip(QStringLiteral("Jump to ") + group.year);
    button->setAccessibleName(QStringLiteral("Jump to ") + group.year);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 2px 0; color: palette(placeholder-text); }"));
    connect(button, &QPushButton::clicked, this, [this, year = group.year] { jumpTo(year); });
    stack->addWidget(button);
  }
  stack->addStretch(1);
  years_->setWidget(column);
  // With a single year there is nowhere to jump, so the column and its divider appear from two
  // groups on, and not beside the empty state.
  const bool show = groups_.size() >= 2 && body_->currentWidget() == list_;
  years_->setVisible(show);
  yearDivider_->setVisible(show);
}

void TimelineScreen::jumpTo(const QString& year) {
  const int row = listModel_->headerRow(year);
  if (row < 0) return;
  if (row == 0) {
    list_->scrollToTop();
  } else {
    list_->scrollTo(listModel_->index(row), QAbstractItemView::PositionAtTop);
  }
  // Called directly because valueChanged is not emitted when the scroll bar is already at the
  // position asked for.
  updatePinned();
}

void TimelineScreen::updatePinned() {
  auto* pinned = static_cast<PinnedHeader*>(pinned_);
  // Looks up the row one pixel below the viewport's top edge. There is none when the list is
  // empty, and the header is then hidden.
  const QModelIndex top = list_->indexAt(QPoint(4, 1));
  if (!top.isValid() || listModel_->rowCount() == 0) {
    pinned->show(QString(), 0);
    return;
  }
  const QString year = top.data(TimelineListModel::yearRole).toString();
  const int header = listModel_->headerRow(year);
  // The viewport's geometry is in the list's coordinates, which are also those of the header as
  // the list's child. Taking its width keeps the header clear of the scroll bar.
  pinned->setGeometry(list_->viewport()->geometry().left(), list_->viewport()->geometry().top(),
                      list_->viewport()->width(), TimelineDelegate::headerHeight);
  pinned->show(year, header >= 0 ? listModel_->line(header).count : 0);
  pinned->raise();
}

// A document takes precedence over the kind. For example, an "apple_health" row with a document
// opens that document, and one without it leads to the labs screen. Rows with neither a document
// nor one of the two kinds do nothing.
void TimelineScreen::openEntry(const Timeline::Record& row) {
  const QString kind = row.kind.value_or(QString());
  if (row.docID) {
    model_.open(*row.docID, row.page ? std::optional<int>(static_cast<int>(*row.page)) : std::nullopt);
  } else if (kind == QLatin1String("imaging")) {
    model_.openImaging(row.path);
  } else if (kind == QLatin1String("apple_health")) {
    // A title beginning with "ECG" selects the recordings and passes on the row's date; any other
    // title, or none, selects the heart notifications.
    if (row.title.value_or(QString()).startsWith(QLatin1String("ECG"))) {
      model_.setPendingECGDate(row.date);
      model_.setSelectedMetric(QStringLiteral("ECG recordings"));
    } else {
      model_.setSelectedMetric(QStringLiteral("Heart notifications"));
    }
    model_.setCompareMetric(std::nullopt);
    // The selection changes last, so that whatever reacts to it finds the metric, the date and the
    // cleared comparison already set.
    model_.setSelection(SidebarItem::labs);
  }
}

void TimelineScreen::addToCalendar(const Timeline::Record& row) {
  // Not every row yields an event; without one the click has no effect. A failed export is
  // reported through the model's alert.
  const auto event = Timeline::calendarEvent(row, Timeline::today());
  if (!event) return;
  try {
    CalendarExport::add(event->title, event->day, event->notes, this);
  } catch (const Error& error) {
    model_.setAlertMessage(QString::fromUtf8(error.what()));
  }
}

}  // namespace orvane::app
