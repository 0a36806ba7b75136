#pragma once

// A web page from an imaging disc (an HTML viewer stored beside the pictures), shown inside the
// window by the web engine. The page is untrusted content: it is loaded only once its path, with
// every link resolved, is found inside the records folder, and it may then read only the files of
// its own folder and below, plus data: and blob: addresses. Every other request, the network's
// included, is refused; the engine resolves no host name, has no WebTransport, and lets WebRTC send
// only through a proxy that answers nothing, for every frame and worker. A link that leaves the folder is not
// followed (a web address the user clicked, in this page or for a new window, is offered to the browser after
// asking, once per press, and only when it is the link the engine saw under the pointer at the press). The
// page runs in a private profile that writes nothing to disk, with no plugins, windows, clipboard or
// permissions. A page the engine cannot draw here says so. The page can also be handed to the desktop's
// browser.

#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QMessageBox;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

namespace orvane::app {

class EmptyState;

class WebView : public QWidget {
  Q_OBJECT

 public:
  // Hands a checked local page, or a web address the user agreed to, to the desktop; false when no
  // program took it. The default goes through DesktopOpen, which tells the user so. Tests give
  // their own.
  using Opener = std::function<bool(const QUrl&)>;

  explicit WebView(QWidget* parent = nullptr);
  ~WebView() override;

  // The records folder pages must lie in.
  void setRecordsFolder(const QString& folder);
  QString recordsFolder() const { return recordsFolder_; }
  // The page to show. The page on show, even spelled with "." or ".." parts, is not loaded again;
  // another file, or the same one after the page navigated elsewhere, is.
  void setFileUrl(const QUrl& fileUrl);
  QUrl fileUrl() const { return fileUrl_; }
  void setOpener(Opener opener) { opener_ = std::move(opener); }
  // The title of the message shown when the page cannot be shown (its description is the path).
  void setFailureTitle(const QString& title);
  // How long a loaded page on screen may stay one colour before the view says it cannot be drawn
  // here (a display whose graphics the engine cannot use shows nothing of the page).
  void setDrawDeadline(int milliseconds) { drawDeadline_ = milliseconds; }

  // Ends the page and its renderer; the next setFileUrl loads it again.
  void unload();

  // The page's canonical path when it is an existing file strictly inside the records folder
  // (links resolved, not in the application's own folder there); nothing otherwise.
  static std::optional<QString> checkedPage(const QString& recordsFolder, const QUrl& fileUrl);
  // Whether a page whose folder is `folder` (canonical) may load `url`: a file in that folder or
  // below once links are resolved, or a data: or blob: address.
  static bool allowedRequest(const QString& folder, const QUrl& url);

  // Checks the page and opens it in the browser; false (and a message in the view) when refused.
  bool open();

  // The question asked before a web address the page links to goes to the browser, over `parent`;
  // the address is shown exactly as the page wrote it. Not yet opened.
  static QMessageBox* linkOffer(const QUrl& url, QWidget* parent);

  // The engine's view of the page; null while no page is loaded.
  QWebEngineView* engineView() const { return engine_; }
  // Whether the failure message stands in place of the page.
  bool failureShown() const;
  // Whether the page on show has been seen drawn: its picture holds more than one colour.
  bool drawn() const { return drawn_; }
  // Whether the page loaded but the engine could not draw it here, and the message says so.
  bool drawFailureShown() const { return drawFailed_; }
  // Whether a page on screen has been left undrawn in this run. The display does not change while
  // the program runs, so every page after it says so at once rather than after the deadline; a
  // page seen drawn forgets it. Tests start afresh with forgetDrawFailure().
  static bool displayCannotDraw();
  static void forgetDrawFailure();

 signals:
  // The page was handed to the browser.
  void opened(const QUrl& url);
  // A request that leaves the page was refused without a question.
  void refused(const QUrl& url);
  // The web engine started loading the page.
  void loadStarted();
  // The page finished loading (false: it could not be read, and the failure message is shown).
  void loadFinished(bool ok);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void load(const QString& page);
  void showFailure(const QString& path);
  void watchDrawing();
  void showDrawFailure();
  void offerToBrowser(const QUrl& url, bool offerable);
  void placeButton();

  QString recordsFolder_;
  QUrl fileUrl_;
  Opener opener_;
  QString failureTitle_;
  EmptyState* failure_;
  QPushButton* openButton_;
  // Both made by load() and ended by unload(), the page before its profile.
  QWebEngineView* engine_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  QPointer<QMessageBox> offer_;
  QUrl loaded_;
  // The drawing watch of the page on show: its number (a newer load makes older watches stale),
  // whether the page was seen drawn, and whether it was given up.
  int drawDeadline_ = 8000;
  int drawWatch_ = 0;
  bool drawn_ = false;
  bool drawFailed_ = false;
  // The link the engine reports under the pointer (empty over anything else); the one it reported
  // when the user pressed a button over the page, where, until the release; and the one the user
  // then clicked (pressed and released in one place over it), with the time of that click. Only
  // that link is offered to the browser, once: a script's navigation after a press or a drag is
  // typed by the engine as a link click too, but it is no link the user clicked.
  QUrl hoveredLink_;
  QUrl pressedLink_;
  QPoint pressedAt_;
  QUrl clickedLink_;
  QElapsedTimer lastClick_;
};

}  // namespace orvane::app
