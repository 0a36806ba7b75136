/*
 * Runs the search page: a field and a language picker on top, and below them a stack showing an
 * introduction, a no-matches page or the list of hits. Typed text goes through textChanged() to
 * schedule(), which waits on the debounce timer before execute(); Return and a recent search go
 * through run(), which does not wait. execute() hands the query to the worker, whose answer lands
 * in results_ and, listed under the filter, in listed_. resultsGeneration_ rises with each change
 * of results_, and render() relies on it to tell whether the listing and the list on screen are
 * still current.
 */
#include "screens/search/search_screen.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/small_views.h"
#include "model/app_model.h"
#include "model/search_run.h"
#include "screens/search/search_list.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_SCREEN(SidebarItem::search,
                       [](AppModel& model, QWidget* parent) { return new SearchScreen(model, parent); });

// Stored values in the order of the picker's buttons, so one index serves both: 0 is all text, 1
// English, 2 the original. Reordering one side without the other would save the wrong filter.
const QStringList languages{QStringLiteral("all"), QStringLiteral("en"), QStringLiteral("original")};

// Empties the layout from the front: takeAt(0) moves the remaining items down, so index 0 is the
// next one until it returns null. renderIntro() calls this before it fills in the recent searches
// again.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // A button may be the one whose click rebuilds the layout: it goes once its signal is done.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Out of the parent at once, so the old button no longer belongs to recentFlow_ while it
      // waits for the event loop to delete it.
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // takeAt() passes the item to the caller, and deleting a layout item leaves its widget alone,
    // so the two are released separately.
    delete item;
  }
}

}  // namespace

// The order matters: language_ is read before buildHeader() checks the matching button, and the
// pages exist before takeRequest() may set the field, because the field's textChanged signal leads
// to render(), which touches the widgets of the pages.
SearchScreen::SearchScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("searchScreen");
  language_ = Preferences::read(model_.defaults(), Preferences::searchLanguage).toString();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setForegroundRole(QPalette::Mid);
  layout->addWidget(divider);
  pages_ = new QStackedWidget(this);
  pages_->addWidget(buildIntro());
  pages_->addWidget(buildNoMatches());
  pages_->addWidget(buildList());
  layout->addWidget(pages_, 1);

  // Each start() begins the wait anew: with 120 ms, letters typed at 0 and 80 ms give one search
  // at 200 ms, for the second text.
  debounce_.setSingleShot(true);
  debounce_.setInterval(debounceMs);
  // A coarse timer may fire several milliseconds late, on top of the pause itself.
  debounce_.setTimerType(Qt::PreciseTimer);
  connect(&debounce_, &QTimer::timeout, this, [this] { execute(pendingQuery_); });
  // Rows on view may be out of date after a change of data. A shorter text goes to schedule(),
  // which empties the results for no text and keeps them for one character.
  model_.loadAfterChanges(this, [this] {
    // New data is searched at once: there is no typing to wait for.
    if (Search::characters(Search::trimmed(field_->text())) >= 2) {
      cancelSearch();
      run();
    } else {
      schedule();
    }
  });
  connect(&model_, &AppModel::searchRequestChanged, this, &SearchScreen::takeRequest);
  connect(&model_, &AppModel::settingsChanged, this, &SearchScreen::render);
  // Coming back schedules the search again, because leaving cancelled whatever was waiting or
  // running.
  connect(&model_, &AppModel::selectionChanged, this, [this] {
    if (model_.selection() == SidebarItem::search) {
      focusField();
      schedule();
    } else {
      // A search nobody waits for any more stops at once.
      cancelSearch();
    }
  });
  connect(&model_, &AppModel::focusSearchTickChanged, this, [this] {
    if (model_.selection() == SidebarItem::search) focusField();
  });
  // A query given at launch (for pictures of the screen) is taken like a request.
  if (const auto launchQuery = model_.launchOptions().text(QStringLiteral("searchQuery")))
    model_.setSearchRequest(*launchQuery);
  // Picks up a request made before this screen was connected to the model. Without one it returns
  // at once, and render() below still chooses the first page.
  takeRequest();
  render();
}

