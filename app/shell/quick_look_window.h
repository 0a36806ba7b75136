#pragma once

// The Quick Look window: a preview of one file beside the main window, over the kit's PDF view,
// zoomable picture or plain text. It follows the model's quickLookURL: a file there opens it (or
// shows another file in it), none closes it. Space or Escape closes it and clears the location.

#include <memory>

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPdfDocument;
class QPlainTextEdit;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class EmptyState;
class PDFKitView;
class ZoomableImage;
struct QuickLookContent;

class QuickLookWindow : public QDialog {
  Q_OBJECT

 public:
  QuickLookWindow(AppModel& model, QWidget* parent = nullptr);

  // Shows the file, reading it on a worker; the same file again changes nothing.
  void showFile(const QString& path);
  QString path() const { return path_; }
  // What is shown: "opening", "pdf", "image", "text" or "message".
  QString shownCase() const;

 private:
  void buildTitleBar();
  void buildPages();
  void apply(QuickLookContent content);

  AppModel& model_;
  QString path_;
  std::shared_ptr<QPdfDocument> pdf_;
  QLabel* name_ = nullptr;
  QWidget* open_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* opening_ = nullptr;
  PDFKitView* pdfView_ = nullptr;
  QPointer<ZoomableImage> image_;
  QPlainTextEdit* text_ = nullptr;
  EmptyState* message_ = nullptr;
};

// Opens, updates and closes the window as the model's quickLookURL changes.
class QuickLookPresenter : public QObject {
  Q_OBJECT

 public:
  QuickLookPresenter(AppModel& model, QWidget* window);
  QuickLookWindow* window() const { return shown_; }

 private:
  void refresh();

  AppModel& model_;
  QWidget* parentWindow_;
  QPointer<QuickLookWindow> shown_;
};

}  // namespace orvane::app
