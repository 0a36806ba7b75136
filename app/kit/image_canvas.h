#pragma once

// The one zoom-and-pan picture surface of the application: a single raster image on a black
// ground. Zoom and pan only change the transform the picture is painted with; a change of file or
// of the adjustments (brightness, contrast, invert) starts a rendering on the canvas render queue,
// one serial worker shared by every canvas, and a rendering overtaken by a newer request is thrown
// away. Pictures are decoded through ImageDecoder, which refuses images too large to hold.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <QFuture>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <QVector>
#include <QWidget>

class QVariantAnimation;

namespace orvane::app {

// The keys a canvas hands back to its owner.
enum class CanvasKey { next, previous, invert };

// A one-shot command from the owner to a canvas, carried out once per new `id`. A command with a
// `pane` is meant for the active canvas only (a fit reaches every canvas all the same).
struct CanvasCommand {
  enum class Kind { fit, actual, zoomIn, zoomOut };
  int id = 0;
  Kind kind = Kind::fit;
  std::optional<int> pane;
  bool operator==(const CanvasCommand&) const = default;
};

// Brightness (added, 0 = unchanged), contrast (a factor around mid-grey, 1 = unchanged) and
// inversion, applied to each colour channel through one lookup table; alpha is left alone.
struct ImageAdjustments {
  double brightness = 0;
  double contrast = 1;
  bool invert = false;

  bool isNeutral() const { return brightness == 0 && contrast == 1 && !invert; }
  bool operator==(const ImageAdjustments&) const = default;

  // out = clamp((in - 0.5) * contrast + 0.5 + brightness), then 1 - out when inverted; values in
  // 0...1, the table indexed by the 8-bit channel value.
  std::array<std::uint8_t, 256> lookupTable() const;
  // The picture with the table applied to R, G and B; the source itself when neutral.
  QImage apply(const QImage& source) const;
};

// Where the picture stands in the view: scale in view points per image pixel, the offset of the
// picture's centre from the view's centre (view points, y downwards), and whether it is fitted.
// Pure arithmetic, so the zoom limits and the pan clamp can be checked without a window.
struct CanvasTransform {
  QSizeF viewSize;
  QSizeF imageSize;
  double backing = 1;  // device pixels per view point
  double scale = 1;
  QPointF offset;
  bool isFit = true;
  bool mirrored = false;

  // The scale that fits the whole picture into the view (1 when either has no area); small
  // pictures are enlarged to fill it.
  double fitScale() const;
  // Re-fits a fitted picture and clamps the pan so 60 points of the picture stay in view. Gives
  // the zoom text ("Fit 57%", "100%", "—" without a picture), or nothing when the view has no area.
  std::optional<QString> apply();
  // Zooms to `wanted` (kept within half the fit scale and 800 %) keeping the picture point under
  // `anchor` fixed; false when nothing changed.
  bool zoomTo(double wanted, QPointF anchor);
  // Double-click: fit when zoomed at or above 98 % of actual size, else actual size around `at`.
  void toggleFit(QPointF at);
  void perform(CanvasCommand::Kind kind);
  // Image pixel coordinates to view coordinates.
  QTransform matrix() const;
  QString zoomText() const;
  QPointF viewCentre() const { return QPointF(viewSize.width() / 2, viewSize.height() / 2); }
};

// Decoding of picture files, with a process-wide memory cache (600 MiB, cost = bytes of the
// decoded bitmap). EXIF orientation is applied. An image whose header claims more pixels than
// `maxPixels` is refused before any pixel is allocated; failures are not cached.
class ImageDecoder {
 public:
  struct Result {
    QImage image;
    // Set when the picture was refused for its size: the sentence to show in its place.
    QString refusal;
  };

  static constexpr qint64 cacheLimit = 629145600;
  // 128 megapixels: 512 MiB as 32-bit pixels.
  static constexpr qint64 maxPixels = qint64(128) * 1024 * 1024;

  // Synchronous, callable from any thread: the cached bitmap, or the file decoded and cached.
  static Result decode(const QString& path);
  // The picture alone (null when it cannot be decoded or was refused).
  static QImage image(const QString& path) { return decode(path).image; }
  // decode() on a worker thread.
  static QFuture<Result> load(const QString& path);
  static bool isCached(const QString& path);
  static void clearCache();
};

class ImageCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit ImageCanvas(QWidget* parent = nullptr);
  ~ImageCanvas() override;

  // The picture file to show; an empty or non-local URL shows nothing. A new file re-fits.
  void setUrl(const QUrl& url);
  QUrl url() const { return url_; }
  // The owner keeps the values in its own ranges; the canvas never clamps them.
  void setAdjustments(const ImageAdjustments& adjustments);
  ImageAdjustments adjustments() const { return adjustments_; }
  // Flips the picture left to right around its centre.
  void setMirrored(bool mirrored);
  bool isMirrored() const { return transform_.mirrored; }
  // Carried out once per new id; a pane-targeted zoom only while this canvas is active.
  void setCommand(const CanvasCommand& command);
  void setActive(bool active) { active_ = active; }
  bool isActive() const { return active_; }
  // Takes keyboard focus once it is first shown.
  void setTakesFocus(bool takesFocus) { takesFocus_ = takesFocus; }

  const CanvasTransform& canvasTransform() const { return transform_; }
  // The zoom text last reported ("—" while no picture is shown).
  QString zoomText() const { return lastZoomText_; }
  // The picture on screen (adjusted), null while none.
  QImage shownImage() const { return levels_.isEmpty() ? QImage() : levels_.first(); }
  // The sentence shown in place of a refused picture; empty otherwise.
  QString message() const { return message_; }

 signals:
  // The zoom text changed; reported on a later turn of the event loop, only on change.
  void zoomChanged(const QString& text);
  // The user clicked into the canvas (either button).
  void activated();
  void keyPressed(orvane::app::CanvasKey key);
  // A vertical/horizontal adjusting drag: changes of brightness and contrast.
  void adjustRequested(double brightness, double contrast);
  // A rendering reached the screen (or the file gave no picture).
  void rendered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Shared;
  struct Rendering;
  void requestRendering();
  void finishRendering(const Rendering& rendering);
  void setImage(const QImage& image);
  void apply(bool animated);
  void reportZoom(const QString& text);
  void zoomTo(double scale, QPointF anchor, bool animated);
  void toggleFit(QPointF at);
  void perform(CanvasCommand::Kind kind);

  QUrl url_;
  // The file whose picture original_ holds (or is being decoded).
  QString shownPath_;
  ImageAdjustments adjustments_;
  QString adjustKey_;
  int lastCommand_ = 0;
  bool active_ = true;
  bool takesFocus_ = false;
  bool focusTaken_ = false;
  // The decoded, unadjusted picture of url_; re-filtered when only the adjustments change.
  QImage original_;
  // The shown picture and its halvings, for smooth reductions.
  QVector<QImage> levels_;
  QString message_;
  std::shared_ptr<Shared> shared_;
  CanvasTransform transform_;
  // What is painted: the transform on its way to transform_ while an animation runs.
  double paintedScale_ = 1;
  QPointF paintedOffset_;
  double paintedMirror_ = 1;
  QVariantAnimation* animation_ = nullptr;
  QString lastZoomText_;
  QPointF lastDrag_;
};

}  // namespace orvane::app
