#pragma once

// The main window: the welcome flow, or the sidebar beside the detail area (the opening and
// failure states, the Full Disk Access banner and the screen host), the window toolbar with the
// visible screen's items, the command palette overlay, the menus, and the sheets and alert
// through the sheet presenter.

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace orvane::app {

class AppModel;
class EmptyState;
class ScreenHost;
class ScreenToolbar;
class QuickLookPresenter;
class SheetPresenter;
class SidebarView;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

  // Shrinks the first size (and the minimum) to what the window's screen holds, frame included.
  void fitToScreen();
  // Shows the one settings window (made on first use), a window of its own beside this one.
  void showSettings();
  QDialog* settingsWindow() const { return settings_; }

  ScreenHost* screenHost() const { return host_; }
  SidebarView* sidebar() const { return sidebar_; }
  SheetPresenter* sheets() const { return sheets_; }
  QuickLookPresenter* quickLook() const { return quickLook_; }
  ScreenToolbar* screenToolbar() const { return screenToolbar_; }
  // The widget the window shows now: the welcome flow, the error page, the opening page or the
  // screen host.
  QWidget* currentContent() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildWorkArea();
  QWidget* buildDetail();
  void buildToolbar();
  void buildMenus();
  void buildPaletteOverlay();
  void refreshContent();
  void refreshTitle();
  void refreshPalette();
  void findInScreen();
  void toggleVoice();
  // Commands that need an open library do nothing without one, and are never disabled for it.
  bool canUseLibrary() const;

  AppModel& model_;
  QStackedWidget* root_;
  QSplitter* split_;
  SidebarView* sidebar_;
  QStackedWidget* detail_;
  EmptyState* errorPage_;
  QWidget* openingPage_;
  ScreenHost* host_;
  QPointer<QWidget> welcome_;
  QPointer<QDialog> settings_;
  QWidget* overlay_ = nullptr;
  QPointer<QWidget> palette_;
  QLabel* title_;
  ScreenToolbar* screenToolbar_;
  SheetPresenter* sheets_;
  QuickLookPresenter* quickLook_;
  bool painted_ = false;
};

}  // namespace orvane::app
