#pragma once

// The DICOM files of one study as stored: the series found under the study folder, one image at
// a time with a display window (presets, or set by dragging), inversion, zoom and pan, a slider
// through the series and the image's DICOM details. Reading the folder, decoding and windowing
// large images run off the GUI thread; only the newest request lands.

#include <filesystem>
#include <memory>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "model/dicom_view.h"
#include "model/imaging_series.h"
#include "model/latest_only.h"

class QComboBox;
class QLabel;
class QListWidget;
class QScrollArea;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class DicomViewer;

// The image area: the windowed picture on black, its caption, and the pointer and key handling.
class DicomCanvas : public QWidget {
  Q_OBJECT

 public:
  DicomCanvas(DicomViewer& viewer, QWidget* parent = nullptr);
  // The picture's rectangle in the area at the viewer's zoom and pan (empty without a picture).
  QRectF pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  DicomViewer& viewer_;
  QPointF press_;
  bool dragging_ = false;
  std::optional<double> pinchStart_;
};

class DicomViewer : public QWidget {
  Q_OBJECT

 public:
  DicomViewer(AppModel& model, std::filesystem::path folder, QWidget* parent = nullptr);

  // ---- State (read by tests and the canvas) ----
  const std::vector<DICOMFile::Series>& series() const;
  const DICOMFile::Series* current() const;
  const DICOMFile* file() const;
  int index() const { return index_; }
  const DICOMPixels* pixels() const { return pixels_.get(); }
  const QImage& picture() const { return picture_; }
  double center() const { return center_; }
  double windowWidth() const { return width_; }
  bool inverted() const { return invert_; }
  const QString& preset() const { return preset_; }
  const std::optional<QString>& error() const { return error_; }
  bool loading() const { return loading_; }
  double zoom() const { return zoom_; }
  QPointF pan() const { return pan_; }
  bool compact() const { return compact_; }
  bool showInfo() const { return showInfo_; }

  // ---- Actions ----
  void chooseSeries(int position);
  void setIndex(int index);
  void step(int delta);
  void reset();
  void choosePreset(const QString& id);
  void setInvert(bool invert);
  void setWindow(double center, double width);
  void setZoom(double zoom);
  void setPan(QPointF pan);
  void setShowInfo(bool show);
  // The drag arithmetic of the image area: from the window and pan at the drag's start.
  void dragTo(QPointF translation, bool moves);
  void endDrag() { dragStart_.reset(); }
  // One wheel event over the image; false when the viewer leaves it to others.
  bool wheel(double dy, bool command);
  QString canvasCaption() const;

 signals:
  // A decoded image was set up (or failed) and rendered.
  void imageShown();
  void seriesLoaded();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct DragStart {
    double center = 0;
    double width = 1;
    QPointF pan;
  };
  void buildControls(QVBoxLayout* column);
  void buildSlider(QVBoxLayout* column);
  void loadSeries();
  void fillSeriesList();
  void loadImage();
  void imageArrived(ImagingSeries::Pixels pixels, std::optional<QString> error, const QString& path);
  void applyPreset(bool render);
  void render();
  void refresh();
  void refreshInfo();
  void applyLayout();

  AppModel& model_;
  std::filesystem::path folder_;
  ImagingSeries::SeriesList series_;
  int seriesPosition_ = -1;
  int index_ = 0;
  ImagingSeries::Pixels pixels_;
  QImage picture_;
  double center_ = 0;
  double width_ = 1;
  bool invert_ = false;
  QString preset_ = QStringLiteral("stored");
  std::optional<QString> error_;
  bool loading_ = true;
  int windowSeries_ = -1;
  std::optional<DragStart> dragStart_;
  double zoom_ = 1;
  QPointF pan_;
  double scrollRest_ = 0;
  bool showInfo_ = true;
  bool compact_ = false;
  bool started_ = false;
  LatestOnly decodes_;
  LatestOnly renders_;

  QListWidget* list_;
  QLabel* reading_;
  QComboBox* windowMenu_ = nullptr;
  QLabel* readout_ = nullptr;
  QToolButton* invertButton_ = nullptr;
  QToolButton* resetButton_ = nullptr;
  QToolButton* zoomOut_ = nullptr;
  QToolButton* fit_ = nullptr;
  QToolButton* zoomIn_ = nullptr;
  QToolButton* zoomMenu_ = nullptr;
  QToolButton* details_ = nullptr;
  QToolButton* detailsPopup_ = nullptr;
  DicomCanvas* canvas_;
  QWidget* sliderRow_ = nullptr;
  QToolButton* previous_ = nullptr;
  QSlider* slider_ = nullptr;
  QToolButton* next_ = nullptr;
  QLabel* position_ = nullptr;
  QScrollArea* info_;
  QWidget* infoLine_;
};

}  // namespace orvane::app
