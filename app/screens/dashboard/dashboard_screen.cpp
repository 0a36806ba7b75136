/*
 * Lays out the dashboard's column from what DashboardLoader and AppModel hold, and swaps in a new
 * one when they change. Change signals lead to scheduleRender(), for the whole column, or
 * scheduleTrends(), for the trends section; both put the work off to the event loop, so a burst of
 * signals ends in one redraw. The flags stale_, renderQueued_ and trendsQueued_ decide what is
 * still owed: a request made while hidden becomes stale_, which showEvent() settles. render()
 * builds a complete column before it replaces the old one, while renderTrends() swaps one section
 * inside it and falls back to render() when that section has to appear or go.
 */
#include "screens/dashboard/dashboard_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "charts/range_picker.h"
#include "charts/time_range.h"
#include "core/store/imaging_study.h"
#include "kit/elided_label.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/shown_text.h"
#include "kit/small_views.h"
#include "model/app_model.h"
#include "model/dashboard.h"
#include "model/dashboard_loader.h"
#include "screens/dashboard/dashboard_cards.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_SCREEN(SidebarItem::dashboard,
                       [](AppModel& model, QWidget* parent) { return new DashboardScreen(model, parent); });

const QString rangeFallback = QStringLiteral("5Y");

// The orange strip that offers to read what waits.
class BannerFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Without a pen the tint alone makes the shape; a pen would stroke an outline along the widget's
  // edge, where half of it is clipped.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palettes::tint(Palettes::orange(), 0.10));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

// Plain text keeps angle brackets or ampersands in a string from being read as markup. The size
// follows the widget's own font: 13 points become 11.44.
QLabel* captionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.88);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

DashboardScreen::DashboardScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("dashboardScreen"));
  loader_ = new DashboardLoader(model_, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("dashboardScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget(scroll_);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(20, 20, 20, 20);
  centre->addStretch(0);
  column_ = new QWidget(holder);
  layout_ = new QVBoxLayout(column_);
  // With stretch 1 against the spacers' 0, the column takes the width first, up to its maximum of
  // 1500; what is left over goes to the two spacers and centres it. The stretch belongs to the
  // layout's slot, so a column put in by replaceWidget() inherits it.
  centre->addWidget(column_, 1);
  centre->addStretch(0);
  column_->setMaximumWidth(1500);
  scroll_->setWidget(holder);
  outer->addWidget(scroll_);

  connect(loader_, &DashboardLoader::dataChanged, this, &DashboardScreen::scheduleRender);
  connect(loader_, &DashboardLoader::sinceVisitChanged, this, &DashboardScreen::scheduleRender);
  // The signals must share one signature, or the braced list would have no single type to loop
  // over. Whatever render() reads from the model needs its change signal here, or the dashboard
  // keeps showing the old value.
  for (auto signal :
       {&AppModel::docPendingCountChanged, &AppModel::processableCountChanged, &AppModel::lockedCountChanged,
        &AppModel::pendingPagesChanged, &AppModel::pendingHealthExportsChanged,
        &AppModel::isProcessingChanged, &AppModel::settingsChanged, &AppModel::activeDocumentsChanged,
        &AppModel::analytesChanged, &AppModel::studiesChanged, &AppModel::libraryChanged,
        &AppModel::conditionsChanged, &AppModel::medicationsChanged})
    connect(&model_, signal, this, &DashboardScreen::scheduleRender);
  connect(loader_, &DashboardLoader::trendsChanged, this, &DashboardScreen::scheduleTrends);
  // The signal carries the key of the range that changed; ranges kept under other keys don't
  // concern this screen.
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    if (key == DashboardLoader::rangeKey) scheduleTrends();
  });
  connect(&CustomPeriod::shared(), &CustomPeriod::changed, this, &DashboardScreen::scheduleTrends);
  render();
}

void DashboardScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Comes before loading() is looked at below, so a load started by this call is already seen
  // there.
  loader_->refresh();
  if (!stale_) return;
  // Made before the first paint: what was kept while hidden (the recent documents, the counts)
  // may be older than the model's. A load under way says the screen is updating meanwhile and
  // makes the column when it lands.
  if (loader_->loading() || loader_->sinceVisitLoading()) {
    // If the load is still running when the timer fires, the callback gives up and the result's
    // signal asks again. stale_ stays set until render() runs, so hiding the screen in between
    // loses nothing.
    scheduleRender();
  } else {
    render();
  }
}

void DashboardScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Compares with the counts of the last build, so dragging the window's edge costs a rebuild only
  // when a column is gained or lost.
  if (columns(300, 4) != trendColumns_ || columns(280, 3) != imagingColumns_) scheduleRender();
}

// The 40 is the holder's left and right margins of 20. The scroll bar's width is taken off whether
// or not it shows, so its coming and going can't flip the count and set off another rebuild.
int DashboardScreen::columns(int minWidth, int most) const {
  // Adaptive columns at least minWidth wide, 12 apart: as many as the column's width holds.
  const int room = std::min(1500, width() - 40 - scroll_->verticalScrollBar()->sizeHint().width());
  // n columns need n * minWidth + (n - 1) * 12, hence the 12 added on both sides of the division.
  // With a room of 960 and a minimum of 300, 972 / 312 gives 3, which need 924. The lower bound of
  // 1 also covers a tiny or negative room and keeps trends() from dividing by zero.
  return std::clamp((room + 12) / (minWidth + 12), 1, most);
}

void DashboardScreen::scheduleRender() {
  // A hidden screen is made again when it is shown: over a large library each making holds the
  // window for tens of milliseconds, and a reload while another screen is on show would pay it
  // for a column nobody sees.
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  // A timer is already waiting and reads the data when it fires, so it covers this request too.
  if (renderQueued_) return;
  renderQueued_ = true;
  // A render() made directly in the meantime clears renderQueued_, and the callback then has
  // nothing to do. Having the screen as context drops the timer if the screen is destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (!renderQueued_) return;
    // Hidden since it was asked for: made when shown.
    if (!isVisible()) {
      // Every way out has to clear the flag; left set, it would make later requests return early
      // and the column would never be redrawn.
      renderQueued_ = false;
      stale_ = true;
      return;
    }
    // Each load announces its result before it counts as finished, so the last one to land
    // schedules again once nothing is in flight: a cold load builds the column once, not once per
    // result.
    if (loader_->loading() || loader_->sinceVisitLoading()) {
      renderQueued_ = false;
      return;
    }
    render();
  });
}

// As scheduleRender(), but for the one section. A queued full render makes this request needless,
// since it builds the trends as well.
void DashboardScreen::scheduleTrends() {
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  if (trendsQueued_ || renderQueued_) return;
  trendsQueued_ = true;
  // Deferred as the whole column is: the period picker that asked is in the section it replaces.
  QTimer::singleShot(0, this, [this] {
    // Read before the flag is cleared. It is false when render() ran since, which resets
    // trendsQueued_, or when a full render has been queued behind this timer.
    const bool wanted = trendsQueued_ && !renderQueued_;
    trendsQueued_ = false;
    // Not when the whole column was made since or is to be; what is under way schedules again as
    // it lands.
    if (!wanted || loader_->loading() || loader_->sinceVisitLoading()) return;
    if (!isVisible()) {
      stale_ = true;
      return;
    }
    renderTrends();
  });
}

void DashboardScreen::renderTrends() {
  // trends() is given the column as parent, so the section is a direct child; the search needn't
  // go down into the cards. None is found when the last render() had no trends or showed an error.
  auto* old = column_->findChild<QWidget*>(QStringLiteral("trendsSection"), Qt::FindDirectChildrenOnly);
  if (!old || loader_->data().error || loader_->data().trends.empty()) {
    // The section has to be added, removed or give way to the error, which changes the column
    // around it. render() emits rendered() itself, so returning here keeps it to one emission.
    render();
    return;
  }
  auto* fresh = trends(column_);
  // replaceWidget() keeps the section's place in the column and hands back the old layout item,
  // which the caller owns. Deleting that item leaves the old widget alive, so it is deleted
  // separately.
  delete layout_->replaceWidget(old, fresh);
  delete old;
  emit rendered();
}

