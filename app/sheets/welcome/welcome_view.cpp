/*
 * Runs the first-start flow: five pages in one scroll area, with a footer that moves between them.
 * The current step, the chosen folder, the key check, the copies and the last error are held as
 * plain fields. Handlers and finished background work change those fields and then call
 * `refresh()`, which derives the widgets' texts, visibility and enabled state from them. Answers
 * about the key carry a generation number, so one that belongs to an earlier key or an earlier run
 * is dropped. `reset()` starts the flow again and needs all pages and the footer to exist.
 */
#include "sheets/welcome/welcome_view.h"

#include <memory>
#include <stdexcept>
#include <system_error>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include "core/text/atomic_file.h"
#include "kit/desktop_open.h"
#include "kit/file_path.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/rounded_panel.h"
#include "model/app_model.h"
#include "model/private_copy.h"
#include "sheets/welcome/welcome_blocks.h"
#include "shell/registry.h"

namespace orvane::app {

namespace fs = std::filesystem;
using Welcome::TextStyle;

namespace {

// Takes the place of the default text in the health row once a copy has succeeded, until the next
// `reset()`.
const QString healthCopied = QStringLiteral(
    "Copied to \u201CApple Health/export.zip\u201D. It waits in Inbox & Processing; importing it sends "
    "nothing "
    "anywhere.");
const QString healthDefault = QStringLiteral(
    "On your iPhone: Health \u2192 your picture \u2192 Export All Health Data. Copy export.zip to this "
    "computer "
    "and choose it here.");

// Handed to the panels as a function of the palette rather than as a finished colour, so the fill
// can be worked out from whichever palette is in use.
QColor boxFill(const QPalette& palette) {
  return Palettes::tint(palette.color(QPalette::WindowText), 0.05);
}

// Puts one symbol line into `holder` in place of the one before, or none.
void setLine(QWidget* holder, const QString& symbol, const std::optional<QString>& text, const QColor& colour,
             TextStyle style = TextStyle::body) {
  // Runs before the new line is created, otherwise the new one would be found here too. Direct
  // children are enough, as the symbol and label inside a line are deleted with it. The deletion
  // itself waits for the event loop.
  for (QWidget* old : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
  holder->setVisible(text.has_value());
  if (!text) return;
  QWidget* line = Welcome::symbolLine(symbol, *text, colour, holder, style);
  holder->layout()->addWidget(line);
}

QWidget* lineHolder(QWidget* parent, const QString& name) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(name);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  // Starts hidden and empty; `setLine()` shows it when there is a text. The holders are looked up
  // by object name or kept in a field.
  holder->hide();
  return holder;
}

// A wrapping label at most `width` wide, centred in the page.
QWidget* centredText(QLabel* label, int width, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  label->setMaximumWidth(width);
  row->addStretch(1);
  // The stretch of 100 against 1 gives the label nearly all the width until it reaches its
  // maximum; what is left goes to the two sides equally. In a page 760 wide, a label limited to
  // 620 has about 70 on either side.
  row->addWidget(label, 100);
  row->addStretch(1);
  return holder;
}

QPushButton* largeButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  // Return is handled by the view's own shortcuts, so a button should not also offer itself as a
  // dialog's default.
  button->setAutoDefault(false);
  button->setMinimumHeight(32);
  // At least 96 wide, or the title's natural width plus 20: a hint of 60 gives 96, a hint of 90
  // gives 110.
  button->setMinimumWidth(std::max(96, button->sizeHint().width() + 20));
  return button;
}

}  // namespace

WelcomeView::WelcomeView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("welcome");
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  // The page is sized here (fitCanvas): the area's own sizing keeps a height measured for wrapped
  // texts at an earlier, narrower width.
  scroll->setWidgetResizable(false);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // `scroll_` is set before this because `eventFilter()` compares against its viewport.
  scroll->viewport()->installEventFilter(this);
  auto* canvas = new QWidget(scroll);
  canvas_ = canvas;
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(40, 48, 40, 48);
  auto* content = new QWidget(canvas);
  content->setMaximumWidth(760);
  // Wrapped texts measured at a narrow width would ask for a needlessly tall page.
  content->setMinimumWidth(560);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  // A page shorter than the window sits a little above its middle.
  stack->addStretch(2);
  centre->addStretch(1);
  centre->addWidget(content, 100);
  centre->addStretch(1);
  // The order must be that of the `Step` values: `refresh()` shows the page whose index equals the
  // current step. The braces also fix the order in which the pages are built, so the step headers
  // are collected from 1 to 3.
  pages_ = {buildWelcomePage(), buildFolderPage(), buildKeyPage(), buildSourcesPage(), buildReadyPage()};
  for (QWidget* page : pages_) {
    // The pages were created as children of the view; they move under the content widget so that
    // they scroll with it.
    page->setParent(content);
    stack->addWidget(page);
  }
  stack->addStretch(3);
  scroll->setWidget(canvas);
  column->addWidget(scroll, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  LivePalette::follow(divider, [divider] {
    const QColor line = Palettes::tint(QApplication::palette().color(QPalette::WindowText), 0.12);
    // A style sheet holds a fixed colour, so it is written again by the callback. `HexArgb` keeps
    // the alpha of 0.12, which the plain `name()` would drop and so give a solid line.
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(line.name(QColor::HexArgb)));
  });
  column->addWidget(divider);
  column->addWidget(buildFooter());

  // Qt has separate key codes for Return and for Enter on the keypad, so each gets a shortcut.
  // Both go through the forward button and therefore obey its enabled state, for example while a
  // key is being saved.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
  auto* keypadEnter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  for (QShortcut* shortcut : {enter, keypadEnter}) {
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (forwardButton_->isEnabled()) forwardButton_->click();
    });
  }
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    // `refresh()` shows Close only when the model has a library. Without one, Escape does nothing
    // and the flow stays open.
    if (closeButton_->isVisible()) closeButton_->click();
  });

  // Showing the flow again starts it from the beginning of its state; hiding it changes nothing
  // here.
  connect(&model_, &AppModel::showWelcomeChanged, this, [this] {
    if (model_.showWelcome()) reset();
  });
  connect(&model_, &AppModel::libraryChanged, this, &WelcomeView::refresh);
  // Comes last because it fills the key field and calls `refresh()`, which touch widgets from the
  // pages and the footer.
  reset();
}

