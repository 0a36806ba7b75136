/*
 * Shows one picture that can be zoomed, panned, mirrored and adjusted, with the slow work kept off
 * the GUI thread. A new address or adjustment queues a job that decodes, filters and builds
 * reduced copies, then posts the result back to the canvas. A generation number shared with the
 * jobs lets outdated ones stop early and outdated results be dropped. Input changes the target
 * transform, and apply() then clamps it and moves the painted scale, offset and mirror towards it.
 * Painting reads those painted values, so view size and pixel ratio must be refreshed before the
 * transform is changed.
 */
#include "kit/image_canvas.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtConcurrent>

#include "kit/file_path.h"

namespace orvane::app {

// ---------------------------------------------------------------------------------------------
// Adjustments

std::array<std::uint8_t, 256> ImageAdjustments::lookupTable() const {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // Contrast turns about mid-grey, and brightness is added afterwards so contrast does not scale
    // it. With contrast 2 and brightness 0.1, level 100 becomes (0.392 - 0.5) * 2 + 0.6 = 0.384,
    // stored as 98, or as 157 when inverted.
    double v = (i / 255.0 - 0.5) * contrast + 0.5 + brightness;
    v = std::clamp(v, 0.0, 1.0);
    if (invert) v = 1.0 - v;
    table[i] = static_cast<std::uint8_t>(std::lround(v * 255.0));
  }
  return table;
}

QImage ImageAdjustments::apply(const QImage& source) const {
  if (isNeutral() || source.isNull()) return source;
  const auto table = lookupTable();
  // Straight (not premultiplied) alpha, so the table sees the real colour of translucent pixels.
  const bool alpha = source.hasAlphaChannel();
  QImage result = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < result.height(); ++y) {
    // The non-const scanLine() detaches from any pixels shared with the source, so the unadjusted
    // picture survives for the next adjustment.
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const QRgb p = line[x];
      line[x] = qRgba(table[qRed(p)], table[qGreen(p)], table[qBlue(p)], qAlpha(p));
    }
  }
  return alpha ? result.convertToFormat(QImage::Format_ARGB32_Premultiplied) : result;
}

// ---------------------------------------------------------------------------------------------
// Transform

namespace {

constexpr double panMargin = 60;
constexpr double zoomStep = 1.4;
constexpr int animationMs = 180;

}  // namespace

// The smaller ratio makes both sides fit: 4000 × 3000 in 800 × 900 gives min(0.2, 0.3) = 0.2. A
// picture smaller than the view is enlarged. The 1 for missing sizes avoids a division by zero.
double CanvasTransform::fitScale() const {
  if (imageSize.isEmpty() || viewSize.isEmpty()) return 1;
  return std::min(viewSize.width() / imageSize.width(), viewSize.height() / imageSize.height());
}

// Settles scale and offset after any change and returns the zoom text: a dash without a picture,
// or nothing when the view has no room, in which case the caller leaves the last reported text
// standing.
std::optional<QString> CanvasTransform::apply() {
  if (imageSize.isEmpty()) return QString(QChar(0x2014));
  if (viewSize.isEmpty()) return std::nullopt;
  if (isFit) {
    scale = fitScale();
    offset = QPointF();
  }
  if (scale <= 0) return std::nullopt;
  // Keeps a strip of panMargin in view. A picture 1000 wide at scale 1 in a view of 800 may move
  // (1000 + 800) / 2 - 60 = 840, which puts its left edge at 740. The floor of 0 keeps the lower
  // bound of the clamp from passing the upper one.
  const double limitX = std::max(0.0, (scale * imageSize.width() + viewSize.width()) * 0.5 - panMargin);
  const double limitY = std::max(0.0, (scale * imageSize.height() + viewSize.height()) * 0.5 - panMargin);
  offset.setX(std::clamp(offset.x(), -limitX, limitX));
  offset.setY(std::clamp(offset.y(), -limitY, limitY));
  return zoomText();
}

