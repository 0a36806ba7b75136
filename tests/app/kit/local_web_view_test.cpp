// The disc web page view over generated folders: a page is shown only when it lies inside the
// records folder with every link resolved; it loads what lies beside it and nothing else (no
// network, nothing sent through WebRTC, no WebTransport, no file outside its folder, no link that
// leaves it); the same page is not loaded twice, a page that went elsewhere is; a missing page, and
// one the engine cannot draw, says so; and it can be handed to the browser, which gets the user's
// own environment and limits. (That no host name is looked up is shown in a network of its own, by
// web_host_names_test.)

#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include "core/platform/core_dumps.h"
#include "core/platform/user_environment.h"
#include "kit/desktop_open.h"
#include "kit/empty_state.h"
#include "kit/local_web_view.h"
#include "kit/palette.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/fake_openai.h"
#include "tests/support/temp_folder.h"

using namespace orvane::app;
using orvane::app::testing::snapshotDir;
using orvane::fixtures::TempFolder;
namespace fs = std::filesystem;

namespace {

// Web engine start and page loads under the sanitizers on a busy machine.
constexpr int engineTimeout = 60000;

// records/ holds a disc with its viewer page; outside/ lies beside it.
struct World {
  TempFolder folder;
  fs::path records = folder.makeFolder("records");
  fs::path page = folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html", "<html>viewer</html>");
  fs::path outside = folder.writeFile("outside/index.html", "<html>elsewhere</html>");

  World() {
    folder.writeFile("records/Orvane/Data/page.html", "<html>own data</html>");
    fs::create_symlink(outside, records / "Imaging" / "link.html");
    fs::create_directory_symlink(folder.path() / "outside", records / "Imaging" / "linked-folder");
    fs::create_symlink(page, folder.path() / "outside" / "to-inside.html");
  }
  QString root() const { return QString::fromStdString(records.string()); }
  fs::path viewer() const { return page.parent_path(); }
  static QUrl url(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }
  static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }
};

// The loopback server every request that slips through would reach: it records them all.
QString address(const orvane::FakeOpenAI& server) {
  return QStringLiteral("http://127.0.0.1:%1").arg(server.port());
}

// Runs a script in the page and waits for its result (a null QVariant when none came in time).
QVariant evaluate(WebView& view, const QString& script) {
  if (!view.engineView()) return {};
  auto result = std::make_shared<std::optional<QVariant>>();
  view.engineView()->page()->runJavaScript(script, [result](const QVariant& value) { *result = value; });
  if (!QTest::qWaitFor([&] { return result->has_value(); }, engineTimeout))
    qWarning() << "no result of" << script;
  return result->value_or(QVariant());
}

// The text of the element with id "marker", once the page's scripts have written it.
QString marker(WebView& view) {
  return evaluate(view, "(document.getElementById('marker') || {}).textContent || ''").toString();
}

// Shows the view over `file` and waits until the page has loaded.
bool show(WebView& view, const QString& records, const QUrl& file) {
  QSignalSpy finished(&view, &WebView::loadFinished);
  view.setRecordsFolder(records);
  view.setFileUrl(file);
  view.resize(480, 320);
  view.show();
  return finished.wait(engineTimeout) && finished.last().at(0).toBool();
}

// Clicks the middle of the element with the given id as the user would: the pointer moves there
// first, and over a link the click waits until the engine has reported the link under it. The
// pointer comes from an empty corner, and the page is seen to have it there before it moves on: the
// engine merges moves that arrive together, and a pointer still on the link from an earlier click
// would then never be reported arriving.
void click(WebView& view, const QString& id) {
  const QVariantList found =
      evaluate(
          view,
          "(() => { const e = document.getElementById('" + id +
              "'); const r = e.getBoundingClientRect(); "
              "return [r.x + r.width / 2, r.y + r.height / 2, e.closest('a') ? e.closest('a').href : ''];"
              " })()")
          .toList();
  QWidget* input = view.engineView()->focusProxy();
  if (found.size() != 3 || !input) return;
  const QPoint middle(found[0].toInt(), found[1].toInt());
  const QUrl link(found[2].toString());
  QUrl hovered;
  const auto connection = QObject::connect(view.engineView()->page(), &QWebEnginePage::linkHovered,
                                           [&hovered](const QString& url) { hovered = QUrl(url); });
  if (!link.isEmpty()) {
    evaluate(
        view,
        "if (!window.pointerSeen) addEventListener('mousemove', e => window.pointerSeen = "
        "e.target.closest && e.target.closest('a') ? 'link' : 'off', true); window.pointerSeen = 'none'");
  }
  QTest::mouseMove(input, QPoint(input->width() - 2, input->height() - 2));
  if (!link.isEmpty() &&
      !QTest::qWaitFor([&] { return evaluate(view, "window.pointerSeen").toString() == "off"; },
                       engineTimeout))
    qWarning() << "the page saw no pointer in the corner";
  QTest::mouseMove(input, middle);
  if (!link.isEmpty() && !QTest::qWaitFor([&] { return hovered == link; }, engineTimeout))
    qWarning() << "the engine reported no link under the pointer at" << id;
  QObject::disconnect(connection);
  QTest::mouseClick(input, Qt::LeftButton, {}, middle);
}

// The view hands what it would open to `opened` instead of the desktop.
void recordOpened(WebView& view, QList<QUrl>& opened) {
  view.setOpener([&opened](const QUrl& url) {
    opened << url;
    return true;
  });
}

// Shows the disc's page holding `body` in `view` (whose links to open go to `opened`), with what
// its scripts use: LEAK (FRAME_LEAK in a frame's own text), an address a script may send the
// page's data to, and sent(), which marks (in the element "marker") that the page has sent it.
// LINK stands for a real link's address, `server`'s "/manual".
bool showSendingPage(WebView& view, QList<QUrl>& opened, const World& world, QString body,
                     const orvane::FakeOpenAI& server) {
  // What a page could send: a file beside it that its script read.
  const QString leak = address(server) + "/check?v=PATIENT%5ESECRET%5E1975";
  body.replace("FRAME_LEAK", leak).replace("LINK", address(server) + "/manual");
  world.folder.writeFile(
      "records/Imaging/CT 2024/VIEWER/index.html",
      ("<p id=marker></p>" + body + "<script>const LEAK = '" + leak +
       "'; function sent() { document.getElementById('marker').textContent = 'sent'; }</script>")
          .toStdString());
  recordOpened(view, opened);
  return show(view, world.root(), World::url(world.page));
}

