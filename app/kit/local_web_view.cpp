#include "kit/local_web_view.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "core/platform/user_environment.h"
#include "core/store/library_paths.h"
#include "kit/alert.h"
#include "kit/desktop_open.h"
#include "kit/empty_state.h"

namespace orvane::app {

namespace {

// The file a URL names, with "." and ".." parts folded; empty for anything but a local file.
QString cleanFile(const QUrl& url) {
  if (!url.isValid() || !url.isLocalFile()) return {};
  return QDir::cleanPath(url.toLocalFile());
}

// Whether the engine's address is exactly the page: a fragment or a query is another address.
bool showsPage(const QUrl& url, const QString& page) {
  return url.isLocalFile() && url.host().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
         cleanFile(url) == page;
}

// The engine's settings from the environment, read once when its first profile starts it; the
// application starts it for disc pages only, so they hold for every page. The environment is the
// user's again as soon as the engine has read it, so that no program started from here (the
// browser, a PDF viewer) inherits any of it; and while the engine starts, the key and the
// program's own variables are out of it.
//
// The switches come after any the user set, so they win:
// - no host name is resolved at all: a page's lookups (prefetched links, WebRTC's server names)
//   carry text out past every request guard, and the disc pages need no name;
// - WebTransport (QUIC), which passes no request guard, is off in every frame and worker;
// - WebRTC may send only through a proxy, and the proxy named here answers nothing, for loopback
//   addresses too.
// The value is split at spaces where no quotes hold it together.
// Chromium cannot sandbox a process running as root and refuses to start its pages there: the
// sandbox is switched off for such a run only, and the log says so.
class EngineEnvironment {
 public:
  EngineEnvironment() {
    QByteArray flags = qgetenv(switchesName);
    // A quote the user left open would swallow the switches that follow.
    if (flags.count('"') % 2 != 0) flags += '"';
    set(switchesName, (flags + " --host-resolver-rules=\"MAP * ~NOTFOUND\""
                               " --disable-blink-features=WebTransport"
                               " --force-webrtc-ip-handling-policy=disable_non_proxied_udp"
                               " --proxy-server=http://127.0.0.1:1 --proxy-bypass-list=<-loopback>")
                          .trimmed());
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet(sandboxName)) {
      set(sandboxName, "1");
      qInfo(
          "Orvane runs as root: the web engine's sandbox cannot work for root and is switched off for "
          "this run.");
    }
  }
  ~EngineEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }
  EngineEnvironment(const EngineEnvironment&) = delete;
  EngineEnvironment& operator=(const EngineEnvironment&) = delete;

 private:
  void set(const char* name, const QByteArray& value) {
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
  }

  static constexpr const char* switchesName = "QTWEBENGINE_CHROMIUM_FLAGS";
  static constexpr const char* sandboxName = "QTWEBENGINE_DISABLE_SANDBOX";
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
  // The helpers the engine starts now inherit the user's environment: not the key, nor the
  // variables the program set for itself.
  platform::UserEnvironmentScope user_;
};

// Whether every pixel of the picture outside `covered` has the same colour (a picture without
// such pixels has one).
bool isOneColour(const QImage& picture, const QList<QRect>& covered = {}) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  std::optional<QRgb> first;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (std::any_of(covered.begin(), covered.end(), [&](const QRect& r) { return r.contains(x, y); }))
        continue;
      if (!first) first = line[x];
      if (line[x] != *first) return false;
    }
  }
  return true;
}

// The parts of the view that other widgets of its window lie over (or under): the caption and
// buttons that float over a page are not the page.
QList<QRect> coveredParts(const QWidget* view) {
  QList<QRect> covered;
  const QWidget* window = view->window();
  const QRect area(view->mapTo(window, QPoint()), view->size());
  for (const QWidget* inner = view; inner != window; inner = inner->parentWidget()) {
    for (const QObject* child : inner->parentWidget()->children()) {
      const auto* widget = qobject_cast<const QWidget*>(child);
      if (!widget || widget == inner || widget->isWindow() || !widget->isVisible()) continue;
      const QRect part = QRect(widget->mapTo(window, QPoint()), widget->size()) & area;
      if (!part.isEmpty()) covered.append(part.translated(-area.topLeft()));
    }
  }
  return covered;
}

// What the user sees of the view: the screen's own pixels where the window system gives them (a
// picture the engine renders for a grab can be whole while the screen shows none of it), the
// view's own rendering elsewhere.
// A page on screen was left undrawn in this run (see displayCannotDraw()).
bool undrawnDisplay = false;

