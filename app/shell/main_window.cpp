/*
 * Builds the application's main window and keeps it in step with the app model: a sidebar beside a
 * stack of pages, a toolbar, the menus, and a palette overlay across the content. User actions are
 * written to the model, and the window changes when the model's signals come back to the refresh
 * methods, so a menu item, a button and a click on the backdrop all end in the same code. The
 * refresh methods read the current state afresh, which lets the constructor call them once for the
 * initial state. The widgets they touch have to be built first, and the order of calls in the
 * constructor sees to that.
 */
#include "shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/empty_state.h"
#include "kit/icons.h"
#include "kit/preferences.h"
#include "kit/spinner.h"
#include "model/app_model.h"
#include "shell/disk_access_views.h"
#include "shell/quick_look_window.h"
#include "shell/registry.h"
#include "shell/screen_host.h"
#include "shell/screen_toolbar.h"
#include "shell/sheet_presenter.h"
#include "shell/sidebar.h"
#include "shell/window_size.h"

namespace orvane::app {

namespace {

// The dimmed backdrop behind the command palette; a click on it closes the palette.
class Backdrop final : public QWidget {
 public:
  Backdrop(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("paletteBackdrop");
    setAttribute(Qt::WA_StyledBackground, false);
    // It covers the whole window content however the window is resized while it shows.
    parent->installEventFilter(this);
  }

 protected:
  // Watches the parent for resizes and copies its rectangle. The event is passed on to the base
  // class rather than consumed, so the parent still handles its own resize.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // An alpha of 46 out of 255 darkens the content by about 18 percent and leaves it readable
    // underneath.
    painter.fillRect(rect(), QColor(0, 0, 0, 46));
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A press that the palette's widgets leave unhandled travels up to this widget as well. The
    // childAt test tells it apart from a press on the bare backdrop, so only the latter closes the
    // palette.
    if (childAt(event->position().toPoint()) == nullptr) model_.setShowPalette(false);
  }
  // Places the direct child widgets, which are centred across and start 60 pixels from the top.
  // The size hint is capped to the backdrop less 40 by 80, then the width is raised to at least
  // 560. On a 1440 by 900 backdrop a hint of 300 by 400 gives x = (1440 - 560) / 2 = 440 and a
  // size of 560 by 400. The floor is applied last, so it wins over the cap on a narrow backdrop.
  void resizeEvent(QResizeEvent*) override {
    for (QObject* child : children()) {
      if (auto* widget = qobject_cast<QWidget*>(child)) {
        const QSize size = widget->sizeHint().boundedTo(QSize(width() - 40, height() - 80));
        widget->setGeometry((width() - std::max(size.width(), 560)) / 2, 60, std::max(size.width(), 560),
                            size.height());
      }
    }
  }

 private:
  AppModel& model_;
};

// Stands in when the registry supplies no palette view. The parent owns the panel, and the minimum
// width matches the 560 that the backdrop gives its children.
QWidget* makePalettePlaceholder(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName("commandPalette");
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(panel);
  auto* label = new QLabel(QStringLiteral("Jump to…"), panel);
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label);
  panel->setMinimumSize(560, 60);
  return panel;
}

}  // namespace