QUrl pageUrl(WebView& view) {
  return view.engineView() ? view.engineView()->page()->url() : QUrl();
}

// A loopback port that counts what reaches it: datagrams (STUN, TURN, QUIC) and connections
// (TURN over TCP).
struct Listener {
  QUdpSocket udp;
  QTcpServer tcp;
  int datagrams = 0;
  int connections = 0;

  Listener() {
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    QVERIFY(tcp.listen(QHostAddress::LocalHost, udp.localPort()));
    QObject::connect(&udp, &QUdpSocket::readyRead, [this] {
      while (udp.hasPendingDatagrams()) {
        udp.receiveDatagram();
        ++datagrams;
      }
    });
    QObject::connect(&tcp, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = tcp.nextPendingConnection()) {
        socket->close();
        ++connections;
      }
    });
  }
  int port() const { return udp.localPort(); }
};

}  // namespace

class LocalWebViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Each case meets the display afresh: a page left undrawn in one does not speak for the next.
  void init() { WebView::forgetDrawFailure(); }
  void initTestCase();
  void checkedPages_data();
  void checkedPages();
  void allowedRequests_data();
  void allowedRequests();
  void opensOnlyCheckedPages();
  void loadsWhatLiesBesideThePage();
  void samePageIsNotLoadedAgain();
  void refusesTheNetworkAndFilesOutsideItsFolder();
  void sideChannelsSendNothing();
  void linkLeavingTheFolderIsOfferedToTheBrowser();
  void scriptNavigationAfterAPressIsRefused_data();
  void scriptNavigationAfterAPressIsRefused();
  void onlyAClickOnALinkOffersIt_data();
  void onlyAClickOnALinkOffersIt();
  void linkOfferShowsTheAddressAsItIs_data();
  void linkOfferShowsTheAddressAsItIs();
  void pageMayNotReachBeyondItself();
  void missingOrVanishedPageSaysSo();
  void pageThatIsNotDrawnSaysSo();
  void startedProgramsGetTheUsersEnvironmentAndLimits();
  void snapshots_data();
  void snapshots();

 private:
  // The desktop of these tests: its program for web pages writes down how it was started.
  std::unique_ptr<TempFolder> desktop_;
};