QImage seenPicture(QWidget* view) {
  QWidget* window = view->window();
  if (QScreen* screen = view->screen(); screen && window->windowHandle()) {
    const QPoint at = view->mapTo(window, QPoint());
    const QPixmap shown = screen->grabWindow(window->winId(), at.x(), at.y(), view->width(), view->height());
    // In the view's own units, as the parts over it are measured.
    if (!shown.isNull())
      return shown.toImage().scaled(view->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return view->grab().toImage();
}

bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Refuses every request of a page but those WebView::allowedRequest lets through. The folder is
// fixed for the guard's life, so the engine may call it from any thread.
class FolderGuard : public QWebEngineUrlRequestInterceptor {
 public:
  FolderGuard(QString folder, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), folder_(std::move(folder)) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!WebView::allowedRequest(folder_, info.requestUrl())) info.block(true);
  }

 private:
  const QString folder_;
};

// A disc page: navigation stays inside its folder, it opens no windows and asks nothing.
class DiscPage : public QWebEnginePage {
 public:
  DiscPage(QWebEngineProfile* profile, QString folder, std::function<void(const QUrl&, bool)> refusedLink,
           QObject* parent)
      : QWebEnginePage(profile, parent), folder_(std::move(folder)), refusedLink_(std::move(refusedLink)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
              setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    // A link for a new window (target=_blank, or a window the user's click opens) gets no window
    // here: a web address the user asked for goes the way of any link leaving the folder.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
      refusedLink_(request.requestedUrl(), request.isUserInitiated() && isWebAddress(request.requestedUrl()));
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    // about:blank and about:srcdoc are a frame's own empty or inline document.
    if (url.scheme() == QLatin1String("about") || WebView::allowedRequest(folder_, url)) return true;
    refusedLink_(url, type == NavigationTypeLinkClicked && isMainFrame && isWebAddress(url));
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
  // A viewer's console chatter is not the program's log.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {
  }

 private:
  const QString folder_;
  // Every request that leaves the page, and whether it may be offered to the browser.
  std::function<void(const QUrl&, bool)> refusedLink_;
};

// What a disc page may do: scripts run (the viewers need them) and read the files beside the page
// (FolderGuard confines them); everything that reaches beyond the page is off.
void restrict(QWebEngineSettings* settings) {
  using S = QWebEngineSettings;
  settings->setAttribute(S::JavascriptEnabled, true);
  settings->setAttribute(S::LocalContentCanAccessFileUrls, true);
  settings->setAttribute(S::WebRTCPublicInterfacesOnly, true);
  for (const S::WebAttribute off :
       {S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::JavascriptCanPaste,
        S::PluginsEnabled, S::LocalContentCanAccessRemoteUrls, S::HyperlinkAuditingEnabled,
        S::ErrorPageEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::AutoLoadIconsForPage,
        S::TouchIconsEnabled, S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
        S::AllowWindowActivationFromJavaScript, S::DnsPrefetchEnabled, S::PdfViewerEnabled,
        S::NavigateOnDropEnabled})
    settings->setAttribute(off, false);
  settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
}

}  // namespace

