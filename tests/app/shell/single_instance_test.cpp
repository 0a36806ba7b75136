// One running Orvane per settings folder: a second start of the real program hands its launch
// options to the running one and ends; the running one shows the screen they name and comes to
// the front.

#include <sys/stat.h>

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "model/app_model.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;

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

  void secondStartHandsOverAndEnds() {
    AppFixture world;  // the settings folder both starts share
    SingleInstance first(SingleInstance::serverName());
    QVERIFY(!first.handOverOrListen({}));
    QVERIFY(first.isListening());
    QSignalSpy launched(&first, &SingleInstance::launched);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    second.setProcessEnvironment(env);
    second.start(ORVANE_APP_BINARY, {"-section", "labs"});
    QVERIFY(second.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(launched.count(), 1, 60000);
    QCOMPARE(launched.at(0).at(0).toStringList(), QStringList({"-section", "labs"}));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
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