// Builds the new column beside the old one and swaps them in one go. Callers must not be inside a
// handler of a widget in the column, because the old one is deleted before this returns.
void DashboardScreen::render() {
  // Clearing the flags first turns any timer still waiting into a no-op, since this build already
  // covers it.
  stale_ = false;
  renderQueued_ = false;
  trendsQueued_ = false;
  // Set before the cards are built: imaging and trends() lay out by these counts, and
  // resizeEvent() compares against them.
  trendColumns_ = columns(300, 4);
  imagingColumns_ = columns(280, 3);
  const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  auto* fresh = new QWidget(column_->parentWidget());
  fresh->setObjectName(QStringLiteral("dashboardColumn"));
  fresh->setMaximumWidth(1500);
  auto* layout = new QVBoxLayout(fresh);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);

  // A read error stands in for all the cards, so no zero counts are shown as if the library were
  // empty.
  if (const auto& error = loader_->data().error) {
    auto* failed = new EmptyState(QStringLiteral("exclamationmark.triangle"),
                                  QStringLiteral("Could not read the library"), *error, fresh);
    failed->setObjectName(QStringLiteral("dashboardFailed"));
    layout->addWidget(failed);
  } else {
    if (model_.pendingCount() >= 1) layout->addWidget(banner(fresh));
    layout->addWidget(statRow(fresh));
    layout->addWidget(pair(DashboardCards::upcoming(model_, *loader_, fresh),
                           DashboardCards::recentDocuments(model_, fresh), fresh));
    if (!model_.studies().empty()) layout->addWidget(DashboardCards::imaging(model_, imagingColumns_, fresh));
    const bool anyFlagged = !loader_->flagged().empty();
    const bool anyActivity = !loader_->data().activity.empty();
    // With one of the two missing, the other gets the full width; with both missing no row is
    // added, as an empty one would still take up the layout's spacing.
    if (anyFlagged || anyActivity)
      layout->addWidget(pair(anyFlagged ? DashboardCards::flagged(model_, *loader_, fresh) : nullptr,
                             anyActivity ? DashboardCards::activity(model_, *loader_, fresh) : nullptr,
                             fresh));
    layout->addWidget(DashboardCards::sinceVisit(model_, *loader_, fresh));
    if (!loader_->data().trends.empty()) layout->addWidget(trends(fresh));
    layout->addWidget(pair(DashboardCards::conditions(model_, *loader_, fresh),
                           DashboardCards::medications(model_, *loader_, fresh), fresh));
    auto* note = captionLabel(
        QStringLiteral("Built from your own documents by machine OCR, translation and extraction, plus "
                       "Apple Health. It shows what the records say — always check the original "
                       "before relying on a value."),
        fresh);
    note->setObjectName(QStringLiteral("dashboardFootnote"));
    layout->addWidget(note);
  }
  // Takes the spare height, so a short column stays at the top instead of spreading its cards
  // apart.
  layout->addStretch(1);

  // The cast holds because the constructor gives the holder a QHBoxLayout and nothing here
  // replaces it.
  auto* centre = static_cast<QHBoxLayout*>(column_->parentWidget()->layout());
  delete centre->replaceWidget(column_, fresh);
  // Shown now rather than by the layout's queued call: a column made as the screen is shown is in
  // its first paint.
  fresh->show();
  // Rebuilt only from the deferred redraw or directly by the owner, never from inside one of the
  // old column's own handlers, so it can go at once.
  delete column_;
  column_ = fresh;
  layout_ = layout;
  // The scroll bar's range follows the new column only after it has been laid out, so the position
  // is put back on the next turn of the event loop. setValue() clamps it, so a shorter column ends
  // up at its bottom.
  if (scrolled > 0)
    QTimer::singleShot(0, this, [this, scrolled] { scroll_->verticalScrollBar()->setValue(scrolled); });
  emit rendered();
}

// Either card may be null and is then skipped, leaving the other the whole row. The cards arrive
// as children of the column and are handed to the row, which owns them from then on.
QWidget* DashboardScreen::pair(QWidget* left, QWidget* right, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  for (QWidget* card : {left, right}) {
    if (!card) continue;
    card->setParent(row);
    layout->addWidget(card, 1);
  }
  return row;
}