bool WelcomeView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitCanvas();
  // The resize is only observed: passing the event on lets the scroll area handle it as usual.
  return QWidget::eventFilter(watched, event);
}

// Gives the canvas the viewport's width and the larger of two heights: what the layout needs at
// that width, and the viewport's own. If the viewport is 700 high and the page needs 520, the
// canvas gets 700 and the spare 180 is shared 2 to 3 by the stretches, about 72 above and 108
// below. A taller page keeps its full height and scrolls.
void WelcomeView::fitCanvas() {
  const int width = scroll_->viewport()->width();
  // Applies pending layout changes first, so the height is not taken from texts or pages that have
  // since changed.
  canvas_->layout()->activate();
  const int needed = canvas_->layout()->hasHeightForWidth() ? canvas_->layout()->heightForWidth(width)
                                                            : canvas_->sizeHint().height();
  canvas_->resize(width, std::max(needed, scroll_->viewport()->height()));
}

// ---------------------------------------------------------------------------------------------
// Pages

QWidget* WelcomeView::page(QVBoxLayout*& column, int spacing) {
  auto* widget = new QWidget(this);
  column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return widget;
}

QWidget* WelcomeView::setupPage(const char* name, int spacing, int number, const QString& title,
                                const QString& text, QVBoxLayout*& column) {
  QWidget* widget = page(column, spacing);
  widget->setObjectName(QString::fromLatin1(name));
  // The 3 is only a starting value. The header is kept in `titles_`, and `refresh()` sets the
  // total again, which is 2 for the sample library.
  auto* header = new Welcome::StepTitle(number, 3, title, text, widget);
  titles_.append(header);
  column->addWidget(header);
  return widget;
}

QWidget* WelcomeView::buildWelcomePage() {
  QVBoxLayout* column = nullptr;
  QWidget* widget = page(column, 22);
  widget->setObjectName("welcomePage");
  auto* mark = new Welcome::AppMark(widget);
  // `AppMark` gives no size of its own, so without a fixed one the centred item would get no room
  // in the column.
  mark->setFixedSize(112, 112);
  column->addWidget(mark, 0, Qt::AlignHCenter);
  QLabel* title = Welcome::text(QStringLiteral("Welcome to Orvane"), widget);
  title->setFont(Welcome::sizedFont(widget, 40, true));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  QLabel* lead = Welcome::text(
      QStringLiteral(
          "Orvane. Your scans, lab results, imaging and Apple Health data in one private place: read, "
          "translated, charted and ready to answer your questions."),
      widget, TextStyle::title3, true);
  lead->setAlignment(Qt::AlignHCenter);
  column->addWidget(centredText(lead, 620, widget));

  // The panel is the parent of the feature rows and takes its fill from `boxFill`.
  auto* box = new RoundedPanel(boxFill, 14, widget);
  auto* features = new QVBoxLayout(box);
  features->setContentsMargins(22, 22, 22, 22);
  features->setSpacing(14);
  const struct {
    const char* icon;
    const char* title;
    const char* text;
  } rows[] = {
      {"doc.text.viewfinder", "Reads every document",
       "Scans, photos, PDFs and e-mails become searchable text with an English translation of each page."},
      {"chart.xyaxis.line", "Charts what was measured",
       "Lab results and readings from Apple Health share one chart per measurement, with the source of every "
       "value."},
      {"bubble.left.and.text.bubble.right", "Answers with sources",
       "Ask by typing or by voice. Answers cite the document and page they came from."},
      {"lock.shield", "Stays on your computer",
       "Your files and the database stay in a folder you choose. Pages are sent to OpenAI only to be read, "
       "with "
       "your own API key."},
  };
  for (const auto& row : rows) {
    features->addWidget(new Welcome::Feature(QString::fromUtf8(row.icon), QString::fromUtf8(row.title),
                                             QString::fromUtf8(row.text), box));
  }
  column->addSpacing(6);
  column->addWidget(box);
  return widget;
}

