#pragma once

// The pictures of a study (the viewing copies a disc carries beside its DICOM files) at full
// resolution: one at a time or two side by side, with zoom and pan, brightness, contrast,
// inversion and mirroring per pane, and each picture's size and DICOM window from the disc's
// read-out file. Adjustments change the display only.

#include <array>
#include <string>
#include <vector>

#include <QHash>
#include <QJsonObject>
#include <QWidget>

#include "kit/image_canvas.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QSlider;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;

class RadiographViewer : public QWidget {
  Q_OBJECT

 public:
  enum class ToolbarLayout { full, compact, tight };

  RadiographViewer(AppModel& model, std::vector<std::string> files, QWidget* parent = nullptr);
  ~RadiographViewer() override;

  int left() const { return left_; }
  int right() const { return right_; }
  bool comparing() const { return compare_; }
  int activePane() const { return activePane_; }
  double brightness() const { return brightness_; }
  double contrast() const { return contrast_; }
  bool inverted() const { return invert_; }
  bool flipped(int pane) const { return flipped_[static_cast<std::size_t>(pane)]; }
  const CanvasCommand& command() const { return command_; }
  QString zoomText(int pane) const { return zoomText_[static_cast<std::size_t>(pane)]; }
  ToolbarLayout toolbarLayout() const { return toolbarLayout_; }
  bool canReset() const;
  // The read-out of a picture path ("" without an entry in the disc's file).
  QString metadata(const std::string& path) const;
  ImageCanvas* canvas(int pane) const { return canvases_[static_cast<std::size_t>(pane)]; }

  void select(int number);
  void setCompare(bool compare);
  void handleKey(CanvasKey key, int pane);
  void adjust(double brightnessChange, double contrastChange);
  void setPanePicture(int pane, int number);
  void setFlipped(int pane, bool flipped);
  void setInvert(bool invert);
  void reset();
  void openInPreview();

 signals:
  // The read-out file was read (or found absent).
  void infoLoaded();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildToolbar();
  QWidget* buildPane(int pane);
  void loadInfo();
  void send(CanvasCommand::Kind kind);
  int picture(int pane) const;
  void refresh();
  void refreshGallery();
  void chooseToolbarLayout();
  void applyToolbarLayout(ToolbarLayout layout);

  AppModel& model_;
  std::vector<std::string> files_;
  int left_ = 0;
  int right_ = 1;
  bool compare_ = false;
  int activePane_ = 0;
  double brightness_ = 0;
  double contrast_ = 1;
  bool invert_ = false;
  CanvasCommand command_;
  std::array<QString, 2> zoomText_{QStringLiteral("Fit"), QStringLiteral("Fit")};
  std::array<bool, 2> flipped_{false, false};
  QHash<QString, QJsonObject> info_;
  ToolbarLayout toolbarLayout_ = ToolbarLayout::full;
  // The widths the full and compact toolbars need, measured as they are laid out; 0 until then.
  std::array<int, 2> toolbarWidths_{};

  QWidget* toolbar_ = nullptr;
  QLabel* zoomReadout_ = nullptr;
  QSlider* brightnessSlider_ = nullptr;
  QSlider* contrastSlider_ = nullptr;
  QToolButton* invertButton_ = nullptr;
  QToolButton* resetButton_ = nullptr;
  QToolButton* compareButton_ = nullptr;
  QToolButton* previewButton_ = nullptr;
  QSpacerItem* flexibleSpace_ = nullptr;
  QWidget* galleryBox_ = nullptr;
  QVBoxLayout* gallery_ = nullptr;
  std::vector<QAbstractButton*> thumbnails_;
  std::array<QWidget*, 2> panes_{};
  std::array<ImageCanvas*, 2> canvases_{};
  std::array<QLabel*, 2> titles_{};
  std::array<QLabel*, 2> positions_{};
  std::array<QLabel*, 2> badges_{};
  std::array<QComboBox*, 2> pickers_{};
  std::array<QWidget*, 2> readouts_{};
  std::array<QToolButton*, 2> mirrors_{};
  std::array<QLabel*, 2> mirrored_{};
};

}  // namespace orvane::app