// The work area comes first because the palette overlay is created inside its root stack. The
// signals report changes only, so the three refresh calls at the end are what show the state the
// model already has.
MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
  setObjectName("mainWindow");
  setWindowTitle(QStringLiteral("Orvane"));
  setMinimumSize(1100, 700);
  resize(1440, 900);
  setUnifiedTitleAndToolBarOnMac(true);
  buildWorkArea();
  buildToolbar();
  buildMenus();
  buildPaletteOverlay();
  sheets_ = new SheetPresenter(model_, this);
  quickLook_ = new QuickLookPresenter(model_, this);

  connect(&model_, &AppModel::showWelcomeChanged, this, &MainWindow::refreshContent);
  connect(&model_, &AppModel::isOpeningChanged, this, &MainWindow::refreshContent);
  connect(&model_, &AppModel::loadErrorChanged, this, &MainWindow::refreshContent);
  connect(&model_, &AppModel::selectionChanged, this, &MainWindow::refreshTitle);
  connect(&model_, &AppModel::showPaletteChanged, this, &MainWindow::refreshPalette);
  connect(&model_, &AppModel::savingBeforeQuit, this, [this] {
    statusBar()->setObjectName(QStringLiteral("quitNote"));
    statusBar()->showMessage(QStringLiteral("Saving the conversation before quitting\u2026"));
  });
  // Gone from the screen at once, the window system told before anything is waited for: a save
  // stuck in the kernel keeps the process, not a frozen window.
  connect(&model_, &AppModel::leaving, this, [] {
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    QGuiApplication::sync();
  });
  refreshContent();
  refreshTitle();
  refreshPalette();
}

void MainWindow::showSettings() {
  // A window of its own beside the main window, not modal over it: the main window stays usable
  // and the application's shortcuts (Ctrl+Q among them) keep working while it has the focus.
  if (!settings_) {
    // Built on the first request. While the window is open, further requests skip this and only
    // bring it to the front.
    settings_ = Registry::buildSheet(Registry::settings, model_, this);
    if (!settings_) settings_ = makePlaceholderSheet(QStringLiteral("Settings"), this);
    // Closing destroys the window, so settings_ must read as null afterwards for the next request
    // to build a new one.
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    settings_->setWindowModality(Qt::NonModal);
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

void MainWindow::fitToScreen() {
  const QScreen* shown = screen();
  if (!shown) return;
  // Before the first show the frame is unknown: room for a title bar and borders is kept.
  const WindowSize::Fit fitted =
      WindowSize::fit(size(), minimumSize(), shown->availableGeometry().size(), QSize(16, 48));
  // The minimum is lowered before the resize, because a resize is clamped to the minimum in force.
  // With 1100 by 700 still set, a smaller fitted size would not be reached.
  setMinimumSize(fitted.minimum);
  resize(fitted.size);
}

void MainWindow::buildWorkArea() {
  root_ = new QStackedWidget(this);
  split_ = new QSplitter(Qt::Horizontal, root_);
  split_->setObjectName("split");
  // Lets the sidebar be dragged down to a width of zero, the state that is stored below as hidden.
  split_->setChildrenCollapsible(true);
  split_->setHandleWidth(1);
  sidebar_ = new SidebarView(model_, split_);
  split_->addWidget(sidebar_);
  split_->addWidget(buildDetail());
  // Extra width goes to the detail side when the window grows; the sidebar keeps its factor of 0.
  split_->setStretchFactor(1, 1);
  split_->setSizes({210, 1230});
  if (Preferences::read(model_.defaults(), Preferences::sidebarHidden).toBool()) split_->setSizes({0, 1440});
  // The signal comes from moves of the handle, not from setSizes, so restoring the stored state
  // above does not write it back. Sizes of {0, 1440} store true, {210, 1230} store false.
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    Preferences::write(model_.defaults(), Preferences::sidebarHidden, split_->sizes().value(0) == 0);
  });
  root_->addWidget(split_);
  setCentralWidget(root_);
}