QWidget* SearchScreen::buildHeader() {
  auto* bar = new QFrame(this);
  bar->setObjectName("searchHeader");
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::AlternateBase);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);
  row->addWidget(FormWidgets::symbol(QStringLiteral("magnifyingglass"),
                                     palette().color(QPalette::PlaceholderText), 20, bar));
  field_ = new QLineEdit(bar);
  field_->setObjectName("searchField");
  field_->setFrame(false);
  field_->setPlaceholderText(QStringLiteral(
      "Search all records \u2014 Slovak or English, accents optional (e.g. cholesterol, knee, metformin)"));
  field_->setFont(FormWidgets::scaled(font(), 1.3));
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  row->addWidget(field_, 1);
  clear_ = new QToolButton(bar);
  clear_->setObjectName("clearSearch");
  clear_->setAutoRaise(true);
  clear_->setIcon(
      Icons::symbol(QStringLiteral("xmark.circle.fill"), palette().color(QPalette::PlaceholderText)));
  clear_->setAccessibleName(QStringLiteral("Clear search"));
  clear_->setToolTip(QStringLiteral("Clear search"));
  clear_->setVisible(false);
  row->addWidget(clear_);
  languagePicker_ = new SegmentedControl(
      {QStringLiteral("All text"), QStringLiteral("English"), QStringLiteral("Original")}, bar);
  languagePicker_->setObjectName("languagePicker");
  languagePicker_->setAccessibleName(QStringLiteral("Language"));
  languagePicker_->setToolTip(
      QStringLiteral("Search hits in the English translations, the original-language text, or both"));
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value, so each button keeps its own place in languages.
    connect(languagePicker_->button(i), &QPushButton::clicked, this,
            [this, i] { setLanguage(languages[i]); });
  }
  // A stored value that is not in languages selects the third button, index 2, as setLanguage()
  // does; language_ itself keeps the stored value.
  languagePicker_
      ->button(std::max<int>(0, languages.indexOf(language_) < 0 ? 2 : languages.indexOf(language_)))
      ->setChecked(true);
  row->addWidget(languagePicker_);
  connect(field_, &QLineEdit::textChanged, this, &SearchScreen::textChanged);
  // Return does not wait for the debounce and, unlike schedule(), passes on a single character
  // too. The text is recorded whether or not anything is found.
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    run();
    remember();
  });
  // The generation rises together with the clearing, so that listed() does not go on serving the
  // listing made for the old rows.
  connect(clear_, &QToolButton::clicked, this, [this] {
    field_->clear();
    results_.clear();
    ++resultsGeneration_;
    render();
  });
  return bar;
}