QWidget* WelcomeView::buildFolderPage() {
  QVBoxLayout* column = nullptr;
  QWidget* widget = setupPage(
      "folderPage", 18, 1, QStringLiteral("Where are your records?"),
      QStringLiteral(
          "Orvane works from one folder. It reads every file you put there, in any subfolder, and keeps "
          "what it learns in an Orvane folder inside it. Your files are never moved or changed."),
      column);
  // The empty texts here and on the next card are filled in by `refresh()`, because they depend on
  // what has been chosen.
  existingCard_ = new Welcome::ChoiceCard(QStringLiteral("folder"),
                                          QStringLiteral("Use a folder I already have"), {}, widget);
  existingCard_->setObjectName("existingCard");
  newCard_ = new Welcome::ChoiceCard(QStringLiteral("folder.badge.plus"),
                                     QStringLiteral("Start a new folder"), {}, widget);
  newCard_->setObjectName("newCard");
  sampleCard_ = new Welcome::ChoiceCard(
      QStringLiteral("person.text.rectangle"), QStringLiteral("Explore the sample library"),
      QStringLiteral(
          "A fictional patient\u2019s records, already read and charted, to try Orvane before adding your "
          "own. You can switch to your own folder later in Settings."),
      widget);
  sampleCard_->setObjectName("sampleCard");
  connect(existingCard_, &QAbstractButton::clicked, this, &WelcomeView::pickExisting);
  connect(newCard_, &QAbstractButton::clicked, this, [this] {
    // The first click selects the default place at once, without a dialog. A click while a new
    // folder is already chosen opens the dialog to name another one, as the card's text then says.
    // Neither click creates the folder.
    if (choice_ && choice_->kind == Choice::Kind::fresh) {
      pickNew();
    } else {
      setChoice(Choice{Choice::Kind::fresh, defaultNewFolder()});
    }
  });
  connect(sampleCard_, &QAbstractButton::clicked, this, [this] {
    setChoice(Choice{Choice::Kind::sample, {}});
  });
  for (QWidget* card : {existingCard_, newCard_, sampleCard_}) column->addWidget(card);
  // Checked once, when the page is built: without a bundled sample the card stays hidden.
  sampleCard_->setVisible(model_.bundledSample().has_value());
  // `refresh()` finds this holder by its name, as it does "keyError" and "sourcesError"; renaming
  // one here means renaming it there.
  column->addWidget(lineHolder(widget, "folderError"));
  return widget;
}