// Returns false when nothing changed, so that the caller can skip the update.
bool CanvasTransform::zoomTo(double wanted, QPointF anchor) {
  if (scale <= 0) return false;
  // The range runs from half the fitted scale to 8 device pixels per picture pixel, which is scale
  // 4 at a backing of 2. The upper bound is applied last and wins for tiny pictures, where half
  // the fit can lie above it.
  double s = std::max(wanted, fitScale() * 0.5);
  s = std::min(s, 8.0 / backing);
  // The same scale still counts as a change in fit mode, because the zoom then stops following the
  // view size.
  if (s == scale && !isFit) return false;
  // Keep the picture point under the anchor where it is.
  const QPointF centre = viewCentre() + offset;
  // With the view centre at x = 400, no offset and the anchor at 500, doubling the scale moves the
  // picture centre to 500 - 100 * 2 = 300, an offset of -100.
  const double k = s / scale;
  const QPointF moved = anchor - (anchor - centre) * k;
  offset = moved - viewCentre();
  scale = s;
  isFit = false;
  return true;
}

void CanvasTransform::toggleFit(QPointF at) {
  const double actual = 1.0 / backing;
  // The 2 % tolerance lets a scale just short of actual size count as actual. At a backing of 2
  // actual size is 0.5, so from 0.49 upwards the toggle goes back to fit.
  if (!isFit && scale >= 0.98 * actual) {
    isFit = true;
  } else {
    zoomTo(actual, at);
  }
}

void CanvasTransform::perform(CanvasCommand::Kind kind) {
  switch (kind) {
    case CanvasCommand::Kind::fit:
      // Only the flag changes here; the next apply() works out the scale and offset.
      isFit = true;
      break;
    case CanvasCommand::Kind::actual:
      zoomTo(1.0 / backing, viewCentre());
      break;
    case CanvasCommand::Kind::zoomIn:
      zoomTo(scale * zoomStep, viewCentre());
      break;
    case CanvasCommand::Kind::zoomOut:
      zoomTo(scale / zoomStep, viewCentre());
      break;
  }
}

// The calls take effect on a point in reverse order: the picture centre goes to the origin, then
// comes the scaling, then the move into the view. Mirroring therefore turns about the picture's
// own centre.
QTransform CanvasTransform::matrix() const {
  QTransform t;
  const QPointF centre = viewCentre() + offset;
  t.translate(centre.x(), centre.y());
  t.scale(mirrored ? -scale : scale, scale);
  t.translate(-imageSize.width() / 2, -imageSize.height() / 2);
  return t;
}

// Percentages count device pixels, so scale 0.5 at a backing of 2 reads as 100 %.
QString CanvasTransform::zoomText() const {
  // Halves away from zero, as std::lround does.
  const long percent = std::lround(scale * backing * 100);
  const QString number = QString::number(percent) + QLatin1Char('%');
  return isFit ? QStringLiteral("Fit ") + number : number;
}

// ---------------------------------------------------------------------------------------------
// Decoder

namespace {

// The lock is needed because decode() runs both on the render queue and on the global thread pool.
// Costs are in bytes, and QCache evicts the least recently used pictures beyond the limit.
struct DecodeCache {
  std::mutex mutex;
  QCache<QString, QImage> images{ImageDecoder::cacheLimit};
};

DecodeCache& decodeCache() {
  static DecodeCache cache;
  return cache;
}

QString refusalText(QSize size) {
  const QLocale locale(QLocale::English);
  return QCoreApplication::translate("ImageCanvas",
                                     "This picture is too large to show: it claims %1 × %2 pixels.")
      .arg(locale.toString(size.width()), locale.toString(size.height()));
}

}  // namespace