QWidget* SearchScreen::buildIntro() {
  intro_ = new QWidget(this);
  intro_->setObjectName("searchIntro");
  auto* outer = new QVBoxLayout(intro_);
  outer->setContentsMargins(30, 30, 30, 30);
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(14);
  column->addWidget(FormWidgets::symbol(QStringLiteral("text.magnifyingglass"),
                                        palette().color(QPalette::PlaceholderText), 40, intro_),
                    0, Qt::AlignHCenter);
  auto* title = plainLabel(QStringLiteral("Search your records"), intro_);
  title->setFont(FormWidgets::scaled(font(), 1.35, QFont::DemiBold));
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* text = plainLabel(
      QStringLiteral(
          "Searches the OCR text in its original language, the English translations, titles, summaries, "
          "tags and notes. Accents are optional, and word beginnings match (\u201cchol\u201d finds "
          "cholesterol)."),
      intro_);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  text->setForegroundRole(QPalette::PlaceholderText);
  text->setFixedWidth(520);
  // A centred label gets the height of its unwrapped hint: ask for every wrapped line.
  text->setMinimumHeight(text->heightForWidth(520));
  column->addWidget(text, 0, Qt::AlignHCenter);
  recentBox_ = new QWidget(intro_);
  recentBox_->setObjectName("recentSearches");
  auto* recentColumn = new QVBoxLayout(recentBox_);
  recentColumn->setContentsMargins(0, 6, 0, 0);
  recentColumn->setSpacing(8);
  auto* recentTitle = plainLabel(QStringLiteral("Recent"), recentBox_);
  recentTitle->setFont(FormWidgets::scaled(font(), 0.88, QFont::DemiBold));
  recentTitle->setForegroundRole(QPalette::PlaceholderText);
  recentColumn->addWidget(recentTitle, 0, Qt::AlignHCenter);
  recentFlow_ = new QWidget(recentBox_);
  // At most as wide as the text above, so many recent searches wrap under it instead of widening
  // the page.
  recentFlow_->setMaximumWidth(520);
  // Installs itself as the layout of recentFlow_, where renderIntro() fetches it to fill it.
  new FlowLayout(recentFlow_, 6, 6);
  recentColumn->addWidget(recentFlow_, 0, Qt::AlignHCenter);
  column->addWidget(recentBox_, 0, Qt::AlignHCenter);
  outer->addLayout(column);
  outer->addStretch(1);
  return intro_;
}

// Title and description stay empty here: they depend on the text and the filter, so render() sets
// them each time it shows this page.
QWidget* SearchScreen::buildNoMatches() {
  noMatchesPage_ = new QWidget(this);
  noMatchesPage_->setObjectName("searchNoMatches");
  auto* column = new QVBoxLayout(noMatchesPage_);
  column->addStretch(1);
  noMatches_ = new EmptyState(QStringLiteral("text.magnifyingglass"), QString(), QString(), noMatchesPage_);
  column->addWidget(noMatches_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* all = new QPushButton(QStringLiteral("Search All Text"), noMatchesPage_);
  all->setObjectName("searchAllText");
  connect(all, &QPushButton::clicked, this, [this] { setLanguage(QStringLiteral("all")); });
  auto* askButton = new QPushButton(QStringLiteral("Ask the Assistant Instead"), noMatchesPage_);
  askButton->setObjectName("askInstead");
  connect(askButton, &QPushButton::clicked, this, &SearchScreen::ask);
  searchAll_ = all;
  askInstead_ = askButton;
  buttons->addWidget(all);
  buttons->addWidget(askButton);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  return noMatchesPage_;
}

QWidget* SearchScreen::buildList() {
  listPage_ = new QWidget(this);
  listPage_->setObjectName("searchResults");
  auto* column = new QVBoxLayout(listPage_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* countRow = new QHBoxLayout;
  countRow->setContentsMargins(12, 6, 12, 6);
  count_ = plainLabel(QString(), listPage_);
  count_->setObjectName("searchCount");
  count_->setFont(FormWidgets::scaled(font(), 0.88));
  count_->setForegroundRole(QPalette::PlaceholderText);
  countRow->addWidget(count_);
  countRow->addStretch(1);
  auto* link = FormWidgets::linkButton(QString(), listPage_, 0.88);
  link->setObjectName("askAboutQuery");
  connect(link, &QPushButton::clicked, this, &SearchScreen::ask);
  askLink_ = link;
  countRow->addWidget(link);
  column->addLayout(countRow);
  auto* divider = new QFrame(listPage_);
  divider->setFrameShape(QFrame::HLine);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);
  list_ = new QListView(listPage_);
  list_->setObjectName("searchList");
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows differ in height with their snippets, so scrolling goes by pixels rather than by whole
  // rows.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Heights follow the width (snippets wrap), so rows are measured again when it changes.
  list_->setResizeMode(QListView::Adjust);
  // Rows are measured a screenful at a time: the first ones show before the rest are measured.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(24);
  list_->setMouseTracking(true);
  list_->viewport()->setCursor(Qt::PointingHandCursor);
  list_->viewport()->setBackgroundRole(QPalette::Window);
  items_ = new SearchListModel(list_);
  list_->setModel(items_);
  list_->setItemDelegate(new SearchDelegate(list_, list_));
  // A row with no page gives an invalid QVariant, whose toInt() would read as 0; it is passed on
  // as no page instead.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    const QVariant page = index.data(SearchListModel::pageRole);
    open(index.data(SearchListModel::docIDRole).toString(),
         page.isValid() ? std::optional<int>(page.toInt()) : std::nullopt);
  });
  column->addWidget(list_, 1);
  return listPage_;
}

