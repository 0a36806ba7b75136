// A screen's load after a change, put off while the screen is out of sight: when loads run, and
// that a screen shown with a load owed says it is updating, over what it held, until its work is
// back.

#include <QCoreApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QtTest>

#include "kit/load_when_shown.h"

using namespace orvane::app;

class LoadWhenShownTest : public QObject {
  Q_OBJECT

 private slots:
  void whenLoadsRunAndWhatIsShown_data();
  void whenLoadsRunAndWhatIsShown();
};

void LoadWhenShownTest::whenLoadsRunAndWhatIsShown_data() {
  // Steps, in order: "request" (a change), "hide" / "show" (another screen in front, then this one
  // again), "slow" (each load from now on leaves work under way), "ended" (some work came back,
  // this screen's still under way), "back" (this screen's work came back), "child" (the screen
  // adds a part of its own), "windowless" (the window is not shown).
  QTest::addColumn<QString>("steps");
  QTest::addColumn<int>("loads");
  QTest::addColumn<bool>("updating");
  QTest::newRow("first load not deferred") << "hide request" << 1 << false;
  QTest::newRow("no load on a later showing without a change") << "request hide show hide show" << 1 << false;
  QTest::newRow("changes while hidden load once when shown")
      << "request hide request request show" << 2 << false;
  QTest::newRow("changes while hidden: no load until shown") << "request hide request request" << 1 << false;
  QTest::newRow("each change on view loads") << "request request request" << 3 << false;
  QTest::newRow("a window not shown loads every change")
      << "windowless request request request" << 3 << false;
  QTest::newRow("shown with its load under way: updating") << "slow request hide request show" << 2 << true;
  QTest::newRow("updating until its own work is back") << "slow request hide request show ended" << 2 << true;
  QTest::newRow("its work back: no longer updating") << "slow request hide request show back" << 2 << false;
  QTest::newRow("a part added while updating stays under it")
      << "slow request hide request show child" << 2 << true;
  QTest::newRow("shown without a change: not updating though work runs")
      << "slow request hide show" << 1 << false;
  QTest::newRow("a change on view with work under way: not covered") << "slow request request" << 2 << false;
}

void LoadWhenShownTest::whenLoadsRunAndWhatIsShown() {
  QFETCH(QString, steps);
  QFETCH(int, loads);
  QFETCH(bool, updating);

  QStackedWidget window;
  auto* other = new QWidget(&window);
  auto* screen = new QWidget(&window);
  auto* content = new QLabel(QStringLiteral("12 results"), screen);
  content->setGeometry(0, 0, 400, 300);
  window.addWidget(other);
  window.addWidget(screen);
  window.setCurrentWidget(screen);
  window.resize(800, 600);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  int loaded = 0;
  bool slow = false;
  bool working = false;
  auto* loadsOf = new LoadWhenShown(
      screen,
      [&] {
        ++loaded;
        if (slow) working = true;
      },
      [&] { return working; });
  for (const QString& step : steps.split(QLatin1Char(' '))) {
    if (step == QLatin1String("request")) {
      loadsOf->request();
    } else if (step == QLatin1String("hide")) {
      window.setCurrentWidget(other);
    } else if (step == QLatin1String("show")) {
      window.setCurrentWidget(screen);
      // What the first paint draws: the content as it was, or the screen saying it is updating.
      const bool covered = loadsOf->updating();
      QCOMPARE(screen->childAt(200, 150) != content, covered);
    } else if (step == QLatin1String("slow")) {
      slow = true;
    } else if (step == QLatin1String("ended") || step == QLatin1String("back")) {
      working = step == QLatin1String("ended");
      loadsOf->workEnded();
      QCoreApplication::sendPostedEvents();
    } else if (step == QLatin1String("child")) {
      auto* part = new QLabel(QStringLiteral("15 results"), screen);
      part->setGeometry(0, 0, 400, 300);
      part->show();
    } else if (step == QLatin1String("windowless")) {
      window.hide();
    } else {
      QFAIL(qPrintable("unknown step " + step));
    }
  }
  QCOMPARE(loaded, loads);
  QCOMPARE(loadsOf->updating(), updating);
  if (updating) {
    auto* veil = screen->findChild<QLabel*>(QStringLiteral("updatingState"));
    QVERIFY(veil);
    QCOMPARE(veil->text(), LoadWhenShown::updatingText);
    QCOMPARE(veil->geometry(), screen->rect());
    QCOMPARE(screen->childAt(200, 150), veil);
  } else if (!window.isHidden() && window.currentWidget() == screen) {
    QVERIFY(screen->childAt(200, 150) != screen->findChild<QLabel*>(QStringLiteral("updatingState")));
  }
}

QTEST_MAIN(LoadWhenShownTest)
#include "load_when_shown_test.moc"