WebView::WebView(QWidget* parent)
    : QWidget(parent),
      opener_([this](const QUrl& url) {
        return url.isLocalFile() ? DesktopOpen::open(url.toLocalFile(), this)
                                 : DesktopOpen::openAddress(url, this);
      }),
      failureTitle_(tr("The page could not be opened")),
      failure_(new EmptyState(QStringLiteral("exclamationmark.triangle"), failureTitle_, QString(), this)),
      openButton_(new QPushButton(tr("Open in Browser"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(failure_);
  failure_->hide();
  openButton_->setObjectName(QStringLiteral("openInBrowser"));
  openButton_->setToolTip(tr("Open the page in your web browser"));
  openButton_->setMinimumHeight(28);
  connect(openButton_, &QPushButton::clicked, this, [this] { open(); });
  refresh();
}

WebView::~WebView() {
  // The page goes before the profile it lives in.
  unload();
}

void WebView::setRecordsFolder(const QString& folder) {
  if (folder == recordsFolder_) return;
  recordsFolder_ = folder;
  refresh();
}

void WebView::setFileUrl(const QUrl& fileUrl) {
  fileUrl_ = fileUrl;
  refresh();
}

void WebView::setFailureTitle(const QString& title) {
  failureTitle_ = title;
  failure_->setTitle(title);
}

std::optional<QString> WebView::checkedPage(const QString& recordsFolder, const QUrl& fileUrl) {
  namespace fs = std::filesystem;
  const QString file = cleanFile(fileUrl);
  if (recordsFolder.isEmpty() || file.isEmpty()) return std::nullopt;
  const QFileInfo info(file);
  if (!info.isFile()) return std::nullopt;
  std::error_code ec;
  // Both sides with every link resolved, then the library's own rule for paths inside its folder
  // (no "..", not in the application's folder, still inside once links are followed).
  const fs::path root = fs::canonical(fs::path(recordsFolder.toStdString()), ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::canonical(fs::path(file.toStdString()), ec);
  if (ec) return std::nullopt;
  const fs::path relative = resolved.lexically_relative(root);
  if (relative.empty()) return std::nullopt;
  const auto inside = LibraryPaths(root).checkedAbsolute(relative.generic_string());
  if (!inside) return std::nullopt;
  return QString::fromStdString(resolved.string());
}

bool WebView::allowedRequest(const QString& folder, const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return true;
  if (folder.isEmpty() || !url.isLocalFile() || !url.host().isEmpty()) return false;
  // A link inside the folder may point anywhere: where it leads decides.
  const QString real = QFileInfo(cleanFile(url)).canonicalFilePath();
  const QString base = folder.endsWith('/') ? folder : folder + '/';
  return !real.isEmpty() && real.startsWith(base);
}

bool WebView::open() {
  const auto page = checkedPage(recordsFolder_, fileUrl_);
  if (!page) {
    refresh();
    return false;
  }
  if (!opener_) return false;
  const QUrl url = QUrl::fromLocalFile(*page);
  // The opener tells the user when no program took the page.
  if (!opener_(url)) return false;
  emit opened(url);
  return true;
}

bool WebView::failureShown() const {
  return !failure_->isHidden();
}

void WebView::unload() {
  hoveredLink_.clear();
  pressedLink_.clear();
  clickedLink_.clear();
  delete engine_;
  engine_ = nullptr;
  delete profile_;
  profile_ = nullptr;
  loaded_.clear();
  ++drawWatch_;
  drawFailed_ = false;
}

void WebView::refresh() {
  const auto page = checkedPage(recordsFolder_, fileUrl_);
  openButton_->setVisible(page.has_value());
  if (fileUrl_.isEmpty()) {
    unload();
    failure_->hide();
    return;
  }
  if (!page) {
    unload();
    const QString file = cleanFile(fileUrl_);
    showFailure(file.isEmpty() ? fileUrl_.toDisplayString() : QDir::toNativeSeparators(file));
    return;
  }
  // The same page on show is not loaded again; while it is still on its way the engine has no
  // address yet, and the one asked for counts.
  if (engine_ && !failureShown()) {
    const QUrl current = engine_->url().isEmpty() ? loaded_ : engine_->url();
    if (showsPage(current, *page)) return;
  }
  load(*page);
}

void WebView::load(const QString& page) {
  unload();
  const QString folder = QFileInfo(page).absolutePath();
  // A profile of its own per page, kept in memory only (no storage name: off the record).
  {
    static bool engineStarted = false;
    std::optional<EngineEnvironment> environment;
    if (!engineStarted) environment.emplace();
    engineStarted = true;
    profile_ = new QWebEngineProfile(this);
  }
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  profile_->setUrlRequestInterceptor(new FolderGuard(folder, profile_));
  connect(profile_, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });
  restrict(profile_->settings());

  engine_ = new QWebEngineView(this);
  engine_->setObjectName(QStringLiteral("webEngineView"));
  engine_->setContextMenuPolicy(Qt::NoContextMenu);
  engine_->setAcceptDrops(false);
  // The engine puts its input widget inside the view once the page renders.
  engine_->installEventFilter(this);
  for (QWidget* child : engine_->findChildren<QWidget*>()) child->installEventFilter(this);
  auto* discPage = new DiscPage(
      profile_, folder, [this](const QUrl& url, bool offerable) { offerToBrowser(url, offerable); }, engine_);
  // Nothing of its own is painted until the page paints.
  discPage->setBackgroundColor(Qt::transparent);
  // The engine's own report of the link under the pointer, which the page's script cannot make.
  connect(discPage, &QWebEnginePage::linkHovered, this,
          [this](const QString& link) { hoveredLink_ = link.isEmpty() ? QUrl() : QUrl(link); });
  engine_->setPage(discPage);
  layout()->addWidget(engine_);
  failure_->hide();
  openButton_->raise();
  connect(discPage, &QWebEnginePage::loadStarted, this, &WebView::loadStarted);
  connect(discPage, &QWebEnginePage::loadingChanged, this, [this, page](const QWebEngineLoadingInfo& info) {
    if (!showsPage(info.url(), page)) return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
      watchDrawing();
      emit loadFinished(true);
    }
    // Stopped: refused on the way, as a page that vanished after the check is.
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
      showFailure(QDir::toNativeSeparators(page));
      emit loadFinished(false);
    }
  });
  loaded_ = QUrl::fromLocalFile(page);
  discPage->load(loaded_);
}

