// The dashboard over a small generated library: each card's rows, its hand-off to the screen it
// opens, the calendar file of an upcoming item, the banner and stat row, the empty library and a
// library that cannot be read.

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include "kit/chip.h"
#include "kit/clickable_row.h"
#include "kit/elided_label.h"
#include "kit/format.h"
#include "kit/palette.h"
#include "kit/small_views.h"
#include "model/app_model.h"
#include "model/dashboard.h"
#include "model/dashboard_loader.h"
#include "model/imaging_study_view.h"
#include "screens/dashboard/dashboard_screen.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/days.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::day;

namespace {

// The cards and tests share these documents: d1 is the past visit, d2 the later labs, d3 concerns
// someone else, and d4 could not be read.
const std::string d1 = "00000000000000d1", d2 = "00000000000000d2", d3 = "00000000000000d3",
                  d4 = "00000000000000d4";

// Only a study with a viewer gets a 3D button, so the flag decides how many of those the imaging
// card shows.
ImagingStudy study(const std::string& id, const std::string& date, bool viewer) {
  ImagingStudy s;
  s.id = id;
  s.path = "Imaging/" + id;
  s.modality = "MR";
  s.description = "Knee " + id;
  s.studyDate = date;
  if (viewer) s.viewers.push_back(WebViewer{"3D", "Imaging/" + id + "/view.html", std::nullopt});
  return s;
}

// Most tests start from these rows and check exact counts and positions, so adding, removing or
// redating one here can change results in several of them.
void writeRows(Database& db) {
  fixtures::ClinicalRows rows(db);
  // A hundred days back is far enough for the visit to be compared with; a recent one would lose
  // to an older one.
  rows.document({.id = d1, .title = "Annual check-up", .date = day(-100), .type = "visit_note"});
  rows.document({.id = d2, .title = "Recent labs", .date = day(-10), .type = "lab_report"});
  rows.document({.id = d3, .title = "Sister's report", .date = day(-5), .aboutOther = "Anna"});
  rows.document({.id = d4, .title = "Unreadable scan", .date = day(-3), .status = "unsupported"});
  rows.event({.doc = d1, .date = day(-100), .title = "Annual check-up"});
  // HbA1c goes from 7.0 at the visit to 6.5 afterwards, which makes the one line of the
  // since-visit card. The flag on the newer result makes the flagged row.
  rows.observation({.doc = d1, .name = "HbA1c", .date = day(-100), .value = 7.0, .unit = "%"});
  rows.observation({.doc = d2, .name = "HbA1c", .date = day(-10), .value = 6.5, .unit = "%", .flag = "high"});
  // A full date, so this item can become a calendar entry. The one below has only a month and gets
  // no button, and its distant year keeps it ahead of today.
  rows.date({.doc = d1, .date = day(20), .kind = "follow_up_planned", .description = "Check-up", .page = 2});
  rows.date({.doc = d2, .date = "2099-05", .kind = "referral", .description = "Cardiology"});
  rows.medication(
      {.doc = d2, .name = "Metformin", .dose = "500 mg", .status = "current", .date = day(-10), .page = 1});
  rows.condition({.doc = d2, .name = "Type 2 diabetes", .status = "suspected", .date = day(-10), .page = 1});
  // Thirty days at 8000 steps and ten at 6000 before them give the two windows their averages,
  // hence the change of +2000 on the activity tile.
  for (int i = 1; i <= 40; ++i)
    db.run(
        "INSERT INTO health_daily(date, type, value, unit) VALUES (?, 'HKQuantityTypeIdentifierStepCount', "
        "?, "
        "'count')",
        {day(-i), i <= 30 ? 8000.0 : 6000.0});
  // Four studies against a card that shows three. Only the newest has a viewer, so it alone offers
  // 3D.
  rows.imagingStudy(study("s1", "2024-05-01", true));
  rows.imagingStudy(study("s2", "2023-05-01", false));
  rows.imagingStudy(study("s3", "2022-05-01", false));
  rows.imagingStudy(study("s4", "2021-05-01", false));
}

// An app with its dashboard on screen. Members are destroyed in reverse order, so the screen goes
// before the model it refers to, and the model before the world that made it; keep them declared
// in this order.
struct Opened {
  AppFixture world{0};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<DashboardScreen> screen;