QWidget* DashboardScreen::banner(QWidget* parent) {
  const auto content =
      Dashboard::pendingBanner(model_.processableCount(), model_.lockedCount(),
                               static_cast<int>(model_.pendingHealthExports().size()), model_.pendingPages());
  auto* frame = new BannerFrame(parent);
  frame->setObjectName(QStringLiteral("pendingBanner"));
  // The caller passes the result straight to addWidget(), so without content it gets a bare frame
  // rather than null.
  if (!content) return frame;
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addWidget(FormWidgets::symbol(content->icon, Palettes::orange(), 18, frame));
  auto* text = new QLabel(content->text, frame);
  text->setObjectName(QStringLiteral("bannerText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  auto review = [this] { model_.setSelection(SidebarItem::processing); };
  if (content->kind == Dashboard::Banner::Kind::read) {
    auto* reviewButton = new QPushButton(QStringLiteral("Review"), frame);
    reviewButton->setObjectName(QStringLiteral("bannerReview"));
    connect(reviewButton, &QPushButton::clicked, this, review);
    layout->addWidget(reviewButton);
    auto* process = FormWidgets::primaryButton(QStringLiteral("Process Now"), QString(), frame);
    process->setObjectName(QStringLiteral("bannerProcess"));
    // Worked out once per build. It stays right because isProcessingChanged and settingsChanged
    // each schedule a new column.
    process->setEnabled(!model_.isProcessing() && model_.settings().hasAPIKey());
    connect(process, &QPushButton::clicked, this, [this] { model_.processPending(); });
    layout->addWidget(process);
  } else if (content->kind == Dashboard::Banner::Kind::locked) {
    auto* passwords = new QPushButton(QStringLiteral("Enter Passwords…"), frame);
    passwords->setObjectName(QStringLiteral("bannerPasswords"));
    passwords->setToolTip(
        QStringLiteral("Opens the list of files that need attention; select a PDF and type its password"));
    connect(passwords, &QPushButton::clicked, this, [this] {
      // The scope is set before the selection, so it is already in place when the documents screen
      // comes up.
      model_.setDocumentScope(QStringLiteral("attention"));
      model_.setSelection(SidebarItem::documents);
    });
    layout->addWidget(passwords);
  } else {
    auto* reviewButton = new QPushButton(QStringLiteral("Review"), frame);
    reviewButton->setObjectName(QStringLiteral("bannerReview"));
    connect(reviewButton, &QPushButton::clicked, this, review);
    layout->addWidget(reviewButton);
  }
  return frame;
}

// One tile of the stat row, a single button as a whole. The accessible name joins its three texts,
// as in "Documents: 42. " followed by the detail, so a screen reader gets them in one piece.
QWidget* DashboardScreen::stat(const QString& title, const QString& icon, const QString& value,
                               const QString& detail, std::function<void()> action, QWidget* parent) {
  auto* tile = new FilledButton(parent);
  tile->setObjectName(QStringLiteral("statTile"));
  tile->setAccessibleName(title + QStringLiteral(": ") + value + QStringLiteral(". ") + detail);
  connect(tile, &ClickableRow::clicked, this, std::move(action));
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->setSpacing(5);
  head->addWidget(FormWidgets::symbol(icon, tile->palette().color(QPalette::PlaceholderText), 13, tile));
  head->addWidget(captionLabel(title, tile), 1);
  column->addLayout(head);
  auto* figure = new QLabel(value, tile);
  figure->setObjectName(QStringLiteral("statValue"));
  figure->setTextFormat(Qt::PlainText);
  QFont big = figure->font();
  big.setPointSizeF(big.pointSizeF() * 2.0);
  big.setWeight(QFont::DemiBold);
  figure->setFont(big);
  // Ignored leaves the figure's doubled width out of the tile's size hint. A long value then can't
  // widen its tile at the others' expense or push the row past the window, where no horizontal
  // scroll bar would reach it. The detail line below does the same.
  figure->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(figure);
  // One line, cut with an ellipsis when the tile is narrower than its text.
  auto* line = new ElidedLabel(detail, 1, tile);
  line->setObjectName(QStringLiteral("statDetail"));
  QFont caption = line->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.88);
  line->setFont(caption);
  line->setForegroundRole(QPalette::PlaceholderText);
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(line);
  return tile;
}

// Shows four tiles of equal stretch in either case: the last is the next appointment, or the
// timeline when nothing is upcoming.
QWidget* DashboardScreen::statRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("statRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  const auto& docs = model_.activeDocuments();
  const auto& data = loader_->data();
  layout->addWidget(stat(
                        QStringLiteral("Documents"), QStringLiteral("doc.text"), Fmt::count(docs.size()),
                        Dashboard::documentsDetail(docs, data.pages),
                        [this] { model_.setSelection(SidebarItem::documents); }, row),
                    1);
  layout->addWidget(stat(
                        QStringLiteral("Lab & vital results"), QStringLiteral("testtube.2"),
                        Fmt::count(data.labs), Dashboard::measurementsDetail(model_.analytes().size()),
                        [this] { model_.setSelection(SidebarItem::labs); }, row),
                    1);
  layout->addWidget(
      stat(
          QStringLiteral("Imaging studies"), QStringLiteral("rotate.3d"),
          Fmt::count(static_cast<qint64>(model_.studies().size())), Dashboard::modalities(model_.studies()),
          [this] { model_.openImaging(std::nullopt, std::nullopt); }, row),
      1);
  if (!data.upcoming.empty()) {
    // The first entry is taken as the next one, so this relies on the loader keeping upcoming
    // items soonest first.
    const auto& next = data.upcoming.front();
    // The click handler copies docID and page instead of holding on to next, which refers into the
    // loader's data and may be gone after a reload. An appointment without a document does nothing
    // when clicked.
    layout->addWidget(stat(
                          QStringLiteral("Next appointment"), QStringLiteral("calendar.badge.clock"),
                          Fmt::date(next.date), shownText(next.title),
                          [this, docID = next.docID, page = next.page] {
                            if (docID) model_.open(*docID, page);
                          },
                          row),
                      1);
  } else {
    layout->addWidget(
        stat(
            QStringLiteral("Timeline"), QStringLiteral("calendar.day.timeline.left"),
            Dashboard::recordYearsText(Dashboard::recordYears(docs)), QStringLiteral("of records"),
            [this] { model_.setSelection(SidebarItem::timeline); }, row),
        1);
  }
  return row;
}

// Used by render() for a new column and by renderTrends() for a swap. A new choice in the picker
// goes to the model, whose rangeChanged leads back to scheduleTrends(), and the section is rebuilt
// with a new picker.
QWidget* DashboardScreen::trends(QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName(QStringLiteral("trendsSection"));
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  const QString raw = model_.range(DashboardLoader::rangeKey, rangeFallback);
  auto* picker = new RangePicker(section, &CustomPeriod::shared());
  picker->setObjectName(QStringLiteral("trendsRange"));
  picker->setRaw(Dashboard::trendRange(raw).rawValue());
  // Connected after setRaw(), so showing the stored range isn't taken for a choice and written
  // back to the model.
  connect(picker, &RangePicker::rawChanged, this,
          [this](const QString& value) { model_.setRange(DashboardLoader::rangeKey, value); });
  auto* header =
      new SectionHeader(QStringLiteral("Trends"),
                        Dashboard::trendSubtitle(raw, CustomPeriod::shared().text()), picker, section);
  header->setObjectName(QStringLiteral("trendsHeader"));
  layout->addWidget(header);
  auto* grid = new QWidget(section);
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(12);
  // The count of the last render() rather than a new measurement, so resizeEvent() still notices
  // when the width calls for another one.
  const int columns = trendColumns_;
  // Worked out by the loader on a worker: only the widgets are made here.
  const auto& cards = loader_->data().trends;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // Fills row by row: with 3 columns, the card at index 4 lands in row 1, column 1, both counted
    // from 0.
    cells->addWidget(DashboardCards::trend(model_, cards[i], Dashboard::trendRange(raw), grid),
                     static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  }
  // Columns without a card get a stretch too, so two cards in a grid of four stay a quarter wide
  // each instead of filling the row.
  for (int c = 0; c < columns; ++c) cells->setColumnStretch(c, 1);
  layout->addWidget(grid);
  layout->addWidget(
      captionLabel(QStringLiteral("Choose which measurements appear here with the ☆ next to a measurement's "
                                  "name in Labs & Vitals."),
                   section));
  return section;
}

}  // namespace orvane::app
