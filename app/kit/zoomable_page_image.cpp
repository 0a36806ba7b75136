/*
 * Lays a bar of zoom controls over the bottom-right corner of an image canvas. Button clicks go to
 * the canvas as numbered commands, and the canvas reports its zoom text by signal, which updates
 * the label, the accessible name and this view's own signal. A new URL replaces the whole canvas
 * while the bar stays, so the bar has to be built before the first URL is set.
 */
#include "kit/zoomable_page_image.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"

namespace orvane::app {

namespace {

// A capsule of translucent window colour that floats over the picture.
class ZoomBar : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on the pixels, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    painter.setPen(QPen(Palettes::tint(palette().color(QPalette::WindowText), 0.14), 1));
    painter.setBrush(Palettes::tint(palette().color(QPalette::Window), 0.88));
    painter.drawRoundedRect(box, radius, radius);
  }
};

}  // namespace

ZoomableImage::ZoomableImage(const QUrl& url, QWidget* parent)
    : QWidget(parent), zoom_(QStringLiteral("Fit")), canvas_(nullptr) {
  buildZoomBar();
  setUrl(url);
}

void ZoomableImage::setUrl(const QUrl& url) {
  url_ = url;
  // A fresh canvas per page image: its zoom starts fitted and its command count at 0.
  delete canvas_;
  command_ = CanvasCommand{};
  canvas_ = new ImageCanvas(this);
  canvas_->setObjectName(QStringLiteral("canvas"));
  canvas_->setActive(true);
  canvas_->setTakesFocus(false);
  canvas_->setGeometry(rect());
  connect(canvas_, &ImageCanvas::zoomChanged, this, &ZoomableImage::setZoom);
  unreadable_ = false;
  connect(canvas_, &ImageCanvas::rendered, this, [this, canvas = canvas_] {
    // Neither a picture nor a sentence in its place (a refused size has one).
    const bool none = canvas->shownImage().isNull() && canvas->message().isEmpty() && !url_.isEmpty();
    // A replaced canvas is ignored, and so is a repeat of the same state: the signal goes out once
    // each time the picture turns unreadable. An empty URL never counts as unreadable.
    if (canvas != canvas_ || none == unreadable_) return;
    unreadable_ = none;
    if (none) emit unreadable();
  });
  // Both signals are connected by now, so a result reported during this call is not missed.
  canvas_->setUrl(url);
  canvas_->show();
  // A new child widget is stacked above its siblings, so the bar has to be brought back over each
  // new canvas.
  bar_->raise();
  setZoom(QStringLiteral("Fit"));
}

void ZoomableImage::buildZoomBar() {
  bar_ = new ZoomBar(this);
  bar_->setObjectName(QStringLiteral("zoomBar"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(8, 3, 6, 3);
  row->setSpacing(6);

  zoomLabel_ = new QLabel(bar_);
  zoomLabel_->setObjectName(QStringLiteral("zoomText"));
  zoomLabel_->setTextFormat(Qt::PlainText);
  QFont caption = zoomLabel_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.88);
  zoomLabel_->setFont(caption);
  // Room for the usual texts, so the bar does not jump while zooming.
  zoomLabel_->setMinimumWidth(QFontMetrics(caption).horizontalAdvance(QStringLiteral("Fit 000%")));
  zoomLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(zoomLabel_);

  struct Button {
    const char* name;
    QString label;
    QString help;
    QString accessible;
    CanvasCommand::Kind kind;
  };
  const Button buttons[] = {
      {"fit", tr("Fit"), tr("Fit the whole page (F)"), tr("Fit"), CanvasCommand::Kind::fit},
      {"actualSize", tr("1:1"), tr("Actual size (1)"), tr("1:1"), CanvasCommand::Kind::actual},
      {"zoomOut", QString(), tr("Zoom out (\u2212)"), tr("Zoom out"), CanvasCommand::Kind::zoomOut},
      {"zoomIn", QString(), tr("Zoom in (+)"), tr("Zoom in"), CanvasCommand::Kind::zoomIn},
  };
  for (const Button& b : buttons) {
    auto* button = new QToolButton(bar_);
    button->setObjectName(QString::fromLatin1(b.name));
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(b.help);
    button->setAccessibleName(b.accessible);
    button->setFont(caption);
    button->setMinimumSize(26, 22);
    if (!b.label.isEmpty()) button->setText(b.label);
    connect(button, &QToolButton::clicked, this, [this, kind = b.kind] { send(kind); });
    row->addWidget(button);
    // These two buttons have no text; their pointers are kept so that refreshIcons can give them
    // icons.
    if (b.kind == CanvasCommand::Kind::zoomOut) zoomOut_ = button;
    if (b.kind == CanvasCommand::Kind::zoomIn) zoomIn_ = button;
  }
  // Has to follow the loop, because refreshIcons uses the label and both zoom buttons without a
  // null check.
  LivePalette::follow(this, [this] { refreshIcons(); });
}

// The growing id tells two clicks on the same button apart: zooming in twice on a fresh canvas
// sends ids 1 and 2 with the same kind.
void ZoomableImage::send(CanvasCommand::Kind kind) {
  command_ = CanvasCommand{command_.id + 1, kind, std::nullopt};
  canvas_->setCommand(command_);
}

void ZoomableImage::setZoom(const QString& zoom) {
  zoom_ = zoom;
  zoomLabel_->setText(zoom);
  setAccessibleName(tr("Document image, %1. Scroll or pinch to zoom, drag to pan.").arg(zoom));
  // The bar's width depends on the label, so it is placed again after the text changes.
  placeZoomBar();
  emit zoomChanged(zoom);
}

// Anchors the bar by its right and bottom edges with an 8 pixel margin, so a longer text grows to
// the left. In a 400 × 300 view, a 180 × 28 bar sits at (212, 264).
void ZoomableImage::placeZoomBar() {
  bar_->adjustSize();
  const QSize size = bar_->sizeHint();
  bar_->setGeometry(width() - size.width() - 8, height() - size.height() - 8, size.width(), size.height());
}

void ZoomableImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the canvas or the bar, so both are positioned by hand at each resize.
  canvas_->setGeometry(rect());
  placeZoomBar();
}

// The icons are made for one given colour and the label holds a palette of its own, so both are
// set anew whenever the palette changes.
void ZoomableImage::refreshIcons() {
  const QColor colour = palette().color(QPalette::ButtonText);
  // The secondary text colour, a little stronger than placeholder grey over a busy picture.
  QPalette secondary = zoomLabel_->palette();
  secondary.setColor(QPalette::WindowText, Palettes::tint(palette().color(QPalette::WindowText), 0.68));
  zoomLabel_->setPalette(secondary);
  zoomOut_->setIcon(Icons::symbol(QStringLiteral("minus.magnifyingglass"), colour));
  zoomIn_->setIcon(Icons::symbol(QStringLiteral("plus.magnifyingglass"), colour));
}

}  // namespace orvane::app