QWidget* WelcomeView::buildKeyPage() {
  QVBoxLayout* column = nullptr;
  QWidget* widget = setupPage(
      "keyPage", 18, 2, QStringLiteral("Connect your OpenAI account"),
      QStringLiteral(
          "Orvane uses OpenAI models with your own API key to read handwriting and scans, translate "
          "pages, pull out results and dates, and answer questions. You pay OpenAI directly for what you "
          "use; reading a typical page costs a fraction of a cent."),
      column);

  auto* box = new RoundedPanel(boxFill, 12, widget);
  keyBox_ = new QVBoxLayout(box);
  keyBox_->setContentsMargins(18, 18, 18, 18);
  keyBox_->setSpacing(10);
  keyField_ = FormWidgets::secureField(QStringLiteral("sk-\u2026"), box);
  keyField_->setObjectName("apiKey");
  keyField_->setAccessibleName(QStringLiteral("API key"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font comes with its own size; this brings it to the size of the view's
  // other text.
  mono.setPointSizeF(font().pointSizeF());
  keyField_->setFont(mono);
  keyField_->setMinimumHeight(30);
  QLabel* fieldTitle = Welcome::text(QStringLiteral("API key"), box, TextStyle::headline);
  // Ties the title to the field, so assistive tools can read it as the field's label.
  fieldTitle->setBuddy(keyField_);
  keyBox_->addWidget(fieldTitle);
  keyBox_->addWidget(keyField_);
  auto* actions = new QHBoxLayout;
  checkButton_ = largeButton(QStringLiteral("Check Key"), box);
  checkButton_->setObjectName("checkKey");
  checkButton_->setMinimumHeight(28);
  actions->addWidget(checkButton_);
  auto* link = new QLabel(box);
  link->setTextFormat(Qt::RichText);
  // Rich text takes the link colour when it is set: set again, in the new colour, after a switch.
  LivePalette::follow(link, [link] {
    link->setText(
        QStringLiteral("<a href=\"https://platform.openai.com/api-keys\" style=\"color: %1\">Create "
                       "a key at platform.openai.com</a>")
            .arg(QApplication::palette().color(QPalette::Link).name()));
  });
  link->setOpenExternalLinks(true);
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  actions->addSpacing(8);
  actions->addWidget(link);
  actions->addStretch(1);
  keyBox_->addLayout(actions);
  keyResult_ = lineHolder(box, "keyResult");
  // The check's answer has a line kept free before it comes: the page, centred in the window, would
  // otherwise move up when it appears.
  {
    const std::unique_ptr<QWidget> sample(Welcome::symbolLine(
        QStringLiteral("info.circle"), QStringLiteral("Checking\u2026"), QColor(), box, TextStyle::callout));
    // Measured on a real line in the callout style, the one `refresh()` uses for the result, so
    // the free space matches a result of one line. The sample line is deleted at the end of this
    // block and never enters a layout.
    keyResult_->setMinimumHeight(sample->sizeHint().height());
    QSizePolicy policy = keyResult_->sizePolicy();
    // `setLine()` hides the holder when there is no message, and a hidden widget normally gives up
    // its place in the layout.
    policy.setRetainSizeWhenHidden(true);
    keyResult_->setSizePolicy(policy);
  }
  keyBox_->addWidget(keyResult_);
  column->addWidget(box);
  connect(checkButton_, &QPushButton::clicked, this, &WelcomeView::checkKey);
  connect(keyField_, &QLineEdit::textChanged, this, [this] {
    // Makes the answer to any check or save already sent stale: both compare this number with the
    // one they started with. `reset()` also reaches this line when it puts a different key into
    // the field.
    ++keyGeneration_;
    // An answer still on its way is for the key as it was; it would now say the wrong thing.
    if (keyChecking_) {
      keyChecking_ = false;
      keyMessage_.reset();
    }
    refresh();
  });

  column->addWidget(Welcome::symbolLine(
      QStringLiteral("lock.shield"),
      QStringLiteral(
          "The key is kept in your keyring (without one, in Orvane\u2019s private settings file). Requests "
          "are sent with storage turned off, and audio from voice conversations is never saved."),
      QColor(), widget));
  sampleNote_ =
      Welcome::symbolLine(QStringLiteral("info.circle"),
                          QStringLiteral("The sample library is already read, so you can skip this and "
                                         "still browse it. Ask needs a key."),
                          QColor(), widget);
  // Shown by `refresh()` only while the sample library is chosen.
  sampleNote_->setObjectName("sampleNote");
  column->addWidget(sampleNote_);
  column->addWidget(lineHolder(widget, "keyError"));
  return widget;
}

QWidget* WelcomeView::buildSourcesPage() {
  QVBoxLayout* column = nullptr;
  QWidget* widget = setupPage(
      "sourcesPage", 16, 3, QStringLiteral("Bring your sources"),
      QStringLiteral(
          "Add what you have now; anything you add later is picked up the same way. Nothing is read or "
          "sent until you press Process in Inbox & Processing."),
      column);
  // The buttons are created under the page first, as they are needed before their rows exist; each
  // `SourceRow` then takes over the one it is given.
  auto* openFolder = largeButton(QStringLiteral("Open Folder"), widget);
  openFolder->setObjectName("openFolder");
  connect(openFolder, &QPushButton::clicked, this, &WelcomeView::openRecordsFolder);
  auto* chooseExport = largeButton(QStringLiteral("Choose export.zip\u2026"), widget);
  // `refresh()` looks the button up by this name to disable it during a copy.
  chooseExport->setObjectName("chooseExport");
  connect(chooseExport, &QPushButton::clicked, this, &WelcomeView::pickHealthExport);
  column->addWidget(new Welcome::SourceRow(
      QStringLiteral("doc.on.doc"), QStringLiteral("Documents, scans and photos"),
      QStringLiteral(
          "PDFs, JPEG, PNG and HEIC photos, Word and text files: lab reports, visit notes, discharge "
          "letters, handwritten logs. Any language."),
      openFolder, widget));
  // Kept in a field because its text changes with the copy; the other rows keep the text they are
  // built with.
  healthRow_ = new Welcome::SourceRow(QStringLiteral("heart.text.square"), QStringLiteral("Apple Health"),
                                      healthDefault, chooseExport, widget);
  healthRow_->setObjectName("healthRow");
  column->addWidget(healthRow_);
  column->addWidget(new Welcome::SourceRow(
      QStringLiteral("rotate.3d"), QStringLiteral("Imaging CDs"),
      QStringLiteral(
          "Copy each MRI, CT or X-ray disc into its own folder inside your records folder. Orvane finds "
          "the DICOM images and shows them in 2D and 3D."),
      nullptr, widget));
  column->addWidget(new Welcome::SourceRow(
      QStringLiteral("tablecells"), QStringLiteral("Measurement logs"),
      QStringLiteral(
          "Spreadsheets of blood pressure, glucose or weight (Numbers, Excel, CSV) are imported as "
          "readings."),
      nullptr, widget));
  column->addWidget(new Welcome::SourceRow(
      QStringLiteral("envelope"), QStringLiteral("E-mail from clinics"),
      QStringLiteral(
          "Later, File \u2192 Import from Mail picks the medical messages out of a mailbox folder you "
          "choose. Nothing is imported without your review."),
      nullptr, widget));
  column->addWidget(lineHolder(widget, "sourcesError"));
  return widget;
}

QWidget* WelcomeView::buildReadyPage() {
  QVBoxLayout* column = nullptr;
  QWidget* widget = page(column, 20);
  widget->setObjectName("readyPage");
  column->addSpacing(24);
  QLabel* seal = Welcome::symbolLabel(QStringLiteral("checkmark.seal.fill"), Palettes::green(), 72, widget);
  column->addWidget(seal, 0, Qt::AlignHCenter);
  // The title, text and path are left empty here; `refresh()` writes them from the choice made.
  readyTitle_ = Welcome::text({}, widget);
  readyTitle_->setFont(Welcome::sizedFont(widget, 32, true));
  readyTitle_->setAlignment(Qt::AlignHCenter);
  readyTitle_->setObjectName("readyTitle");
  column->addWidget(readyTitle_);
  readyText_ = Welcome::text({}, widget, TextStyle::title3, true);
  readyText_->setAlignment(Qt::AlignHCenter);
  readyText_->setObjectName("readyText");
  column->addWidget(centredText(readyText_, 600, widget));
  readyPath_ = Welcome::text({}, widget, TextStyle::callout);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Takes the callout size from the label before its font is replaced by the fixed one in the next
  // step.
  mono.setPointSizeF(readyPath_->font().pointSizeF());
  readyPath_->setFont(mono);
  readyPath_->setAlignment(Qt::AlignHCenter);
  readyPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LivePalette::setRole(readyPath_, QPalette::WindowText, [](const QPalette& palette) {
    return Palettes::tint(palette.color(QPalette::WindowText), 0.45);
  });
  readyPath_->setObjectName("readyPath");
  column->addWidget(readyPath_);
  return widget;
}

QWidget* WelcomeView::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setObjectName("welcomeFooter");
  footer->setAutoFillBackground(true);
  // The footer fills its background from the Window role, so setting that role is what gives it
  // the sidebar colour.
  LivePalette::setRole(footer, QPalette::Window, [](const QPalette&) { return Palettes::sidebar(); });
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(24, 14, 24, 14);
  row->setSpacing(12);
  dots_ = new Welcome::StepDots(footer);
  dots_->setObjectName("stepDots");
  row->addWidget(dots_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  closeButton_ = largeButton(QStringLiteral("Close"), footer);
  closeButton_->setObjectName("welcomeClose");
  connect(closeButton_, &QPushButton::clicked, this, [this] { model_.setShowWelcome(false); });
  backButton_ = largeButton(QStringLiteral("Back"), footer);
  backButton_->setObjectName("welcomeBack");
  connect(backButton_, &QPushButton::clicked, this, [this] { go(-1); });
  // The title is a placeholder for the first layout: `refresh()` replaces it according to the step
  // and to work in progress.
  forwardButton_ = FormWidgets::primaryButton(QStringLiteral("Get Started"), {}, footer);
  forwardButton_->setObjectName("welcomeNext");
  forwardButton_->setMinimumHeight(32);
  forwardButton_->setMinimumWidth(120);
  connect(forwardButton_, &QPushButton::clicked, this, &WelcomeView::next);
  row->addWidget(closeButton_);
  row->addWidget(backButton_);
  row->addWidget(forwardButton_);
  return footer;
}

// ---------------------------------------------------------------------------------------------
// State

fs::path WelcomeView::defaultNewFolder() {
  // Only composes the path. Nothing is created on disk here, so it may be offered before the user
  // has agreed to it.
  return toPath(QDir::homePath()) / "Documents" / "Medical Records";
}

// Puts the flow back to its first state and shows it. The key field is filled near the end because
// a changed text runs the `textChanged` handler, which calls `refresh()` itself and must find the
// other fields already cleared. An unchanged text emits no signal, so the last call is still
// needed.
void WelcomeView::reset() {
  const int start = model_.welcomeStartStep();
  // A start step outside 0 to 4 would match no page, so it falls back to the welcome page.
  step_ = start >= 0 && start <= 4 ? static_cast<Step>(start) : Step::welcome;
  // Forgetting the page shown before makes `refresh()` treat the key page as newly reached and
  // focus its field again.
  shownStep_.reset();
  // The steps after the folder page rely on a folder. A start at one of them has skipped that
  // choice, so the default new folder stands in and `root()` has a value.
  choice_.reset();
  if (step_ == Step::key || step_ == Step::sources || step_ == Step::ready)
    choice_ = Choice{Choice::Kind::fresh, defaultNewFolder()};
  keyMessage_.reset();
  keyWorks_ = false;
  keyChecking_ = false;
  saving_ = false;
  // Answers of the flow shown before are for its key, not this one's.
  ++keyGeneration_;
  stagedHealth_.reset();
  copyingHealth_ = false;
  error_.reset();
  keyField_->setText(model_.storedAPIKey().value_or(QString()));
  refresh();
}

void WelcomeView::setChoice(const std::optional<Choice>& choice) {
  choice_ = choice;
  refresh();
}

// The sample library leaves out the sources page. `go()` and `setupStepTotal()` have the same rule
// written out, so the three must change together: leaving off the first and last page, five steps
// give a total of 3 and four give 2.
QList<WelcomeView::Step> WelcomeView::visibleSteps() const {
  if (choice_ && choice_->kind == Choice::Kind::sample)
    return {Step::welcome, Step::folder, Step::key, Step::ready};
  return {Step::welcome, Step::folder, Step::key, Step::sources, Step::ready};
}

int WelcomeView::setupStepTotal() const {
  return choice_ && choice_->kind == Choice::Kind::sample ? 2 : 3;
}

// The folder the flow is about, or nothing before a choice. For the sample it is the model's copy,
// since that choice carries an empty path.
std::optional<fs::path> WelcomeView::root() const {
  if (!choice_) return std::nullopt;
  if (choice_->kind == Choice::Kind::sample) return model_.sampleCopy();
  return choice_->folder;
}

std::optional<QString> WelcomeView::typedKey() const {
  // Trimmed, so a space or line break pasted along with the key is not sent or saved, and a field
  // with only blanks counts as empty.
  const QString key = keyField_->text().trimmed();
  if (key.isEmpty()) return std::nullopt;
  return key;
}

QString WelcomeView::nextTitle() const {
  switch (step_) {
    case Step::welcome:
      return QStringLiteral("Get Started");
    case Step::ready:
      return QStringLiteral("Open Orvane");
    case Step::key:
      // Follows the field as it is typed in, because each change of text runs `refresh()`.
      return typedKey() ? QStringLiteral("Continue") : QStringLiteral("Skip for Now");
    default:
      return QStringLiteral("Continue");
  }
}

// Returns a text only when the card asked about is the one chosen. `existing` says which card is
// asking; the sample library gives an empty string for both.
QString WelcomeView::chosenText(bool existing) const {
  if (!choice_) return {};
  if (existing && choice_->kind == Choice::Kind::existing)
    return QStringLiteral("Chosen: ") + shownPath(choice_->folder);
  if (!existing && choice_->kind == Choice::Kind::fresh)
    return QStringLiteral("New folder: ") + shownPath(choice_->folder) +
           QStringLiteral("  \u00B7  Click again to choose another place.");
  return {};
}

// Moves by `delta`, which is 1 or -1 here, and drops the error of the page being left. With the
// sample library, 2 + 1 lands on the sources page at 3 and moves on to 4; going back, 4 - 1 lands
// on 3 and moves on to 2. The clamp keeps the result a valid step.
void WelcomeView::go(int delta) {
  error_.reset();
  int target = static_cast<int>(step_) + delta;
  if (choice_ && choice_->kind == Choice::Kind::sample && target == static_cast<int>(Step::sources))
    target += delta;
  step_ = static_cast<Step>(std::clamp(target, 0, 4));
  refresh();
}

// The forward button's action depends on the step. Leaving the folder page with the sample, or the
// key page with a new key, first starts work in the background; the step then changes when that
// work reports success.
void WelcomeView::next() {
  // Keeps a second activation from starting another save while one is under way.
  if (saving_) return;
  switch (step_) {
    case Step::welcome:
    case Step::sources:
      go(1);
      return;
    case Step::folder:
      if (!choice_) return;
      if (choice_->kind == Choice::Kind::sample) {
        copySampleThenGo();
        return;
      }
      go(1);
      return;
    case Step::key:
      saveKeyThenGo();
      return;
    case Step::ready:
      // Without a folder there is nothing to open, so the flow stays on this page.
      if (const auto folder = root()) model_.finishWelcome(*folder);
      return;
  }
}

// Prepares the sample library and moves on when it is ready. The flag is set before `refresh()`,
// so the forward button is disabled and reads "Copying…" in the meantime. A failure leaves the
// user on the page with the message shown.
void WelcomeView::copySampleThenGo() {
  if (copyingSample_) return;
  copyingSample_ = true;
  error_.reset();
  refresh();
  // Back and the other cards still work during the copy. Its end may therefore move the flow on
  // only if the folder page is still shown and the sample still chosen; otherwise the user would
  // be pulled off another page.
  const auto stillWanted = [this] {
    return step_ == Step::folder && choice_ && choice_->kind == Choice::Kind::sample;
  };
  model_.prepareSampleLibrary(
      this,
      [this, stillWanted](AppModel::PreparedSample prepared) {
        copyingSample_ = false;
        // Kept for the text of the last page, which names the fictional patient.
        samplePatient_ = prepared.patientName;
        if (stillWanted()) {
          go(1);
        } else {
          refresh();
        }
      },
      [this](const QString& failure) {
        copyingSample_ = false;
        error_ = failure;
        refresh();
      });
}

void WelcomeView::saveKeyThenGo() {
  const auto key = typedKey();
  // An empty field means the step is skipped, and a key equal to the stored one needs no saving.
  // In both cases the flow moves on at once.
  if (!key || key == model_.storedAPIKey()) {
    go(1);
    return;
  }
  // Through `refresh()` this disables the field, the check button, Back and the forward button, so
  // the key cannot be edited while it is being stored.
  saving_ = true;
  refresh();
  const quint64 generation = keyGeneration_;
  QPointer<WelcomeView> self(this);
  model_.saveAPIKey(*key, this, [self, generation](std::optional<QString> failure) {
    // The view may be gone, or `reset()` may have started a new run, before the answer comes. A
    // dropped answer needs no cleanup, because `reset()` has already cleared `saving_`.
    if (!self || self->keyGeneration_ != generation) return;
    self->saving_ = false;
    if (failure) {
      self->error_ = failure;
      self->refresh();
      return;
    }
    self->error_.reset();
    // The step moves on only from the key page, as a start elsewhere must not be advanced by a
    // late save.
    if (self->step_ == Step::key) {
      self->go(1);
    } else {
      self->refresh();
    }
  });
}

// Asks the model whether the typed key works, without storing it. Until the answer comes,
// `keyChecking_` tells the `textChanged` handler that the message is only "Checking…" and goes
// when the key is edited.
void WelcomeView::checkKey() {
  const auto key = typedKey();
  if (!key) return;
  keyMessage_ = QStringLiteral("Checking\u2026");
  keyWorks_ = false;
  keyChecking_ = true;
  refresh();
  const quint64 generation = keyGeneration_;
  QPointer<WelcomeView> self(this);
  model_.checkAPIKey(*key, this, [self, generation](std::optional<QStringList> models, QString failure) {
    if (!self || self->keyGeneration_ != generation) return;
    self->keyChecking_ = false;
    // A list of models means success, even if it is empty; no list means the failure text is shown
    // in its place.
    self->keyWorks_ = models.has_value();
    self->keyMessage_ =
        models ? QStringLiteral("The key works (%1 models available).").arg(models->size()) : failure;
    self->refresh();
  });
}

// ---------------------------------------------------------------------------------------------
// Panels and files

QFileDialog* WelcomeView::panel(const QString& name, const QString& message) {
  auto* dialog = new QFileDialog(this);
  dialog->setObjectName(name);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(message);
  return dialog;
}

void WelcomeView::pickExisting() {
  auto* panel = this->panel(QStringLiteral("existingPanel"),
                            QStringLiteral("Choose the folder that holds your health records"));
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Folder"));
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& folder) { chooseExisting(folder.toStdString()); });
  panel->open();
}

