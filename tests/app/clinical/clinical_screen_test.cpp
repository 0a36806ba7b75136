// Conditions & Meds over a small library: the model's reload builds the merged lists (counted in
// its mark), tabs and scope are stored, the list's sections and empty states, the selection with
// its mentions, procedures and their mentions, the vaccinations tab, and the hand-off to Search.

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/library/library.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/row_list.h"
#include "model/app_model.h"
#include "model/clinical_collections.h"
#include "model/tour_scroll.h"
#include "screens/clinical/clinical_detail.h"
#include "screens/clinical/clinical_list.h"
#include "screens/clinical/clinical_screen.h"
#include "screens/clinical/clinical_tour.h"
#include "screens/clinical/vaccinations_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

void writeRows(Database& db) {
  fixtures::ClinicalRows rows(db);
  const std::string recent = QDate::currentDate().addMonths(-2).toString(Qt::ISODate).toStdString();
  rows.document({.id = "0000000000000001", .title = "Diabetology", .date = "2024-03-12"});
  rows.document({.id = "0000000000000002", .title = "Follow-up", .date = recent});
  rows.condition({.doc = "0000000000000001",
                  .name = "Type 2 diabetes",
                  .icd10 = "E11.9",
                  .date = "2024-03-12",
                  .page = 1});
  rows.condition(
      {.doc = "0000000000000002", .name = "Type 2 diabetes", .icd10 = "E11.9", .date = recent, .page = 1});
  rows.condition({.doc = "0000000000000001", .name = "Appendicitis", .status = "resolved", .date = "2010"});
  rows.medication({.doc = "0000000000000001",
                   .name = "Metformin",
                   .dose = "500 mg",
                   .status = "started",
                   .date = "2024-03-12",
                   .page = 1});
  rows.medication({.doc = "0000000000000002",
                   .name = "Metformin",
                   .dose = "1000 mg",
                   .status = "changed",
                   .date = recent,
                   .page = 1});
  rows.procedure({.doc = "0000000000000001", .name = "MRI knee", .date = "2022-01-01"});
  rows.procedure({.doc = "0000000000000002", .name = "mri knee"});
  rows.date({.doc = "0000000000000001",
             .date = "2021-05-05",
             .kind = "vaccination",
             .description = "Tetanus vaccination given",
             .page = 2});
}

// Medications of one section whose rows differ: a short name, a name too long for one line, and a
// caption too long for its line; Ramipril has a short dose history.
void writeUnevenRows(Database& db) {
  fixtures::ClinicalRows rows(db);
  const std::string recent = QDate::currentDate().addMonths(-2).toString(Qt::ISODate).toStdString();
  const std::string earlier = QDate::currentDate().addMonths(-5).toString(Qt::ISODate).toStdString();
  rows.document({.id = "0000000000000003", .title = "Cardiology", .date = recent});
  rows.document({.id = "0000000000000004", .title = "Cardiology", .date = earlier});
  rows.medication({.doc = "0000000000000003", .name = "Bisoprolol", .status = "current", .date = recent});
  rows.medication({.doc = "0000000000000003",
                   .name = "Insulin glargine prefilled pen injector with dose counter and needle guard",
                   .status = "current",
                   .date = recent});
  rows.medication({.doc = "0000000000000003",
                   .name = "Atorvastatin",
                   .dose = "20 mg",
                   .frequency = "once daily in the evening after dinner, with a glass of water, unless "
                                "the muscle pain reported at the last visit returns",
                   .status = "current",
                   .date = recent});
  rows.medication({.doc = "0000000000000004",
                   .name = "Ramipril",
                   .dose = "2.5 mg",
                   .frequency = "once daily",
                   .status = "started",
                   .date = earlier});
  rows.medication({.doc = "0000000000000003",
                   .name = "Ramipril",
                   .dose = "5 mg",
                   .frequency = "once daily",
                   .status = "changed",
                   .date = recent});
}

// One condition (one code, so that every wording joins the one entry) mentioned once in each of
// `count` documents, each dated a day after the one before, from 1 January 2001.
void writeManyMentions(Database& db, int count) {
  fixtures::ClinicalRows rows(db);
  const QDate first(2001, 1, 1);
  for (int n = 1; n <= count; ++n) {
    const std::string id = QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0')).toStdString();
    const std::string date = first.addDays(n - 1).toString(Qt::ISODate).toStdString();
    rows.document({.id = id, .title = "Letter " + std::to_string(n), .date = date});
    rows.condition({.doc = id,
                    .name = "Asthma, form " + std::to_string(n),
                    .icd10 = "J45.9",
                    .date = date,
                    .page = n % 7 + 1});
  }
}

// Pages the detail down until it stands at its end with every mention row measured.
void pageToTheEnd(QScrollArea* detail, QListView* list) {
  QScrollBar* bar = detail->verticalScrollBar();
  const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
  const auto atEnd = [&] {
    const QRect rect = list->visualRect(last);
    return rect.isValid() && rect.bottom() < list->height() && bar->value() == bar->maximum();
  };
  for (int step = 0; step < 100000 && !atEnd(); ++step) {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCoreApplication::processEvents();
  }
  QVERIFY(atEnd());
}

