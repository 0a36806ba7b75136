/*
 * Puts a study's header above a single content widget that is replaced whenever the mode changes.
 * Card clicks, the info pane's callback and requests from the model all go through setMode, which
 * stores the mode, updates the cards and has showContent swap the viewer. A mode is one of four
 * fixed words or, failing those, the path of a 3-D page, which makeContent hands to threeDPage.
 * The first show makes the opening choice, so a request that arrives earlier waits in the model
 * until then. A newer record of the study refills the header but leaves the viewer in place.
 */
#include "screens/imaging/study_detail.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chart_palette.h"
#include "kit/chip.h"
#include "kit/empty_state.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/local_web_view.h"
#include "kit/thumbnail.h"
#include "model/app_model.h"
#include "screens/imaging/dicom_viewer.h"
#include "screens/imaging/imaging_text.h"
#include "screens/imaging/radiograph_viewer.h"
#include "screens/imaging/slice_browser.h"
#include "screens/imaging/study_info_pane.h"

namespace orvane::app {

namespace {

using ImagingText::makeSecondary;
using ImagingText::plain;

// The note that lies over a 3-D page: a caption on a translucent capsule that follows the palette.
class PageNote : public QLabel {
 public:
  PageNote(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setContentsMargins(8, 4, 8, 4);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    setFont(caption);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is read at each paint, so a changed palette needs no extra handling here.
    painter.setBrush(withOpacity(palette().color(QPalette::Window), 0.86));
    // Half the height gives fully round ends, up to 12: a note 20 high gets a radius of 10, while
    // a wrapped one 60 high gets 12 and keeps straight sides.
    const qreal radius = std::min<qreal>(height() / 2.0, 12);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // Ended before the label draws its text, because QLabel opens its own painter and a widget can
    // have only one active at a time.
    painter.end();
    QLabel::paintEvent(event);
  }
};

// The disc's page with the note over its bottom leading corner, 10 points in from the edges, kept
// clear of the page's "Open in Browser" in the other corner.
class ThreeDPageView : public QWidget {
 public:
  ThreeDPageView(const QString& recordsFolder, const QUrl& page, QWidget* parent)
      : QWidget(parent), page_(page), web_(new WebView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    web_->setObjectName("threeDWebView");
    web_->setFailureTitle("The 3-D page could not be opened");
    web_->setRecordsFolder(recordsFolder);
    layout->addWidget(web_);
    // The note is a child but not in the layout, which would place it below the web view instead
    // of over it. resizeEvent sets its geometry.
    note_ = new PageNote(
        "3D reconstruction made from the MRI slices for orientation \u2014 not a diagnostic image.", this);
    note_->setObjectName("threeDNote");
    note_->raise();
  }
  WebView* web() const { return web_; }
  // Loads the page unless it is on show already.
  void showPage() { web_->setFileUrl(page_); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const auto* button = web_->findChild<QWidget*>("openInBrowser");
    // Asks isHidden and not isVisible: the latter is also false while a parent is hidden, as when
    // the black area is on show, and the room for the button would then be lost. A button 130 wide
    // reserves 150.
    const int reserved = button && !button->isHidden() ? button->width() + 20 : 0;
    // A wrapping label's size hint is narrower than its one line: measure the line itself.
    const QMargins margins = note_->contentsMargins();
    const int line =
        note_->fontMetrics().horizontalAdvance(note_->text()) + margins.left() + margins.right() + 2;
    // With a width of 800 and 150 reserved there is room for 620, so a line of 700 wraps and one
    // of 400 keeps its own width. At a width of 260 the sum gives 80 and the floor of 120 applies.
    const int width = std::min(line, std::max(120, this->width() - 20 - reserved - 10));
    const int height = note_->heightForWidth(width);
    // The height follows from the chosen width, so the note grows upwards when it wraps and its
    // lower edge stays 10 above the bottom.
    note_->setGeometry(10, this->height() - height - 10, width, height);
  }