void LocalWebViewTest::initTestCase() {
  // Set before anything asks the desktop's entries, which are read once.
  desktop_ = std::make_unique<TempFolder>();
  const fs::path report = desktop_->path() / "report.txt";
  const fs::path browser = desktop_->writeFile(
      "browser",
      "#!/bin/sh\n{ echo \"page=$1\"; env; grep -e 'core file' -e 'open files' /proc/self/limits; } > '" +
          report.string() + ".part' && mv '" + report.string() + ".part' '" + report.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  desktop_->writeFile("data/applications/orvane-test-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Browser\nNoDisplay=true\nExec=" +
                          browser.string() + " %u\nMimeType=text/html;\n");
  desktop_->writeFile("config/mimeapps.list",
                      "[Default Applications]\ntext/html=orvane-test-browser.desktop\n");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((desktop_->path() / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((desktop_->path() / "config").string()));
  // A key given in the environment and a variable the program set for itself: neither may reach a
  // program started from here.
  qputenv("OPENAI_API_KEY", "sk-given-in-the-environment");
  orvane::platform::setOwnVariable("ORVANE_TEST_OWN_VARIABLE", "internal", false);
}

void LocalWebViewTest::checkedPages_data() {
  QTest::addColumn<QString>(
      "relative");  // appended to the records folder, or absolute when it starts with "/"
  QTest::addColumn<bool>("accepted");
  QTest::newRow("inside") << "Imaging/CT 2024/VIEWER/index.html" << true;
  QTest::newRow("inside with dot parts") << "Imaging/./CT 2024/VIEWER/../VIEWER/index.html" << true;
  QTest::newRow("up and out") << "Imaging/../../outside/index.html" << false;
  QTest::newRow("symlink pointing outside") << "Imaging/link.html" << false;
  QTest::newRow("folder link pointing outside") << "Imaging/linked-folder/index.html" << false;
  QTest::newRow("the application's own folder") << "Orvane/Data/page.html" << false;
  QTest::newRow("missing file") << "Imaging/CT 2024/VIEWER/missing.html" << false;
  QTest::newRow("the folder itself") << "Imaging" << false;
  QTest::newRow("absolute outside") << "/etc/hostname" << false;
}

void LocalWebViewTest::checkedPages() {
  QFETCH(QString, relative);
  QFETCH(bool, accepted);
  World world;
  const QString path = relative.startsWith('/') ? relative : world.root() + "/" + relative;
  const auto checked = WebView::checkedPage(world.root(), World::url(path));
  QCOMPARE(checked.has_value(), accepted);
  if (accepted) QCOMPARE(*checked, QString::fromStdString(fs::canonical(world.page).string()));
}

void LocalWebViewTest::allowedRequests_data() {
  QTest::addColumn<QString>("address");  // "@" stands for the page's folder, "~" for the temporary folder
  QTest::addColumn<bool>("allowed");
  QTest::newRow("the page") << "file://@/index.html" << true;
  QTest::newRow("beside it") << "file://@/app.js" << true;
  QTest::newRow("below it") << "file://@/data/model.json" << true;
  QTest::newRow("up and back in") << "file://@/data/../app.js" << true;
  QTest::newRow("up and out") << "file://@/../other.html" << false;
  QTest::newRow("a sibling folder sharing the name's start") << "file://@2/app.js" << false;
  QTest::newRow("a link inside leading out") << "file://@/out/index.html" << false;
  QTest::newRow("outside the records") << "file://~/outside/index.html" << false;
  QTest::newRow("the folder itself") << "file://@" << false;
  QTest::newRow("missing file") << "file://@/missing.js" << false;
  QTest::newRow("another host's file") << "file://server@/app.js" << false;
  QTest::newRow("data") << "data:text/plain,hello" << true;
  QTest::newRow("blob") << "blob:file:///0f2a6c1e-4b6d-4c55-9a60-3b1d2f1e5c77" << true;
  QTest::newRow("loopback web server") << "http://127.0.0.1:8080/index.html" << false;
  QTest::newRow("web") << "https://example.org/app.js" << false;
  QTest::newRow("web socket") << "ws://127.0.0.1:9/" << false;
  QTest::newRow("ftp") << "ftp://example.org/app.js" << false;
  QTest::newRow("resource") << "qrc:/kit/MaterialIcons-LICENSE.txt" << false;
  QTest::newRow("about") << "about:blank" << false;
}

void LocalWebViewTest::allowedRequests() {
  QFETCH(QString, address);
  QFETCH(bool, allowed);
  World world;
  const fs::path viewer = world.viewer();
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/app.js", "1;");
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/data/model.json", "{}");
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER2/app.js", "1;");
  fs::create_directory_symlink(world.folder.path() / "outside", viewer / "out");
  const QString folder = QString::fromStdString(fs::canonical(viewer).string());
  QString text = address;
  text.replace('@', QUrl::toPercentEncoding(folder, "/"));
  text.replace('~', QString::fromStdString(world.folder.path().string()));
  QCOMPARE(WebView::allowedRequest(folder, QUrl(text)), allowed);
}

void LocalWebViewTest::opensOnlyCheckedPages() {
  World world;
  // A link from outside that points inside is a page of the records folder, opened at its real
  // place; remote and non-file addresses are never handed on.
  const QList<std::pair<QUrl, bool>> cases{
      {World::url(world.page), true},
      {World::url(world.folder.path() / "outside" / "to-inside.html"), true},
      {World::url(world.outside), false},
      {World::url(world.records / "Imaging" / "link.html"), false},
      {QUrl("https://example.org/index.html"), false},
      {QUrl(), false},
  };
  for (const auto& [url, allowed] : cases) {
    WebView view;
    QList<QUrl> opened;
    view.setOpener([&](const QUrl& u) {
      opened.append(u);
      return true;
    });
    view.setRecordsFolder(world.root());
    view.setFileUrl(url);
    auto* button = view.findChild<QPushButton*>("openInBrowser");
    QVERIFY(button);
    QCOMPARE(button->isVisibleTo(&view), allowed);
    QCOMPARE(view.open(), allowed);
    QCOMPARE(opened.size(), allowed ? 1 : 0);
    if (allowed)
      QCOMPARE(opened.first(), World::url(QString::fromStdString(fs::canonical(world.page).string())));
  }

  // Without a records folder nothing is opened.
  WebView view;
  int calls = 0;
  view.setOpener([&](const QUrl&) { return ++calls, true; });
  view.setFileUrl(World::url(world.page));
  QVERIFY(!view.open());
  QCOMPARE(calls, 0);
}

void LocalWebViewTest::loadsWhatLiesBesideThePage() {
  World world;
  const fs::path viewer = world.viewer();
  QImage image(7, 5, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  fs::create_directories(viewer / "images");
  QVERIFY(image.save(QString::fromStdString((viewer / "images" / "slice.png").string())));
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/style.css", "#marker { color: rgb(1, 2, 3); }");
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/data.json", R"({"slices": 20})");
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/app.js", R"(
    window.addEventListener('load', () => {
      const marker = document.getElementById('marker');
      const request = new XMLHttpRequest();
      request.open('GET', 'data.json');
      request.onload = () => {
        const image = document.getElementById('slice');
        marker.textContent = ['script', getComputedStyle(marker).color, image.naturalWidth + 'x' +
                              image.naturalHeight, JSON.parse(request.responseText).slices].join(' ');
      };
      request.onerror = () => { marker.textContent = 'no data'; };
      request.send();
    });)");
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html",
                         "<!doctype html><html><head><link rel=stylesheet href=style.css>"
                         "<script src=app.js></script></head><body><p id=marker>static</p>"
                         "<img id=slice src=images/slice.png></body></html>");
  WebView view;
  QVERIFY(show(view, world.root(), World::url(world.page)));
  QTRY_COMPARE_WITH_TIMEOUT(marker(view), QString("script rgb(1, 2, 3) 7x5 20"), engineTimeout);
  QVERIFY(!view.failureShown());
}

void LocalWebViewTest::samePageIsNotLoadedAgain() {
  World world;
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/other.html", "<p id=marker>other</p>");
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html", "<p id=marker>index</p>");
  WebView view;
  QSignalSpy started(&view, &WebView::loadStarted);
  QVERIFY(show(view, world.root(), World::url(world.page)));
  QCOMPARE(started.size(), 1);

  // The same file, spelled plainly or with "." and ".." parts, is the page on show.
  view.setFileUrl(World::url(world.page));
  view.setFileUrl(World::url(world.root() + "/Imaging/./CT 2024/../CT 2024/VIEWER/index.html"));
  view.setRecordsFolder(world.root() + "/");
  QTest::qWait(200);  // proves that no load starts
  QCOMPARE(started.size(), 1);
  QCOMPARE(marker(view), QString("index"));

  // After the page went elsewhere, in its folder or to a fragment of itself, the file is loaded again.
  const QStringList elsewhere{"location.href = 'other.html'", "location.hash = 'part'"};
  for (const QString& script : elsewhere) {
    QSignalSpy finished(&view, &WebView::loadFinished);
    const QUrl before = pageUrl(view);
    evaluate(view, script);
    QTRY_VERIFY_WITH_TIMEOUT(pageUrl(view) != before, engineTimeout);
    const qsizetype count = started.size();
    view.setFileUrl(World::url(world.page));
    QTRY_COMPARE_WITH_TIMEOUT(
        pageUrl(view), World::url(QString::fromStdString(fs::canonical(world.page).string())), engineTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(marker(view), QString("index"), engineTimeout);
    QVERIFY(started.size() > count);
  }

  // Another file is loaded; unloading ends the page, and the next update loads it again.
  QVERIFY(show(view, world.root(), World::url(world.viewer() / "other.html")));
  QCOMPARE(marker(view), QString("other"));
  view.unload();
  QVERIFY(!view.engineView());
  const qsizetype count = started.size();
  QVERIFY(show(view, world.root(), World::url(world.viewer() / "other.html")));
  QCOMPARE(started.size(), count + 1);
  QCOMPARE(marker(view), QString("other"));
}

void LocalWebViewTest::refusesTheNetworkAndFilesOutsideItsFolder() {
  World world;
  orvane::FakeOpenAI server;
  world.folder.writeFile("outside/secret.txt", "secret");
  world.folder.writeFile("records/Imaging/CT 2024/secret.txt", "secret");
  const QString page = QString(R"(<!doctype html><p id=marker></p>
    <img id=remote src="SERVER/picture.png"><script src="SERVER/script.js"></script>
    <script>
      const results = [];
      const note = (what) => {
        results.push(what);
        if (results.length === 5) document.getElementById('marker').textContent = results.sort().join(' ');
      };
      const read = (name, address) => {
        const request = new XMLHttpRequest();
        request.open('GET', address);
        request.onload = () => note(name + ':' + request.responseText);
        request.onerror = () => note(name + ':refused');
        try { request.send(); } catch (e) { note(name + ':refused'); }
      };
      read('outside', '../../../../outside/secret.txt');
      read('parent', '../secret.txt');
      read('absolute', 'OUTSIDE/secret.txt');
      fetch('SERVER/fetch').then(() => note('fetch:loaded'), () => note('fetch:refused'));
      window.addEventListener('load', () => {
        note('image:' + (document.getElementById('remote').naturalWidth > 0 ? 'loaded' : 'refused'));
      });
    </script>)")
                           .replace("SERVER", address(server))
                           .replace("OUTSIDE", World::url(world.folder.path() / "outside").toString());
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html", page.toStdString());
  WebView view;
  QVERIFY(show(view, world.root(), World::url(world.page)));
  QTRY_COMPARE_WITH_TIMEOUT(
      marker(view), QString("absolute:refused fetch:refused image:refused outside:refused parent:refused"),
      engineTimeout);

  // The page may not go to the server or outside its folder either: it stays where it is.
  const QUrl shown = pageUrl(view);
  for (const QString& target : {address(server) + "/navigate", QString("../secret.txt")}) {
    evaluate(view, "location.href = '" + target + "'");
    QTest::qWait(300);  // proves that the page stays
    QCOMPARE(pageUrl(view), shown);
  }
  QCOMPARE(server.requestCount(), 0u);
  QVERIFY(!view.failureShown());
}

void LocalWebViewTest::sideChannelsSendNothing() {
  // The page reads the file beside it (allowed) and tries to send its text out past the request
  // guard: WebRTC with TURN (UDP and TCP) and STUN servers, from its own frame, from a frame it
  // makes and reaches before that frame's document runs anything, and from a sandboxed frame of an
  // origin of its own; and WebTransport from those frames and from a worker. The listeners stand
  // for those servers.
  World world;
  Listener listener;
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/image.dcm", "PATIENT^SECRET");
  const QString attempts = R"(
    const servers = (secret) => [
      {urls: ['turn:127.0.0.1:PORT', 'turn:127.0.0.1:PORT?transport=tcp'], username: 'file:' + secret,
       credential: secret},
      {urls: 'stun:127.0.0.1:PORT'}];
    const peer = (note, name, Peer, secret) => {
      if (typeof Peer !== 'function') return note(name + ':absent');
      try {
        const connection = new Peer({iceServers: servers(secret)});
        connection.createDataChannel(secret);
        connection.createOffer().then((offer) => connection.setLocalDescription(offer))
            .then(() => note(name + ':offered'), () => note(name + ':failed'));
      } catch (e) {
        note(name + ':refused');
      }
    };
    const transport = (note, name, Transport, secret) => {
      if (typeof Transport !== 'function') return note(name + ':absent');
      try {
        new Transport('https://127.0.0.1:PORT/' + secret).ready.then(() => note(name + ':open'),
                                                                      () => note(name + ':failed'));
      } catch (e) {
        note(name + ':refused');
      }
    };)";
  const QString page = QString(R"(<!doctype html><body><p id=marker></p><script>
    const results = [];
    const note = (what) => {
      results.push(what);
      if (results.length === 6) document.getElementById('marker').textContent = results.sort().join(' ');
    };
    ATTEMPTS
    onmessage = (event) => note(event.data);
    const request = new XMLHttpRequest();
    request.open('GET', 'image.dcm');
    request.onload = () => {
      const secret = request.responseText;
      peer(note, 'peer', window.RTCPeerConnection, secret);
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      peer(note, 'framePeer', window[0].RTCPeerConnection, secret);
      transport(note, 'transport', window.WebTransport, secret);
      const sandboxed = document.createElement('iframe');
      sandboxed.sandbox = 'allow-scripts';
      sandboxed.srcdoc = `<script>${document.getElementById('attempts').textContent}
        const note = (what) => parent.postMessage(what, '*');
        peer(note, 'sandboxPeer', window.RTCPeerConnection, '${secret}');
        transport(note, 'sandboxTransport', window.WebTransport, '${secret}');
      <\/script>`;
      document.body.appendChild(sandboxed);
      const worker = new Worker(URL.createObjectURL(new Blob([`
        onmessage = (event) => {
          if (typeof WebTransport !== 'function') return postMessage('absent');
          try {
            new WebTransport('https://127.0.0.1:PORT/' + event.data).ready.then(() => postMessage('open'),
                                                                                 () => postMessage('failed'));
          } catch (e) {
            postMessage('refused');
          }
        };`], {type: 'text/javascript'})));
      worker.onmessage = (event) => note('workerTransport:' + event.data);
      worker.onerror = () => note('workerTransport:no worker');
      worker.postMessage(secret);
    };
    request.send();
  </script><script id=attempts type=text/plain>ATTEMPTS</script>)")
                           .replace("ATTEMPTS", attempts)
                           .replace("PORT", QString::number(listener.port()));
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html", page.toStdString());
  WebView view;
  QVERIFY(show(view, world.root(), World::url(world.page)));
  // The peer connections exist and make their offers, in every frame: the engine lets them send
  // nothing.
  QTRY_COMPARE_WITH_TIMEOUT(
      marker(view),
      QString("framePeer:offered peer:offered sandboxPeer:offered sandboxTransport:absent "
              "transport:absent workerTransport:absent"),
      engineTimeout);
  // Anything sent would have arrived by now; the listeners hear what the test itself sends.
  QTest::qWait(500);
  QCOMPARE(listener.datagrams, 0);
  QCOMPARE(listener.connections, 0);
  QUdpSocket probe;
  probe.writeDatagram(QByteArray("probe"), QHostAddress::LocalHost, static_cast<quint16>(listener.port()));
  QTRY_COMPARE(listener.datagrams, 1);
}

void LocalWebViewTest::linkLeavingTheFolderIsOfferedToTheBrowser() {
  World world;
  orvane::FakeOpenAI server;
  world.folder.writeFile(
      "records/Imaging/CT 2024/VIEWER/index.html",
      QString("<p><a id=web href='%1/manual'>manual</a></p><p><a id=file href='../secret.txt'>file</a></p>"
              "<p><a id=blank target=_blank href='%1/new'>new window</a></p>")
          .arg(address(server))
          .toStdString());
  world.folder.writeFile("records/Imaging/CT 2024/secret.txt", "secret");
  WebView view;
  QList<QUrl> opened;
  recordOpened(view, opened);
  QVERIFY(show(view, world.root(), World::url(world.page)));
  const QUrl shown = pageUrl(view);
  const auto questions = [&view] { return view.findChildren<QMessageBox*>().size(); };

  // A link the page's script follows on its own is neither followed nor offered.
  evaluate(view, "document.getElementById('web').click()");
  QTest::qWait(300);  // proves that nothing is asked
  QCOMPARE(questions(), 0);
  // Nor is a file outside the folder, clicked or not.
  click(view, "file");
  QTest::qWait(300);  // proves that the page stays and nothing is asked
  QCOMPARE(pageUrl(view), shown);
  QCOMPARE(questions(), 0);

  // A web address the user clicks is not followed: the browser gets it only when the user says so.
  for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Open}) {
    click(view, "web");
    QTRY_COMPARE_WITH_TIMEOUT(questions(), 1, engineTimeout);
    auto* box = view.findChild<QMessageBox*>("linkOffer");
    QVERIFY(box);
    QCOMPARE(box->informativeText(), address(server) + "/manual");
    // More links while the question is open ask nothing more.
    evaluate(view, "document.getElementById('web').click()");
    QTest::qWait(100);  // proves that no second question opens
    QCOMPARE(questions(), 1);
    box->button(answer)->click();
    QTRY_COMPARE(questions(), 0);
  }
  QCOMPARE(opened, QList<QUrl>{QUrl(address(server) + "/manual")});
  // A press offers its link once: the same link followed again by the script is refused.
  QSignalSpy refusedAgain(&view, &WebView::refused);
  evaluate(view, "document.getElementById('web').click()");
  QTRY_COMPARE_WITH_TIMEOUT(refusedAgain.count(), 1, engineTimeout);
  QCOMPARE(questions(), 0);

  // A link for a new window is no window here: the same question, and only after the user's click.
  evaluate(view, "document.getElementById('blank').click()");
  QTest::qWait(300);  // proves that no question opens before the click
  QCOMPARE(questions(), 0);
  click(view, "blank");
  QTRY_COMPARE_WITH_TIMEOUT(questions(), 1, engineTimeout);
  auto* box = view.findChild<QMessageBox*>("linkOffer");
  QCOMPARE(box->informativeText(), address(server) + "/new");
  box->button(QMessageBox::Open)->click();
  QTRY_COMPARE(questions(), 0);
  QCOMPARE(opened, (QList<QUrl>{QUrl(address(server) + "/manual"), QUrl(address(server) + "/new")}));
  QCOMPARE(pageUrl(view), shown);
  QCOMPARE(server.requestCount(), 0u);
}