// Gives a picture, a refusal text, or neither when the file cannot be opened or read. The lock is
// not held while decoding, so two threads may decode the same path at once; the later insert
// replaces the earlier.
ImageDecoder::Result ImageDecoder::decode(const QString& path) {
  if (path.isEmpty()) return {};
  DecodeCache& cache = decodeCache();
  {
    std::lock_guard lock(cache.mutex);
    // Copied while the lock is held, since the cache owns the object and may delete it on a later
    // insert. The copy shares its pixels.
    if (const QImage* hit = cache.images.object(path)) return {*hit, {}};
  }
  // Opened by its bytes, and only as a regular file: a pipe named like a picture is not waited on.
  const std::unique_ptr<QFile> file = openRegularFile(toPath(path));
  if (!file) return {};
  QImageReader reader(file.get());
  reader.setAutoTransform(true);
  // The header's size decides before a single pixel is allocated.
  const QSize claimed = reader.size();
  // Widened before multiplying, because the product of two large int sides could overflow.
  if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > maxPixels)
    return {QImage(), refusalText(claimed)};
  // Formats whose header gives no size are held to the same bound by the reader itself.
  reader.setAllocationLimit(int(maxPixels * 4 / (1024 * 1024)));
  // The limit set above is in megabytes at 4 bytes per pixel. It is a static setting of
  // QImageReader and so holds for every reader in the process.
  QImage image = reader.read();
  if (image.isNull()) return {};
  image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                        : QImage::Format_RGB32);
  const qint64 cost = qint64(image.bytesPerLine()) * image.height();
  std::lock_guard lock(cache.mutex);
  // A picture over the whole limit is returned uncached. The cache takes ownership of the new
  // QImage, which shares its pixels with the one returned.
  if (cost <= cacheLimit) cache.images.insert(path, new QImage(image), cost);
  return {image, {}};
}

// Uses the global thread pool, not the render queue, so it can run beside a canvas job.
QFuture<ImageDecoder::Result> ImageDecoder::load(const QString& path) {
  return QtConcurrent::run([path] { return decode(path); });
}

bool ImageDecoder::isCached(const QString& path) {
  DecodeCache& cache = decodeCache();
  std::lock_guard lock(cache.mutex);
  return cache.images.contains(path);
}

void ImageDecoder::clearCache() {
  DecodeCache& cache = decodeCache();
  std::lock_guard lock(cache.mutex);
  cache.images.clear();
}

// ---------------------------------------------------------------------------------------------
// Canvas

// What a canvas shares with its jobs on the render queue: the newest request's generation.
struct ImageCanvas::Shared {
  std::mutex mutex;
  std::uint64_t generation = 0;

  // Makes every earlier job outdated and returns the number the new one must carry.
  std::uint64_t next() {
    std::lock_guard lock(mutex);
    return ++generation;
  }
  bool isCurrent(std::uint64_t value) {
    std::lock_guard lock(mutex);
    return generation == value;
  }
};

// The result of one job. The source is the picture before adjustment, kept for later filtering,
// while the levels are already adjusted.
struct ImageCanvas::Rendering {
  std::uint64_t generation = 0;
  QImage source;
  QVector<QImage> levels;
  QString refusal;
};

