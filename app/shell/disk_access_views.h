#pragma once

// The Full Disk Access sheet and the banner above the screens that follows the grant. Linux has
// no privacy switch: access means the user's permissions let Orvane read the protected folders.

#include <QDialog>
#include <QWidget>

class QLabel;
class QHBoxLayout;

namespace orvane::app {

class AppModel;

class FullDiskAccessSheet : public QDialog {
  Q_OBJECT

 public:
  explicit FullDiskAccessSheet(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};

class DiskAccessBanner : public QWidget {
  Q_OBJECT

 public:
  explicit DiskAccessBanner(AppModel& model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The banner's colour for the notice it shows, in the appearance of the moment.
  QColor tint() const;
  void refresh();

  AppModel& model_;
  QLabel* icon_;
  QLabel* text_;
  QHBoxLayout* buttons_;
};

}  // namespace orvane::app
