/*
 * Shows a set of image files in one pane, or two of them side by side, under a toolbar and next to
 * a column of thumbnails. The viewer owns the display state: the picture numbers left_ and right_,
 * the active pane, brightness, contrast, inversion and mirroring. Controls and canvases change
 * that state and call refresh(), which writes it back to the widgets while blocking the controls'
 * change signals, so nothing loops. Zoom takes another path: send() gives a numbered command to
 * both canvases, and each reports its zoom text back. refresh() needs the toolbar, panes and
 * gallery to exist, so the constructor calls it last.
 */
#include "screens/imaging/radiograph_viewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSlider>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/file_path.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/thumbnail.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/imaging_study_view.h"
#include "model/imaging_viewers.h"
#include "screens/imaging/imaging_text.h"

namespace orvane::app {

namespace {

using ImagingText::makeSecondary;
using ImagingText::plain;

const QString dot = QStringLiteral(" \u00B7 ");

QString imageTitleOf(const std::string& path) {
  return QString::fromStdString(ImageStack::imageTitle(path));
}

// A letter in a small circle: "A" for the first pane, "B" for the second.
QLabel* letterBadge(const QString& letter, QWidget* parent) {
  QLabel* badge = plain(letter, parent);
  badge->setFixedSize(16, 16);
  badge->setAlignment(Qt::AlignCenter);
  QFont font = badge->font();
  font.setPixelSize(10);
  font.setBold(true);
  badge->setFont(font);
  return badge;
}

// The badge's circle in the accent (`active`) or a neutral grey, made again after a switch.
void colourBadge(QLabel* badge, bool active) {
  LivePalette::follow(badge, QStringLiteral("badge"), [badge, active] {
    const QColor colour = active ? accentColor(QApplication::palette()) : QColor(0x8E8E93);
    badge->setStyleSheet(QString("color: white; background: %1; border-radius: 8px;").arg(colour.name()));
  });
}

// The window read-out of a pane header: the whole text, or its part before the first " · ", or
// nothing, whichever fits; the tooltip always holds the whole text.
class ReadoutLabel : public QWidget {
 public:
  // The ignored horizontal size policy keeps a long text from widening the pane header; the layout
  // hands out what space is left, and shown() fits the text to it.
  explicit ReadoutLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    makeSecondary(this, 0.85);
  }
  void setText(const QString& text) {
    text_ = text;
    setToolTip(plainToolTip(text));
    update();
  }
  // For a text 200 pixels wide whose first part takes 60, a width of 220 shows everything, 100 the
  // first part and 40 nothing. A text without the separator is its own first part, so it appears
  // whole or not at all.
  QString shown() const {
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(text_) <= width()) return text_;
    const QString first = text_.section(dot, 0, 0);
    return metrics.horizontalAdvance(first) <= width() ? first : QString();
  }
  QSize sizeHint() const override { return {1, QFontMetrics(font()).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, shown());
  }

 private:
  QString text_;
};

// A pane of the viewer; in the compare mode the active one is framed in the accent colour, taken
// when it is painted.
class ImagePane : public QWidget {
 public:
  using QWidget::QWidget;
  void setFramed(bool framed) {
    if (framed_ == framed) return;
    framed_ = framed;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!framed_) return;
    QPainter painter(this);
    painter.setPen(QPen(accentColor(palette()), 1.5));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the pen's 1.5 pixels keeps the whole stroke inside the widget. The pane's
    // layout margin of 2 keeps the header and canvas from covering it.
    painter.drawRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
  }

 private:
  bool framed_ = false;
};