QString SearchScreen::query() const {
  return field_->text();
}

// Setting a different text emits textChanged, so this takes the same debounced path as typing.
// Call run() afterwards to search without the wait.
void SearchScreen::setQuery(const QString& text) {
  field_->setText(text);
}

// Needs no new search: results_ holds the hits before filtering, and render() finds listed_ made
// for another language and lists them again. A search still running keeps its rows but drops its
// own listing for the same reason.
void SearchScreen::setLanguage(const QString& value) {
  language_ = value;
  Preferences::write(model_.defaults(), Preferences::searchLanguage, value);
  const int index = languages.indexOf(value);
  languagePicker_->button(index < 0 ? 2 : index)->setChecked(true);
  render();
}

QStringList SearchScreen::recent() const {
  return Search::recent(Preferences::read(model_.defaults(), Preferences::searchRecent).toString());
}

// schedule() comes before render(), so an emptied field is drawn with its results already gone.
// With other text the previous hits stay on view until new ones arrive.
void SearchScreen::textChanged() {
  clear_->setVisible(!field_->text().isEmpty());
  schedule();
  render();
}

// Turns the current text into a delayed search. Empty text clears the rows at once, one character
// leaves them, and two or more start the timer with the trimmed text in pendingQuery_.
void SearchScreen::schedule() {
  const QString q = Search::trimmed(field_->text());
  // The text or the data changed: a search still running is for something no longer asked, and it
  // would hold the reader while the next one waits.
  cancelSearch();
  if (q.isEmpty()) {
    results_.clear();
    ++resultsGeneration_;
    render();
    return;
  }
  // One character: the hits of the previous text stay.
  if (Search::characters(q) < 2) return;
  pendingQuery_ = q;
  debounce_.start();
}

// Stops the timer first, or the same text would be searched a second time when it fires.
void SearchScreen::run() {
  debounce_.stop();
  const QString q = Search::trimmed(field_->text());
  if (q.isEmpty()) {
    results_.clear();
    ++resultsGeneration_;
    render();
    return;
  }
  execute(q);
}

// Starts a search and leaves the rows to the callbacks below. Does nothing when the model cannot
// be read or the text is empty.
void SearchScreen::execute(const QString& q) {
  if (!model_.canRead() || q.isEmpty()) return;
  ++searchesStarted_;
  // The worker also lists the rows under the filter (grouped, snippets read), so the GUI thread
  // applies them with one reset. Their snippets are measured by the list as it lays them out: the
  // rows on view first, which the worker would only delay.
  const QString language = language_;
  // The listing function works on its own copy of the language, so it reads no member of this
  // screen while the user goes on typing or switches the filter.
  Search::find<Listed>(
      model_, this, q,
      [language](const std::vector<Search::Hit>& rows) { return listedUnder(rows, language); },
      [this, q](std::vector<Search::Hit> rows, Listed listed) {
        // The field may have changed since the start: rows for "kne" are dropped once it says
        // "knee", or they would stand under the wrong text.
        if (Search::trimmed(field_->text()) != q) return;
        results_ = std::move(rows);
        ++resultsGeneration_;
        // The filter can change during the search. Then the rows are kept but this listing is not,
        // and listed() makes one for the new language. The stamp must follow the increment above,
        // or the listing would count as outdated.
        if (listed.language == language_) {
          listed_ = std::move(listed);
          listedGeneration_ = resultsGeneration_;
        }
        render();
        emit resultsApplied();
      },
      [this, q](const QString&) {
        if (Search::trimmed(field_->text()) != q) return;
        // With no rows for this text, those of an earlier one go too: they would look like its
        // hits.
        results_.clear();
        ++resultsGeneration_;
        render();
      });
}