namespace {

// The one serial render queue of every canvas: at most one picture decoded or filtered at a time.
QThreadPool* renderQueue() {
  // The pool belongs to the application object and is deleted with it; the QPointer then reads
  // null instead of dangling.
  static QPointer<QThreadPool> queue;
  if (!queue) {
    queue = new QThreadPool(QCoreApplication::instance());
    queue->setMaxThreadCount(1);
  }
  return queue;
}

// The picture and its halvings down to a small size: painting a reduced picture from the nearest
// larger level keeps fine print readable without redrawing on every zoom.
QVector<QImage> levelsOf(const QImage& image) {
  QVector<QImage> levels;
  if (image.isNull()) return levels;
  levels.append(image);
  // Stops once either side is 64 or less: 1000 × 600 gives 500 × 300, 250 × 150, 125 × 75 and 62 ×
  // 37.
  while (levels.last().width() > 64 && levels.last().height() > 64) {
    const QImage& last = levels.last();
    levels.append(
        last.scaled(last.width() / 2, last.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  return levels;
}

// An address that is not a local file gives an empty path, which ends as an empty canvas.
QString localPath(const QUrl& url) {
  return url.isLocalFile() ? fromPath(urlPath(url)) : QString();
}

}  // namespace

ImageCanvas::ImageCanvas(QWidget* parent) : QWidget(parent), shared_(std::make_shared<Shared>()) {
  setFocusPolicy(Qt::ClickFocus);
  // Qt no longer clears the background, so paintEvent() must fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  setMinimumSize(120, 90);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(animationMs);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  // The animation only runs a progress from 0 to 1; apply() connects the blend between the actual
  // values.
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
}

ImageCanvas::~ImageCanvas() {
  // Any job still queued finds a newer generation and ends without work.
  shared_->next();
}

void ImageCanvas::setUrl(const QUrl& url) {
  if (url == url_) return;
  url_ = url;
  requestRendering();
}

void ImageCanvas::setAdjustments(const ImageAdjustments& adjustments) {
  if (adjustments == adjustments_) return;
  adjustments_ = adjustments;
  requestRendering();
}

void ImageCanvas::setMirrored(bool mirrored) {
  if (mirrored == transform_.mirrored) return;
  transform_.mirrored = mirrored;
  // Mirroring is part of the transform, so no new rendering is needed.
  apply(true);
}

void ImageCanvas::setCommand(const CanvasCommand& command) {
  if (command.id == lastCommand_) return;
  // Recorded before the pane check, so a command passed over by an inactive pane is not carried
  // out later when the same id is set again. Fit is the one pane command that inactive canvases
  // follow too.
  lastCommand_ = command.id;
  if (!command.pane || active_ || command.kind == CanvasCommand::Kind::fit) perform(command.kind);
}

void ImageCanvas::requestRendering() {
  const QString path = localPath(url_);
  const QString key = path + QLatin1Char('|') + QString::number(adjustments_.brightness) + QLatin1Char('|') +
                      QString::number(adjustments_.contrast) + QLatin1Char('|') +
                      (adjustments_.invert ? QStringLiteral("true") : QStringLiteral("false"));
  if (key == adjustKey_) return;
  adjustKey_ = key;
  if (path != shownPath_) {
    shownPath_ = path;
    // An empty original tells the job to decode; otherwise it filters the picture already at hand.
    original_ = QImage();
    // A new file starts fitted; the previous picture stays until the new one arrives.
    transform_.isFit = true;
    transform_.offset = QPointF();
  }
  // During a quick run of adjustments the jobs still waiting become outdated here and return at
  // their first check.
  const std::uint64_t generation = shared_->next();
  std::weak_ptr<Shared> weak = shared_;
  // The guard is only carried by the worker and tested on the GUI thread, where the widget lives
  // and is deleted.
  QPointer<ImageCanvas> guard(this);
  renderQueue()->start([weak, guard, generation, original = original_, path, adjustments = adjustments_] {
    {
      const auto shared = weak.lock();
      if (!shared || !shared->isCurrent(generation)) return;
    }
    Rendering rendering;
    rendering.generation = generation;
    if (!original.isNull()) {
      rendering.source = original;
    } else if (!path.isEmpty()) {
      ImageDecoder::Result decoded = ImageDecoder::decode(path);
      rendering.source = decoded.image;
      rendering.refusal = decoded.refusal;
    }
    {
      // Checked again because decoding can take long, and filtering for an outdated request would
      // hold up the next job.
      const auto shared = weak.lock();
      if (!shared || !shared->isCurrent(generation)) return;
    }
    rendering.levels = levelsOf(adjustments.apply(rendering.source));
    // Posted to the application object, not the canvas, as the canvas may be deleted while the
    // worker is posting.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, rendering = std::move(rendering)] {
          if (guard) guard->finishRendering(rendering);
        },
        Qt::QueuedConnection);
  });
}

void ImageCanvas::finishRendering(const Rendering& rendering) {
  // A newer request may have been made while this result waited in the event queue.
  if (!shared_->isCurrent(rendering.generation)) return;
  original_ = rendering.source;
  message_ = rendering.refusal;
  levels_ = rendering.levels;
  setImage(levels_.isEmpty() ? QImage() : levels_.first());
  emit rendered();
}

void ImageCanvas::setImage(const QImage& image) {
  const QSizeF size = image.isNull() ? QSizeF() : QSizeF(image.size());
  // Adjustments leave the size alone, so changing them keeps the current zoom and pan.
  if (size != transform_.imageSize) {
    transform_.imageSize = size;
    transform_.isFit = true;
    transform_.offset = QPointF();
  }
  apply(false);
}

void ImageCanvas::apply(bool animated) {
  transform_.viewSize = QSizeF(size());
  transform_.backing = devicePixelRatioF();
  const std::optional<QString> text = transform_.apply();
  const double mirror = transform_.mirrored ? -1 : 1;
  if (animated && isVisible() && !transform_.imageSize.isEmpty()) {
    animation_->stop();
    // Drops the handler of the previous animation, whose captured start and end values would
    // otherwise still be written.
    animation_->disconnect(this);
    // Starts from what is on screen, so a change in the middle of an animation goes on without a
    // jump.
    const double fromScale = paintedScale_, toScale = transform_.scale;
    const QPointF fromOffset = paintedOffset_, toOffset = transform_.offset;
    const double fromMirror = paintedMirror_;
    connect(animation_, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
      const double t = value.toDouble();
      paintedScale_ = fromScale + (toScale - fromScale) * t;
      paintedOffset_ = fromOffset + (toOffset - fromOffset) * t;
      paintedMirror_ = fromMirror + (mirror - fromMirror) * t;
      update();
    });
    animation_->start();
  } else {
    animation_->stop();
    paintedScale_ = transform_.scale;
    paintedOffset_ = transform_.offset;
    paintedMirror_ = mirror;
    update();
  }
  if (text) reportZoom(*text);
}