// One entry of the thumbnail column.
class GalleryButton : public QAbstractButton {
 public:
  GalleryButton(const QString& path, const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setObjectName("galleryEntry");
    setAccessibleName(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    thumbnail_ = new Thumbnail(this);
    thumbnail_->setCornerRadius(6);
    thumbnail_->setSource(path.isEmpty() ? std::nullopt : std::optional<QString>(path), 280);
    // Clicks must reach the button itself; the attribute also covers the badge, which is a child
    // of the thumbnail.
    thumbnail_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(thumbnail_, 0, Qt::AlignHCenter);
    title_ = plain(text, this);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setWordWrap(true);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(title_);
    badge_ = letterBadge("A", thumbnail_);
  }
  void setState(bool selected, const QString& letter, bool comparing) {
    selected_ = selected;
    const int side = comparing ? 64 : 104;
    thumbnail_->setFixedSize(side, side);
    title_->setFixedWidth(comparing ? 68 : 104);
    QFont font = title_->font();
    // The size is derived from the button's font, not the title's own. This runs on each refresh,
    // and scaling the title's current size would shrink it further every time.
    font.setPointSizeF(this->font().pointSizeF() * (comparing ? 0.75 : 0.85));
    title_->setFont(font);
    title_->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
    badge_->setText(letter);
    colourBadge(badge_, true);
    // The position is relative to the thumbnail. With a side of 104 the 16-pixel badge spans 84 to
    // 100, leaving 4 pixels to the right edge; with 64 it spans 44 to 60.
    badge_->move(side - 20, 4);
    badge_->setVisible(selected && comparing);
    setAccessibleDescription(selected ? "selected" : "");
    update();
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accentColor(palette()), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(thumbnail_->geometry()).adjusted(-2, -2, 2, 2), 7, 7);
  }

 private:
  Thumbnail* thumbnail_;
  QLabel* title_;
  QLabel* badge_;
  bool selected_ = false;
};

// An absent value counts as false, and so does any word not listed: " Yes " is true, "on" is
// false.
bool truthy(const std::optional<QString>& value) {
  if (!value) return false;
  const QString v = value->trimmed().toLower();
  return v == "1" || v == "yes" || v == "true";
}

}  // namespace

RadiographViewer::RadiographViewer(AppModel& model, std::vector<std::string> files, QWidget* parent)
    : QWidget(parent), model_(model), files_(std::move(files)) {
  setObjectName("radiographViewer");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = buildToolbar();
  layout->addWidget(toolbar_);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);

  auto* main = new QHBoxLayout;
  main->setSpacing(0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("gallery");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  galleryBox_ = new QWidget(scroll);
  gallery_ = new QVBoxLayout(galleryBox_);
  gallery_->setContentsMargins(8, 8, 8, 8);
  gallery_->setSpacing(8);
  const auto root = model_.libraryRoot();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // A file that cannot be resolved still gets an entry, with a title and no thumbnail source, so
    // that button positions keep matching the indices in files_.
    auto* button = new GalleryButton(Imaging::resolve(root, files_[i]).value_or(QString()),
                                     imageTitleOf(files_[i]), galleryBox_);
    connect(button, &QAbstractButton::clicked, this, [this, i] { select(static_cast<int>(i)); });
    gallery_->addWidget(button);
    thumbnails_.push_back(button);
  }
  gallery_->addStretch();
  scroll->setWidget(galleryBox_);
  main->addWidget(scroll);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  main->addWidget(divider);
  auto* paneArea = new QWidget(this);
  paneArea->setAutoFillBackground(true);
  QPalette black = paneArea->palette();
  black.setColor(QPalette::Window, Qt::black);
  paneArea->setPalette(black);
  auto* panes = new QHBoxLayout(paneArea);
  panes->setContentsMargins(0, 0, 0, 0);
  panes->setSpacing(2);
  for (int p = 0; p < 2; ++p) panes->addWidget(panes_[static_cast<std::size_t>(p)] = buildPane(p));
  main->addWidget(paneArea, 1);
  layout->addLayout(main, 1);

  QLabel* help = plain(
      "Viewing copies exported from the DICOM CD at full resolution. Scroll or pinch to zoom, drag to pan, "
      "double-click for fit/actual size, right-drag for brightness and contrast, \u2190 \u2192 to change "
      "image. "
      "Adjustments change the display only.",
      this);
  help->setWordWrap(true);
  help->setContentsMargins(12, 6, 12, 6);
  makeSecondary(help, 0.85);
  layout->addWidget(help);
  refresh();
}

// A virtual call made by the base destructor no longer reaches this class's hideEvent(), so the
// compact flag is cleared here too. The model must therefore outlive the viewer.
RadiographViewer::~RadiographViewer() {
  model_.setImagingCompact(false);
}