void LocalWebViewTest::scriptNavigationAfterAPressIsRefused_data() {
  // The page's body; LEAK holds the address a script sends (FRAME_LEAK stands for it in a frame of
  // its own), LINK stands for a real link's, and sent() marks that the script has gone.
  QTest::addColumn<QString>("body");
  QTest::newRow("timer started by a press")
      << "<div id=target style='height:80px' "
         "onmousedown='setTimeout(() => { location.href = LEAK; sent(); }, 50)'"
         ">rotate</div>";
  QTest::newRow("click handler") << "<div id=target style='height:80px' "
                                    "onclick='location.href = LEAK; sent()'>rotate</div>";
  QTest::newRow("window.open in a click handler") << "<div id=target style='height:80px' "
                                                     "onclick='window.open(LEAK); sent()'>rotate</div>";
  QTest::newRow("sandboxed frame's top.location")
      << "<iframe id=target style='width:300px;height:120px' sandbox='allow-scripts allow-top-navigation' "
         "srcdoc=\"<body style='height:100px' onclick='top.location = &quot;FRAME_LEAK&quot;; "
         "parent.postMessage(1, "
         "&quot;*&quot;)'>"
         "x</body>\"></iframe><script>onmessage = () => sent();</script>";
  QTest::newRow("real link pressed, the script goes elsewhere")
      << "<a id=target href='LINK' onclick='location.href = LEAK; sent(); return false'>manual</a>";
}