void ImageCanvas::reportZoom(const QString& text) {
  if (text == lastZoomText_) return;
  lastZoomText_ = text;
  // Heard on a later turn, never inside the owner's own update.
  QTimer::singleShot(0, this, [this, text] { emit zoomChanged(text); });
}

void ImageCanvas::zoomTo(double scale, QPointF anchor, bool animated) {
  transform_.viewSize = QSizeF(size());
  transform_.backing = devicePixelRatioF();
  // No repaint or report follows when the limits leave the scale as it was.
  if (transform_.zoomTo(scale, anchor)) apply(animated);
}

void ImageCanvas::toggleFit(QPointF at) {
  transform_.viewSize = QSizeF(size());
  transform_.backing = devicePixelRatioF();
  transform_.toggleFit(at);
  apply(true);
}

void ImageCanvas::perform(CanvasCommand::Kind kind) {
  transform_.viewSize = QSizeF(size());
  transform_.backing = devicePixelRatioF();
  transform_.perform(kind);
  apply(true);
}

void ImageCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!levels_.isEmpty()) {
    // At 0.2 device pixels per picture pixel, level 1 would be drawn at 0.4, level 2 at 0.8 and
    // level 3 at 1.6, so level 2 is taken.
    const double deviceScale = paintedScale_ * devicePixelRatioF();
    // The smallest level that still has a pixel for every device pixel.
    int level = 0;
    while (level + 1 < levels_.size() && deviceScale * (1 << (level + 1)) <= 1.0) ++level;
    const QImage& picture = levels_[level];
    const QSizeF full = transform_.imageSize;
    QTransform t;
    const QPointF centre = transform_.viewCentre() + paintedOffset_;
    t.translate(centre.x(), centre.y());
    t.scale(paintedMirror_ * paintedScale_, paintedScale_);
    t.translate(-full.width() / 2, -full.height() / 2);
    // Stretches the level to the full picture size. The true ratio is used because halving rounds
    // down: 125 becomes 62, a factor of 2.016 and not 2.
    t.scale(full.width() / picture.width(), full.height() / picture.height());
    painter.setTransform(t);
    // Above 300 % every picture pixel is drawn as a sharp block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, deviceScale <= 3);
    painter.drawImage(QPointF(0, 0), picture);
    // The message below is laid out in widget coordinates.
    painter.resetTransform();
  }
  if (!message_.isEmpty()) {
    painter.setPen(QColor(0xd8, 0xd8, 0xdc));
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    painter.setFont(font);
    const QRect box = rect().adjusted(32, 32, -32, -32);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, message_);
  }
}

void ImageCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A fitted picture follows the new size at once, while a zoomed one only has its offset clamped
  // again.
  apply(false);
}

void ImageCanvas::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (takesFocus_ && !focusTaken_) {
    // Focus is taken at the first showing only. The timer puts it off until the show event has
    // been handled.
    focusTaken_ = true;
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
  }
}

void ImageCanvas::wheelEvent(QWheelEvent* event) {
  const bool precise = !event->pixelDelta().isNull();
  const bool modified = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  // Plain trackpad scrolling pans, except in fit mode, where it zooms as it does with Ctrl or Alt
  // held.
  if (precise && !modified && !transform_.isFit) {
    transform_.offset += QPointF(event->pixelDelta());
    apply(false);
  } else {
    // A wheel notch is 120 units; a trackpad gives pixels.
    const double g = precise ? event->pixelDelta().y() * 0.01 : event->angleDelta().y() / 120.0 * 0.12;
    // The exponential makes equal steps up and down cancel out. One notch gives exp(0.12), about
    // 1.13 times the scale.
    if (g != 0) zoomTo(transform_.scale * std::exp(g), event->position(), false);
  }
  event->accept();
}

bool ImageCanvas::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    const QPointF at = gesture->position();
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      // The gesture value is a relative change: 0.05 enlarges the picture by 5 %.
      zoomTo(transform_.scale * (1 + gesture->value()), at, false);
      return true;
    }
    if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
      toggleFit(at);
      return true;
    }
  }
  return QWidget::event(event);
}

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
  lastDrag_ = event->position();
  if (event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) emit activated();
  event->accept();
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends this event in place of the second press, so the drag start, focus and activation of
  // mousePressEvent() are repeated here.
  lastDrag_ = event->position();
  if (event->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    emit activated();
    toggleFit(event->position());
  }
  event->accept();
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF delta = event->position() - lastDrag_;
  lastDrag_ = event->position();
  const bool adjusting = (event->buttons() & Qt::RightButton) ||
                         ((event->buttons() & Qt::LeftButton) && (event->modifiers() & Qt::AltModifier));
  // Dragging up 10 pixels asks for +0.03 brightness, and right 10 pixels for +0.08 contrast. The
  // canvas only emits the request; its own adjustments change through setAdjustments().
  if (adjusting) {
    // Upwards raises the brightness, rightwards the contrast.
    emit adjustRequested(delta.y() * -0.003, delta.x() * 0.008);
  } else if (event->buttons() & Qt::LeftButton) {
    // A fitted picture is already wholly in view, so the drag is ignored and fit mode stays on.
    if (transform_.isFit && transform_.scale <= transform_.fitScale()) return;
    transform_.isFit = false;
    transform_.offset += delta;
    apply(false);
  }
  event->accept();
}

void ImageCanvas::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
      emit keyPressed(CanvasKey::next);
      return;
    case Qt::Key_Up:
    case Qt::Key_Left:
      emit keyPressed(CanvasKey::previous);
      return;
    default:
      break;
  }
  // Compares the typed character and not the key code, so "+" works wherever the keyboard layout
  // has it. Keys not handled here go to QWidget, which passes them on to the parent.
  const QString text = event->text().toLower();
  if (text == QLatin1String("f") || text == QLatin1String("0")) {
    perform(CanvasCommand::Kind::fit);
  } else if (text == QLatin1String("1")) {
    perform(CanvasCommand::Kind::actual);
  } else if (text == QLatin1String("+") || text == QLatin1String("=")) {
    perform(CanvasCommand::Kind::zoomIn);
  } else if (text == QLatin1String("-")) {
    perform(CanvasCommand::Kind::zoomOut);
  } else if (text == QLatin1String("i")) {
    emit keyPressed(CanvasKey::invert);
  } else {
    QWidget::keyPressEvent(event);
  }
}

}  // namespace orvane::app
