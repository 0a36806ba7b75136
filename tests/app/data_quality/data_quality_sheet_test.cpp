// The Data Quality sheet over a small library: the review loads into nine cards with their chips,
// a card opens and closes, a finding opens its document at its page (and a chart finding the
// Labs & Vitals screen), the launch option opens one section, and data changes reload the review.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "kit/chip.h"
#include "model/app_model.h"
#include "sheets/data_quality/data_quality_sheet.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/widget_lookup.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

// Runs a real sheet against a real AppModel, from loading the review to navigating away. Each test
// builds its model from its own launch arguments, lets it settle, and then gets a loaded sheet
// from openSheet(). Assertions read the sheet's state through sections() and expanded(), its
// widgets through object names made from section ids, and the model for the effect of opening a
// finding. The sheet is a local of each test, so it is gone before cleanup() drops the model it
// was built on.
class DataQualitySheetTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the model, so that even plain member destruction, which runs in reverse order,
  // ends the model first.
  std::unique_ptr<AppFixture> world;
  std::unique_ptr<AppModel> model;

  std::unique_ptr<DataQualitySheet> openSheet() {
    auto sheet = std::make_unique<DataQualitySheet>(*model);
    sheet->show();
    // The QTRY macro contains a bare return, which would not compile in a function that returns a
    // pointer, so it sits in a void lambda. On a timeout the test is marked failed, but the sheet
    // is still returned and the caller goes on.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!sheet->loading() && !sheet->sections().empty(), 20000); }();
    return sheet;
  }

  // Gives null for an unknown id, so callers check before use. The pointer leads into the sheet's
  // section list; do not keep it across a reload.
  static const DataQuality::Section* find(const DataQualitySheet& sheet, const char* id) {
    for (const auto& section : sheet.sections()) {
      if (section.id == id) return &section;
    }
    return nullptr;
  }

 private slots:
  // Qt Test calls this before each test function. The model is not built here because the launch
  // arguments differ from test to test.
  void init() { world = std::make_unique<AppFixture>(48); }
  void cleanup() {
    model.reset();
    world.reset();
  }

  void cardsAndChipsForEverySection() {
    model = world->model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    auto sheet = openSheet();
    QCOMPARE(sheet->sections().size(), std::size_t(9));
    for (const auto& section : sheet->sections()) {
      const QString id = QString::fromStdString(section.id);
      auto* chip = sheet->findChild<ChipLabel*>("chip-" + id);
      QVERIFY2(chip, qPrintable(id));
      // The separator is part of the compared prefix, so a count of 1 cannot pass on a chip that
      // says 12.
      QVERIFY(chip->text().startsWith(QString::number(section.findings.size()) + " · "));
      auto* header = sheet->findChild<QPushButton*>("header-" + id);
      // An empty section has nothing to unfold, so its header must let mouse events through
      // instead of reacting to them.
      QCOMPARE(header->testAttribute(Qt::WA_TransparentForMouseEvents), section.findings.empty());
      QCOMPARE(sheet->findChild<QLabel*>("count-" + id)->text(),
               section.findings.empty() ? QStringLiteral("nothing found")
                                        : QString::number(section.findings.size()));
      const bool open = sheet->expanded().contains(id);
      // Only short sections start open: with 6 findings a card is open, with 7 or with none it is
      // closed.
      QCOMPARE(open, !section.findings.empty() && section.findings.size() <= 6);
      // findChild also finds hidden widgets, so this demands that a closed card has no findings
      // widget at all.
      QCOMPARE(sheet->findChild<QWidget*>("findings-" + id) != nullptr, open);
    }
    for (const auto& section : sheet->sections()) {
      if (!section.findings.empty()) continue;
      const QString id = QString::fromStdString(section.id);
      // Called directly because the header of an empty section ignores the mouse; toggle() itself
      // must refuse as well.
      sheet->toggle(id);
      QVERIFY(!sheet->expanded().contains(id));
    }
    // The unread files of the sample make one section with findings; its header opens and closes it.
    const auto* unread = find(*sheet, "unread");
    QVERIFY(unread && !unread->findings.empty());
    // The start state depends on how many findings there are, so the checks below compare with its
    // opposite, not with a fixed value.
    const bool wasOpen = sheet->expanded().contains("unread");
    sheet->findChild<QPushButton*>("header-unread")->click();
    QCOMPARE(sheet->expanded().contains("unread"), !wasOpen);
    // The expanded set changes at once, but the widget may come or go only after events have run,
    // hence the polling.
    QTRY_COMPARE(sheet->findChild<QWidget*>("findings-unread") != nullptr, !wasOpen);
  }

  void aFindingOpensItsDocumentPage() {
    model = world->model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    auto sheet = openSheet();
    const DataQuality::Finding* target = nullptr;
    QString section;
    for (const auto& s : sheet->sections()) {
      for (const auto& finding : s.findings) {
        // The loops run to the end, and the null check on target keeps the first match.
        if (finding.docID && !target) {
          target = &finding;
          section = QString::fromStdString(s.id);
        }
      }
    }
    QVERIFY(target);
    // A closed card has no rows to click. Toggling an open one would close it, so the state is
    // tested first.
    if (!sheet->expanded().contains(section)) sheet->toggle(section);
    // A copy, so that the checks after the click do not depend on the sheet's own list.
    const DataQuality::Finding finding = *target;
    QPushButton* row = nullptr;
    QTRY_VERIFY((row = sheet->findChild<QPushButton*>("finding-" + section + "-" +
                                                      QString::fromStdString(finding.id))) != nullptr);
    QVERIFY(row->isEnabled());
    QVERIFY(testing::shownToolTip(row->toolTip()).startsWith("Open the document"));
    row->click();
    QVERIFY(!sheet->isVisible());
    QCOMPARE(model->selection(), std::optional(SidebarItem::documents));
    QCOMPARE(model->selectedDocIDs(), QSet<QString>{QString::fromStdString(*finding.docID)});
    // A finding without a page must leave no requested page, rather than page 0.
    QCOMPARE(model->requestedPage(), finding.page ? std::optional<int>(int(*finding.page)) : std::nullopt);
  }

  void aChartFindingOpensLabsAndEndsAComparison() {
    model = world->model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    // Set beforehand, so that the empty compareMetric() at the end proves that open() cleared it.
    model->setCompareMetric(QStringLiteral("LDL"));
    auto sheet = openSheet();
    // Built by hand with a metric and no document, so the test does not depend on the library
    // holding a chart finding.
    DataQuality::Finding finding;
    finding.id = "x";
    finding.metric = "HbA1c";
    sheet->open(finding);
    QVERIFY(!sheet->isVisible());
    QCOMPARE(model->selectedMetric(), std::optional<QString>("HbA1c"));
    QCOMPARE(model->compareMetric(), std::nullopt);
    QCOMPARE(model->selection(), std::optional(SidebarItem::labs));
  }

  void launchOptionOpensOneSection() {
    model = world->model({"-noPrewarm", "1", "-dataQuality", "undated"});
    QVERIFY(AppFixture::settle(*model));
    QVERIFY(model->showDataQuality());
    auto sheet = openSheet();
    // Compares the whole set: sections short enough to open by default must stay closed when the
    // option names one.
    QCOMPARE(sheet->expanded(), QSet<QString>{"undated"});
  }

  void reloadsWhenTheDataChanges() {
    model = world->model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    auto sheet = openSheet();
    // Attached after the first load has finished, so that only reloads are counted.
    QSignalSpy loaded(sheet.get(), &DataQualitySheet::loaded);
    // Three changes in a row: one review in flight, one more after it, never one per change.
    model->setRevision(model->revision() + 1);
    model->setRevision(model->revision() + 1);
    model->setRevision(model->revision() + 1);
    // Checked without running the event loop: loading must be on as soon as the revision changes,
    // or the wait below could pass before any reload began.
    QVERIFY(sheet->loading());
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->loading(), 20000);
    QVERIFY(AppFixture::tasksEnded(*model));  // proves that no further review follows
    // One signal for three changes; a count of 3 would mean that each change had finished a review
    // of its own.
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(sheet->sections().size(), std::size_t(9));
  }
};

QTEST_MAIN(DataQualitySheetTest)
#include "data_quality_sheet_test.moc"