 private:
  QUrl page_;
  WebView* web_;
  PageNote* note_ = nullptr;
};

// A 3-D page of the disc, shown inside the window once the page is found inside the records
// folder. While another screen is shown the area is black and the page is unloaded (the screen
// host keeps screens alive); coming back loads it again.
QWidget* threeDPage(AppModel& model, const QString& relative, QWidget* parent) {
  auto* stack = new QStackedWidget(parent);
  stack->setObjectName("threeDPage");
  auto* black = new QWidget(stack);
  black->setObjectName("threeDBlack");
  black->setAutoFillBackground(true);
  QPalette palette = black->palette();
  palette.setColor(QPalette::Window, Qt::black);
  black->setPalette(palette);
  // The black area has to be index 0 and the page, or the message in its place, index 1: follow
  // switches by these numbers.
  stack->addWidget(black);
  const auto root = model.libraryRoot();
  const auto file = Imaging::resolve(root, relative.toStdString());
  ThreeDPageView* page = nullptr;
  // A path that resolves to a folder is turned away as well as one that does not exist.
  if (!file || !QFileInfo(*file).isFile()) {
    stack->addWidget(new EmptyState("exclamationmark.triangle", "Viewer file not found", relative, stack));
  } else {
    page = new ThreeDPageView(QString::fromStdString(root->string()), QUrl::fromLocalFile(*file), stack);
    stack->addWidget(page);
  }
  auto follow = [stack, page, &model] {
    const bool shown = model.selection() == SidebarItem::imaging;
    // page is null when the file was not found; the message then takes turns with the black area
    // and nothing is loaded.
    if (page) {
      if (shown)
        page->showPage();
      else
        page->web()->unload();
    }
    stack->setCurrentIndex(shown ? 1 : 0);
  };
  // With stack as the context the connection ends when the viewer is replaced, so the captured
  // stack and page are not used after their deletion.
  QObject::connect(&model, &AppModel::selectionChanged, stack, follow);
  // The signal reports later changes only; this call sets the starting state and loads the page if
  // the imaging screen is selected.
  follow();
  return stack;
}

}  // namespace

ModeCardButton::ModeCardButton(const Imaging::ModeCard& card, QWidget* parent)
    : QAbstractButton(parent), card_(card) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(card.title + ". " + card.subtitle);
  setObjectName("modeCard");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(5, 5, 11, 5);
  layout->setSpacing(10);
  QWidget* picture;
  if (card.thumbnail) {
    auto* thumbnail = new Thumbnail(this);
    thumbnail->setCornerRadius(6);
    thumbnail->setSource(card.thumbnail, 240);
    picture = thumbnail;
  } else {
    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    // The symbol's colour is fixed in the pixmap once drawn, so it has to be drawn anew for
    // another palette.
    LivePalette::follow(icon, [icon, name = card.icon] {
      icon->setPixmap(Icons::symbol(name, secondaryColor(QApplication::palette())).pixmap(22, 22));
    });
    icon->setAutoFillBackground(false);
    icon->setStyleSheet("border-radius: 6px;");
    picture = icon;
  }
  picture->setFixedSize(50, 40);
  // Lets clicks on the picture, and on the badge inside it, reach the button. The two labels below
  // need the same.
  picture->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(picture);
  if (card.is3D) {
    auto* badge = plain("3D", picture);
    QFont font = badge->font();
    font.setPixelSize(9);
    font.setBold(true);
    badge->setFont(font);
    LivePalette::follow(badge, [badge] {
      badge->setStyleSheet(QString("color: white; background: %1; border-radius: 6px; padding: 1px 4px;")
                               .arg(accentColor(QApplication::palette()).name()));
    });
    // The badge belongs to no layout, so it must take its size from its text, after the font and
    // the style are set.
    badge->adjustSize();
    badge->move(3, 3);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  QLabel* title = plain(card.title, this);
  QFont medium = title->font();
  medium.setWeight(QFont::Medium);
  title->setFont(medium);
  QLabel* subtitle = plain(card.subtitle, this);
  makeSecondary(subtitle, 0.85);
  for (QLabel* label : {title, subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(title);
  column->addWidget(subtitle);
  layout->addLayout(column);
}

QSize ModeCardButton::sizeHint() const {
  return layout()->sizeHint();
}

void ModeCardButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half the width of the 1.5 pen, so the outline of a checked card is not cut off at the widget's
  // edge.
  const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  const QColor accent = accentColor(palette());
  painter.setPen(isChecked() ? QPen(accent, 1.5) : Qt::NoPen);
  painter.setBrush(isChecked() ? withOpacity(accent, 0.16) : withOpacity(secondaryColor(palette()), 0.08));
  painter.drawRoundedRect(box, 10, 10);
  if (!card_.thumbnail) {
    // The icon's tile behind the symbol.
    const QWidget* picture = layout()->itemAt(0)->widget();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(secondaryColor(palette()), 0.15));
    painter.drawRoundedRect(picture->geometry(), 6, 6);
  }
}

StudyDetail::StudyDetail(AppModel& model, const ImagingStudy& study, QWidget* parent)
    : QWidget(parent), model_(model), study_(study) {
  setObjectName("studyDetail");
  // The cards and body_ must exist before buildHeader, which adds to body_ and ends by making a
  // button for each card.
  cards_ = Imaging::modeCards(study_, model_.libraryRoot());
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  buildHeader();
  connect(&model_, &AppModel::imagingModeChanged, this, [this] {
    // Before the first show a request is left in the model, where showEvent picks it up.
    if (shown_) applyRequest(false);
  });
}

void StudyDetail::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  // Set for good: hiding and showing the page again keeps the viewer and its state.
  shown_ = true;
  applyRequest(true);
}