QWidget* RadiographViewer::buildToolbar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("radiographToolbar");
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(12, 7, 12, 7);
  auto text = [bar](const QString& label, const QString& tip, const QString& name) {
    auto* b = new QToolButton(bar);
    b->setText(label);
    b->setToolTip(tip);
    b->setObjectName(name);
    return b;
  };
  auto icon = [bar](const QString& symbol, const QString& label, const QString& tip, const QString& name) {
    auto* b = new QToolButton(bar);
    b->setIcon(Icons::symbol(symbol));
    // The text shows only when applyToolbarLayout() puts labels beside the icons. The zoom buttons
    // are not part of that switch and keep the icon alone, so the accessible name has to carry the
    // meaning.
    b->setText(label);
    b->setAccessibleName(label);
    b->setToolTip(tip);
    b->setObjectName(name);
    return b;
  };
  QToolButton* fit = text("Fit", "Fit the whole image (F)", "fit");
  QToolButton* actual = text("1:1", "Actual pixels (1)", "actual");
  QToolButton* out =
      icon("minus.magnifyingglass", "Zoom out", QStringLiteral("Zoom out (\u2212)"), "zoomOut");
  QToolButton* in = icon("plus.magnifyingglass", "Zoom in", "Zoom in (+)", "zoomIn");
  connect(fit, &QToolButton::clicked, this, [this] { send(CanvasCommand::Kind::fit); });
  connect(actual, &QToolButton::clicked, this, [this] { send(CanvasCommand::Kind::actual); });
  connect(out, &QToolButton::clicked, this, [this] { send(CanvasCommand::Kind::zoomOut); });
  connect(in, &QToolButton::clicked, this, [this] { send(CanvasCommand::Kind::zoomIn); });
  zoomReadout_ = plain("Fit", bar);
  zoomReadout_->setObjectName("zoomReadout");
  zoomReadout_->setFixedWidth(62);
  makeSecondary(zoomReadout_);
  auto* separator = new QFrame(bar);
  separator->setFrameShape(QFrame::VLine);
  separator->setFixedHeight(18);
  auto symbolLabel = [bar](const QString& symbol, const QString& tip) {
    auto* label = new QLabel(bar);
    LivePalette::follow(label, [label, symbol] {
      label->setPixmap(Icons::symbol(symbol, secondaryColor(QApplication::palette())).pixmap(16, 16));
    });
    label->setToolTip(tip);
    return label;
  };
  brightnessSlider_ = new QSlider(Qt::Horizontal, bar);
  brightnessSlider_->setObjectName("brightness");
  brightnessSlider_->setAccessibleName("Brightness");
  brightnessSlider_->setRange(-50, 50);
  contrastSlider_ = new QSlider(Qt::Horizontal, bar);
  contrastSlider_->setObjectName("contrast");
  contrastSlider_->setAccessibleName("Contrast");
  contrastSlider_->setRange(50, 300);
  connect(brightnessSlider_, &QSlider::valueChanged, this, [this](int v) {
    brightness_ = v / 100.0;
    refresh();
  });
  // This connection has to follow setRange(): raising the minimum to 50 moves the slider from 0 to
  // 50. Connected earlier, that would set contrast_ to 0.5 and run refresh() before the panes are
  // built.
  connect(contrastSlider_, &QSlider::valueChanged, this, [this](int v) {
    contrast_ = v / 100.0;
    refresh();
  });
  invertButton_ = icon("circle.righthalf.filled.inverse", "Invert", "Invert black and white (I)", "invert");
  invertButton_->setCheckable(true);
  connect(invertButton_, &QToolButton::toggled, this, &RadiographViewer::setInvert);
  resetButton_ =
      icon("arrow.counterclockwise", "Reset", "Reset zoom, brightness, contrast and mirroring", "reset");
  connect(resetButton_, &QToolButton::clicked, this, &RadiographViewer::reset);
  compareButton_ = icon("rectangle.split.2x1", "Compare", "Show two images side by side", "compare");
  compareButton_->setCheckable(true);
  compareButton_->setVisible(files_.size() >= 2);
  connect(compareButton_, &QToolButton::toggled, this, &RadiographViewer::setCompare);
  previewButton_ =
      icon("arrow.up.forward.app", "Open", "Open the selected image in the default image viewer", "preview");
  connect(previewButton_, &QToolButton::clicked, this, &RadiographViewer::openInPreview);
  for (QWidget* w : std::initializer_list<QWidget*>{fit, actual, out, in, zoomReadout_, separator,
                                                    symbolLabel("sun.max", "Brightness"), brightnessSlider_,
                                                    symbolLabel("circle.lefthalf.filled", "Contrast"),
                                                    contrastSlider_, invertButton_, resetButton_})
    layout->addWidget(w);
  // The flexible space before Compare and Open keeps a least width of its own in each layout.
  flexibleSpace_ = new QSpacerItem(0, 0, QSizePolicy::MinimumExpanding);
  layout->addSpacerItem(flexibleSpace_);
  layout->addWidget(compareButton_);
  layout->addWidget(previewButton_);
  return bar;
}

