// The screen toolbar: which items each screen shows (none visible on most), the visit summary
// button, and the chart-period picker bound to each screen's own stored period.

#include <QAbstractButton>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "charts/range_picker.h"
#include "model/app_model.h"
#include "shell/main_window.h"
#include "shell/screen_toolbar.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;

Q_DECLARE_METATYPE(std::optional<orvane::app::SidebarItem>)

class ScreenToolbarTest : public QObject {
  Q_OBJECT

 private slots:
  void itemsPerScreen_data();
  void itemsPerScreen();
  void visitSummaryButton();
  void eachScreenKeepsItsPeriod();
  void placedInTheWindowToolbar();
};

void ScreenToolbarTest::itemsPerScreen_data() {
  QTest::addColumn<std::optional<SidebarItem>>("screen");
  QTest::addColumn<QString>("shown");
  QTest::newRow("none") << std::optional<SidebarItem>() << "visit";
  QTest::newRow("dashboard") << std::optional(SidebarItem::dashboard) << "visit";
  QTest::newRow("labs") << std::optional(SidebarItem::labs) << "range";
  QTest::newRow("activity") << std::optional(SidebarItem::activity) << "range";
  for (SidebarItem item : {SidebarItem::timeline, SidebarItem::documents, SidebarItem::search,
                           SidebarItem::clinical, SidebarItem::imaging, SidebarItem::processing}) {
    QTest::newRow(qPrintable(Sidebar::title(item))) << std::optional(item) << "nothing";
  }
}

void ScreenToolbarTest::itemsPerScreen() {
  QFETCH(std::optional<SidebarItem>, screen);
  QFETCH(QString, shown);
  AppFixture world(-1);
  auto model = world.model({}, false);
  ScreenToolbar bar(*model);
  bar.show();
  model->setSelection(SidebarItem::imaging);
  model->setSelection(screen);
  QCOMPARE(bar.visitSummaryButton()->isVisible(), shown == "visit");
  QCOMPARE(bar.rangePicker()->isVisible(), shown == "range");
  if (shown == "nothing") {
    QCOMPARE(bar.currentItems()->objectName(), "toolbarPlaceholder");
    QCOMPARE(bar.currentItems()->size(), QSize(1, 1));
    QVERIFY(bar.sizeHint().width() <= 1);
  }
}

void ScreenToolbarTest::visitSummaryButton() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  ScreenToolbar bar(*model);
  bar.show();
  QCOMPARE(bar.visitSummaryButton()->text(), "Visit Summary");
  QCOMPARE(bar.visitSummaryButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  QVERIFY(bar.visitSummaryButton()->toolTip().startsWith("One-page summary to print or save as PDF"));
  QTest::mouseClick(bar.visitSummaryButton(), Qt::LeftButton);
  QVERIFY(model->showVisitSummary());
}

void ScreenToolbarTest::eachScreenKeepsItsPeriod() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  ScreenToolbar bar(*model);
  bar.show();
  // Periods never chosen.
  model->setSelection(SidebarItem::labs);
  QCOMPARE(bar.rangePicker()->raw(), "All");
  model->setSelection(SidebarItem::activity);
  QCOMPARE(bar.rangePicker()->raw(), "1Y");

  // A choice on Activity is stored under its own key and leaves Labs & Vitals alone.
  bar.rangePicker()->segment("3M")->click();
  QCOMPARE(world.defaults()->value("range.health").toString(), "3M");
  QVERIFY(!world.defaults()->contains("range.labs"));
  model->setSelection(SidebarItem::labs);
  QCOMPARE(bar.rangePicker()->raw(), "All");
  bar.rangePicker()->segment("5Y")->click();
  QCOMPARE(world.defaults()->value("range.labs").toString(), "5Y");
  model->setSelection(SidebarItem::activity);
  QCOMPARE(bar.rangePicker()->raw(), "3M");

  // The menu's period steps show at once.
  QSignalSpy changes(model.get(), &AppModel::rangeChanged);
  model->stepRange(1);
  QCOMPARE(bar.rangePicker()->raw(), "1Y");
  QCOMPARE(changes.count(), 1);
  QCOMPARE(changes.first().first().toString(), "range.health");
  QCOMPARE(world.defaults()->value("range.labs").toString(), "5Y");
}

void ScreenToolbarTest::placedInTheWindowToolbar() {
  AppFixture world(4);
  auto model = world.model();
  MainWindow window(*model);
  window.show();
  QVERIFY(AppFixture::settle(*model));
  auto* toolbar = window.findChild<QToolBar*>("toolbar");
  QVERIFY(toolbar->isAncestorOf(window.screenToolbar()));
  model->setSelection(SidebarItem::dashboard);
  QVERIFY(window.screenToolbar()->visitSummaryButton()->isVisible());
  // The items sit against the trailing end, as wide as they need.
  model->setSelection(SidebarItem::labs);
  QTRY_COMPARE(window.screenToolbar()->width(), window.screenToolbar()->rangePicker()->width());
  model->setSelection(SidebarItem::documents);
  QVERIFY(!window.screenToolbar()->visitSummaryButton()->isVisible());
  QVERIFY(!window.screenToolbar()->rangePicker()->isVisible());
}

QTEST_MAIN(ScreenToolbarTest)
#include "screen_toolbar_test.moc"
