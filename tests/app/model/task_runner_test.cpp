// The task runner: results come back on the GUI thread, a newer run in a slot drops the older
// run's late result, a gone receiver gets nothing, errors become one sentence and cancellation
// stays silent; what the work let go of goes back once its results stop and none runs, Qt's cached
// pixmaps with it.

#include <atomic>
#include <latch>
#include <thread>
#include <utility>

#include <QPixmap>
#include <QPixmapCache>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "core/error.h"
#include "core/store/database.h"
#include "core/text/secrets.h"
#include "model/launch_options.h"
#include "model/task_runner.h"
#include "tests/app/support/worker_gate.h"

using namespace orvane;
using namespace orvane::app;

class TaskRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void resultsArriveOnTheGuiThread();
  void newerRunDropsTheOlderResult();
  void olderRunFinishingFirstIsDropped();
  void goneReceiverGetsNothing();
  void errorsAndCancellation();
  void aDatabaseFailureIsSaidInWordsAndItsDetailLogged();
  void aDatabaseFailuresOwnWordsKeepNoSecret_data();
  void aDatabaseFailuresOwnWordsKeepNoSecret();
  void stopStillDelivers();
  void freedPagesGoBackOnceWorkStops_data();
  void freedPagesGoBackOnceWorkStops();
  void launchNumbersIgnoreTheLocale();
};

void TaskRunnerTest::resultsArriveOnTheGuiThread() {
  TaskRunner runner;
  QObject receiver;
  std::thread::id worker;
  std::thread::id delivered;
  int value = 0;
  runner.run<int>(
      "slot", &receiver,
      [&](std::stop_token) {
        worker = std::this_thread::get_id();
        return 42;
      },
      [&](int v) {
        delivered = std::this_thread::get_id();
        value = v;
      });
  QTRY_COMPARE(value, 42);
  QVERIFY(worker != std::this_thread::get_id());
  QCOMPARE(delivered, std::this_thread::get_id());
  QVERIFY(!runner.isRunning("slot"));
}

void TaskRunnerTest::newerRunDropsTheOlderResult() {
  TaskRunner runner;
  QObject receiver;
  std::latch release(1);
  std::atomic<bool> olderSawStop = false;
  QStringList results;
  runner.run<QString>(
      "load", &receiver,
      [&](std::stop_token stop) {
        release.wait();
        olderSawStop = stop.stop_requested();
        return QString("old");
      },
      [&](QString v) { results.append(v); });
  runner.run<QString>(
      "load", &receiver, [](std::stop_token) { return QString("new"); },
      [&](QString v) { results.append(v); });
  QTRY_COMPARE(results, QStringList{"new"});
  release.count_down();
  QVERIFY(runner.waitForDone(60000));
  // Every result was posted before its worker ended: delivering what is posted proves that none lands.
  QCoreApplication::sendPostedEvents();
  QCOMPARE(results, QStringList{"new"});
  QVERIFY(olderSawStop);
}

// The other order: the older run ends while the newer one still works, and its result is dropped
// all the same; only the newer one's lands.
void TaskRunnerTest::olderRunFinishingFirstIsDropped() {
  TaskRunner runner;
  QObject receiver;
  std::latch releaseOlder(1);
  std::latch releaseNewer(1);
  std::atomic<bool> olderDone = false;
  // A failed check must not leave the newer run waiting, or the runner would wait for it forever.
  bool newerReleased = false;
  const auto releaseNewerRun = qScopeGuard([&] {
    if (!std::exchange(newerReleased, true)) releaseNewer.count_down();
  });
  QStringList results;
  runner.run<QString>(
      "load", &receiver,
      [&](std::stop_token) {
        releaseOlder.wait();
        olderDone = true;
        return QString("old");
      },
      [&](QString v) { results.append(v); });
  runner.run<QString>(
      "load", &receiver,
      [&](std::stop_token) {
        releaseNewer.wait();
        return QString("new");
      },
      [&](QString v) { results.append(v); });
  releaseOlder.count_down();
  QTRY_VERIFY(olderDone.load());
  QCOMPARE(results, QStringList{});
  QVERIFY(runner.isRunning("load"));
  if (!std::exchange(newerReleased, true)) releaseNewer.count_down();
  QTRY_COMPARE(results, QStringList{"new"});
  // Both runs have ended and every result they posted has been handled: the older one's was dropped.
  QVERIFY(runner.waitForDone(60000));
  QCoreApplication::sendPostedEvents();
  QCOMPARE(results, QStringList{"new"});
}