QWidget* RadiographViewer::buildPane(int p) {
  const auto i = static_cast<std::size_t>(p);
  auto* pane = new ImagePane(this);
  pane->setObjectName(p == 0 ? "paneA" : "paneB");
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  auto* header = new QWidget(pane);
  header->setObjectName("paneHeader");
  header->setAutoFillBackground(true);
  // The bar keeps the window's colours over the black pane area.
  for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
    LivePalette::setRole(header, role, [role](const QPalette& palette) { return palette.color(role); });
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(8);
  badges_[i] = letterBadge(p == 0 ? "A" : "B", header);
  titles_[i] = plain({}, header);
  QFont medium = titles_[i]->font();
  medium.setWeight(QFont::Medium);
  titles_[i]->setFont(medium);
  positions_[i] = plain({}, header);
  makeSecondary(positions_[i], 0.85);
  pickers_[i] = new QComboBox(header);
  pickers_[i]->setAccessibleName("Image");
  pickers_[i]->setMinimumWidth(64);
  pickers_[i]->setMaximumWidth(190);
  for (const std::string& file : files_) pickers_[i]->addItem(imageTitleOf(file));
  // activated comes only from a choice by the user, not from the setCurrentIndex() in refresh().
  connect(pickers_[i], &QComboBox::activated, this, [this, p](int n) { setPanePicture(p, n); });
  auto* readout = new ReadoutLabel(header);
  readouts_[i] = readout;
  mirrors_[i] = new QToolButton(header);
  mirrors_[i]->setObjectName("mirror");
  mirrors_[i]->setIcon(Icons::symbol("arrow.left.and.right.righttriangle.left.righttriangle.right"));
  mirrors_[i]->setCheckable(true);
  mirrors_[i]->setAutoRaise(true);
  mirrors_[i]->setToolTip(
      QStringLiteral("Mirror this image left\u2013right (useful when comparing left and right sides)"));
  mirrors_[i]->setAccessibleName("Mirror image left to right");
  connect(mirrors_[i], &QToolButton::toggled, this, [this, p](bool on) { setFlipped(p, on); });
  row->addWidget(badges_[i]);
  row->addWidget(titles_[i]);
  row->addWidget(positions_[i]);
  row->addWidget(pickers_[i]);
  row->addWidget(readout, 1);
  row->addWidget(mirrors_[i]);
  layout->addWidget(header);

  auto* canvas = new ImageCanvas(pane);
  canvas->setObjectName(p == 0 ? "canvasA" : "canvasB");
  canvas->setTakesFocus(p == 0);
  canvases_[i] = canvas;
  connect(canvas, &ImageCanvas::zoomChanged, this, [this, i](const QString& text) {
    zoomText_[i] = text;
    refresh();
  });
  connect(canvas, &ImageCanvas::activated, this, [this, p] {
    if (activePane_ == p) return;
    activePane_ = p;
    refresh();
  });
  // The pane's number travels with the key, so the key acts on the pane that received it, whatever
  // activePane_ says.
  connect(canvas, &ImageCanvas::keyPressed, this, [this, p](CanvasKey key) { handleKey(key, p); });
  connect(canvas, &ImageCanvas::adjustRequested, this, &RadiographViewer::adjust);
  layout->addWidget(canvas, 1);
  mirrored_[i] = plain("Mirrored", canvas);
  mirrored_[i]->setPixmap({});
  mirrored_[i]->setText(QStringLiteral("\u26A0 Mirrored"));
  mirrored_[i]->setStyleSheet("color: black; background: #FFD60A; border-radius: 9px; padding: 3px 7px;");
  QFont semibold = mirrored_[i]->font();
  semibold.setPointSizeF(semibold.pointSizeF() * 0.85);
  semibold.setWeight(QFont::DemiBold);
  mirrored_[i]->setFont(semibold);
  mirrored_[i]->setToolTip("This image is shown mirrored: left and right are swapped");
  // No layout manages this label, which floats over the canvas's corner. It has to be sized by
  // hand, and only after its text, style and font are set.
  mirrored_[i]->adjustSize();
  mirrored_[i]->move(8, 8);
  return pane;
}

void RadiographViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  loadInfo();
  const int count = static_cast<int>(files_.size());
  if (truthy(model_.launchOptions().text("xrayCompare")) && count >= 2) {
    const Imaging::ComparePair pair = Imaging::comparePair(files_);
    left_ = pair.left;
    right_ = pair.right;
    // Hiding clears the compact flag but leaves compare_ set. On a later show setCompare(true)
    // would then return at once without touching the flag, so it is set here directly.
    model_.setImagingCompact(true);
    setCompare(true);
  } else {
    // The second picture is the default partner for a comparison. One file or none gives 0, since
    // the maximum keeps the -1 of an empty list out.
    right_ = count >= 2 ? 1 : std::max(count - 1, 0);
  }
  refresh();
  chooseToolbarLayout();
}

void RadiographViewer::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.setImagingCompact(false);
}

void RadiographViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  chooseToolbarLayout();
}

void RadiographViewer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Another font or style gives the buttons other widths.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // Zero marks the widths as unmeasured, which makes the next call measure them again.
    toolbarWidths_ = {};
    chooseToolbarLayout();
  }
}

void RadiographViewer::chooseToolbarLayout() {
  // Each arrangement is measured laid out as it is shown (labels beside the icons, slider widths,
  // spacing): measured in any other, the full one was thought to fit where its buttons were cut
  // short. The widest that fits is taken; the tight one is the floor.
  if (toolbarWidths_[0] == 0) {
    // The enum values serve as indices: the code below expects full at 0 and compact at 1. The
    // tight layout has no measured width because it is used whenever neither of the others fits.
    // Measuring changes the toolbar, so a layout has to be applied again afterwards.
    for (const ToolbarLayout layout : {ToolbarLayout::full, ToolbarLayout::compact}) {
      applyToolbarLayout(layout);
      toolbarWidths_[static_cast<std::size_t>(layout)] = toolbar_->sizeHint().width();
    }
  }
  const int available = width();
  // With measured widths of 900 and 640, a viewer 950 wide gets the full layout, 700 the compact
  // one and 600 the tight one.
  applyToolbarLayout(available >= toolbarWidths_[0]   ? ToolbarLayout::full
                     : available >= toolbarWidths_[1] ? ToolbarLayout::compact
                                                      : ToolbarLayout::tight);
}