// Cards and header are made again from the new record, while the viewer on show goes on with what
// it was given when it was built.
void StudyDetail::setStudy(const ImagingStudy& study) {
  study_ = study;
  cards_ = Imaging::modeCards(study_, model_.libraryRoot());
  refreshHeader();
}

void StudyDetail::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName("studyHeader");
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  title_ = plain({}, header);
  title_->setObjectName("studyTitle");
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title_->setWordWrap(true);
  QFont big = title_->font();
  big.setPointSizeF(big.pointSizeF() * 1.45);
  big.setWeight(QFont::DemiBold);
  title_->setFont(big);
  titleRow->addWidget(title_, 1);
  auto* reveal = new QPushButton(Icons::symbol("folder"), "Show in File Manager", header);
  reveal->setObjectName("showInFiles");
  reveal->setToolTip("Show the study folder in the file manager");
  connect(reveal, &QPushButton::clicked, this,
          [this] { Imaging::openOnDesktop(Imaging::studyFolder(model_.libraryRoot(), study_.path), this); });
  titleRow->addWidget(reveal, 0, Qt::AlignTop);
  column->addLayout(titleRow);

  facts_ = new QWidget(header);
  column->addWidget(facts_);
  reports_ = new QWidget(header);
  reports_->setObjectName("studyReports");
  column->addWidget(reports_);
  cardBox_ = new QWidget(header);
  cardLayout_ = new FlowLayout(cardBox_, 8, 8);
  column->addWidget(cardBox_);
  body_->addWidget(header);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  body_->addWidget(line);
  // The containers above are only created here; refreshHeader fills them, now and again after each
  // setStudy.
  refreshHeader();
}