// Filters, groups, then makes the lines, each step working on the one before. Reads no member, so
// both the worker and listed() can call it. The counts are stored apart because renderList() moves
// the groups away: 40 hits of which 12 are kept, in 5 documents, give shown 12 and groupCount 5.
SearchScreen::Listed SearchScreen::listedUnder(const std::vector<Search::Hit>& rows,
                                               const QString& language) {
  Listed listed;
  listed.language = language;
  const auto shown = Search::shown(rows, language);
  listed.shown = static_cast<int>(shown.size());
  listed.groups = Search::groups(shown);
  listed.groupCount = static_cast<int>(listed.groups.size());
  listed.lines = SearchListModel::linesOf(listed.groups);
  return listed;
}

// listedGeneration_ starts at -1 and resultsGeneration_ at 0, so the first call builds a listing
// even with no rows. Later calls build one only when the rows or the language differ from those it
// was made for.
SearchScreen::Listed& SearchScreen::listed() {
  if (listedGeneration_ != resultsGeneration_ || listed_.language != language_) {
    listed_ = listedUnder(results_, language_);
    listedGeneration_ = resultsGeneration_;
  }
  return listed_;
}

// Stops both stages: the wait before a search and the search under way.
void SearchScreen::cancelSearch() {
  debounce_.stop();
  Search::stopFinding(model_);
}

void SearchScreen::remember() {
  storeRecent(Search::remembered(Preferences::read(model_.defaults(), Preferences::searchRecent).toString(),
                                 field_->text()));
}

