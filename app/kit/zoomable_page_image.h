#pragma once

// One page image of a document (a scanned page, a photo) in an image canvas, shown unaltered,
// with a small floating zoom bar in its bottom-right corner. Give every page image a view of its
// own (or call setUrl): the zoom then starts fitted.

#include <QString>
#include <QUrl>
#include <QWidget>

#include "kit/image_canvas.h"

class QLabel;
class QFrame;
class QToolButton;

namespace orvane::app {

class ZoomableImage : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomableImage(const QUrl& url = QUrl(), QWidget* parent = nullptr);

  // Another page image: a fitted picture, the command count and the zoom text start afresh.
  void setUrl(const QUrl& url);
  QUrl url() const { return url_; }
  // "Fit" at first, then what the canvas reports ("Fit 57%", "100%", "—").
  QString zoom() const { return zoom_; }
  ImageCanvas* canvas() const { return canvas_; }
  // The file was read and holds no picture that decodes (named as one, or cut short): the view
  // shows its own "No preview" in place of an empty canvas.
  bool isUnreadable() const { return unreadable_; }

 signals:
  void zoomChanged(const QString& zoom);
  void unreadable();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildZoomBar();
  void send(CanvasCommand::Kind kind);
  void setZoom(const QString& zoom);
  void placeZoomBar();
  void refreshIcons();

  QUrl url_;
  CanvasCommand command_;
  QString zoom_;
  bool unreadable_ = false;
  ImageCanvas* canvas_;
  QFrame* bar_ = nullptr;
  QLabel* zoomLabel_ = nullptr;
  QToolButton* zoomOut_ = nullptr;
  QToolButton* zoomIn_ = nullptr;
};

}  // namespace orvane::app