void TaskRunnerTest::goneReceiverGetsNothing() {
  TaskRunner runner;
  auto receiver = std::make_unique<QObject>();
  std::latch release(1);
  bool called = false;
  runner.run<int>(
      "slot", receiver.get(),
      [&](std::stop_token) {
        release.wait();
        return 1;
      },
      [&](int) { called = true; });
  receiver.reset();
  release.count_down();
  QVERIFY(runner.waitForDone(60000));
  // Every result was posted before its worker ended: delivering what is posted proves that none lands.
  QCoreApplication::sendPostedEvents();
  QVERIFY(!called);
}

void TaskRunnerTest::errorsAndCancellation() {
  TaskRunner runner;
  QObject receiver;
  QSignalSpy failed(&runner, &TaskRunner::failed);
  QString handled;
  runner.run<int>(
      "a", &receiver, [](std::stop_token) -> int { throw Error("The disk is full."); }, [](int) {});
  runner.run<int>(
      "b", &receiver, [](std::stop_token) -> int { throw Cancelled(); }, [](int) {});
  runner.run<int>(
      "c", &receiver, [](std::stop_token) -> int { throw Error("Not found."); }, [](int) {},
      [&](const QString& text) { handled = text; });
  QTRY_COMPARE(failed.count(), 1);
  QCOMPARE(failed.first().first().toString(), QString("The disk is full."));
  QTRY_COMPARE(handled, QString("Not found."));
  QVERIFY(runner.waitForDone(60000));
  // Every result was posted before its worker ended: delivering what is posted proves that none lands.
  QCoreApplication::sendPostedEvents();
  QCOMPARE(failed.count(), 1);
}