struct Opened {
  AppFixture world{0};
  QTemporaryDir perf;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ClinicalScreen> screen;

  explicit Opened(bool withRows = true) {
    model = world.model({"-perfLog", perf.filePath("perf.txt")});
    AppFixture::settle(*model);
    if (withRows) AppFixture::writeAndReload(*model, writeRows);
    screen = std::make_unique<ClinicalScreen>(*model);
    screen->resize(1200, 760);
    screen->show();
  }

  QListView* list() const { return screen->findChild<QListView*>("clinicalList"); }

  QStringList listTexts() const {
    QStringList out;
    const QAbstractItemModel* rows = list()->model();
    for (int i = 0; i < rows->rowCount(); ++i) {
      const QModelIndex at = rows->index(i, 0);
      out << (at.data(ClinicalListModel::headerRole).toBool()
                  ? at.data().toString()
                  : "  " + at.data(ClinicalListModel::idRole).toString());
    }
    return out;
  }

  QString currentName() const { return list()->currentIndex().data().toString(); }
};

// A dose step: its date, dose, status, product and the document it comes from (none: an e-mail
// that cannot be opened).
Clinical::DoseEntry doseStep(const std::string& date, const std::string& dose, const std::string& status,
                             const std::string& product, std::optional<std::string> doc = std::nullopt,
                             std::optional<std::int64_t> page = std::nullopt) {
  Clinical::DoseEntry step;
  step.date = date;
  step.dose = dose;
  step.status = status;
  step.product = product;
  step.source.docID = std::move(doc);
  step.source.page = page;
  step.source.title = "Letter";
  return step;
}

// The detail pane of one medication whose dose history is `steps`, held by the model as a reload
// would hand it over.
struct DoseDetail {
  AppFixture world{0};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ClinicalDetail> detail;

  explicit DoseDetail(std::vector<Clinical::DoseEntry> steps) {
    model = world.model();
    AppFixture::settle(*model);
    Clinical::Medication medication;
    medication.id = "metformin";
    medication.name = "Metformin";
    medication.names = {"Metformin"};
    medication.mentions = static_cast<std::int64_t>(steps.size());
    medication.doseHistory = std::move(steps);
    ClinicalCollections lists;
    lists.medications.edit().push_back(std::move(medication));
    model->setClinical(std::move(lists));
    detail = std::make_unique<ClinicalDetail>(*model);
    detail->resize(900, 760);
    detail->setVisible(true);
    detail->show(ClinicalView::medicationItems(model->medications()).front(), "medications",
                 std::make_shared<const std::vector<ClinicalView::MentionRow>>());
  }

  InlineListView* list() const { return detail->findChild<InlineListView*>("doseList"); }
};

}  // namespace

class ClinicalScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void reloadBuildsTheMergedLists() {
    Opened o;
    QCOMPARE(o.model->medications().size(), std::size_t(1));
    QCOMPARE(o.model->conditions().size(), std::size_t(2));
    QCOMPARE(o.model->medications().front().doseHistory.size(), std::size_t(2));
    const QStringList marks = o.model->perfLines().filter("reload in background");
    QVERIFY(!marks.isEmpty());
    const QString mark = marks.constLast();
    QVERIFY2(mark.contains("1 medication, 2 conditions"), qPrintable(mark));
  }

  void conditionsListAndSelection() {
    Opened o;
    QCOMPARE(o.screen->tab(), QString("conditions"));
    const QStringList texts = o.listTexts();
    QCOMPARE(texts.size(), 4);
    QVERIFY(texts[0].startsWith("Active or suspected · mentioned in the past 3 years · 1"));
    QVERIFY(texts[2].startsWith("Earlier, historical or resolved · 1"));
    // The first visible entry is selected, with its mentions from the merged conditions.
    QTRY_VERIFY(o.screen->selected().has_value());
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(2));
    QTRY_COMPARE(o.screen->findChild<QLabel*>("mentionCount")->text(),
                 QString("2 mentions in your documents"));
    // A filter by code in other letter case; a filter that hides everything shows the search state.
    o.screen->setFilter("e11");
    QCOMPARE(o.listTexts().size(), 2);
    o.screen->setFilter("zzz");
    QVERIFY(o.screen->findChild<QWidget*>("clinicalListEmpty")->isVisible());
    // The hidden selection stays selected.
    QVERIFY(o.screen->selected().has_value());
    o.screen->setFilter("");
    o.screen->setScope("active");
    QCOMPARE(o.listTexts().size(), 2);
    QCOMPARE(o.model->defaults().value(ClinicalScreen::scopeKey).toString(), QString("active"));
  }

  void medicationMentionsAndDoseHistory() {
    Opened o;
    QSignalSpy mentions(o.screen.get(), &ClinicalScreen::mentionsLoaded);
    o.screen->setTab("medications");
    QCOMPARE(o.model->defaults().value(ClinicalScreen::tabKey).toString(), QString("medications"));
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(2));
    QCOMPARE(o.screen->mentions()[1].date, std::optional<QString>("2024-03-12"));  // newest first
    QVERIFY(o.screen->findChild<QWidget*>("doseHistory"));
    auto* doses = o.screen->findChild<QListView*>("doseList");
    QVERIFY(doses);
    QCOMPARE(doses->model()->rowCount(), 2);
    QCOMPARE(doses->model()->index(0, 0).data().toString(), QString("500 mg"));
    QCOMPARE(doses->model()->index(1, 0).data().toString(), QString("1000 mg"));
  }

  // Each step of a dose history is a painted row of one list: its texts, the click that opens its
  // document at its page (a step from an e-mail opens nothing), and the arrow keys stepping onto
  // it and Return opening it.
  void doseHistoryRows_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("dose");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("doc");  // empty: the row opens nothing
    QTest::addColumn<int>("page");     // 0: no page
    QTest::newRow("changed, with its page") << 0 << "1000 mg"
                                            << "12 Mar 2024: 1000 mg, changed, Metformin"
                                            << "Metformin · Letter"
                                            << "0000000000000002" << 3;
    QTest::newRow("offered in an e-mail") << 1 << "dose not stated"
                                          << "10 Jan 2023: dose not stated, recommended, Metformin XR"
                                          << "Metformin XR · Letter"
                                          << "" << 0;
    QTest::newRow("repeated a thousand times")
        << 2 << "500 mg"
        << "1 Jun 2022: 500 mg, started, Metformin"
        << "Metformin · repeated 1\u202F500 times until 1 Dec 2022 · Letter"
        << "0000000000000001" << 0;
    QTest::newRow("a dose of three lines and more")
        << 3
        << QString("500 mg ") + QString("with the evening meal and a glass of water ").repeated(8).trimmed()
        << ""
        << "Metformin · Letter"
        << "0000000000000003" << 1;
  }
  void doseHistoryRows() {
    QFETCH(int, row);
    QFETCH(QString, dose);
    QFETCH(QString, spoken);
    QFETCH(QString, caption);
    QFETCH(QString, doc);
    QFETCH(int, page);
    std::vector<Clinical::DoseEntry> steps = {
        doseStep("2024-03-12", "1000 mg", "changed", "Metformin", "0000000000000002", 3),
        doseStep("2023-01-10", "", "recommended", "Metformin XR"),
        doseStep("2022-06-01", "500 mg", "started", "Metformin", "0000000000000001"),
        doseStep("2021-02-01", dose.toStdString(), "started", "Metformin", "0000000000000003", 1)};
    steps[2].repeats = 1500;
    steps[2].until = "2022-12-01";
    DoseDetail d(steps);
    InlineListView* list = d.list();
    QVERIFY(list);
    QCOMPARE(list->model()->rowCount(), 4);
    QTRY_VERIFY(list->isLaidOut());
    const QModelIndex at = list->model()->index(row, 0);
    const Clinical::DoseEntry& step = steps[static_cast<std::size_t>(row)];
    QCOMPARE(at.data().toString(), dose);
    if (!spoken.isEmpty()) QCOMPARE(at.data(Qt::AccessibleTextRole).toString(), spoken);
    QCOMPARE(ClinicalView::doseCaption(step), caption);
    QCOMPARE(at.data(Qt::ToolTipRole).toString(), doc.isEmpty() ? QString() : QString("Open the document"));
    if (row == 0) {
      // The pane lays the list out at its full height, in its box.
      QVERIFY(testing::settleLayout(*d.detail, [&] { return list->isLaidOut(); }));
      QVERIFY(list->height() >= list->visualRect(list->model()->index(3, 0)).bottom());
      QVERIFY(list->parentWidget()->height() >= list->height());
      QVERIFY(d.detail->grab().save(testing::snapshotDir() + "/dose-history.png"));
    }
    // A dose too long for one line wraps (to three lines at most); the others take one.
    const int oneLine = list->visualRect(list->model()->index(0, 0)).height();
    QVERIFY(list->visualRect(at).isValid());
    if (row == 3) {
      QVERIFY2(list->visualRect(at).height() > oneLine + 20, qPrintable(QString::number(oneLine)));
    } else {
      QVERIFY(std::abs(list->visualRect(at).height() - oneLine) <= 3);
    }

    const auto opened = [&] {
      if (doc.isEmpty()) return d.model->selectedDocIDs().isEmpty() && !d.model->requestedPage();
      return d.model->selectedDocIDs() == QSet<QString>{doc} &&
             d.model->requestedPage() == (page ? std::optional<int>(page) : std::nullopt);
    };
    const auto clear = [&] {
      d.model->setSelectedDocIDs({});
      d.model->setRequestedPage(std::nullopt);
    };
    clear();
    d.detail->ensureWidgetVisible(list, 0, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(at).center());
    QVERIFY(opened());
    // From the row before (or after) by the arrow key, then Return.
    clear();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(row == 0 ? 1 : row - 1, 0));
    QTest::keyClick(list, row == 0 ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), row);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(opened());
  }

  // A medication whose wording changed every week for years: 40,000 steps open as one list of
  // painted rows, a handful of widgets in the pane.
  void longDoseHistoryHasNoWidgetPerStep() {
    constexpr int count = 40000;
    std::vector<Clinical::DoseEntry> steps;
    steps.reserve(count);
    const QDate first(2001, 1, 1);
    for (int n = 0; n < count; ++n) {
      steps.push_back(doseStep(first.addDays(count - n).toString(Qt::ISODate).toStdString(),
                               n % 2 ? "once daily" : "1 tablet in the evening",
                               n % 2 ? "current" : "changed", "Metformin",
                               QStringLiteral("%1").arg(n + 1, 16, 16, QLatin1Char('0')).toStdString(), 1));
    }
    DoseDetail d(std::move(steps));
    InlineListView* list = d.list();
    QVERIFY(list);
    QCOMPARE(list->model()->rowCount(), count);
    QCOMPARE(list->model()->index(count - 1, 0).data(Qt::AccessibleTextRole).toString(),
             Fmt::date("2001-01-02") + ": once daily, current, Metformin");
    const auto widgets = d.detail->widget()->findChildren<QWidget*>();
    QVERIFY2(widgets.size() < 100, qPrintable(QString::number(widgets.size())));
  }

  void rowsOfASectionShareOneHeight() {
    Opened o;
    AppFixture::writeAndReload(*o.model, writeUnevenRows);
    o.screen->setTab("medications");
    QListView* list = o.list();
    const QAbstractItemModel* rows = list->model();
    QTRY_VERIFY(o.listTexts().size() > 4);

    // Every section's rows have one height, also after the pane is narrowed; the section of the
    // long name is a line taller than the other.
    const auto heightsBySection = [&] {
      QList<QSet<int>> sections;
      for (int i = 0; i < rows->rowCount(); ++i) {
        if (rows->index(i, 0).data(ClinicalListModel::headerRole).toBool()) {
          sections.append(QSet<int>());
          continue;
        }
        sections.last().insert(list->visualRect(rows->index(i, 0)).height());
      }
      return sections;
    };
    for (const int width : {1200, 900}) {
      o.screen->resize(width, 760);
      QCoreApplication::processEvents();
      const auto sections = heightsBySection();
      QCOMPARE(sections.size(), 2);
      for (const QSet<int>& heights : sections) QCOMPARE(heights.size(), 1);
      QCOMPARE(std::abs(*sections[0].begin() - *sections[1].begin()), list->fontMetrics().lineSpacing());
    }

    // A short dose stays on one line beside its chip.
    for (const auto& m : o.model->medications())
      if (m.name == "Ramipril") o.screen->select(QString::fromStdString(m.id));
    QTRY_VERIFY(o.screen->findChild<InlineListView*>("doseList"));
    auto* doses = o.screen->findChild<InlineListView*>("doseList");
    QTRY_COMPARE(doses->model()->rowCount(), 2);
    QTRY_VERIFY(doses->isLaidOut());
    // Less than the two lines of dose a wrapped one would take above its caption.
    const QFontMetrics body(doses->font());
    const int caption = QFontMetrics(FormWidgets::scaled(doses->font(), 0.85)).height();
    for (int row = 0; row < 2; ++row) {
      const QModelIndex at = doses->model()->index(row, 0);
      QVERIFY2(at.data().toString().contains("once daily"), qPrintable(at.data().toString()));
    }
    const QRect last = doses->visualRect(doses->model()->index(1, 0));
    QVERIFY2(last.height() < 2 * body.lineSpacing() + 1 + caption + 12,
             qPrintable(QString::number(last.height())));
  }

  void selectionKeptAcrossAReload() {
    Opened o;
    QTRY_VERIFY(o.screen->selected().has_value());
    // The second entry, by the keyboard.
    o.list()->setFocus();
    QTest::keyClick(o.list(), Qt::Key_Down);
    QCOMPARE(o.currentName(), QString("Appendicitis"));
    const auto chosen = o.screen->selected();
    QCOMPARE(o.screen->items().size(), std::size_t(2));
    // A reload that brings a new entry keeps the chosen one selected and current in the list.
    AppFixture::writeAndReload(*o.model, [](Database& db) {
      fixtures::ClinicalRows rows(db);
      rows.condition({.doc = "0000000000000002", .name = "Asthma", .status = "resolved", .date = "2015"});
    });
    QTRY_COMPARE(o.screen->items().size(), std::size_t(3));
    QCOMPARE(o.screen->selected(), chosen);
    QCOMPARE(o.currentName(), QString("Appendicitis"));
    // A reload that changes nothing leaves the rows as they were.
    QSignalSpy reset(o.list()->model(), &QAbstractItemModel::modelReset);
    AppFixture::writeAndReload(*o.model, [](Database&) {});
    QCOMPARE(reset.count(), 0);
    QCOMPARE(o.currentName(), QString("Appendicitis"));
    // A filter that hides it keeps it selected, with its detail; clearing the filter shows it again.
    o.screen->setFilter("asth");
    QCOMPARE(o.listTexts().size(), 2);
    QCOMPARE(o.screen->selected(), chosen);
    o.screen->setFilter("");
    QCOMPARE(o.currentName(), QString("Appendicitis"));
  }

  // A reload hands the selected entry over again: the detail pane stays as it is when nothing it
  // shows changed, and takes changed mentions in place, keeping its place in the pane.
  void reloadKeepsTheDetailPane() {
    Opened o;
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(2));
    auto* detail = o.screen->findChild<QScrollArea*>("clinicalDetail");
    QVERIFY(detail);
    const QPointer<QWidget> content = detail->widget();
    QSignalSpy loaded(o.screen.get(), &ClinicalScreen::mentionsLoaded);
    AppFixture::writeAndReload(*o.model, [](Database&) {});
    QTRY_VERIFY(loaded.count() >= 1);
    QCOMPARE(detail->widget(), content.data());
    // A document's new title reaches its mention row; the pane is the same one.
    loaded.clear();
    AppFixture::writeAndReload(*o.model, [](Database& db) {
      db.run("UPDATE documents SET title = 'Diabetology clinic' WHERE id = '0000000000000001'");
    });
    const auto titled = [&] {
      const auto& rows = o.screen->mentions();
      return std::any_of(rows.begin(), rows.end(), [](const ClinicalView::MentionRow& row) {
        return row.title == "Diabetology clinic";
      });
    };
    QTRY_VERIFY(titled());
    QCOMPARE(detail->widget(), content.data());
    auto* list = detail->findChild<QListView*>("mentionList");
    QVERIFY(list);
    QCOMPARE(list->model()->rowCount(), 2);
    QStringList shown;
    for (int i = 0; i < 2; ++i) shown << list->model()->index(i, 0).data(Qt::AccessibleTextRole).toString();
    QVERIFY2(shown.join('\n').contains("Diabetology clinic"), qPrintable(shown.join('\n')));
    QCOMPARE(o.screen->findChild<QLabel*>("mentionCount")->text(), QString("2 mentions in your documents"));
  }

  // Another entry chosen while its mentions are read: the rows and count of the one before go at
  // once, and of answers that arrive late only the one for the entry chosen last lands.
  void aSwitchDropsTheMentionsShownBefore() {
    Opened o;
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(2));
    const auto first = o.screen->selected();
    QVERIFY(first);
    std::optional<QString> other;
    std::size_t otherMentions = 0;
    for (const Clinical::Condition& c : o.model->conditions()) {
      if (QString::fromStdString(c.id) == *first) continue;
      other = QString::fromStdString(c.id);
      otherMentions = c.mentionList.size();
    }
    QVERIFY(other);
    QVERIFY(otherMentions != 2);
    // The reads wait at a gate the test opens; it outlives the test's own frame.
    struct Gate {
      std::mutex mutex;
      std::condition_variable opened;
      bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    const auto release = [gate] {
      {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
      }
      gate->opened.notify_all();
    };
    const auto guard = qScopeGuard(release);
    o.screen->setMentionReadHook([gate] {
      std::unique_lock lock(gate->mutex);
      gate->opened.wait(lock, [&] { return gate->open; });
    });
    auto* list = o.screen->findChild<QScrollArea*>("clinicalDetail")->findChild<QListView*>("mentionList");
    auto* count = o.screen->findChild<QLabel*>("mentionCount");
    QVERIFY(list && count);
    QCOMPARE(list->model()->rowCount(), 2);
    QSignalSpy loaded(o.screen.get(), &ClinicalScreen::mentionsLoaded);

    o.screen->select(other);
    QVERIFY(o.screen->readingMentions());
    QVERIFY(o.screen->mentions().empty());
    list = o.screen->findChild<QScrollArea*>("clinicalDetail")->findChild<QListView*>("mentionList");
    count = o.screen->findChild<QLabel*>("mentionCount");
    QCOMPARE(list->model()->rowCount(), 0);
    QCOMPARE(count->text(), QString("Finding mentions in your documents\u2026"));
    // Back and over again while the reads wait: the first entry's read answers too late.
    o.screen->select(first);
    QVERIFY(o.screen->mentions().empty());
    o.screen->select(other);
    release();
    QTRY_VERIFY(!o.screen->readingMentions());
    QVERIFY(o.model->tasks().waitForDone(60000));
    QCoreApplication::processEvents();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(o.screen->selected(), other);
    QCOMPARE(o.screen->mentions().size(), otherMentions);
    QCOMPARE(o.screen->findChild<QLabel*>("mentionCount")->text(),
             ClinicalView::mentionCount(static_cast<int>(otherMentions)));
  }

  // A reload that gives a shown mention a text too long for one line gives its row the height of
  // the wrapped text; the pane is the same one.
  void aRowWhoseNewTextWrapsGrows() {
    Opened o;
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(2));
    auto* detail = o.screen->findChild<QScrollArea*>("clinicalDetail");
    auto* list = detail->findChild<QListView*>("mentionList");
    QVERIFY(list);
    const QPointer<QWidget> content = detail->widget();
    const int line = list->fontMetrics().height();
    const auto rowHeights = [&] {
      QList<int> out;
      for (int i = 0; i < list->model()->rowCount(); ++i)
        out << list->visualRect(list->model()->index(i, 0)).height();
      return out;
    };
    QTRY_COMPARE(rowHeights().size(), 2);
    const QList<int> before = rowHeights();
    const QString wording = QString("described in the letter as ") + QString("a long wording ").repeated(20);
    AppFixture::writeAndReload(*o.model, [&](Database& db) {
      db.run("UPDATE conditions SET name_original = ? WHERE name = 'Type 2 diabetes'",
             {wording.toStdString()});
    });
    QTRY_VERIFY(!o.screen->mentions().empty() && ClinicalView::mentionInfo(o.screen->mentions().front())
                                                     .value_or(QString())
                                                     .contains("a long wording"));
    QCOMPARE(detail->widget(), content.data());
    QTRY_VERIFY(rowHeights().size() == 2 && rowHeights()[0] >= before[0] + 2 * line);
    const QModelIndex first = list->model()->index(0, 0);
    QTRY_VERIFY(list->height() >= list->visualRect(list->model()->index(1, 0)).bottom());
    QVERIFY(first.data().toString().contains("a long wording"));
  }

  // The tour asks the screens of its own model only: a second model in the process has none.
  void tourScrollIsTheModelsOwn() {
    Opened o;
    ClinicalTour::attach(*o.screen, *o.model);
    QVERIFY(o.model->tourScroll().hasScreens());
    const auto other = o.world.model();
    QVERIFY(!other->tourScroll().hasScreens());
  }

  // An entry mentioned on thousands of pages: one list row per mention and a handful of widgets in
  // the pane, however far it is scrolled; paged to its end, the pane shows the last (oldest)
  // mention.
  void manyMentionsPagedToTheOldest() {
    Opened o(false);
    constexpr int pages = 3000;
    AppFixture::writeAndReload(*o.model, [](Database& db) { writeManyMentions(db, pages); });
    QTRY_COMPARE_WITH_TIMEOUT(o.screen->mentions().size(), std::size_t(pages), 30000);
    QCOMPARE(o.screen->findChild<QLabel*>("mentionCount")->text(),
             QString("3\u202F000 mentions in your documents"));
    auto* detail = o.screen->findChild<QScrollArea*>("clinicalDetail");
    auto* list = detail->findChild<QListView*>("mentionList");
    QVERIFY(list);
    QCOMPARE(list->model()->rowCount(), pages);
    pageToTheEnd(detail, list);
    const QModelIndex last = list->model()->index(pages - 1, 0);
    const QRect rect = list->visualRect(last);
    const QRect shown(list->viewport()->mapTo(detail->viewport(), rect.topLeft()), rect.size());
    QVERIFY2(
        detail->viewport()->rect().contains(shown),
        qPrintable(
            QString("%1,%2 in %3").arg(shown.top()).arg(shown.bottom()).arg(detail->viewport()->height())));
    QCOMPARE(list->indexAt(rect.center()), last);
    const ClinicalView::MentionRow& oldest = o.screen->mentions().back();
    QCOMPARE(oldest.date, std::optional<QString>("2001-01-01"));
    QCOMPARE(last.data().toString(), ClinicalView::mentionInfo(oldest).value());
    QVERIFY(last.data(Qt::AccessibleTextRole).toString().startsWith(Fmt::date("2001-01-01") + ": "));
    QCOMPARE(list->model()->rowCount(), pages);
    const auto widgets = detail->widget()->findChildren<QWidget*>();
    QVERIFY2(widgets.size() < 100, qPrintable(QString::number(widgets.size())));
  }

  // Scrolling down, up and down again lists each mention once.
  void scrollingBackAndForthListsEachMentionOnce() {
    Opened o(false);
    constexpr int pages = 400;
    AppFixture::writeAndReload(*o.model, [](Database& db) { writeManyMentions(db, pages); });
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(pages));
    auto* detail = o.screen->findChild<QScrollArea*>("clinicalDetail");
    auto* list = detail->findChild<QListView*>("mentionList");
    QVERIFY(list);
    pageToTheEnd(detail, list);
    QScrollBar* bar = detail->verticalScrollBar();
    for (int value = bar->maximum(); value > 0; value -= bar->pageStep()) {
      bar->setValue(value);
      QCoreApplication::processEvents();
    }
    bar->setValue(0);
    pageToTheEnd(detail, list);
    QCOMPARE(list->model()->rowCount(), pages);
    for (int i = 0; i < pages; ++i) {
      QCOMPARE(list->model()->index(i, 0).data().toString(),
               ClinicalView::mentionInfo(o.screen->mentions()[static_cast<std::size_t>(i)]).value());
    }
  }

  // A mention row opens its page on a click, on Return and on Space; the row says what it holds
  // to a screen reader and what a click does in its tooltip.
  void mentionRowsOpenTheirPage() {
    Opened o(false);
    AppFixture::writeAndReload(*o.model, [](Database& db) { writeManyMentions(db, 5); });
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(5));
    auto* detail = o.screen->findChild<QScrollArea*>("clinicalDetail");
    auto* list = detail->findChild<QListView*>("mentionList");
    QVERIFY(list);
    pageToTheEnd(detail, list);
    detail->verticalScrollBar()->setValue(0);
    const auto& mentions = o.screen->mentions();
    const QModelIndex second = list->model()->index(1, 0);
    QCOMPARE(second.data(Qt::ToolTipRole).toString(), QString("Open this page of the document"));
    QCOMPARE(second.data(Qt::AccessibleTextRole).toString(),
             ClinicalView::mentionAccessibleLabel(mentions[1]));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
    QCOMPARE(o.model->requestedPage(), std::optional<int>(static_cast<int>(*mentions[1].page)));
    QCOMPARE(o.model->selectedDocIDs(), QSet<QString>{*mentions[1].docID});
    for (const auto key : {Qt::Key_Return, Qt::Key_Space}) {
      const int row = key == Qt::Key_Return ? 3 : 4;
      list->setFocus();
      list->setCurrentIndex(list->model()->index(row, 0));
      QTest::keyClick(list, key);
      QCOMPARE(o.model->requestedPage(),
               std::optional<int>(static_cast<int>(*mentions[static_cast<std::size_t>(row)].page)));
    }
  }

  // The wordings list their first ten, and the rest on request as a list of one row per wording.
  void wordingsBeyondTheFirstTen() {
    Opened o(false);
    constexpr int pages = 400;
    AppFixture::writeAndReload(*o.model, [](Database& db) { writeManyMentions(db, pages); });
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(pages));
    const QStringList names = o.screen->items().front().names;
    QCOMPARE(names.size(), qsizetype(pages));
    auto* detail = o.screen->findChild<QScrollArea*>("clinicalDetail");
    auto* more = detail->findChild<QPushButton*>("moreWordings");
    QVERIFY(more);
    QCOMPARE(more->text(), QString("Show 390 more wordings"));
    QVERIFY(!detail->findChild<QListView*>("restOfWordings"));
    more->click();
    auto* rest = detail->findChild<QListView*>("restOfWordings");
    QVERIFY(rest);
    QCOMPARE(rest->model()->rowCount(), pages - 10);
    QCOMPARE(rest->model()->index(0, 0).data().toString(), names[10]);
    QCOMPARE(rest->model()->index(pages - 11, 0).data().toString(), names.constLast());
    // Spaced as the first ten: one line and the layout's 3 points apart.
    QTRY_VERIFY(rest->visualRect(rest->model()->index(pages - 11, 0)).isValid());
    const auto firstTen = detail->findChildren<QLabel*>();
    const auto line = std::find_if(firstTen.begin(), firstTen.end(), [&](const QLabel* l) {
      return l->text() == QString("\u2022 ") + names[0];
    });
    QVERIFY(line != firstTen.end());
    // The labels take their height when the detail's layout next runs, which a busy machine puts off.
    QTRY_COMPARE_WITH_TIMEOUT(rest->visualRect(rest->model()->index(0, 0)).height(), (*line)->height() + 3,
                              30000);
  }

  void proceduresFoldLetterCase() {
    Opened o;
    QSignalSpy loaded(o.screen.get(), &ClinicalScreen::proceduresLoaded);
    o.screen->setTab("procedures");
    QVERIFY(loaded.wait(30000));
    QCOMPARE(o.screen->items().size(), std::size_t(1));
    QCOMPARE(o.screen->items().front().mentions, std::int64_t(2));
    QVERIFY(!o.screen->findChild<QWidget*>("clinicalScope")->isVisible());
    QTRY_COMPARE(o.screen->mentions().size(), std::size_t(2));
  }

  void searchDocumentsHandsTheNameOver() {
    Opened o;
    QTRY_VERIFY(o.screen->findChild<QPushButton*>("searchDocuments"));
    QVERIFY(!o.screen->findChild<QPushButton*>("askAboutThis"));  // no key
    o.screen->findChild<QPushButton*>("searchDocuments")->click();
    QCOMPARE(o.model->selection(), SidebarItem::search);
    QCOMPARE(o.model->searchRequest(), std::optional<QString>("Type 2 diabetes"));
  }

  void emptyLibrary_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("text");
    QTest::newRow("conditions") << "conditions"
                                << "Conditions appear after documents are processed.";
    QTest::newRow("medications") << "medications"
                                 << "Medications appear after documents are processed.";
  }
  void emptyLibrary() {
    QFETCH(QString, tab);
    QFETCH(QString, text);
    Opened o(false);
    o.screen->setTab(tab);
    QVERIFY(o.screen->findChild<QWidget*>("clinicalListEmpty")->isVisible());
    const auto labels = o.screen->findChild<QWidget*>("clinicalListEmpty")->findChildren<QLabel*>();
    QStringList shown;
    for (auto* l : labels) shown << l->text();
    QVERIFY2(shown.contains(text), qPrintable(shown.join(" | ")));
  }

  void vaccinationsTab() {
    Opened o;
    auto* view = o.screen->findChild<VaccinationsView*>();
    QSignalSpy loaded(view, &VaccinationsView::loadedChanged);
    o.screen->setTab("vaccinations");
    QTRY_VERIFY(view->isLoaded());
    QCOMPARE(view->data().items.size(), std::size_t(1));
    QCOMPARE(view->findChild<QLabel*>("vaccinationCounts")->text(),
             QString("1 recorded as given · 0 planned or due, with no record of the dose"));
    const QAbstractItemModel* rows = view->list()->model();
    QCOMPARE(rows->rowCount(), 2);  // the family's header and its dose
    QCOMPARE(rows->index(0, 0).data().toString(), QString::fromStdString(view->data().items.front().family));
    QCOMPARE(rows->index(1, 0).data(Qt::AccessibleTextRole).toString(),
             ClinicalView::vaccinationAccessibleLabel(view->data().items.front()));
  }

  // Hundreds of doses are painted rows of one list, not a widget each: the families' cards in
  // order, a dose's click opening its page, and a long detail wrapped onto a taller row.
  void manyVaccinationsAreRowsOfOneList() {
    Opened o;
    constexpr int doses = 250;
    const QString longDetail =
        QString("Influenza vaccine given at the clinic, ") + QString("batch noted ").repeated(30);
    AppFixture::writeAndReload(*o.model, [&](Database& db) {
      fixtures::ClinicalRows rows(db);
      for (int i = 0; i < doses; ++i) {
        const QDate day = QDate(2000, 1, 1).addDays(i * 9);
        rows.date({.doc = "0000000000000002",
                   .date = day.toString(Qt::ISODate).toStdString(),
                   .kind = "vaccination",
                   .description = i == doses - 1 ? longDetail.toStdString()
                                  : i % 2        ? std::string("Influenza vaccine given")
                                                 : std::string("COVID-19 vaccination given"),
                   .page = 3});
      }
    });
    auto* view = o.screen->findChild<VaccinationsView*>();
    o.screen->setTab("vaccinations");
    QTRY_VERIFY(view->isLoaded() && view->data().items.size() > std::size_t(doses));
    const auto families = ClinicalView::families(view->data().items);
    InlineListView* list = view->list();
    QCOMPARE(list->model()->rowCount(), static_cast<int>(families.size() + view->data().items.size()));
    int at = 0;
    for (const auto& family : families) {
      QCOMPARE(list->model()->index(at, 0).data().toString(), family.name);
      at += 1 + static_cast<int>(family.entries.size());
    }
    QVERIFY2(view->widget()->findChildren<QWidget*>().size() < 60,
             qPrintable(QString::number(view->widget()->findChildren<QWidget*>().size())));
    QTRY_VERIFY(list->isLaidOut());
    // The long detail wraps: its row is taller than a one-line dose's.
    int longRow = -1;
    for (int i = 0; i < list->model()->rowCount(); ++i)
      if (list->model()->index(i, 0).data().toString() == longDetail) longRow = i;
    QVERIFY(longRow > 0);
    QVERIFY(list->visualRect(list->model()->index(longRow, 0)).height() >=
            list->visualRect(list->model()->index(1, 0)).height() + 2 * list->fontMetrics().height());
    // A dose opens its document at its page.
    const QModelIndex dose = list->model()->index(1, 0);
    const Clinical::Source& source = families.front().entries.front().sources.front();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(dose).center());
    QCOMPARE(o.model->requestedPage(), std::optional<int>(static_cast<int>(*source.page)));
    QCOMPARE(o.model->selectedDocIDs(), QSet<QString>{QString::fromStdString(*source.docID)});
  }

  void launchOptionOpensATab() {
    AppFixture world{0};
    auto model = world.model({"-clinicalTab", "medications"});
    AppFixture::settle(*model);
    ClinicalScreen screen(*model);
    screen.show();
    QCOMPARE(screen.tab(), QString("medications"));
    QCOMPARE(model->defaults().value(ClinicalScreen::tabKey).toString(), QString("medications"));
  }
};

QTEST_MAIN(ClinicalScreenTest)
#include "clinical_screen_test.moc"
