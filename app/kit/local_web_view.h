#pragma once

// A web page from an imaging disc (an HTML viewer stored beside the pictures). The build has no
// web engine, so the page is opened in the desktop's browser, and only once its path, with every
// link resolved, is found inside the records folder: a page elsewhere is refused and never opened.

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>
#include <QWidget>

class QPushButton;

namespace orvane::app {

class EmptyState;

class WebView : public QWidget {
  Q_OBJECT

 public:
  // Opens a checked local page; the default is QDesktopServices::openUrl. Tests give their own.
  using Opener = std::function<bool(const QUrl&)>;

  explicit WebView(QWidget* parent = nullptr);

  // The records folder pages must lie in.
  void setRecordsFolder(const QString& folder);
  QString recordsFolder() const { return recordsFolder_; }
  // The page to offer; the same file spelled another way ("." or ".." parts) changes nothing.
  void setFileUrl(const QUrl& fileUrl);
  QUrl fileUrl() const { return fileUrl_; }
  void setOpener(Opener opener) { opener_ = std::move(opener); }

  // The page's canonical path when it is an existing file strictly inside the records folder
  // (links resolved, not in the application's own folder there); nothing otherwise.
  static std::optional<QString> checkedPage(const QString& recordsFolder, const QUrl& fileUrl);

  // Checks the page and opens it in the browser; false (and a message in the view) when refused.
  bool open();

 signals:
  // The page was handed to the browser.
  void opened(const QUrl& url);

 private:
  void refresh();

  QString recordsFolder_;
  QUrl fileUrl_;
  Opener opener_;
  EmptyState* state_;
  QPushButton* openButton_;
};

}  // namespace orvane::app