void TaskRunnerTest::aDatabaseFailureIsSaidInWordsAndItsDetailLogged() {
  TaskRunner runner;
  QObject receiver;
  QSignalSpy details(&runner, &TaskRunner::failureDetail);
  QString said;
  // A database that may not grow past its pages fails as a full disk does.
  runner.run<int>(
      "full", &receiver,
      [](std::stop_token) -> int {
        const auto db = Database::open(":memory:", false);
        db->execute("CREATE TABLE t(x);\n  PRAGMA max_page_count = 1;");
        db->run("INSERT INTO t\n  VALUES (?)", {std::string(100'000, 'x')});
        return 0;
      },
      [](int) {}, [&](const QString& text) { said = text; });
  // The statement is for whoever debugs the program: on standard error, not in the log a user reads.
  QTest::ignoreMessage(QtWarningMsg, "Database: database or disk is full (in: INSERT INTO t VALUES (?))");
  QTRY_COMPARE(said, QString("The disk is full."));
  QCOMPARE(details.count(), 1);
  QCOMPARE(details.first().first().toString(), QString("Database: database or disk is full"));

  // Any other error has no detail beyond its sentence.
  runner.run<int>(
      "other", &receiver, [](std::stop_token) -> int { throw Error("Not found."); }, [](int) {},
      [&](const QString& text) { said = text; });
  QTRY_COMPARE(said, QString("Not found."));
  QVERIFY(runner.waitForDone(60000));
  QCoreApplication::sendPostedEvents();
  QCOMPARE(details.count(), 1);
}

// SQLite's own words may quote what the statement named: a secret among them is kept out of the
// detail line and the logged statement alike.
void TaskRunnerTest::aDatabaseFailuresOwnWordsKeepNoSecret_data() {
  QTest::addColumn<QString>("secret");
  QTest::newRow("a key by its form") << "sk-proj-AbCdEf0123456789";
  QTest::newRow("a secret the program holds") << "correct-horse-battery-staple";
}
void TaskRunnerTest::aDatabaseFailuresOwnWordsKeepNoSecret() {
  QFETCH(QString, secret);
  text::rememberSecret("correct-horse-battery-staple");
  TaskRunner runner;
  QObject receiver;
  QSignalSpy details(&runner, &TaskRunner::failureDetail);
  QString said;
  runner.run<int>(
      "named", &receiver,
      [secret = secret.toStdString()](std::stop_token) -> int {
        const auto db = Database::open(":memory:", false);
        db->query("SELECT * FROM \"" + secret + "\"");
        return 0;
      },
      [](int) {}, [&](const QString& text) { said = text; });
  QTest::ignoreMessage(QtWarningMsg,
                       "Database: no such table: [redacted] (in: SELECT * FROM \"[redacted]\")");
  QTRY_VERIFY(!said.isEmpty());
  QVERIFY2(!said.contains(secret), qPrintable(said));
  QCOMPARE(details.count(), 1);
  QCOMPARE(details.first().first().toString(), QString("Database: no such table: [redacted]"));
}

void TaskRunnerTest::stopStillDelivers() {
  TaskRunner runner;
  QObject receiver;
  std::latch started(1);
  int done = -1;
  runner.run<int>(
      "processing", &receiver,
      [&](std::stop_token stop) {
        started.count_down();
        int n = 0;
        while (!stop.stop_requested()) std::this_thread::yield();
        return n + 3;
      },
      [&](int v) { done = v; });
  started.wait();
  runner.stop("processing");
  QTRY_COMPARE(done, 3);
}

void TaskRunnerTest::freedPagesGoBackOnceWorkStops_data() {
  // Steps: w a run of work that ends, h one held at a gate until o opens it, p the database
  // watcher's poll, q the wait after the last result is over (the timer's stroke, given by the
  // test). `released` is the count of hand-backs at each q.
  QTest::addColumn<QString>("steps");
  QTest::addColumn<QList<int>>("released");
  QTest::addColumn<bool>("waitingAtEnd");
  QTest::newRow("once the results stop") << "wwwqq" << QList<int>{1, 1} << false;
  QTest::newRow("only while no work runs") << "whqoq" << QList<int>{0, 1} << false;
  QTest::newRow("held work's result starts the wait") << "whqo" << QList<int>{0} << true;
  QTest::newRow("not again after an idle poll") << "wqppq" << QList<int>{1, 1} << false;
  QTest::newRow("an idle poll starts no wait") << "wqp" << QList<int>{1} << false;
  QTest::newRow("polls alone") << "ppq" << QList<int>{0} << false;
  QTest::newRow("a poll beside held work") << "hpqoq" << QList<int>{0, 1} << false;
  QTest::newRow("new work after a hand-back") << "wqwq" << QList<int>{1, 2} << false;
}

void TaskRunnerTest::freedPagesGoBackOnceWorkStops() {
  QFETCH(QString, steps);
  QFETCH(QList<int>, released);
  QFETCH(bool, waitingAtEnd);
  TaskRunner runner;
  runner.markLight("poll");
  int releases = 0;
  runner.freedPages().setRelease([&] { ++releases; });
  // The real wait never ends within the test: only its q steps end it.
  runner.freedPages().setQuiet(std::chrono::hours(1));
  QObject receiver;
  testing::WorkerGate gate;
  int delivered = 0;
  int due = 0;  // results that come without the gate
  int ran = 0;
  QList<int> seen;
  const auto start = [&](const QString& slot, bool held) {
    ++ran;
    if (!held) ++due;
    runner.run<int>(
        slot, &receiver,
        [&gate, held](std::stop_token) {
          if (held) gate.wait();
          return 1;
        },
        [&](int) { ++delivered; });
  };
  for (const QChar step : steps) {
    switch (step.toLatin1()) {
      case 'w':
        start("load" + QString::number(ran), false);
        QTRY_COMPARE(delivered, due);
        break;
      case 'h':
        start("held", true);
        QTRY_COMPARE(gate.waiting(), 1);
        break;
      case 'o':
        gate.open();
        ++due;
        QTRY_COMPARE(delivered, due);
        break;
      case 'p':
        start("poll", false);
        QTRY_COMPARE(delivered, due);
        break;
      case 'q': {
        // Qt's pixmap cache is emptied with the hand-back and only then: its own timer would
        // otherwise wake the program at rest.
        QPixmap probe(8, 8);
        probe.fill(Qt::red);
        QVERIFY(QPixmapCache::insert(QStringLiteral("probe"), probe));
        const int before = releases;
        runner.freedPages().quietElapsed();
        seen.append(releases);
        QCOMPARE(QPixmapCache::find(QStringLiteral("probe"), &probe), releases == before);
        break;
      }
    }
  }
  QCOMPARE(seen, released);
  QCOMPARE(runner.freedPages().waiting(), waitingAtEnd);
}

void TaskRunnerTest::launchNumbersIgnoreTheLocale() {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  const auto options = LaunchOptions::parse({"-testRestart", "2.5", "-snapshotDelay", "1,5"});
  QCOMPARE(options.number("testRestart"), std::optional(2.5));
  QCOMPARE(options.number("snapshotDelay"), std::optional<double>());
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(previous);
}

QTEST_MAIN(TaskRunnerTest)
#include "task_runner_test.moc"