// Stacks the disk access banner over three alternative pages: error, opening and the screen host.
// The banner sits outside the inner stack, so switching pages leaves it in place. It needs split_
// as a parent and therefore runs after the splitter is created.
QWidget* MainWindow::buildDetail() {
  auto* detail = new QWidget(split_);
  detail->setObjectName("detail");
  auto* layout = new QVBoxLayout(detail);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new DiskAccessBanner(model_, detail));
  detail_ = new QStackedWidget(detail);
  errorPage_ = new EmptyState(QStringLiteral("exclamationmark.triangle"),
                              QStringLiteral("Could not open the library"), {}, detail_);
  errorPage_->setObjectName("loadErrorPage");
  openingPage_ = new QWidget(detail_);
  openingPage_->setObjectName("openingPage");
  auto* opening = new QVBoxLayout(openingPage_);
  opening->setSpacing(12);
  opening->addStretch(1);
  opening->addWidget(new Spinner(28, openingPage_), 0, Qt::AlignHCenter);
  auto* openingText = new QLabel(QStringLiteral("Opening your records…"), openingPage_);
  openingText->setForegroundRole(QPalette::PlaceholderText);
  opening->addWidget(openingText, 0, Qt::AlignHCenter);
  opening->addStretch(1);
  host_ = new ScreenHost(model_, detail_);
  detail_->addWidget(errorPage_);
  detail_->addWidget(openingPage_);
  detail_->addWidget(host_);
  // The stretch gives the pages the height that the banner does not use.
  layout->addWidget(detail_, 1);
  return detail;
}

void MainWindow::buildToolbar() {
  auto* bar = new QToolBar(QStringLiteral("Toolbar"), this);
  bar->setObjectName("toolbar");
  bar->setMovable(false);
  bar->setFloatable(false);
  // Takes the toolbar's entry out of the main window's context menu, so it cannot be switched off
  // there.
  bar->toggleViewAction()->setVisible(false);
  bar->setIconSize(QSize(18, 18));
  title_ = new QLabel(bar);
  title_->setObjectName("screenTitle");
  // Titles are shown literally and never interpreted as markup.
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setContentsMargins(12, 4, 12, 4);
  // Wide enough for every screen's title, so the toolbar never cuts one short.
  int widest = 0;
  for (SidebarItem item : Sidebar::allCases) {
    widest = std::max(widest, QFontMetrics(titleFont).horizontalAdvance(Sidebar::title(item)));
  }
  // The 24 pixels make up for the 12 pixel margins at the left and right: a widest title of 180
  // gives a minimum of 204. The measurement uses titleFont, the enlarged font the label draws
  // with.
  title_->setMinimumWidth(widest + 24);
  bar->addWidget(title_);
  // The expanding empty widget takes the free width and pushes the screen controls and the jump
  // button to the right edge.
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  screenToolbar_ = new ScreenToolbar(model_, bar);
  bar->addWidget(screenToolbar_);
  bar->addSeparator();
  auto* jump = new QToolButton(bar);
  jump->setObjectName("jumpButton");
  jump->setText(QStringLiteral("Jump to…  Ctrl+K"));
  jump->setIcon(Icons::symbol(QStringLiteral("magnifyingglass")));
  jump->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  jump->setToolTip(QStringLiteral(
      "Jump to any screen, measurement, document or imaging study — or type a question (Ctrl+K)"));
  connect(jump, &QToolButton::clicked, this, [this] { model_.setShowPalette(!model_.showPalette()); });
  bar->addWidget(jump);
  addToolBar(Qt::TopToolBarArea, bar);
}

// Holds when a library is present and the welcome flow is not showing. The guarded menu commands
// ask this first.
bool MainWindow::canUseLibrary() const {
  return model_.library() && !model_.showWelcome();
}

