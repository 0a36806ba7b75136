// One running Orvane per settings folder: a second start of the real program hands its launch
// options to the running one and ends; the running one shows the screen they name and comes to
// the front. A listener that never answers (a hung or stopped Orvane) or belongs to another user
// gets nothing and the start opens its own window.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "core/store/library_paths.h"
#include "model/app_model.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/local_listener.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::listenAt;

namespace {

// A socket listening at `path` that never takes a connection: what a stopped or hung Orvane
// leaves, since the system still queues the connections it does not accept.
class SilentListener {
 public:
  explicit SilentListener(const QString& path) : fd_(listenAt(path.toUtf8().constData())) {}
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Waits for `size` bytes from `fd`, at most `timeoutMs`.
bool readWithin(int fd, void* data, size_t size, int timeoutMs) {
  pollfd wanted{fd, POLLIN, 0};
  return ::poll(&wanted, 1, timeoutMs) == 1 && ::read(fd, data, size) == ssize_t(size);
}

// Another user's listener at `path` (the user nobody, in a child process): it answers whatever
// it is sent with the acknowledgement a running Orvane gives, and reports through a pipe how many
// bytes it received before the connection closed.
class ForeignListener {
 public:
  explicit ForeignListener(const QString& path) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    const QByteArray file = path.toUtf8();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipeEnds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      const int fd = listenAt(file.constData());
      if (fd < 0) ::_exit(2);
      const char up = 'u';
      if (::write(pipeEnds[1], &up, 1) != 1) ::_exit(3);
      const int peer = ::accept(fd, nullptr, nullptr);
      unsigned received = 0;
      char buffer[4096];
      ssize_t count = 0;
      while ((count = ::read(peer, buffer, sizeof buffer)) > 0) {
        if (received == 0 && ::write(peer, "1", 1) != 1) ::_exit(4);
        received += unsigned(count);
      }
      if (::write(pipeEnds[1], &received, sizeof received) != ssize_t(sizeof received)) ::_exit(5);
      ::_exit(0);
    }
    ::close(pipeEnds[1]);
    report_ = pipeEnds[0];
    char up = 0;
    listening_ = pid_ > 0 && readWithin(report_, &up, 1, 20000) && up == 'u';
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  bool listening() const { return listening_; }
  // The bytes it was sent, once the connection closed; nothing when it did not report.
  std::optional<unsigned> received() const {
    unsigned count = 0;
    if (!readWithin(report_, &count, sizeof count, 20000)) return std::nullopt;
    return count;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(runtime.isValid());
    ::chmod(runtime.path().toUtf8().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  }

  void namesFollowTheSettingsFolder() {
    const QString run = runtime.path();
    QCOMPARE(SingleInstance::serverName("/home/a/.config/Orvane", run),
             SingleInstance::serverName("/home/a/.config/Orvane/", run));
    QVERIFY(SingleInstance::serverName("/home/a/.config/Orvane", run) !=
            SingleInstance::serverName("/tmp/other/Orvane", run));
    QVERIFY(SingleInstance::serverName("/home/a/.config/Orvane", run).startsWith(run + "/orvane-"));
  }

  // A socket file left by a run that ended without closing it does not keep the next from listening.
  void leftOverSocketFileIsReplaced() {
    const QString name = SingleInstance::serverName("/left/over", runtime.path());
    QFile left(name);
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();
    SingleInstance first(name);
    QVERIFY(!first.handOverOrListen({}));
    QVERIFY(first.isListening());
  }

  // The hand-over comes before the second start asks for a window system: it hands over also
  // where none can be had.
  void secondStartHandsOverAndEnds_data() {
    QTest::addColumn<QString>("platform");
    QTest::newRow("offscreen") << "offscreen";
    QTest::newRow("no window system") << "no-such-window-system";
  }
  void secondStartHandsOverAndEnds() {
    QFETCH(QString, platform);
    AppFixture world;  // the settings folder both starts share
    SingleInstance first(SingleInstance::serverName());
    QVERIFY(!first.handOverOrListen({}));
    QVERIFY(first.isListening());
    QSignalSpy launched(&first, &SingleInstance::launched);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    second.setProcessEnvironment(env);
    second.start(ORVANE_APP_BINARY, {"-section", "labs"});
    QVERIFY(second.waitForStarted(60000));
    QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 60000);
    QCOMPARE(launched.at(0).at(0).toStringList(), QStringList({"-section", "labs"}));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
  }