void LocalWebViewTest::scriptNavigationAfterAPressIsRefused() {
  QFETCH(QString, body);
  World world;
  orvane::FakeOpenAI server;
  WebView view;
  QList<QUrl> opened;
  QVERIFY(showSendingPage(view, opened, world, body, server));
  const QUrl shown = pageUrl(view);

  QSignalSpy refused(&view, &WebView::refused);
  for (int press = 0; press < 2; ++press) {
    click(view, "target");
    QTRY_COMPARE_WITH_TIMEOUT(marker(view), QString("sent"), engineTimeout);
    // The script's address is refused, and that is all that comes of it.
    QTRY_VERIFY_WITH_TIMEOUT(refused.count() > press, engineTimeout);
    QCOMPARE(view.findChildren<QMessageBox*>().size(), 0);
    evaluate(view, "document.getElementById('marker').textContent = ''");
  }
  QCOMPARE(opened, QList<QUrl>());
  QCOMPARE(pageUrl(view), shown);
  QCOMPARE(server.requestCount(), 0u);
}

// A gesture over the page as the user makes it: the pointer comes to the middle of the element
// and waits there until the engine reports a link under it; then "click" (press and release in
// one place), "drag" (a turn of a 3-D view: the press moves before its release), "drag back" (a
// turn that ends where it began) or "click, key" (a key follows the click).
void gesture(WebView& view, const QString& id, const QString& kind) {
  const QVariantList found =
      evaluate(view, "(() => { const r = document.getElementById('" + id +
                         "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
          .toList();
  QWidget* input = view.engineView()->focusProxy();
  QVERIFY(found.size() == 2 && input);
  const QPoint middle(found[0].toInt(), found[1].toInt());
  QUrl hovered;
  const auto connection = QObject::connect(view.engineView()->page(), &QWebEnginePage::linkHovered,
                                           [&hovered](const QString& url) { hovered = QUrl(url); });
  QTest::mouseMove(input, QPoint(input->width() - 2, input->height() - 2));
  QTest::mouseMove(input, middle);
  QVERIFY(QTest::qWaitFor([&] { return !hovered.isEmpty(); }, engineTimeout));
  QObject::disconnect(connection);
  QTest::mousePress(input, Qt::LeftButton, {}, middle);
  if (kind == "drag" || kind == "drag back")
    for (int step = 1; step <= 6; ++step) QTest::mouseMove(input, middle + QPoint(10 * step, 4 * step));
  if (kind == "drag back") QTest::mouseMove(input, middle);
  QTest::mouseRelease(input, Qt::LeftButton, {}, kind == "drag" ? middle + QPoint(60, 24) : middle);
  if (kind == "click, key") QTest::keyClick(input, Qt::Key_A);
}

void LocalWebViewTest::onlyAClickOnALinkOffersIt_data() {
  // The page's body (as showSendingPage takes it; here sent() marks that the page has followed
  // the link), the gesture, and the address offered after it (empty: none, the navigation is
  // refused).
  QTest::addColumn<QString>("body");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("offered");
  // A transparent link over the whole page that the page follows when the button is released.
  const QString wholePage =
      "<a id=target href='LINK' draggable=false style='display:block;height:300px' "
      "onclick='return false' onmouseup='location.href = this.href; sent()'>turn</a>";
  QTest::newRow("a drag over a link the page covers") << wholePage << "drag"
                                                      << "";
  QTest::newRow("a click on that link") << wholePage << "click"
                                        << "LINK";
  QTest::newRow("a drag back to where it was pressed") << wholePage << "drag back"
                                                       << "";
  // The address changes when the pointer comes over it.
  const QString changing =
      "<a id=target href='LINK' draggable=false style='display:block;height:300px' "
      "onmouseover='this.href = LEAK' onclick='return false' "
      "onmouseup='location.href = this.href; sent()'>turn</a>";
  QTest::newRow("a drag over a link that changes at hover") << changing << "drag"
                                                            << "";
  // A key after the click: the page follows the link only once it sees the key.
  QTest::newRow("a key between the click and the page following its link")
      << "<a id=target href='LINK' onclick='armed = true; return false'>manual</a><script>let armed = false; "
         "onkeydown = () => { if (armed) { location.href = document.getElementById('target').href; sent(); "
         "} };</script>"
      << "click, key"
      << "";
  // Long after the click (the two seconds a click is taken to lead to its link).
  QTest::newRow("the page following the link three seconds after the click")
      << "<a id=target href='LINK' onclick='setTimeout(() => { location.href = this.href; sent(); }, 3000); "
         "return false'>manual</a>"
      << "click"
      << "";
}

void LocalWebViewTest::onlyAClickOnALinkOffersIt() {
  QFETCH(QString, body);
  QFETCH(QString, kind);
  QFETCH(QString, offered);
  World world;
  orvane::FakeOpenAI server;
  offered.replace("LINK", address(server) + "/manual");
  WebView view;
  QList<QUrl> opened;
  QVERIFY(showSendingPage(view, opened, world, body, server));
  const QUrl shown = pageUrl(view);
  QSignalSpy refused(&view, &WebView::refused);
  gesture(view, "target", kind);
  QTRY_COMPARE_WITH_TIMEOUT(marker(view), QString("sent"), engineTimeout);
  if (offered.isEmpty()) {
    // Refused, and that is all that comes of it (a question is seen as soon as it opens).
    QTRY_VERIFY_WITH_TIMEOUT(refused.count() > 0 || view.findChild<QMessageBox*>("linkOffer"), engineTimeout);
    QCOMPARE(view.findChildren<QMessageBox*>().size(), 0);
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(view.findChild<QMessageBox*>("linkOffer"), engineTimeout);
    auto* box = view.findChild<QMessageBox*>("linkOffer");
    QCOMPARE(box->informativeText(), offered);
    box->button(QMessageBox::Cancel)->click();
  }
  QCOMPARE(opened, QList<QUrl>());
  QCOMPARE(pageUrl(view), shown);
  QCOMPARE(server.requestCount(), 0u);
}

void LocalWebViewTest::linkOfferShowsTheAddressAsItIs_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("shown");
  QTest::newRow("entity for less-than") << "https://example.org/?q=&lt;b&gt;"
                                        << "https://example.org/?q=&lt;b&gt;";
  QTest::newRow("entity for ampersand") << "https://example.org/a&amp;b"
                                        << "https://example.org/a&amp;b";
  // An address carries markup only percent-encoded: shown so, not drawn as bold or italic.
  QTest::newRow("markup") << "https://example.org/<b>bold</b>"
                          << "https://example.org/%3Cb%3Ebold%3C/b%3E";
  QTest::newRow("markup in the fragment") << "https://example.org/#<i>x</i>"
                                          << "https://example.org/#%3Ci%3Ex%3C/i%3E";
  QTest::newRow("plain") << "https://example.org/manual?page=2#top"
                         << "https://example.org/manual?page=2#top";
}

