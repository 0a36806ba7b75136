#pragma once

// Image thumbnails decoded at the size they are shown at, on a small pool of threads, and kept in
// one bounded cache for the whole process. A request still waiting when its view is hidden,
// scrolled out of sight or pointed at another file is dropped before it is decoded; a decode
// already running finishes, but its late result is neither shown nor cached.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QWidget>

class QAbstractScrollArea;

namespace orvane::app {

// Decoded pictures by "path|maxPixel", thread-safe. It keeps at most `maxEntries` pictures and
// `maxBytes` of pixels, dropping the least recently used first.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t maxEntries = 200, std::size_t maxBytes = 64u << 20);
  std::optional<QImage> find(const QString& key);
  void insert(const QString& key, const QImage& image);
  std::size_t size() const;
  std::size_t bytes() const;
  void clear();

 private:
  using Entry = std::pair<QString, QImage>;
  void trim();

  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<QString, std::list<Entry>::iterator> index_;
  std::size_t maxEntries_;
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
};

class ThumbnailLoader : public QObject {
  Q_OBJECT

 public:
  // Sources larger than this are not decoded at all (a hostile or broken file must not take the
  // memory of a decode that is only shown as a thumbnail).
  static constexpr std::int64_t maxSourcePixels = 64'000'000;
  static constexpr int maxSide = 2048;

  explicit ThumbnailLoader(int threads = 2, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  // The one loader of the application's views.
  static ThumbnailLoader& shared();

  static QString key(const QString& path, double maxPixel);
  // Decodes one picture with its longest side at most maxPixel pixels, orientation applied; a
  // null image when the file is no picture or too large. Runs on any thread.
  static QImage decode(const QString& path, double maxPixel);

  ThumbnailCache& cache() { return cache_; }

  using Ticket = std::uint64_t;
  // Queues a decode; `done` runs on the GUI thread with the picture (null when none could be
  // made), only while `receiver` exists and the ticket was not cancelled.
  Ticket request(const QString& path, double maxPixel, QObject* receiver, std::function<void(QImage)> done);
  // A waiting request is dropped; a running one has its result dropped.
  void cancel(Ticket ticket);

  // Holds queued requests back (tests look at the queue before anything is decoded).
  void setPaused(bool paused);
  std::size_t queued() const;
  int decodes() const { return decodes_.load(); }

 private:
  struct Job {
    Ticket ticket;
    QString path;
    double maxPixel;
    QPointer<QObject> receiver;
    std::function<void(QImage)> done;
  };
  void pump();
  void finish(const Job& job, const QImage& image);

  QThreadPool pool_;
  ThumbnailCache cache_;
  mutable std::mutex mutex_;
  std::deque<Job> queue_;
  std::unordered_map<Ticket, bool> running_;  // ticket -> still wanted
  Ticket next_ = 0;
  bool paused_ = false;
  std::atomic<int> decodes_{0};
};

// A picture on black, scaled to fill its frame (the caller clips it); the "photo" symbol while
// there is none. It asks for its picture only once it is painted, so thumbnails far down a list
// cost nothing until they are scrolled into view.
class Thumbnail : public QWidget {
  Q_OBJECT

 public:
  explicit Thumbnail(QWidget* parent = nullptr, ThumbnailLoader* loader = nullptr);
  ~Thumbnail() override;

  // maxPixel: the longest side of the decoded picture, in pixels (finite and positive).
  void setSource(const std::optional<QString>& path, double maxPixel);
  const QImage& image() const { return image_; }
  bool loading() const { return ticket_.has_value(); }
  void setCornerRadius(double radius);

 signals:
  void imageChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void load();
  void drop();
  void watchScrolling();

  ThumbnailLoader& loader_;
  std::optional<QString> path_;
  double maxPixel_ = 160;
  QString key_;
  QImage image_;
  bool loaded_ = false;
  std::optional<ThumbnailLoader::Ticket> ticket_;
  double radius_ = 0;
  QPointer<QAbstractScrollArea> area_;
};

}  // namespace orvane::app