void WelcomeView::pickNew() {
  auto* panel = this->panel(QStringLiteral("newPanel"),
                            QStringLiteral("Name the new records folder and choose where it goes"));
  // Save mode with any file name lets the user type the name of a folder that does not exist yet;
  // the directory mode used for an existing folder is for picking one that does.
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Create"));
  panel->setDirectory(fromPath(defaultNewFolder().parent_path()));
  panel->selectFile(QStringLiteral("Medical Records"));
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& folder) { chooseNew(folder.toStdString()); });
  panel->open();
}

void WelcomeView::pickHealthExport() {
  // The export is copied into the records folder, so without one there is no place to put it.
  if (!root()) return;
  auto* panel =
      this->panel(QStringLiteral("exportPanel"), QStringLiteral("Choose the export.zip from the Health app"));
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilter(QStringLiteral("Zip archives (*.zip)"));
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& file) { stageHealthExport(file.toStdString()); });
  panel->open();
}

void WelcomeView::chooseExisting(const fs::path& folder) {
  setChoice(Choice{Choice::Kind::existing, folder});
}

void WelcomeView::chooseNew(const fs::path& folder) {
  setChoice(Choice{Choice::Kind::fresh, folder});
}

void WelcomeView::openRecordsFolder() {
  const auto folder = root();
  if (!folder) return;
  std::error_code ignored;
  // A new folder may exist only as a chosen path so far, so it is created before it is opened. An
  // error here is ignored and the path is still handed on to be opened.
  fs::create_directories(*folder, ignored);
  DesktopOpen::open(fromPath(*folder), this);
}