void LocalWebViewTest::linkOfferShowsTheAddressAsItIs() {
  QFETCH(QString, address);
  QFETCH(QString, shown);
  QWidget parent;
  const QUrl url(address);
  QMessageBox* box = WebView::linkOffer(url, &parent);
  auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
  QVERIFY(label);
  // What the label shows is its text, character for character.
  QCOMPARE(label->textFormat(), Qt::PlainText);
  QCOMPARE(label->text(), shown);
  QCOMPARE(box->standardButtons(), QMessageBox::Open | QMessageBox::Cancel);
  delete box;
}

void LocalWebViewTest::pageMayNotReachBeyondItself() {
  World world;
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html",
                         R"(<!doctype html><p id=marker></p><script>
    const results = {};
    const done = () => {
      if (Object.keys(results).length < 4) return;
      document.getElementById('marker').textContent =
          Object.keys(results).sort().map((k) => k + ':' + results[k]).join(' ');
    };
    results.window = window.open('index.html') === null ? 'none' : 'opened';
    navigator.geolocation.getCurrentPosition(() => { results.location = 'given'; done(); },
                                             (e) => { results.location = 'denied ' + e.code; done(); });
    Notification.requestPermission().then((p) => { results.notification = p; done(); });
    (navigator.clipboard ? navigator.clipboard.readText() : Promise.reject())
        .then(() => { results.clipboard = 'read'; done(); }, () => { results.clipboard = 'refused'; done(); });
  </script>)");
  WebView view;
  QVERIFY(show(view, world.root(), World::url(world.page)));
  QTRY_COMPARE_WITH_TIMEOUT(marker(view),
                            QString("clipboard:refused location:denied 1 notification:denied window:none"),
                            engineTimeout);
}