void WebView::showFailure(const QString& path) {
  if (engine_) engine_->hide();
  failure_->setTitle(failureTitle_);
  failure_->setDescription(path);
  failure_->show();
}

void WebView::watchDrawing() {
  const int watch = ++drawWatch_;
  drawn_ = false;
  drawFailed_ = false;
  // A page the user cannot see draws nothing yet, and is no sign of a display it cannot draw on.
  if (!engine_ || !engine_->isVisible()) return;
  if (undrawnDisplay) return showDrawFailure();
  // What the user sees decides: a display whose graphics the engine cannot use leaves the pane one
  // colour (the engine may well believe it drew). A page shows more than its background once
  // drawn, even while a viewer is still loading its model.
  QElapsedTimer since;
  since.start();
  auto* poll = new QTimer(engine_);
  connect(poll, &QTimer::timeout, this, [this, watch, poll, since] {
    if (watch != drawWatch_ || !engine_) return poll->deleteLater();
    if (!isOneColour(seenPicture(engine_), coveredParts(engine_))) {
      drawn_ = true;
      undrawnDisplay = false;
      return poll->deleteLater();
    }
    if (since.elapsed() < drawDeadline_) return;
    poll->deleteLater();
    undrawnDisplay = true;
    showDrawFailure();
  });
  poll->start(250);
}

void WebView::showDrawFailure() {
  drawFailed_ = true;
  engine_->hide();
  failure_->setTitle(tr("The page could not be drawn here"));
  failure_->setDescription(
      tr("This display offers the web engine no way to draw. Open the page in your web "
         "browser instead."));
  failure_->show();
  openButton_->raise();
}

bool WebView::displayCannotDraw() {
  return undrawnDisplay;
}

void WebView::forgetDrawFailure() {
  undrawnDisplay = false;
}

QMessageBox* WebView::linkOffer(const QUrl& url, QWidget* parent) {
  QMessageBox* box = makeAlert(QMessageBox::Question, tr("Open this address in your web browser?"),
                               url.toDisplayString(), parent);
  box->setObjectName(QStringLiteral("linkOffer"));
  box->setStandardButtons(QMessageBox::Open | QMessageBox::Cancel);
  box->setDefaultButton(QMessageBox::Cancel);
  return box;
}

void WebView::offerToBrowser(const QUrl& url, bool offerable) {
  // Only the link the user clicked, right after the click and once for it, and one question at a
  // time: whatever else the page asks for is refused without a question.
  const QUrl clicked = offerable ? std::exchange(clickedLink_, QUrl()) : QUrl();
  const bool asked =
      !offer_ && !clicked.isEmpty() && lastClick_.isValid() && lastClick_.elapsed() <= 2000 &&
      clicked.adjusted(QUrl::NormalizePathSegments) == url.adjusted(QUrl::NormalizePathSegments);
  if (!asked) {
    emit refused(url);
    return;
  }
  offer_ = linkOffer(url, this);
  connect(offer_, &QMessageBox::finished, this, [this, box = offer_.data(), url](int) {
    if (box->standardButton(box->clickedButton()) == QMessageBox::Open && opener_) opener_(url);
  });
  offer_->open();
}

bool WebView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      if (watched == engine_) static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
      break;
    case QEvent::MouseButtonPress:
      pressedLink_ = hoveredLink_;
      pressedAt_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      clickedLink_.clear();
      break;
    // A press that moves before its release is a drag (a turn of a 3-D view), whatever lies under
    // it: nothing that follows it is offered.
    case QEvent::MouseMove:
      if (!pressedLink_.isEmpty() &&
          (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pressedAt_).manhattanLength() >
              QApplication::startDragDistance())
        pressedLink_.clear();
      break;
    // A click, pressed and released in one place over the same link, is what may offer that link.
    case QEvent::MouseButtonRelease:
      if (!pressedLink_.isEmpty()) {
        const bool inPlace =
            (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pressedAt_).manhattanLength() <=
            QApplication::startDragDistance();
        if (inPlace && hoveredLink_ == pressedLink_) {
          clickedLink_ = pressedLink_;
          lastClick_.start();
        }
        pressedLink_.clear();
      }
      break;
    // A key or a touch has no link under a pointer: whatever follows it is not offered.
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
      pressedLink_.clear();
      clickedLink_.clear();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void WebView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButton();
}

void WebView::placeButton() {
  openButton_->adjustSize();
  const QSize size = openButton_->sizeHint().expandedTo(openButton_->minimumSize());
  openButton_->setGeometry(width() - size.width() - 10, height() - size.height() - 10, size.width(),
                           size.height());
}

}  // namespace orvane::app