  explicit Opened(bool withRows = true, const std::function<void(Database&)>& more = {}) {
    model = world.model();
    // Lets the model finish its own start before rows are written and reloaded.
    AppFixture::settle(*model);
    if (withRows)
      AppFixture::writeAndReload(*model, [&more](Database& db) {
        // The shared rows go in first, so what a test adds through "more" can refer to d1 to d4.
        writeRows(db);
        if (more) more(db);
      });
    // Made only after the rows are in and reloaded, so the screen's first load already finds them.
    screen = std::make_unique<DashboardScreen>(*model);
    screen->resize(1300, 900);
    // A hidden screen does not build its column, so it must be shown before a test waits for
    // content.
    screen->show();
  }

  // Waits for the main load only. The comparison with the visit arrives separately, so tests that
  // need it also wait for sinceVisitLoading or for a changeRow.
  bool loaded() {
    return QTest::qWaitFor([&] { return screen->loader().loaded() && !screen->loader().loading(); }, 30000);
  }

  // Renders first so that the rows match the current data. That may replace the widgets, so rows
  // from an earlier call should not be kept across a new one.
  QList<ClickableRow*> rows(const QString& name) const {
    screen->render();
    return screen->findChildren<ClickableRow*>(name);
  }

  // Collects the texts a reader of the card would see, leaving out empty and hidden labels. An
  // absent card gives an empty list, so a check that a text is missing does not prove that the
  // card is there.
  QStringList texts(const QString& card) const {
    screen->render();
    QStringList out;
    auto* widget = screen->findChild<QWidget*>(card);
    if (!widget) return out;
    for (auto* label : widget->findChildren<QLabel*>()) {
      // isVisibleTo asks whether the label would show if the card did, so the answer does not
      // depend on the window being on screen.
      if (!label->text().isEmpty() && label->isVisibleTo(widget)) out << label->text();
    }
    return out;
  }
};

}  // namespace

class DashboardScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void aColdLoadBuildsTheColumnOnce() {
    Opened app;
    // Attached before the event loop runs again, so the first build of the column is counted too.
    QSignalSpy rendered(app.screen.get(), &DashboardScreen::rendered);
    QVERIFY(app.loaded());
    QTRY_VERIFY(!app.screen->loader().sinceVisitLoading());
    QTRY_COMPARE(rendered.size(), 1);
    // Gives a second, unwanted build the chance to happen before the count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(rendered.size(), 1);
    // Built after every result landed: the comparison with the visit is in it.
    QVERIFY(!app.screen->findChildren<ClickableRow*>("changeRow").isEmpty());
  }

  // A reload while another screen is on show makes no column nobody sees; showing the screen
  // makes it with what the reload brought, hidden on its own or as a page of a stack (as the
  // window holds its screens) that another page covers.
  void aHiddenScreenIsMadeWhenShown_data() {
    QTest::addColumn<bool>("inStack");
    QTest::newRow("hidden") << false;
    QTest::newRow("a page of a stack") << true;
  }
  void aHiddenScreenIsMadeWhenShown() {
    QFETCH(bool, inStack);
    // Starts without the shared rows, so an upcomingRow later on can only come from the reload.
    Opened app(false);
    QVERIFY(app.loaded());
    QTRY_VERIFY(!app.screen->loader().sinceVisitLoading());
    QStackedWidget stack;
    QWidget other;
    if (inStack) {
      stack.addWidget(&other);
      stack.addWidget(app.screen.get());
      // The other page is in front, so the stack itself keeps the dashboard hidden.
      stack.setCurrentWidget(&other);
      stack.resize(1300, 900);
      stack.show();
    } else {
      app.screen->hide();
    }
    // The stack gives back the pages it does not own.
    const auto release = qScopeGuard([&] {
      // Runs however the test ends, including a failed check. removeWidget leaves the stack as the
      // parent, and a parent deletes its children, so without clearing it the stack would delete
      // the screen that app also owns.
      stack.removeWidget(app.screen.get());
      stack.removeWidget(&other);
      app.screen->setParent(nullptr);
      other.setParent(nullptr);
    });
    // Attached after the first load has settled, so it counts only what the reload causes.
    QSignalSpy rendered(app.screen.get(), &DashboardScreen::rendered);
    QVERIFY(AppFixture::writeAndReload(*app.model, writeRows));
    AppFixture::settle(*app.model);
    QCoreApplication::processEvents();
    QCOMPARE(rendered.size(), 0);
    // Looks the rows up directly: app.rows() would call render() and build the very column that
    // must not exist yet.
    QVERIFY(app.screen->findChildren<ClickableRow*>("upcomingRow").isEmpty());
    if (inStack)
      stack.setCurrentWidget(app.screen.get());
    else
      app.screen->show();
    QTRY_COMPARE(app.screen->findChildren<ClickableRow*>("upcomingRow").size(), 2);
  }

  // A tile narrower than its detail line cuts it with an ellipsis, never mid-letter and unmarked.
  void statDetailIsCutWithAnEllipsis() {
    Opened app;
    QVERIFY(app.loaded());
    // Narrow enough that the documents tile cannot hold its whole detail line.
    app.screen->resize(520, 900);
    QTRY_COMPARE(app.rows("statTile").size(), 4);
    auto* detail = app.rows("statTile").front()->findChild<ElidedLabel*>("statDetail");
    QVERIFY(detail);
    // Makes sure the full text really is wider than the label; otherwise the ellipsis check below
    // would have nothing to prove.
    QTRY_VERIFY(detail->width() > 0 &&
                detail->fontMetrics().horizontalAdvance(detail->text()) > detail->contentsRect().width());
    // text() keeps the whole line, while shownLines() gives what is drawn after cutting.
    QCOMPARE(detail->text(),
             Dashboard::documentsDetail(app.model->activeDocuments(), app.screen->loader().data().pages));
    const QStringList lines = detail->shownLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().endsWith(QChar(0x2026)), qPrintable(lines.front()));
    // The cut line must fit together with its ellipsis, or the mark itself would be clipped.
    QVERIFY(detail->fontMetrics().horizontalAdvance(lines.front()) <= detail->contentsRect().width());
  }

  void cardsShowTheirRows() {
    Opened app;
    QVERIFY(app.loaded());
    // The since-visit result comes in on its own, so waiting for its row means the other cards can
    // be checked without a race.
    QTRY_VERIFY(!app.rows("changeRow").isEmpty());
    QCOMPARE(app.rows("upcomingRow").size(), 2);
    // Only a full day gets a calendar button.
    QCOMPARE(app.screen->findChildren<QToolButton*>("addToCalendar").size(), 1);
    // More than the four documents of writeRows, so the fixture's own library supplies the others.
    QCOMPARE(app.rows("recentRow").size(), 6);  // the first six dated documents
    // Only d3 is about someone else. It stays in the recent list but is marked there.
    QCOMPARE(app.screen->findChildren<QWidget*>("aboutOtherMark").size(), 1);
    QStringList chips;
    for (auto* chip : app.screen->findChild<QWidget*>("recentCard")->findChildren<ChipLabel*>())
      chips << chip->text();
    QVERIFY(chips.contains("unsupported"));
    QVERIFY(!chips.contains("processed"));  // a processed document shows no status
    QCOMPARE(app.rows("flaggedRow").size(), 1);
    QCOMPARE(app.rows("activityTile").size(), 1);
    // 8000 - 6000 = +2000, grouped with a narrow no-break space.
    QVERIFY(app.texts("activityCard").contains("+2\u202F000 vs previous 30 days"));
    QCOMPARE(app.rows("conditionRow").size(), 1);
    QCOMPARE(app.screen->findChild<QWidget*>("conditionsCard")->findChild<ChipLabel*>()->text(),
             QString("suspected"));
    QCOMPARE(app.rows("medicationRow").size(), 1);
    QCOMPARE(app.screen->findChildren<QWidget*>("studyCell").size(), 3);
    QCOMPARE(app.screen->findChildren<QPushButton*>("studyMode-3d").size(), 1);
    // Only HbA1c has readings on both sides of the visit. The step counts reach back 40 days and
    // the visit lies 100 days back, so there is no earlier average to compare.
    QCOMPARE(app.rows("changeRow").size(), 1);
    // The recent labs and the unreadable scan; the sister's report is not the owner's.
    QVERIFY(app.texts("sinceVisitCard").contains("2 documents dated after it"));
    QCOMPARE(app.rows("statTile").size(), 4);
    QVERIFY(app.texts("statRow").contains("Next appointment"));
    QVERIFY(app.screen->findChild<QWidget*>("dashboardFootnote"));
    // Whether anything is waiting depends on the fixture's library, so the banner is checked
    // against the model's own count.
    QCOMPARE(app.screen->findChild<QWidget*>("pendingBanner") != nullptr, app.model->pendingCount() >= 1);
  }

  void visitTitleShowsAsWrittenOnHover() {
    // A visit title from a document that holds an ampersand and what looks like markup.
    const QString title = QStringLiteral("Annual check-up & <b>review</b>");
    // The event is 60 days old: newer than the one 100 days back, yet old enough to be chosen, so
    // the picker names this title.
    Opened app(true, [&](Database& db) {
      fixtures::ClinicalRows(db).event({.doc = d1, .date = day(-60), .title = title.toStdString()});
    });
    QVERIFY(app.loaded());
    QPushButton* picker = nullptr;
    // The comma expression renders and looks the button up again on each try, so the pointer kept
    // is from the latest column.
    QTRY_VERIFY((app.screen->render(), picker = app.screen->findChild<QPushButton*>("visitPicker")));
    // The title must come back with its ampersand and tags as plain characters, neither dropped
    // nor read as formatting.
    QCOMPARE(testing::shownToolTip(picker->toolTip()),
             Fmt::date(QString::fromStdString(day(-60))) + QStringLiteral(" — ") + title +
                 QStringLiteral("\nChoose the visit to compare with"));
  }

  void handOffs_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("screen");
    // A small code read in handOffs: "page 2" checks the requested page, "metric X" the selected
    // metric, "study X" the open study, "doc" that one document is selected, and "health" the
    // stored activity type.
    QTest::addColumn<QString>("detail");  // what else the click set, "" for nothing to check
    QTest::newRow("upcoming opens its page") << "upcomingRow" << 0 << int(SidebarItem::documents) << "page 2";
    QTest::newRow("recent document") << "recentRow" << 0 << int(SidebarItem::documents) << "doc";
    QTest::newRow("flagged result") << "flaggedRow" << 0 << int(SidebarItem::labs) << "metric HbA1c";
    QTest::newRow("activity tile") << "activityTile" << 0 << int(SidebarItem::activity) << "health";
    QTest::newRow("condition's source") << "conditionRow" << 0 << int(SidebarItem::documents) << "page 1";
    QTest::newRow("study preview") << "studyPreview" << 0 << int(SidebarItem::imaging) << "study s1";
    QTest::newRow("newer key result") << "changeRow" << 0 << int(SidebarItem::labs) << "metric HbA1c";
    QTest::newRow("documents tile") << "statTile" << 0 << int(SidebarItem::documents) << "";
    // The fourth tile stands for the next appointment, so it leads to the same page as the first
    // upcoming row.
    QTest::newRow("next appointment tile") << "statTile" << 3 << int(SidebarItem::documents) << "page 2";
  }
  void handOffs() {
    QFETCH(QString, row);
    QFETCH(int, index);
    QFETCH(int, screen);
    QFETCH(QString, detail);
    Opened app;
    QVERIFY(app.loaded());
    QTRY_VERIFY(!app.rows("changeRow").isEmpty());
    // Starts on the dashboard, so the selection checked below must come from the click.
    app.model->setSelection(SidebarItem::dashboard);
    // Set beforehand so the test can see it cleared: opening a metric from the dashboard must not
    // leave an old comparison beside it.
    app.model->setCompareMetric(QString("Weight"));
    const auto rows = app.rows(row);
    QVERIFY(index < rows.size());
    // Sends the signal directly, so the result does not depend on where the row lies or whether it
    // is scrolled into view.
    emit rows[index]->clicked();
    QCOMPARE(app.model->selection(), std::optional(static_cast<SidebarItem>(screen)));
    if (detail == "page 2") QCOMPARE(app.model->requestedPage(), std::optional<int>(2));
    if (detail == "page 1") QCOMPARE(app.model->requestedPage(), std::optional<int>(1));
    if (detail == "doc") QCOMPARE(app.model->selectedDocIDs().size(), 1);
    if (detail.startsWith("metric ")) {
      QCOMPARE(app.model->selectedMetric(), std::optional<QString>(detail.mid(7)));
      QCOMPARE(app.model->compareMetric(), std::nullopt);
    }
    // The chosen activity type is handed over through the stored defaults, not through the model's
    // selection.
    if (detail == "health")
      QCOMPARE(app.model->defaults().value("health.metric").toString(),
               QString("HKQuantityTypeIdentifierStepCount"));
    if (detail.startsWith("study ")) {
      QCOMPARE(app.model->imagingStudyID(), std::optional<QString>(detail.mid(6)));
      // The preview opens the study without asking for a mode, unlike the buttons tested in
      // studyModeButtons.
      QCOMPARE(app.model->imagingMode(), std::nullopt);
    }
  }

  void studyModeButtons() {
    Opened app;
    QVERIFY(app.loaded());
    app.screen->render();
    app.screen->findChildren<QPushButton*>("studyMode-3d").first()->click();
    QCOMPARE(app.model->imagingMode(), std::optional<QString>("3d"));
    QCOMPARE(app.model->imagingStudyID(), std::optional<QString>("s1"));
    // Builds the column again before the next button is looked up, in case the first click changed
    // it.
    app.screen->render();
    app.screen->findChildren<QPushButton*>("studyMode-slices").last()->click();
    // The mode was "3d" after the first click, so this shows that the second button replaced it.
    QCOMPARE(app.model->imagingMode(), std::optional<QString>("slices"));
    QCOMPARE(app.model->selection(), std::optional(SidebarItem::imaging));
  }

  void calendarFileOfAnUpcomingItem() {
    Opened app;
    QVERIFY(app.loaded());
    QTRY_VERIFY(!app.rows("upcomingRow").isEmpty());
    QList<QUrl> opened;
    auto saved = Imaging::desktopOpener();
    Imaging::desktopOpener() = [&](const QUrl& url) {
      opened << url;
      return true;
    };
    app.screen->findChild<QToolButton*>("addToCalendar")->click();
    // Put back before the checks, because a failed check returns at once and would leave later
    // tests with a lambda whose captured list is gone.
    Imaging::desktopOpener() = saved;
    QCOMPARE(opened.size(), 1);
    const QString path = opened[0].toLocalFile();
    QCOMPARE(QFileInfo(path).fileName(), QString::fromStdString(day(20)) + " Check-up.ics");
    // Masks out everything but the read bits for group and others, and expects none of them to be
    // set: the file holds health details and is for its owner only.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // iCalendar lines end in CRLF, so the line break is part of the check.
    QVERIFY(text.contains("SUMMARY:Check-up\r\n"));
    // The entry names the document the date came from, here d1 by its title.
    QVERIFY(text.contains("From your health records (Orvane): Annual check-up"));
    QFile::remove(path);
  }

  void pendingBanner() {
    Opened app;
    QVERIFY(app.loaded());
    // The waiting document is added to a copy of the model's list and handed back, so nothing is
    // written to the database.
    QVector<DocRow> docs = app.model->documents();
    DocRow waiting;
    waiting.id = "00000000000000aa";
    waiting.title = "Waiting";
    waiting.status = "new";
    waiting.pageCount = 3;
    docs << waiting;
    app.model->setDocuments(docs);
    // The figures come from the model because the fixture may hold waiting documents of its own.
    // "pages" can stay plural, since the added document alone has three. The filter keeps only the
    // sentence and drops the button texts and other labels.
    QCOMPARE(app.texts("pendingBanner").filter("waiting"),
             QStringList{QString("%1 document%2 (%3 pages) waiting to be read.")
                             .arg(app.model->processableCount())
                             .arg(app.model->processableCount() == 1 ? "" : "s")
                             .arg(app.model->pendingPages())});
    auto* process = app.screen->findChild<QPushButton*>("bannerProcess");
    QVERIFY(process);
    QVERIFY(!process->isEnabled());  // no API key in the test world
    app.screen->findChild<QPushButton*>("bannerReview")->click();
    QCOMPARE(app.model->selection(), std::optional(SidebarItem::processing));
  }

  void emptyLibrary() {
    Opened app(false);
    // Removes the documents the fixture brings along, since leaving out the shared rows does not
    // make the library empty.
    AppFixture::writeAndReload(*app.model, [](Database& db) { db.execute("DELETE FROM documents"); });
    QVERIFY(app.loaded());
    QTRY_VERIFY(app.model->documents().isEmpty());
    QVERIFY(app.texts("upcomingCard").contains("No future appointments found in your documents."));
    QVERIFY(app.texts("recentCard").contains("Documents you add to your records folder appear here."));
    QVERIFY(app.texts("sinceVisitCard").contains("Appears once your documents contain a dated visit."));
    QVERIFY(app.texts("conditionsCard").contains("No active conditions mentioned in the past three years."));
    QVERIFY(app.texts("statRow").contains("Timeline"));
    QVERIFY(app.texts("statRow").contains("0 years"));
    // Cards that have nothing to explain are left out altogether, while those above stay and say
    // what would fill them.
    QVERIFY(!app.screen->findChild<QWidget*>("imagingCard"));
    QVERIFY(!app.screen->findChild<QWidget*>("flaggedCard"));
    QVERIFY(!app.screen->findChild<QWidget*>("trendsSection"));
    // Empty is not a failure: this is the counterpart to unreadableLibrary.
    QVERIFY(!app.screen->findChild<QWidget*>("dashboardFailed"));
  }

  // A library that cannot be read says so, rather than looking empty.
  void unreadableLibrary() {
    Opened app(false);
    // The first load succeeds, so the test covers a library that breaks under a dashboard already
    // on show.
    QVERIFY(app.loaded());
    AppFixture::writeAndReload(*app.model, [](Database& db) { db.execute("DROP TABLE pages"); });
    QTRY_VERIFY(app.screen->findChild<QWidget*>("dashboardFailed"));
    QVERIFY(app.texts("dashboardFailed").contains("Could not read the library"));
    // The failure notice takes the place of the cards instead of standing above them.
    QVERIFY(!app.screen->findChild<QWidget*>("upcomingCard"));
  }

  void longNamesGiveWay_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QSize>("size");
    // The dashboard of a window at its minimum and at its default size, beside the sidebar.
    QTest::newRow("1100x700 dark") << true << QSize(880, 640);
    QTest::newRow("1440x900 light") << false << QSize(1220, 840);
  }
  void longNamesGiveWay() {
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    // The palette is shared by the whole application, so it is set before the screen is built and
    // put back to light at the end.
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    // 120 characters each: the name is what gives way, never the flag, the value or a date.
    const std::string longName(
        "Estimated glomerular filtration rate (CKD-EPI creatinine equation 2021, without race coefficient), "
        "from serum creatinine");
    // Guards the premise of the test: an edit that shortened the name might let it fit, and
    // nothing would be cut.
    QCOMPARE(longName.size(), std::size_t(120));
    // A medication's name is cut at a bracket or a comma: this one keeps its 120 characters.
    const std::string longMedication =
        "Amlodipine besylate with valsartan and hydrochlorothiazide sustained release film coated tablets "
        "for high "
        "blood pressure";
    QCOMPARE(longMedication.size(), std::size_t(120));
    // Two flagged results that differ only near their end.
    const QStringList twins{QStringLiteral("Blood pressure diastolic (sitting, left arm)"),
                            QStringLiteral("Blood pressure diastolic (standing, left arm)")};
    // Comes to 27, where "(sitting" and "(standing" part after their common "(s". The strings must
    // differ somewhere before the shorter one ends, or the loop would run past it.
    qsizetype twinsDiffer = 0;  // where they first differ
    while (twins[0][twinsDiffer] == twins[1][twinsDiffer]) ++twinsDiffer;
    Opened app(true, [&](Database& db) {
      fixtures::ClinicalRows rows(db);
      // A day newer than the shared labs. The same date is used for the long medication, whose
      // date label is looked up below.
      rows.observation(
          {.doc = d2, .name = longName, .date = day(-9), .value = 1.25, .unit = "mg/dL", .flag = "high"});
      for (const QString& twin : twins)
        rows.observation({.doc = d2,
                          .name = twin.toStdString(),
                          .date = day(-9),
                          .value = 88,
                          .unit = "mmHg",
                          .flag = "high"});
      // Three activity tiles share the card: the longest title must not lose its unit.
      for (int i = 1; i <= 40; ++i) {
        // With the steps from writeRows, resting heart rate and sleep bring the number of activity
        // tiles to three.
        db.run(
            "INSERT INTO health_daily(date, type, value, unit) VALUES (?, "
            "'HKQuantityTypeIdentifierRestingHeartRate', ?, 'count/min')",
            {day(-i), 58.0});
        db.run("INSERT INTO health_daily(date, type, value, unit) VALUES (?, 'SleepAsleep', ?, 'hr')",
               {day(-i), 7.0});
      }
      rows.medication({.doc = d2,
                       .name = longMedication,
                       .dose = "1 tablet",
                       .status = "current",
                       .date = day(-9),
                       .page = 1});
    });
    QVERIFY(app.loaded());
    app.screen->resize(size);
    // The shared HbA1c, the long name and the two twins.
    QTRY_COMPARE(app.rows("flaggedRow").size(), 4);
    // What is wrong with the long rows as the column now stands, found afresh each time: a late
    // result draws the column anew.
    const QString name = QString::fromStdString(longName);
    const QString date = Fmt::date(QString::fromStdString(day(-9)));
    // Returns what is wrong as text instead of failing at once, so the wait below can ask again
    // until the layout settles, and the last answer becomes the failure message.
    auto problems = [&]() -> QString {
      auto find = [&](const QString& objectName) -> ClickableRow* {
        for (auto* row : app.screen->findChildren<ClickableRow*>(objectName))
          if (row->accessibleName().startsWith(name) ||
              row->accessibleName() == QString::fromStdString(longMedication))
            return row;
        return nullptr;
      };
      // A label narrower than its size hint has part of its text cut off.
      auto whole = [](const QLabel* label) { return label->width() >= label->sizeHint().width(); };
      ClickableRow* flaggedRow = find(QStringLiteral("flaggedRow"));
      ClickableRow* medRow = find(QStringLiteral("medicationRow"));
      // The checks below use both rows, so without them there is nothing more to look at in this
      // round.
      if (!flaggedRow || !medRow) return "not drawn";
      if (!flaggedRow->isVisible() || !medRow->isVisible()) return "not shown";
      auto* badge = flaggedRow->findChild<FlagBadge*>();
      if (!badge || !badge->isVisible() || badge->width() < badge->sizeHint().width()) return "badge cut";
      QStringList wrong;
      for (auto* label : flaggedRow->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("1.25")) && !whole(label)) wrong << "value cut";
      auto* longShown = flaggedRow->findChild<ElidedLabel*>(QStringLiteral("flaggedName"));
      // The name may run over several lines, so they are joined before looking for the ellipsis at
      // the end. The tooltip must be there because the full name is no longer readable in the row.
      if (!longShown || !longShown->shownLines().join(' ').endsWith(QChar(0x2026)) ||
          longShown->toolTip().isEmpty())
        wrong << "name not elided, or not whole on hover";
      // The twins read apart where they differ: each shows its name at least up to the first letter
      // the other does not have ("(si" against "(st"). How much of the word after it shows depends
      // on the room the settled column leaves (the column's first layout, before the scroll bar
      // shows, is a little wider).
      QStringList shown;
      for (auto* row : app.screen->findChildren<ClickableRow*>(QStringLiteral("flaggedRow")))
        for (const QString& twin : twins)
          if (row->accessibleName().startsWith(twin + QStringLiteral(",")))
            if (auto* label = row->findChild<ElidedLabel*>(QStringLiteral("flaggedName")))
              shown << label->shownLines().join(' ');
      // Asks for 28 characters, the 27 shared ones and the first that differs, so one twin must
      // show at least "(si" and the other "(st".
      const auto readsApart = [&](const QString& twin) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const QString& line) { return line.startsWith(twin.left(twinsDiffer + 1)); });
      };
      if (shown.size() != 2 || !readsApart(twins[0]) || !readsApart(twins[1]))
        wrong << "twins read alike: " + shown.join(" / ");
      const auto labels = app.screen->findChildren<ElidedLabel*>(QStringLiteral("activityLabel"));
      if (labels.size() != 3) wrong << QStringLiteral("%1 activity tiles").arg(labels.size());
      // Labels are compared whole: a cut one would lose its end, where the unit stands.
      for (auto* label : labels)
        if (label->shownLines().join(' ') != label->text()) wrong << label->text() + " cut";
      for (auto* label : medRow->findChildren<QLabel*>())
        if ((label->text() == QStringLiteral("1 tablet") || label->text() == date) && !whole(label))
          wrong << label->text() + " cut";
      // The medication's name gives way onto a second line, not down to its first word.
      auto* medName = medRow->findChild<ElidedLabel*>(QStringLiteral("medicationName"));
      if (!medName ||
          !medName->shownLines().join(' ').startsWith(QStringLiteral("Amlodipine besylate with valsartan")))
        wrong << "medication name cut short: " + (medName ? medName->shownLines().join(' ') : QString());
      return wrong.join(", ");
    };
    // The answer of the wait is ignored on purpose, as the text it leaves in "problem" says more
    // and is checked next.
    QString problem;
    (void)QTest::qWaitFor([&] { return (problem = problems()).isEmpty(); }, 60000);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    Palettes::apply(Appearance::light);
  }

  void pinnedTrends() {
    Opened app;
    QVERIFY(app.loaded());
    // Pinned after the first load, so the section has to appear on its own. The second name has no
    // readings and must not produce a card.
    app.model->setTrendNames({"HbA1c", "Nothing recorded"});
    QTRY_VERIFY(app.screen->findChild<QWidget*>("trendsSection"));
    QTRY_COMPARE(app.screen->findChildren<QWidget*>("trendCard").size(), 1);
    // No range has been chosen yet, so this is the default of five years.
    QVERIFY(app.texts("trendsSection").contains("Last 5 years"));
    app.model->setRange("range.dashboard", "1Y");
    QTRY_VERIFY(app.texts("trendsSection").contains("Last year"));
    emit app.screen->findChild<ClickableRow*>("trendHeader")->clicked();
    QCOMPARE(app.model->selectedMetric(), std::optional<QString>("HbA1c"));
    QCOMPARE(app.model->selection(), std::optional(SidebarItem::labs));
  }

  void anotherPeriodRemakesOnlyTheTrends() {
    Opened app;
    QVERIFY(app.loaded());
    app.model->setTrendNames({"HbA1c"});
    QTRY_VERIFY(app.screen->findChild<QWidget*>("trendsSection"));
    // Waits for both loads to end: a late result would rebuild the whole column and replace the
    // stat row for a reason that has nothing to do with the period.
    QTRY_VERIFY(!app.screen->loader().loading() && !app.screen->loader().sinceVisitLoading());
    QCoreApplication::processEvents();
    // The click below is a real mouse event on a button, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(app.screen.get()));
    // A QPointer turns null when its widget is deleted, which is how the test tells a section that
    // was remade from a stat row that was left alone.
    QPointer<QWidget> stats = app.screen->findChild<QWidget*>("statRow");
    QPointer<QWidget> section = app.screen->findChild<QWidget*>("trendsSection");
    QVERIFY(stats && section);
    // Clicked in the section that the click replaces.
    auto* year = section->findChild<QAbstractButton*>("range_1Y");
    QVERIFY(year);
    QTRY_VERIFY(year->isVisible());
    QTest::mouseClick(year, Qt::LeftButton);
    QCOMPARE(app.model->range("range.dashboard", "5Y"), QStringLiteral("1Y"));
    // The old section need not be gone right after the click, since the clicked button sits inside
    // it, so its end is waited for.
    QTRY_VERIFY(!section);
    QVERIFY(stats);
    // Looked up again because the earlier pointer is null by now; this must be the replacement.
    auto* fresh = app.screen->findChild<QWidget*>("trendsSection");
    QVERIFY(fresh);
    QStringList shown;
    for (auto* label : fresh->findChildren<QLabel*>()) shown << label->text();
    QVERIFY2(shown.contains("Last year"), qPrintable(shown.join(" | ")));
    QCOMPARE(fresh->findChildren<QWidget*>("trendCard").size(), 1);
    QTRY_VERIFY(fresh->isVisible());
  }
};

QTEST_MAIN(DashboardScreenTest)
#include "dashboard_screen_test.moc"