// Copies the chosen export to "Apple Health/export.zip" in the records folder. The target is fixed
// when the copy starts, so a folder chosen later does not redirect it. One copy runs at a time: a
// further call returns until `copyingHealth_` is cleared.
void WelcomeView::stageHealthExport(const fs::path& file) {
  const auto folder = root();
  if (!folder || copyingHealth_) return;
  const fs::path target = *folder / "Apple Health" / "export.zip";
  copyingHealth_ = true;
  refresh();
  // An export can be gigabytes: copied on a worker while the row says so.
  model_.tasks().run<bool>(
      QStringLiteral("welcome-health-copy"), this,
      [file, target](std::stop_token) {
        // The worker uses its own copies of the two paths and leaves the view's fields alone;
        // those are changed in the two callbacks below.
        std::error_code ec;
        text::createPrivateFolders(target.parent_path(), ec);
        if (ec) throw std::runtime_error(ec.message());
        // Choosing the export that is already in place needs no copy. `weakly_canonical` resolves
        // links and relative parts and also accepts a target that does not exist yet.
        if (fs::weakly_canonical(file, ec) == fs::weakly_canonical(target, ec)) return true;
        // Copied beside the target and renamed over it, so a failed copy keeps an earlier export.
        const fs::path partial =
            target.parent_path() /
            (".export.zip-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString());
        try {
          copyPrivately(file, partial);
        } catch (const fs::filesystem_error& e) {
          // Turns the exception into the same error code that the rename reports, so both failures
          // share the cleanup below. After a failed copy the rename is skipped.
          ec = e.code();
        }
        if (!ec) fs::rename(partial, target, ec);
        if (ec) {
          std::error_code ignored;
          // Has its own error code, so a failed removal does not replace the reason that is
          // reported.
          fs::remove(partial, ignored);
          throw std::runtime_error(ec.message());
        }
        return true;
      },
      [this](bool) {
        copyingHealth_ = false;
        stagedHealth_ = healthCopied;
        refresh();
      },
      [this](const QString& failure) {
        copyingHealth_ = false;
        // Shown on the page through the error line. The row falls back to its earlier text, which
        // is still the success note if a previous export was copied.
        error_ = failure;
        refresh();
      });
}

// ---------------------------------------------------------------------------------------------
// Showing the state

void WelcomeView::refresh() {
  const QList<Step> steps = visibleSteps();
  for (int i = 0; i < pages_.size(); ++i) pages_[i]->setVisible(i == static_cast<int>(step_));
  // True only on arrival at the key page. Later calls, such as one per typed character, must not
  // take the focus again.
  if (step_ == Step::key && shownStep_ != Step::key) {
    // A key pasted on arrival lands in the field; once the page is on screen, focus sticks.
    QTimer::singleShot(0, keyField_, [this] {
      // The step is checked again because the user may have left the page before the timer fires.
      if (step_ == Step::key) keyField_->setFocus(Qt::OtherFocusReason);
    });
  }
  shownStep_ = step_;
  for (Welcome::StepTitle* title : titles_) title->setTotal(setupStepTotal());

  const bool existing = choice_ && choice_->kind == Choice::Kind::existing;
  const bool fresh = choice_ && choice_->kind == Choice::Kind::fresh;
  const bool sample = choice_ && choice_->kind == Choice::Kind::sample;
  existingCard_->setSelected(existing);
  newCard_->setSelected(fresh);
  sampleCard_->setSelected(sample);
  existingCard_->setText(existing
                             ? chosenText(true)
                             : QStringLiteral("Pick the folder where you keep scans, PDFs and other health "
                                              "documents."));
  newCard_->setText(
      fresh ? chosenText(false)
            : QStringLiteral("Creates \u201CMedical Records\u201D in your Documents folder. Add files "
                             "to it any time."));

  // Checking needs a key in the field and waits for a running save.
  checkButton_->setEnabled(typedKey().has_value() && !saving_);
  keyField_->setEnabled(!saving_);
  setLine(keyResult_, keyWorks_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("info.circle"),
          keyMessage_, keyWorks_ ? Palettes::green() : QColor(), TextStyle::callout);
  sampleNote_->setVisible(sample);
  // A running copy comes first, then the note of a finished one, then the instructions.
  healthRow_->setText(copyingHealth_ ? QStringLiteral("Copying export.zip into your records folder\u2026")
                                     : stagedHealth_.value_or(healthDefault));
  if (auto* choose = findChild<QPushButton*>(QStringLiteral("chooseExport")))
    choose->setEnabled(!copyingHealth_);

  const auto folder = root();
  readyTitle_->setText(sample ? QStringLiteral("The sample library is ready")
                              : QStringLiteral("You\u2019re set"));
  if (sample) {
    // The name comes with the copy; a page shown before it (a start at this step) goes without.
    const QString patient = samplePatient_.isEmpty() ? QString() : QStringLiteral(", ") + samplePatient_;
    readyText_->setText(
        QStringLiteral("Everything you see belongs to a fictional patient") + patient +
        QStringLiteral(". Try Labs & Vitals, the Timeline, Imaging and Ask. When you\u2019re ready "
                       "for your own records, choose your folder in Settings \u2192 Library."));
  } else {
    // The fallback covers the calls made before a folder is chosen, when the page is filled
    // although it is hidden.
    const QString name = folder ? shownFileName(*folder) : QStringLiteral("your folder");
    readyText_->setText(
        QStringLiteral("Orvane will look through ") + name +
        QStringLiteral(" now. New files wait in Inbox & Processing until you press Process, so you "
                       "always decide what is sent to be read."));
  }
  readyPath_->setVisible(folder.has_value());
  readyPath_->setText(folder ? shownPath(*folder) : QString());

  // All three pages get the same error, but only one page is visible, so it appears where the user
  // is. `go()` clears it before another page is shown.
  for (const char* name : {"folderError", "keyError", "sourcesError"}) {
    if (auto* holder = findChild<QWidget*>(QString::fromLatin1(name)))
      setLine(holder, QStringLiteral("exclamationmark.triangle"), error_, Palettes::orange());
  }

  // The position is counted among the visible steps: with the sample library the last page is step
  // 4 of 4, not 5. A step that is not in the list gives -1, which is raised to 0.
  dots_->setSteps(static_cast<int>(steps.size()),
                  static_cast<int>(std::max<qsizetype>(0, steps.indexOf(step_))));
  // Closing makes sense only when there is a library to return to; on a first start the flow has
  // to be finished.
  closeButton_->setVisible(model_.library() != nullptr);
  backButton_->setVisible(step_ != Step::welcome);
  backButton_->setEnabled(!saving_);
  // Saving is tested before copying, and the step's own title is used when neither is under way.
  forwardButton_->setText(saving_          ? QStringLiteral("Saving\u2026")
                          : copyingSample_ ? QStringLiteral("Copying\u2026")
                                           : nextTitle());
  // On the folder page a choice is required; on the other pages only work in progress blocks the
  // way forward.
  forwardButton_->setEnabled(!saving_ && !copyingSample_ && !(step_ == Step::folder && !choice_));
  // Texts and pages changed size: measured once the labels have taken their new texts.
  QTimer::singleShot(0, this, &WelcomeView::fitCanvas);
  emit changed();
}

// Registers a function that builds the view under the welcome entry, so it can be created through
// the registry. The view belongs to the parent widget it is given.
ORVANE_REGISTER_VIEW(Registry::welcome,
                     [](AppModel& model, QWidget* parent) { return new WelcomeView(model, parent); });

}  // namespace orvane::app