void RadiographViewer::applyToolbarLayout(ToolbarLayout wanted) {
  toolbarLayout_ = wanted;
  const bool labelled = wanted == ToolbarLayout::full;
  toolbar_->layout()->setSpacing(wanted == ToolbarLayout::full      ? 10
                                 : wanted == ToolbarLayout::compact ? 7
                                                                    : 5);
  const int slider = wanted == ToolbarLayout::full ? 110 : wanted == ToolbarLayout::compact ? 70 : 48;
  brightnessSlider_->setFixedWidth(slider);
  contrastSlider_->setFixedWidth(slider);
  zoomReadout_->setVisible(wanted != ToolbarLayout::tight);
  flexibleSpace_->changeSize(wanted == ToolbarLayout::tight ? 0 : 4, 0, QSizePolicy::MinimumExpanding);
  // A spacer does not tell its layout that its size changed. Without this the layout could keep
  // working from the old size, also in the sizeHint() that chooseToolbarLayout() measures.
  toolbar_->layout()->invalidate();
  for (QToolButton* b : {invertButton_, resetButton_, compareButton_, previewButton_})
    b->setToolButtonStyle(labelled ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

// infoLoaded() is emitted after success and after failure alike, so a listener cannot tell them
// apart by the signal; a failure leaves info_ as it was. With no files or no library root nothing
// is requested and no signal follows.
void RadiographViewer::loadInfo() {
  const auto root = model_.libraryRoot();
  if (files_.empty() || !root) return;
  const QString first = *Imaging::resolve(root, files_.front());
  Imaging::loadExport(
      model_, this, first,
      [this](QHash<QString, QJsonObject> info) {
        info_ = std::move(info);
        refresh();
        emit infoLoaded();
      },
      [this](const QString&) { emit infoLoaded(); });
}

QString RadiographViewer::metadata(const std::string& path) const {
  return Imaging::readout(info_, QString::fromStdString(path));
}

// A number outside the list falls back to the first picture: 5 with three files gives 0. An empty
// list gives 0 as well, so the caller must check files_ before using the result as an index.
int RadiographViewer::picture(int pane) const {
  const int i = pane == 0 ? left_ : right_;
  return i >= 0 && i < static_cast<int>(files_.size()) ? i : 0;
}

// The id rises with every command, so two clicks on Fit in a row produce two distinct commands.
// Both canvases receive each one; its target is left empty while comparing and is pane 0
// otherwise.
void RadiographViewer::send(CanvasCommand::Kind kind) {
  command_ = CanvasCommand{command_.id + 1, kind, compare_ ? std::nullopt : std::optional<int>(0)};
  for (ImageCanvas* canvas : canvases_) canvas->setCommand(command_);
}

// Outside the compare mode the choice goes to left_, the only picture on view; while comparing it
// goes to the active pane.
void RadiographViewer::select(int number) {
  if (compare_ && activePane_ == 1)
    right_ = number;
  else
    left_ = number;
  refresh();
}

void RadiographViewer::setPanePicture(int pane, int number) {
  (pane == 1 ? right_ : left_) = number;
  refresh();
}

// Reached from the button and from showEvent(). An unchanged value ends it early, so neither the
// right picture nor the zoom is disturbed.
void RadiographViewer::setCompare(bool compare) {
  if (compare == compare_) return;
  compare_ = compare;
  model_.setImagingCompact(compare);
  const int count = static_cast<int>(files_.size());
  if (compare) {
    right_ = Imaging::compareRight(left_, right_, count);
  } else {
    // Pane B is about to be hidden. Were it still active, the toolbar's zoom text would go on
    // describing it, since refresh() reads the entry of activePane_.
    activePane_ = 0;
  }
  refresh();
  // This comes after compare_ has changed, because send() picks its target from the new mode.
  send(CanvasCommand::Kind::fit);
}

// Inverting affects both panes and works without any files, so it is handled before the count is
// checked. Of the remaining keys, next steps forward and any other steps back. The reference lets
// one line update whichever picture number belongs to the pane.
void RadiographViewer::handleKey(CanvasKey key, int pane) {
  if (key == CanvasKey::invert) {
    setInvert(!invert_);
    return;
  }
  const int count = static_cast<int>(files_.size());
  if (count == 0) return;
  int& number = compare_ && pane == 1 ? right_ : left_;
  number = Imaging::stepPicture(number, key == CanvasKey::next, count);
  refresh();
}

void RadiographViewer::adjust(double brightnessChange, double contrastChange) {
  const Imaging::Adjustment a = Imaging::adjusted({brightness_, contrast_}, brightnessChange, contrastChange);
  brightness_ = a.brightness;
  contrast_ = a.contrast;
  refresh();
}

void RadiographViewer::setFlipped(int pane, bool flipped) {
  flipped_[static_cast<std::size_t>(pane)] = flipped;
  refresh();
}

void RadiographViewer::setInvert(bool invert) {
  invert_ = invert;
  refresh();
}

// The exact comparisons hold because the neutral values are stored exactly: reset() writes 0 and
// 1, and slider positions 0 and 100 divided by 100.0 give the same numbers. Pane B's mirroring
// counts even while it is hidden, and reset() clears it too.
bool RadiographViewer::canReset() const {
  return Imaging::isZoomed(zoomText_[0], zoomText_[1]) || brightness_ != 0 || contrast_ != 1 || invert_ ||
         flipped_[0] || flipped_[1];
}

// The chosen pictures and the compare mode are kept; only the way the images are displayed returns
// to neutral.
void RadiographViewer::reset() {
  brightness_ = 0;
  contrast_ = 1;
  invert_ = false;
  flipped_ = {false, false};
  refresh();
  send(CanvasCommand::Kind::fit);
}

// Unlike picture(), an invalid number opens nothing here instead of falling back to the first
// file. This check also covers an empty list.
void RadiographViewer::openInPreview() {
  const int i = compare_ && activePane_ == 1 ? right_ : left_;
  if (i < 0 || i >= static_cast<int>(files_.size())) return;
  Imaging::openOnDesktop(Imaging::desktopFile(model_.libraryRoot(), files_[static_cast<std::size_t>(i)]));
}

// Writes the complete state to both panes, the hidden one included, so pane B is already up to
// date when the compare mode reveals it.
void RadiographViewer::refresh() {
  const auto root = model_.libraryRoot();
  const int count = static_cast<int>(files_.size());
  for (int p = 0; p < 2; ++p) {
    const auto i = static_cast<std::size_t>(p);
    panes_[i]->setVisible(p == 0 || compare_);
    const int n = picture(p);
    const std::string path = files_.empty() ? std::string() : files_[static_cast<std::size_t>(n)];
    ImageCanvas* canvas = canvases_[i];
    // Without files or a library root the canvas gets an empty URL, and resolve() is not called.
    canvas->setUrl(files_.empty() || !root ? QUrl() : fileUrl(toPath(*Imaging::resolve(root, path))));
    canvas->setAdjustments({brightness_, contrast_, invert_});
    canvas->setMirrored(flipped_[i]);
    canvas->setActive(activePane_ == p);
    canvas->setAccessibleName(imageTitleOf(path) + ", " + zoomText_[i]);
    titles_[i]->setText(imageTitleOf(path));
    positions_[i]->setText(QString::number(n + 1) + " of " + QString::number(count));
    // Comparing replaces the title and position with the letter badge and the picker in the same
    // header row.
    titles_[i]->setVisible(!compare_);
    positions_[i]->setVisible(!compare_);
    badges_[i]->setVisible(compare_);
    colourBadge(badges_[i], activePane_ == p);
    pickers_[i]->setVisible(compare_);
    {
      const QSignalBlocker block(pickers_[i]);
      pickers_[i]->setCurrentIndex(n);
    }
    {
      // After reset(), for example, unchecking would emit toggled, and setFlipped() would start
      // another refresh() in the middle of this one.
      const QSignalBlocker block(mirrors_[i]);
      mirrors_[i]->setChecked(flipped_[i]);
    }
    mirrored_[i]->setVisible(flipped_[i]);
    // The cast relies on buildPane() storing nothing but a ReadoutLabel here.
    static_cast<ReadoutLabel*>(readouts_[i])->setText(metadata(path));
    static_cast<ImagePane*>(panes_[i])->setFramed(compare_ && activePane_ == p);
  }
  zoomReadout_->setText(zoomText_[static_cast<std::size_t>(activePane_)]);
  {
    const QSignalBlocker a(brightnessSlider_), b(contrastSlider_), c(invertButton_), d(compareButton_);
    // Sliders hold whole steps while the state may be finer. A brightness of 0.123 puts the slider
    // at 12; with signals unblocked, that would write 0.12 back and lose the rest.
    brightnessSlider_->setValue(static_cast<int>(std::lround(brightness_ * 100)));
    contrastSlider_->setValue(static_cast<int>(std::lround(contrast_ * 100)));
    invertButton_->setChecked(invert_);
    compareButton_->setChecked(compare_);
  }
  resetButton_->setEnabled(canReset());
  refreshGallery();
}

void RadiographViewer::refreshGallery() {
  // setWidget() made the box a child of the scroll area's viewport, so two steps up is the scroll
  // area itself. The widths cover an entry and the two margins of 8: 68 + 16 = 84 while comparing,
  // and 104 + 16 = 120, with 4 to spare, otherwise.
  galleryBox_->parentWidget()->parentWidget()->setFixedWidth(compare_ ? 84 : 124);
  for (std::size_t i = 0; i < thumbnails_.size(); ++i) {
    const int n = static_cast<int>(i);
    // The right picture is marked only while comparing. If both panes show the same picture, its
    // badge reads "A". Unselected entries are also given "B", which stays unseen because
    // setState() hides their badge.
    const bool selected = n == left_ || (compare_ && n == right_);
    static_cast<GalleryButton*>(thumbnails_[i])->setState(selected, n == left_ ? "A" : "B", compare_);
  }
}

}  // namespace orvane::app