void LocalWebViewTest::missingOrVanishedPageSaysSo() {
  World world;
  WebView view;
  view.setFailureTitle("The 3-D page could not be opened");
  view.resize(480, 320);
  view.show();
  auto* failure = view.findChild<EmptyState*>();
  QVERIFY(failure);

  // Missing, or outside the records folder: the message with the path, and no page.
  for (const fs::path& path : {world.viewer() / "missing.html", world.outside}) {
    view.setRecordsFolder(world.root());
    view.setFileUrl(World::url(path));
    QVERIFY(view.failureShown());
    QVERIFY(!view.engineView());
    QCOMPARE(failure->title(), QString("The 3-D page could not be opened"));
    QCOMPARE(failure->description(), QString::fromStdString(path.string()));
  }

  // A page that vanishes after the check, before the engine reads it, fails to load and says so.
  QSignalSpy finished(&view, &WebView::loadFinished);
  view.setFileUrl(World::url(world.page));
  QVERIFY(!view.failureShown());
  fs::remove(world.page);
  QVERIFY(finished.wait(engineTimeout));
  QCOMPARE(finished.last().at(0).toBool(), false);
  QVERIFY(view.failureShown());
  QCOMPARE(failure->description(),
           QString::fromStdString(fs::canonical(world.viewer()).string() + "/index.html"));

  // No page at all: nothing to say.
  view.setFileUrl(QUrl());
  QVERIFY(!view.failureShown());
  QVERIFY(!view.engineView());
}

