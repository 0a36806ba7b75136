#pragma once

// A screen's load after a change of the library, put off while the screen is out of sight in a
// shown window: a screen nobody looks at does no work for each change, only one load for the
// latest when it is shown again. The first load runs at once, so that a screen built ahead of use
// has its content ready for the first visit. Where the window itself is not shown (a snapshot
// being drawn, a test), every load runs at once.
//
// What a screen held before the change it owes is not current: when it is shown with a load owed,
// it says it is updating (its content covered) from its first paint until the work that load
// started has come back, so old figures are never shown as if they were the latest.

#include <functional>

#include <QObject>

class QLabel;
class QWidget;

namespace orvane::app {

class LoadWhenShown : public QObject {
  Q_OBJECT

 public:
  // `screen` is watched, not owned; the object lives as a child of `owner`, else of the screen.
  // `working` tells whether work the screen started is still under way; without it the screen is
  // taken as up to date as soon as its load has started.
  LoadWhenShown(QWidget* screen, std::function<void()> load, std::function<bool()> working = {},
                QObject* owner = nullptr);

  // Loads now, or owes the load until the screen is next shown.
  void request();
  // Some work came back: once none for the screen is left, it no longer says it is updating.
  void workEnded();

  // A change came while the screen was out of sight and it has not loaded for it yet.
  bool owed() const { return owed_; }
  // The screen shows that it is updating rather than what it held.
  bool updating() const;

  static const QString updatingText;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void cover();
  void uncoverWhenDone();

  QWidget* screen_;
  std::function<void()> load_;
  std::function<bool()> working_;
  QLabel* veil_ = nullptr;
  bool loadedOnce_ = false;
  bool owed_ = false;
  bool checkQueued_ = false;
};

}  // namespace orvane::app