void StudyDetail::refreshHeader() {
  title_->setText(QString::fromStdString(study_.displayTitle()));

  // A widget accepts a new layout only once the old one is gone, and deleting a layout leaves its
  // widgets alive, hence the second step. On the first run there is neither a layout nor a child,
  // and both lines do nothing.
  delete facts_->layout();
  // Direct children only: deleting them takes their own children along, and a list that held those
  // too would delete them twice.
  qDeleteAll(facts_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  auto* facts = new QHBoxLayout(facts_);
  facts->setContentsMargins(0, 0, 0, 0);
  facts->setSpacing(6);
  auto chip = [&](const QString& text, const QColor& colour) {
    auto* c = new ChipLabel(facts_);
    c->setChip(text, colour);
    facts->addWidget(c);
  };
  chip(QString::fromStdString(study_.modalityName()), QColor(0xAF52DE));
  chip(Fmt::date(QString::fromStdString(study_.studyDate.value_or(""))), accentColor(palette()));
  if (study_.institution) chip(QString::fromStdString(*study_.institution), secondaryColor(palette()));
  if (const auto description = study_.rawDescription()) {
    QLabel* text = plain("DICOM description: " + QString::fromStdString(*description), facts_);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setToolTip("The study description exactly as written on the CD");
    makeSecondary(text, 0.85);
    facts->addWidget(text);
  }
  facts->addStretch();

  delete reports_->layout();
  qDeleteAll(reports_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  auto* reports = new QHBoxLayout(reports_);
  reports->setContentsMargins(0, 0, 0, 0);
  reports->setSpacing(8);
  const QStringList ids = Imaging::reportIDs(study_);
  // Shows the first three at most: five linked reports give three buttons, two give two.
  for (const QString& id : ids.mid(0, 3)) {
    // Tells a report listed in the study itself from one that is linked by its date alone; icon
    // and tooltip depend on it.
    const bool stored = std::find(study_.reportDocumentIds.begin(), study_.reportDocumentIds.end(),
                                  id.toStdString()) != study_.reportDocumentIds.end();
    const auto doc = model_.document(id);
    auto* button = new QToolButton(reports_);
    button->setObjectName("reportLink");
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QString title = doc ? doc->title : id;
    // A single ampersand in a button's text marks a shortcut letter and is not shown, so "Head &
    // Neck" is passed as "Head && Neck". When the model has no such document, the id serves as the
    // title.
    button->setText(title.replace('&', "&&"));
    button->setIcon(Icons::symbol(stored ? "doc.text" : "calendar", accentColor(palette())));
    button->setToolTip(stored ? "Report stored with this study"
                              : "Document dated within three days of this study");
    LivePalette::setRole(button, QPalette::ButtonText, accentColor);
    connect(button, &QToolButton::clicked, this, [this, id] { model_.open(id); });
    reports->addWidget(button);
  }
  reports->addStretch();
  reports_->setVisible(!ids.isEmpty());

  // takeAt hands over the item but the item does not own its widget, so both are deleted. Taking
  // index 0 each time works because the rest move up, until null ends the loop.
  while (QLayoutItem* item = cardLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Imaging::ModeCard& card : cards_) {
    auto* button = new ModeCardButton(card, cardBox_);
    // The buttons are new, so the mark of the current mode has to be set again.
    button->setChecked(card.id == mode_);
    connect(button, &QAbstractButton::clicked, this, [this, id = card.id] { setMode(id); });
    cardLayout_->addWidget(button);
  }
}

void StudyDetail::applyRequest(bool initial) {
  const std::optional<QString> request = model_.imagingMode();
  // Every request is consumed, honoured or not; clearing it comes back here without one.
  if (request) model_.setImagingMode(std::nullopt);
  // request is a local copy and outlives the clearing. The nested call made by that clearing has
  // returned by now, so the requested mode has the last word.
  setMode(Imaging::chooseMode(study_, cards_, mode_, request, initial));
}

void StudyDetail::setMode(const QString& mode) {
  // mode_ starts out empty, so without the test of content_ an empty first choice would return
  // here and no widget would be made.
  if (mode == mode_ && content_) return;
  mode_ = mode;
  for (auto* button : cardBox_->findChildren<ModeCardButton*>())
    button->setChecked(button->card().id == mode_);
  showContent();
}

void StudyDetail::showContent() {
  if (content_) {
    body_->removeWidget(content_);
    // Deletion comes later, from the event loop, so the old viewer is hidden at once. It cannot be
    // deleted on the spot: the info pane changes the mode through its callback, and its own code
    // may still be running.
    content_->hide();
    content_->deleteLater();
  }
  content_ = makeContent();
  // The stretch gives the viewer the height the header leaves over.
  body_->addWidget(content_, 1);
}

QWidget* StudyDetail::makeContent() {
  if (mode_ == "pictures") return new RadiographViewer(model_, study_.pictureFiles(), this);
  if (mode_ == "slices") return new SliceBrowser(model_, study_.sliceStacks(), this);
  if (mode_ == "dicom") {
    if (const auto root = model_.libraryRoot()) return new DicomViewer(model_, *root / study_.path, this);
    // Without a library root there is no folder to open, so a blank widget takes the viewer's
    // place and content_ is still set.
    return new QWidget(this);
  }
  if (mode_ == "info") {
    return new StudyInfoPane(
        model_, study_, [this](const QString& path) { setMode(path); }, this);
  }
  // Must come before the last line, which would take an empty mode for the path of a page.
  if (mode_.isEmpty()) return new QWidget(this);
  return threeDPage(model_, mode_, this);
}

}  // namespace orvane::app