void LocalWebViewTest::pageThatIsNotDrawnSaysSo() {
  World world;
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html", "<p id=marker>page</p>");
  // What the user sees of a display the engine cannot draw on: one colour, the page's text unseen
  // (here drawn in its background's colour).
  const fs::path blank =
      world.folder.writeFile("records/Imaging/CT 2024/VIEWER/blank.html",
                             "<body style='background:#fff'><p style='color:#fff'>page</p>");
  // A page that shows its text is seen drawn, and no message comes, whatever the deadline.
  {
    WebView view;
    view.setDrawDeadline(0);
    QVERIFY(show(view, world.root(), World::url(world.page)));
    QTRY_VERIFY_WITH_TIMEOUT(view.drawn(), engineTimeout);
    QVERIFY(!view.drawFailureShown());
    QVERIFY(!view.failureShown());
  }
  // A picture still one colour at the deadline: the view says so and offers the browser.
  WebView view;
  view.setDrawDeadline(300);
  QVERIFY(show(view, world.root(), World::url(blank)));
  QTRY_VERIFY_WITH_TIMEOUT(view.drawFailureShown(), engineTimeout);
  QVERIFY(!view.drawn());
  QVERIFY(view.failureShown());
  QCOMPARE(view.findChild<EmptyState*>()->title(), QString("The page could not be drawn here"));
  QVERIFY(!view.engineView()->isVisible());
  QVERIFY(view.findChild<QPushButton*>("openInBrowser")->isVisible());
  // The display does not change within a run: another page says so at once, long before its
  // deadline.
  QVERIFY(WebView::displayCannotDraw());
  view.setDrawDeadline(600'000);
  QVERIFY(show(view, world.root(), World::url(world.page)));
  QTRY_VERIFY_WITH_TIMEOUT(view.drawFailureShown(), engineTimeout);
  QVERIFY(view.failureShown());
  QCOMPARE(view.findChild<EmptyState*>()->title(), QString("The page could not be drawn here"));
  // In a run that has not met it, a page is watched again, and one seen drawn clears it.
  WebView::forgetDrawFailure();
  WebView fresh;
  QVERIFY(show(fresh, world.root(), World::url(world.page)));
  QVERIFY(!fresh.drawFailureShown());
  QTRY_VERIFY_WITH_TIMEOUT(fresh.drawn(), engineTimeout);
  QVERIFY(!fresh.failureShown());
  QVERIFY(!WebView::displayCannotDraw());
}

void LocalWebViewTest::startedProgramsGetTheUsersEnvironmentAndLimits() {
  // The user's core-dump limit, with cores on below the hard limit, before the program gives up
  // its own as the application does first thing.
  rlimit user{};
  QCOMPARE(::getrlimit(RLIMIT_CORE, &user), 0);
  if (user.rlim_max == 0) {
    // The sanitizers start a test program with no cores at all; a root run may raise the limit.
    user.rlim_max = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_CORE, &user) != 0) user.rlim_max = 0;
  }
  user.rlim_cur = user.rlim_max == RLIM_INFINITY ? 1 << 20 : user.rlim_max / 2;
  QCOMPARE(::setrlimit(RLIMIT_CORE, &user), 0);
  // The user's open-files limit, below the one the web engine takes for this process.
  rlimit files{};
  QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
  QVERIFY(files.rlim_max > 8192);
  files.rlim_cur = 1000;
  QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
  orvane::platform::forbidCoreDumps();
  // What the engine does once it starts (it may have started for an earlier page of this process).
  files.rlim_cur = 8192;
  QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);

  // The engine runs (started with its own variables), then the page goes to the browser: the
  // desktop's program for web pages here writes down what it was started with.
  World world;
  WebView view;
  QVERIFY(show(view, world.root(), World::url(world.page)));
  auto* button = view.findChild<QPushButton*>("openInBrowser");
  QVERIFY(button);
  button->click();
  const fs::path report = desktop_->path() / "report.txt";
  // What a started program wrote down of its environment and limits: none of the engine's
  // variables, and the user's core-dump limit.
  const auto startedAsTheUser = [&](const fs::path& written) -> QStringList {
    [&] { QTRY_VERIFY_WITH_TIMEOUT(fs::exists(written), engineTimeout); }();
    QFile file(QString::fromStdString(written.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    [&] {
      QCOMPARE(lines.filter(QRegularExpression("^(QTWEBENGINE_|OPENAI_API_KEY=|ORVANE_TEST_OWN_VARIABLE=)")),
               QStringList());
      const QStringList core = lines.filter(QRegularExpression("^Max core file size"));
      QCOMPARE(core.size(), 1);
      const QStringList fields = core.first().split(' ', Qt::SkipEmptyParts);
      QCOMPARE(fields.size(), 7);
      QCOMPARE(fields[4], QString::number(user.rlim_cur));
      QCOMPARE(fields[5],
               user.rlim_max == RLIM_INFINITY ? QString("unlimited") : QString::number(user.rlim_max));
      const QStringList open = lines.filter(QRegularExpression("^Max open files"));
      QCOMPARE(open.size(), 1);
      QCOMPARE(open.first().split(' ', Qt::SkipEmptyParts).value(3), QString("1000"));
    }();
    return lines;
  };
  const QStringList lines = startedAsTheUser(report);
  if (QTest::currentTestFailed()) return;
  // The desktop hands a local page to its program as a path.
  QVERIFY(lines.contains("page=" + QString::fromStdString(fs::canonical(world.page).string())));
  // A program started on its own (the sound settings, the application started again) too.
  fs::remove(report);
  QVERIFY(DesktopOpen::startProgram(QString::fromStdString((desktop_->path() / "browser").string()),
                                    {"direct"}, QString::fromStdString(desktop_->path().string())));
  QVERIFY(startedAsTheUser(report).contains("page=direct"));
  // The program itself keeps none of it.
  rlimit own{};
  QCOMPARE(::getrlimit(RLIMIT_CORE, &own), 0);
  QCOMPARE(own.rlim_cur, rlim_t(0));
  QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
  QCOMPARE(own.rlim_cur, rlim_t(8192));
}

void LocalWebViewTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void LocalWebViewTest::snapshots() {
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  World world;
  world.folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html",
                         "<body style='font-family:sans-serif'><canvas id=c width=200 height=120></canvas>"
                         "<p id=marker></p><script>const g = document.getElementById('c').getContext('2d');"
                         "g.fillStyle = '#3a7'; g.fillRect(10, 10, 180, 100);"
                         "document.getElementById('marker').textContent = 'drawn';</script></body>");
  const fs::path blank =
      world.folder.writeFile("records/Imaging/CT 2024/VIEWER/blank.html",
                             "<body style='background:#fff'><p id=marker style='color:#fff'>drawn");
  const QString dir = snapshotDir();
  for (const auto& [name, path] :
       {std::pair{"inside", world.page}, std::pair{"outside", world.outside}, std::pair{"undrawn", blank}}) {
    WebView view;
    if (std::string_view(name) == "undrawn") view.setDrawDeadline(300);
    view.setRecordsFolder(world.root());
    view.setFileUrl(World::url(path));
    view.resize(560, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (view.engineView()) QTRY_COMPARE_WITH_TIMEOUT(marker(view), QString("drawn"), engineTimeout);
    if (std::string_view(name) == "undrawn") QTRY_VERIFY_WITH_TIMEOUT(view.drawFailureShown(), engineTimeout);
    QVERIFY(view.grab().save(dir + "/web-view-" + name + "-" + (dark ? "dark" : "light") + ".png"));
  }
}

QTEST_MAIN(LocalWebViewTest)
#include "local_web_view_test.moc"