void SearchScreen::storeRecent(const QString& value) {
  QSettings& defaults = model_.defaults();
  // An unchanged value ends here, which saves a write and a sync to disk.
  if (Preferences::read(defaults, Preferences::searchRecent).toString() == value) return;
  Preferences::write(defaults, Preferences::searchRecent, value);
  // Written out now, not at the next automatic flush, so that the file holds the new value when
  // its permissions are set. Settings kept elsewhere, such as in a registry, have no such file and
  // skip that step.
  defaults.sync();
  // Searches say what the owner looked for in their health records: the file stays private.
  if (!defaults.fileName().isEmpty() && QFile::exists(defaults.fileName()))
    QFile::setPermissions(defaults.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

void SearchScreen::takeRequest() {
  const auto request = model_.searchRequest();
  if (!request) return;
  // Taken out of the model before the text is set: if clearing it signals back to this method, the
  // second call finds no request and returns.
  model_.setSearchRequest(std::nullopt);
  field_->setText(*request);
}

void SearchScreen::focusField() {
  field_->setFocus(Qt::OtherFocusReason);
}

// Opening a hit records the text, as Return does; a mere pause in typing records nothing.
void SearchScreen::open(const QString& id, std::optional<int> page) {
  remember();
  model_.open(id, page);
}

void SearchScreen::ask() {
  model_.setSelection(SidebarItem::ask);
  model_.conversations().send(Search::askQuestion(field_->text()));
}

// Chooses the page from the listing first and the text second: rows on hand are shown even if the
// field now holds one character; without rows, a short text gets the introduction and a longer one
// the no-matches page.
void SearchScreen::render() {
  const Listed& shown = listed();
  const bool hasKey = model_.settings().hasAPIKey();
  if (shown.groupCount > 0) {
    // Hits under the filter, hits before it, and groups, for example 12, 40 and 5.
    count_->setText(Search::countText(shown.shown, static_cast<int>(results_.size()), shown.groupCount));
    // A button takes a single & as the mark of a shortcut letter, so "x & y" is written "x && y"
    // to appear as typed.
    static_cast<QPushButton*>(askLink_)->setText(
        QString(QStringLiteral("Ask the assistant about \u201c") + field_->text() + QStringLiteral("\u201d"))
            .replace(u'&', QStringLiteral("&&")));
    askLink_->setVisible(hasKey);
    // Typing alone changes nothing in the list: it is rebuilt only for new rows or a new filter.
    const QString key = QString::number(resultsGeneration_) + u'|' + language_;
    // renderList() uses up the groups and scrolls to the top, so it must run once for a key: a
    // second run would hand the list empty rows.
    if (key != renderedKey_) {
      renderedKey_ = key;
      renderList();
    }
    pages_->setCurrentWidget(listPage_);
  } else if (field_->text().size() < 2 && Search::characters(field_->text()) < 2) {
    renderIntro();
    pages_->setCurrentWidget(intro_);
  } else {
    noMatches_->setTitle(QStringLiteral("No matches for \u201c") + field_->text() + QStringLiteral("\u201d"));
    noMatches_->setDescription(Search::noMatchesDescription(language_));
    searchAll_->setVisible(language_ != QLatin1String("all"));
    askInstead_->setVisible(hasKey);
    pages_->setCurrentWidget(noMatchesPage_);
  }
}

// Rebuilds the recent searches from the preferences each time the introduction is rendered, so
// entries stored in the meantime appear.
void SearchScreen::renderIntro() {
  QLayout* flow = recentFlow_->layout();
  clearLayout(flow);
  const QStringList entries = recent();
  recentBox_->setVisible(!entries.isEmpty());
  for (const QString& entry : entries) {
    auto* button = new QPushButton(QString(entry).replace(u'&', QStringLiteral("&&")), recentFlow_);
    button->setObjectName("recentSearch");
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The style sheet holds a fixed colour, so it has to be written again when the palette
    // changes. HexArgb keeps the alpha of the tint, which a plain #RRGGBB name would lose.
    LivePalette::follow(button, [button] {
      const QColor fill = Palettes::tint(QApplication::palette().color(QPalette::PlaceholderText), 0.12);
      button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 11px;"
                                           " padding: 4px 10px; }")
                                .arg(fill.name(QColor::HexArgb)));
    });
    // Signals are held back because textChanged() would also start the debounce, and with it a
    // second search. Its other work, showing the clear button and rendering, is therefore done
    // here. The entry is captured as a copy, since the list it came from is gone by the time of
    // the click.
    connect(button, &QPushButton::clicked, this, [this, entry] {
      field_->blockSignals(true);
      field_->setText(entry);
      field_->blockSignals(false);
      clear_->setVisible(true);
      run();
      render();
    });
    flow->addWidget(button);
  }
  auto* clearRecent = FormWidgets::linkButton(QStringLiteral("Clear"), recentFlow_, 0.88);
  clearRecent->setObjectName("clearRecent");
  connect(clearRecent, &QPushButton::clicked, this, [this] {
    storeRecent(QString());
    render();
  });
  flow->addWidget(clearRecent);
}

void SearchScreen::renderList() {
  // Moving the groups and lines out leaves listed_ with its counts, which render() goes on using.
  Listed& shown = listed();
  // One reset: the list lays out and paints the rows on view first, the rest a batch at a time.
  items_->setGroups(std::move(shown.groups), std::move(shown.lines), [this](const QString& id) {
    // A document the model does not find answers false.
    const auto row = model_.document(id);
    return row && row->aboutOther;
  });
  // Not scrollToTop(): that would measure every row at once.
  list_->verticalScrollBar()->setValue(0);
}

}  // namespace orvane::app