void MainWindow::buildMenus() {
  // Wraps a command so that the condition is tested when it is triggered, not when the menu is
  // built. The menu item stays enabled, and triggering it without a usable library does nothing.
  auto guarded = [this](std::function<void()> action) {
    return [this, action = std::move(action)] {
      if (canUseLibrary()) action();
    };
  };
  auto add = [this](QMenu* menu, const QString& title, const QKeySequence& shortcut,
                    std::function<void()> action) {
    QAction* item = menu->addAction(title);
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    // Application scope keeps the keys working while another of the application's windows, such as
    // the settings, is active.
    item->setShortcutContext(Qt::ApplicationShortcut);
    connect(item, &QAction::triggered, this, std::move(action));
    return item;
  };

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  add(file, QStringLiteral("Scan Records Folder"), QKeySequence(Qt::CTRL | Qt::Key_R),
      guarded([this] { model_.scan(); }));
  add(file, QStringLiteral("Process Pending Documents"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
      guarded([this] { model_.processPending(); }));
  add(file, QStringLiteral("Import from Mail…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M),
      guarded([this] { model_.setShowMailImport(true); }));
  add(file, QStringLiteral("Data Quality…"), {}, guarded([this] { model_.setShowDataQuality(true); }));
  file->addSeparator();
  add(file, QStringLiteral("Doctor Visit Summary…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
      guarded([this] { model_.setShowVisitSummary(true); }));
  add(file, QStringLiteral("Jump to…"), QKeySequence(Qt::CTRL | Qt::Key_K),
      guarded([this] { model_.setShowPalette(!model_.showPalette()); }));
  add(file, QStringLiteral("Find in This Screen"), QKeySequence(Qt::CTRL | Qt::Key_F),
      guarded([this] { findInScreen(); }));
  add(file, QStringLiteral("Start or End Voice Conversation"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
      guarded([this] { toggleVoice(); }));
  file->addSeparator();
  add(file, QStringLiteral("Back Up…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B), guarded([this] {
        // The tab is set before the sheet is requested, so anything reacting to the request
        // already finds the right tab. Restore below keeps the same order.
        model_.setBackupTab(QStringLiteral("backup"));
        model_.setShowBackupSheet(true);
      }));
  // Not guarded, so a restore can be started with no library open or during the welcome flow.
  add(file, QStringLiteral("Restore from Backup…"), {}, [this] {
    model_.setBackupTab(QStringLiteral("restore"));
    model_.setShowBackupSheet(true);
  });
  file->addSeparator();
  add(file, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showSettings(); });
  file->addSeparator();
  add(file, QStringLiteral("Quit Orvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { model_.quitNow(); });

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  add(view, QStringLiteral("Shorter Time Period"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
      guarded([this] { model_.stepRange(-1); }));
  add(view, QStringLiteral("Longer Time Period"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
      guarded([this] { model_.stepRange(1); }));
  view->addSeparator();
  for (std::size_t p = 0; p < Sidebar::sidebarOrder.size(); ++p) {
    const SidebarItem item = Sidebar::sidebarOrder[p];
    // The digit depends on the position in the sidebar order, not on the screen itself. A position
    // without a digit gets a menu entry with no shortcut.
    const std::optional<int> digit = Sidebar::shortcutDigit(p);
    // Screen titles hold "&", which a menu would read as a mnemonic.
    QString title = Sidebar::title(item);
    // A title such as "A & B" becomes "A && B", which the menu draws with a single ampersand.
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    const QKeySequence keys =
        digit ? QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + *digit)) : QKeySequence();
    add(view, title, keys, guarded([this, item] {
          model_.setSelection(item);
          // The keys that chose the screen go on into it ("↑↓ select" then moves in its list).
          host_->focusShownScreen();
        }));
  }

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  add(help, QStringLiteral("Welcome to Orvane…"), {}, [this] {
    model_.setWelcomeStartStep(0);
    model_.setShowWelcome(true);
  });
  add(help, QStringLiteral("About Orvane"), {}, [this] {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Orvane"), QStringLiteral("Orvane"),
                                QMessageBox::Ok, this);
    box->setInformativeText(
        QStringLiteral(
            "Orvane: your own records, lab results, imaging, and Apple Health data gathered in one private "
            "place, translated, searchable, and ready to talk to.\n\nVersion ") +
        QApplication::applicationVersion());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once instead of running a nested event loop. The box therefore lives on the heap
    // and deletes itself when closed.
    box->open();
  });
}

// With no selection, or on one of the four screens listed, the search screen is selected first; on
// other screens the selection stays as it is.
void MainWindow::findInScreen() {
  const auto selection = model_.selection();
  if (!selection || *selection == SidebarItem::dashboard || *selection == SidebarItem::ask ||
      *selection == SidebarItem::imaging || *selection == SidebarItem::processing) {
    model_.setSelection(SidebarItem::search);
  }
  // The value is a counter, not a flag: going from 4 to 5 is a change even if the search field was
  // requested a moment ago, so repeated requests remain distinguishable.
  model_.setFocusSearchTick(model_.focusSearchTick() + 1);
}

// Any state other than off counts as a running conversation, so a second press also stops one that
// is still starting up. Starting selects the ask screen first.
void MainWindow::toggleVoice() {
  if (model_.voiceState() != AppModel::VoiceState::off) {
    model_.stopVoice();
    return;
  }
  model_.setSelection(SidebarItem::ask);
  model_.startVoice();
}

void MainWindow::buildPaletteOverlay() {
  // A plain child of the root stack, not one of its pages. It can thus lie over the work area or
  // the welcome page without taking part in page switching.
  overlay_ = new Backdrop(model_, root_);
  overlay_->hide();
}

// Shows or hides the overlay as the model says. The palette is built on first use, before the
// overlay becomes visible, so that it appears together with its parent; later openings reuse it.
void MainWindow::refreshPalette() {
  const bool shown = model_.showPalette();
  if (shown && !palette_) {
    palette_ = Registry::buildView(Registry::palette, model_, overlay_);
    if (!palette_) palette_ = makePalettePlaceholder(overlay_);
  }
  overlay_->setGeometry(root_->rect());
  overlay_->setVisible(shown);
  if (shown) {
    // Pages added to the root stack after the overlay, such as the welcome page, would otherwise
    // lie above it.
    overlay_->raise();
    // If the overlay's size has not changed, Qt sends no resize event, and a newly built palette
    // would stay unplaced. This one is delivered synchronously, so the palette has its geometry
    // before it receives the focus.
    QResizeEvent resize(overlay_->size(), overlay_->size());
    QApplication::sendEvent(overlay_, &resize);
    if (palette_) palette_->setFocus();
  }
}

// Chooses the visible page by priority: welcome, then load error, then opening, then the screens.
// An error therefore shows even while the model still reports opening. The welcome page is created
// when first needed and kept for later.
void MainWindow::refreshContent() {
  // The welcome flow fills the window: no screen title or screen controls above it.
  if (auto* bar = findChild<QToolBar*>("toolbar")) bar->setVisible(!model_.showWelcome());
  if (model_.showWelcome()) {
    if (!welcome_) {
      welcome_ = Registry::buildView(Registry::welcome, model_, root_);
      if (!welcome_) {
        auto* page =
            new EmptyState(QStringLiteral("sparkles"), QStringLiteral("Welcome to Orvane"), {}, root_);
        page->setObjectName("welcomePlaceholder");
        welcome_ = page;
      }
      root_->addWidget(welcome_);
    }
    root_->setCurrentWidget(welcome_);
    return;
  }
  root_->setCurrentWidget(split_);
  if (const auto& error = model_.loadError()) {
    errorPage_->setDescription(*error);
    detail_->setCurrentWidget(errorPage_);
  } else if (model_.isOpening()) {
    detail_->setCurrentWidget(openingPage_);
  } else {
    detail_->setCurrentWidget(host_);
  }
}

// Returns the page in view: the welcome page when it fills the root stack, otherwise the current
// page of the inner stack, without the sidebar or the banner.
QWidget* MainWindow::currentContent() const {
  if (root_->currentWidget() != split_) return root_->currentWidget();
  return detail_->currentWidget();
}

void MainWindow::refreshTitle() {
  // With nothing selected, the dashboard's title is used.
  title_->setText(Sidebar::title(model_.selection().value_or(SidebarItem::dashboard)));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the window is one more way out: it goes through the model's quit, which may refuse.
  event->ignore();
  model_.quitNow();
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  // Paint events recur, so the flag limits the launch timing to the first one. It is recorded
  // after the base class has painted.
  if (!painted_) {
    painted_ = true;
    model_.perf(QStringLiteral("first paint"), model_.secondsSinceLaunch());
  }
}

}  // namespace orvane::app