  // Without a runtime folder (none set, or the one Qt would make refused because another user
  // holds its name) the socket and its lock lie in a folder of the user's own, never on a
  // predictable name in the shared temporary folder, where another user's lock would leave every
  // start on its own and none listening.
  void withoutARuntimeFolderTheNamesLieInAFolderOfTheUsersOwn_data() {
    QTest::addColumn<QString>("planted");  // what lies on the private folder's name beforehand
    QTest::addColumn<bool>("inShared");    // whether the folder stays the one in the shared folder
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("the user's own folder, open to all") << "open folder" << true;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a link to a folder of the user's") << "link" << false;
    if (::geteuid() == 0) {
      QTest::newRow("another user's folder") << "foreign folder" << false;
      // Another user put a lock on the socket's name in it while it was open.
      QTest::newRow("the user's own folder, open to all, with another user's lock")
          << "open folder, foreign lock" << false;
    }
  }
  void withoutARuntimeFolderTheNamesLieInAFolderOfTheUsersOwn() {
    QFETCH(QString, planted);
    QFETCH(bool, inShared);
    // Short folders: a socket's whole path must fit in about a hundred bytes, which the test run's
    // own temporary folder would leave too little room for.
    QTemporaryDir shared(QStringLiteral("/tmp/ost-XXXXXX"));
    QTemporaryDir home(QStringLiteral("/tmp/osh-XXXXXX"));
    ::chmod(shared.path().toUtf8().constData(), 01777);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", shared.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    const auto restore = qScopeGuard([&] {
      qputenv("XDG_RUNTIME_DIR", savedRuntime);
      savedTemporary.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemporary);
      savedCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", savedCache);
    });
    // The folder Qt would make is taken by a file, so that Qt gives none.
    QFile squatted(shared.filePath("runtime-" + qEnvironmentVariable("USER", "root")));
    QVERIFY(squatted.open(QIODevice::WriteOnly));
    squatted.close();
    const QString own = shared.filePath(QString("orvane-%1").arg(::getuid()));
    const QByteArray ownFile = QFile::encodeName(own);
    if (planted.startsWith("open folder") || planted == "foreign folder") {
      QVERIFY(QDir().mkpath(own));
      QCOMPARE(::chmod(ownFile.constData(), 0777), 0);
      if (planted == "foreign folder") QCOMPARE(::chown(ownFile.constData(), 65534, 65534), 0);
      if (planted == "open folder, foreign lock") {
        const auto settings =
            orvane::Environment::process().applicationSupport() / orvane::LegacyFolders::appFolder;
        const QString lock =
            SingleInstance::serverName(QString::fromStdString(settings.lexically_normal().string()), own) +
            ".lock";
        QFile lockFile(lock);
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
        lockFile.close();
        QCOMPARE(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
      }
    } else if (planted == "file") {
      QFile file(own);
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (planted == "link") {
      QVERIFY(QDir().mkpath(home.filePath("elsewhere")));
      QVERIFY(QFile::link(home.filePath("elsewhere"), own));
    }

    const QString name = SingleInstance::serverName();
    const QString folder = QFileInfo(name).absolutePath();
    QVERIFY2(folder != QDir::cleanPath(shared.path()), qPrintable(name));
    QCOMPARE(folder == QDir::cleanPath(own), inShared);
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::getuid());
    QCOMPARE(info.st_mode & 0777, 0700u);
    // The names work there: a start listens, and the next hands over to it.
    SingleInstance first(name);
    QVERIFY(!first.handOverOrListen({}));
    QVERIFY(first.isListening());
    QSignalSpy launched(&first, &SingleInstance::launched);
    std::thread second([&name] { SingleInstance(name).handOver({"-section", "labs"}); });
    QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 20000);
    second.join();
  }

  // Where the runtime folder is refused, the names lie in the shared temporary folder, where
  // another user can make them first. A lock another user holds there is passed over at once (a
  // wait for it would hold every start for the lock's whole wait, about ten seconds), and the
  // start runs on its own: nobody listens, and the name is not ours to listen on.
  void anotherUsersLockIsPassedOver() {
    QTemporaryDir shared;
    ::chmod(shared.path().toUtf8().constData(), 01777);
    const QString name = SingleInstance::serverName("/home/a/.config/Orvane", shared.path());
    // A lock held by a running process (this one), so that it is never taken for a stale one.
    QLockFile planted(name + ".lock");
    QVERIFY(planted.tryLock(0));
    // As root it is made another user's (nobody's) for real; otherwise the start is told that
    // its own user is another one, so that this user's lock is the foreign one.
    const bool root = ::geteuid() == 0;
    if (root) QCOMPARE(::chown(QFile::encodeName(name + ".lock").constData(), 65534, 65534), 0);
    SingleInstance start(name, root ? ::getuid() : ::getuid() + 1);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!start.handOverOrListen({"-section", "labs"}));
    // Without the check the start waits until the lock's wait runs out, ten seconds.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!start.isListening());
    QVERIFY(planted.isLocked());
  }

  // Past another user's lock, a start still hands over to its own user's running one.
  void handOverPastAnotherUsersLock() {
    if (::geteuid() != 0) QSKIP("needs root to make the lock another user's while the socket stays ours");
    QTemporaryDir shared;
    ::chmod(shared.path().toUtf8().constData(), 01777);
    const QString name = SingleInstance::serverName("/home/b/.config/Orvane", shared.path());
    SingleInstance running(name);
    QVERIFY(!running.handOverOrListen({}));
    QVERIFY(running.isListening());
    QSignalSpy launched(&running, &SingleInstance::launched);
    QLockFile planted(name + ".lock");
    QVERIFY(planted.tryLock(0));
    QCOMPARE(::chown(QFile::encodeName(name + ".lock").constData(), 65534, 65534), 0);
    // The hand-over waits for the running one's answer, which its event loop gives.
    std::atomic<bool> handedOver{false};
    std::thread later([&name, &handedOver] {
      handedOver = SingleInstance(name).handOver({"-section", "labs"});
    });
    QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 20000);
    later.join();
    QVERIFY(handedOver);
    QCOMPARE(launched.at(0).at(0).toStringList(), QStringList({"-section", "labs"}));
  }

  // A running one that never answers keeps its name, and the start goes on without listening.
  void silentPeerIsNotAHandOver() {
    const QString name = SingleInstance::serverName("/silent/peer", runtime.path());
    SilentListener hung(name);
    QVERIFY(hung.listening());
    SingleInstance second(name);
    QVERIFY(!second.handOverOrListen({"-section", "labs"}));
    QVERIFY(!second.isListening());
    QVERIFY(QFileInfo::exists(name));
  }

  // The real program beside a stopped Orvane: it opens its own window (its snapshot is written)
  // and says why on stderr.
  void startBesideASilentPeerOpensItsWindow() {
    AppFixture world;
    SilentListener hung(SingleInstance::serverName());
    QVERIFY(hung.listening());
    QTemporaryDir out;
    const QString picture = out.filePath("own-window.png");
    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    start.setProcessEnvironment(env);
    start.start(ORVANE_APP_BINARY, {"-snapshot", picture, "-snapshotSize", "800x600", "-snapshotDelay", "0",
                                    "-snapshotQuit", "1"});
    QVERIFY(start.waitForStarted(60000));
    QTRY_COMPARE_WITH_TIMEOUT(start.state(), QProcess::NotRunning, 120000);
    const QString errors = QString::fromUtf8(start.readAllStandardError());
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 0);
    QVERIFY2(QFileInfo::exists(picture), qPrintable(errors));
    QVERIFY2(errors.contains("did not answer"), qPrintable(errors));
  }

  // Where the socket lies in the shared temporary folder, another user may listen on its name
  // first: the start sends it nothing, not even the launch options, and runs on its own.
  void anotherUsersListenerGetsNothing() {
    if (::geteuid() != 0) QSKIP("needs root to listen as another user");
    QTemporaryDir shared;
    ::chmod(shared.path().toUtf8().constData(), 01777);
    const QString name = SingleInstance::serverName("/home/a/.config/Orvane", shared.path());
    ForeignListener planted(name);
    QVERIFY(planted.listening());
    SingleInstance start(name);
    QVERIFY(!start.handOverOrListen({"-section", "documents", "-doc", "0123456789abcdef"}));
    QVERIFY(!start.isListening());
    QCOMPARE(planted.received(), std::optional(0u));
  }

  void runningOneFollowsAndComesForward() {
    AppFixture world(5);
    auto model = world.model();
    QVERIFY(AppFixture::settle(*model));
    MainWindow window(*model);
    window.showMinimized();
    const auto before = model->selection();
    takeLaterLaunch(*model, window, {});
    QCOMPARE(model->selection(), before);  // no options: the shown screen stays
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
    window.showMinimized();
    takeLaterLaunch(*model, window, {"-section", "labs"});
    QCOMPARE(model->selection(), std::optional(SidebarItem::labs));
    QVERIFY(!window.isMinimized());
  }

 private:
  QTemporaryDir runtime;
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
