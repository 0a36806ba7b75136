/*
 * Turns image files into small pictures on worker threads and paints them. Painting a view looks
 * in the cache first and otherwise queues a request; the loader passes jobs to its pool, and
 * results are posted back to the loader's own thread, which caches a wanted picture, calls the
 * view and starts the next job. The cache and the loader each guard their state with their own
 * mutex, and the view's callback runs with neither held.
 */
#include "kit/thumbnail.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "kit/icons.h"

namespace orvane::app {

// ---------------------------------------------------------------------------------------------
// Cache

ThumbnailCache::ThumbnailCache(std::size_t maxEntries, std::size_t maxBytes)
    : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

std::optional<QImage> ThumbnailCache::find(const QString& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing moves the node to the front and leaves list iterators valid, so the index needs no
  // update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void ThumbnailCache::insert(const QString& key, const QImage& image) {
  std::lock_guard lock(mutex_);
  // An old picture under the same key is taken out with its bytes first, or the total would count
  // both.
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= static_cast<std::size_t>(it->second->second.sizeInBytes());
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_front(key, image);
  index_[key] = order_.begin();
  bytes_ += static_cast<std::size_t>(image.sizeInBytes());
  trim();
}

// Expects mutex_ to be held already; locking it again here would deadlock. A picture that alone
// exceeds maxBytes_ pushes out everything, itself included, and leaves the cache empty.
void ThumbnailCache::trim() {
  while (!order_.empty() && (order_.size() > maxEntries_ || bytes_ > maxBytes_)) {
    bytes_ -= static_cast<std::size_t>(order_.back().second.sizeInBytes());
    // The key is read from the last entry, so the index goes before the entry itself.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::size_t ThumbnailCache::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t ThumbnailCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void ThumbnailCache::clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  index_.clear();
  bytes_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Loader

ThumbnailLoader::ThumbnailLoader(int threads, QObject* parent) : QObject(parent) {
  pool_.setMaxThreadCount(threads);
}

ThumbnailLoader::~ThumbnailLoader() {
  {
    // Emptying the queue leaves only jobs already given to the pool. Those use this object, so the
    // wait below must end before the members go.
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  pool_.waitForDone();
}

ThumbnailLoader& ThumbnailLoader::shared() {
  // Never deleted, so a view destroyed late in shutdown can still cancel its request.
  static auto* loader = new ThumbnailLoader(2);
  return *loader;
}

// The fraction is cut off, so 160 and 160.7 share the key "path|160"; decode cuts it the same way,
// so they also share the picture.
QString ThumbnailLoader::key(const QString& path, double maxPixel) {
  return path + QLatin1Char('|') + QString::number(static_cast<long long>(std::trunc(maxPixel)));
}

QImage ThumbnailLoader::decode(const QString& path, double maxPixel) {
  // NaN and infinity must be turned away before the conversion to int.
  if (!std::isfinite(maxPixel) || maxPixel < 1) return {};
  const int longest = static_cast<int>(std::min<double>(maxPixel, maxSide));
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize source = reader.size();
  if (!source.isValid() || source.isEmpty()) return {};
  // Widened to 64 bits before multiplying, since the product of two int sides can overflow.
  if (static_cast<std::int64_t>(source.width()) * source.height() > maxSourcePixels) return {};
  // Formats that can (JPEG) decode straight at the smaller size; the rest decode whole, which the
  // pixel limit above keeps bounded.
  reader.setAllocationLimit(static_cast<int>(maxSourcePixels * 4 / (1 << 20)) + 1);
  QSize target = source;
  // With a limit of 160, a 4000 × 3000 source becomes 160 × 120, and a smaller one keeps its size.
  // A 10000 × 10 strip comes out as 160 × 0, which expandedTo below lifts to 160 × 1.
  if (std::max(source.width(), source.height()) > longest)
    target = source.scaled(longest, longest, Qt::KeepAspectRatio);
  // A rotated picture's stored size is its size before turning; scale before the turn.
  reader.setScaledSize(target.expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (std::max(image.width(), image.height()) > longest)
    image = image.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

// The lock is released before pump, which takes it itself. Tickets start at 1. A caller on the
// loader's thread gets its ticket before `done` can run, because the result arrives through that
// thread's event loop.
ThumbnailLoader::Ticket ThumbnailLoader::request(const QString& path, double maxPixel, QObject* receiver,
                                                 std::function<void(QImage)> done) {
  Ticket ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = ++next_;
    queue_.push_back({ticket, path, maxPixel, receiver, std::move(done)});
  }
  pump();
  return ticket;
}

void ThumbnailLoader::cancel(Ticket ticket) {
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->ticket == ticket) {
      queue_.erase(it);
      return;
    }
  }
  // A running decode is not interrupted: its flag turns false, finish reads it, and the slot stays
  // taken until then. A ticket that is already finished is found nowhere and ignored.
  if (auto running = running_.find(ticket); running != running_.end()) running->second = false;
}

void ThumbnailLoader::setPaused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  pump();
}

std::size_t ThumbnailLoader::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Called after each change that can let a job start: a new request, a change of the pause, a
// finished job. A job counts as running until finish removes it, not merely until its decode ends.
void ThumbnailLoader::pump() {
  std::lock_guard lock(mutex_);
  // One waiting job per free thread: the queue stays here, where a cancel can still reach it.
  while (!paused_ && !queue_.empty() && static_cast<int>(running_.size()) < pool_.maxThreadCount()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_[job.ticket] = true;
    pool_.start([this, job = std::move(job)] {
      const QImage image = decode(job.path, job.maxPixel);
      ++decodes_;
      // Moves the result from the pool thread to the loader's thread, where the check of the
      // receiver cannot race with a view being deleted on that same thread.
      QMetaObject::invokeMethod(
          this, [this, job, image] { finish(job, image); }, Qt::QueuedConnection);
    });
  }
}

// The slot is freed first, and the callback runs outside the lock because it may call request or
// cancel, which take the same mutex. A failed decode still reaches the callback as a null image
// but is not cached.
void ThumbnailLoader::finish(const Job& job, const QImage& image) {
  bool wanted = false;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(job.ticket);
    wanted = it != running_.end() && it->second;
    running_.erase(job.ticket);
  }
  if (wanted && job.receiver) {
    if (!image.isNull()) cache_.insert(key(job.path, job.maxPixel), image);
    job.done(image);
  }
  pump();
}

// ---------------------------------------------------------------------------------------------
// View

Thumbnail::Thumbnail(QWidget* parent, ThumbnailLoader* loader)
    : QWidget(parent), loader_(loader ? *loader : ThumbnailLoader::shared()) {
  // Qt no longer clears the background, so paintEvent has to cover each pixel itself, including
  // the corners outside a rounded clip.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

Thumbnail::~Thumbnail() {
  drop();
}

void Thumbnail::setSource(const std::optional<QString>& path, double maxPixel) {
  const QString key = path ? ThumbnailLoader::key(*path, maxPixel) : QString();
  if (loaded_ && key == key_ && path == path_) return;
  // The old request must go before the key changes, or its late picture would replace the new
  // source's.
  drop();
  path_ = path;
  maxPixel_ = maxPixel;
  key_ = key;
  loaded_ = false;
  // The previous picture stays until the new one is there.
  if (!path_) {
    image_ = {};
    loaded_ = true;
    emit imageChanged();
  }
  update();
}

void Thumbnail::setCornerRadius(double radius) {
  radius_ = radius;
  update();
}

void Thumbnail::load() {
  // Runs at each paint, so a source with a request under way or an answer is left alone. A failed
  // decode also counts as loaded and is not tried again at the next paint.
  if (loaded_ || ticket_ || !path_) return;
  if (auto cached = loader_.cache().find(key_)) {
    image_ = *cached;
    loaded_ = true;
    emit imageChanged();
    update();
    return;
  }
  watchScrolling();
  ticket_ = loader_.request(*path_, maxPixel_, this, [this](QImage image) {
    ticket_.reset();
    loaded_ = true;
    image_ = std::move(image);
    emit imageChanged();
    update();
  });
}

// Leaves loaded_ unchanged, so a request dropped while hidden or scrolled away is made again at
// the next paint.
void Thumbnail::drop() {
  if (ticket_) loader_.cancel(*ticket_);
  ticket_.reset();
}

// Connects to the nearest enclosing scroll area once. area_ turns null if that area is destroyed,
// and the next request then searches again.
void Thumbnail::watchScrolling() {
  if (area_) return;
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
      area_ = area;
      connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Scrolled out of sight: a request that has not started is not worth decoding.
        if (ticket_ && visibleRegion().isEmpty()) drop();
      });
      connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (ticket_ && visibleRegion().isEmpty()) drop();
      });
      return;
    }
  }
}

void Thumbnail::hideEvent(QHideEvent* event) {
  drop();
  QWidget::hideEvent(event);
}

void Thumbnail::paintEvent(QPaintEvent*) {
  // Comes before the drawing, so a picture found in the cache appears in this same pass.
  load();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (radius_ > 0) {
    painter.fillRect(rect(), palette().color(backgroundRole()));
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.setClipPath(clip);
  }
  painter.fillRect(rect(), Qt::black);
  if (!image_.isNull()) {
    // Fill the frame, keeping the aspect ratio; the overflow is cut off.
    const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // A 400 × 200 picture in a 100 × 100 frame is scaled to 200 × 100 and starts at x = -50,
    // losing 50 pixels on each side.
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter.drawImage(target, image_);
    return;
  }
  const int side = std::max(12, std::min(width(), height()) / 3);
  const QIcon symbol = Icons::symbol(QStringLiteral("photo"), palette().color(QPalette::PlaceholderText));
  symbol.paint(&painter, QRect((width() - side) / 2, (height() - side) / 2, side, side));
}

}  // namespace orvane::app
