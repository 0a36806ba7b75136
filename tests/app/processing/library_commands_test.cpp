// The model's library commands: index rebuild (busy gate, success), merge and its selection, trash
// and its disk-access prompt, a wrong PDF password, the user's edits, the meal-time correction and
// the duplicate search. The writes run on a worker with isManagingDocuments set meanwhile.

#include <QtTest>

#include "core/imports/health_import.h"
#include "model/app_model.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

// The text must close the line and follow two spaces, so "Rebuilt index." is found at the end of
// an entry, but not when more words come after it or when it ends a longer sentence after a single
// space.
bool logHas(const AppModel& model, const QString& text) {
  return std::any_of(model.log().begin(), model.log().end(),
                     [&](const LogEntry& entry) { return entry.text.endsWith("  " + text); });
}

// Takes the first row in the model's order and gives an empty id when no row has the status.
// Callers pass the result on unchecked, so the fixture must hold a document of the status they ask
// for.
QString firstWithStatus(const AppModel& model, const QString& status) {
  for (const DocRow& row : model.documents()) {
    if (row.status == status) return row.id;
  }
  return {};
}

}  // namespace

// Each test builds its own fixture and model and lets the model settle before it acts. What a
// command sets before it returns is checked straight after the call; what the worker brings is
// awaited with the QTRY macros, which keep the event loop turning.
class LibraryCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void rebuildIndex();
  void mergeKeepsTheDocumentAndSelectsIt();
  void trashLeavesTheListAndTheSelection_data();
  void trashLeavesTheListAndTheSelection();
  void unlockWithAWrongPassword();
  void editsAreSavedOffTheGuiThreadAndShown();
  void aWriteIsRefusedWhileAnotherRuns();
  void mealTimeOfAMissingReading();
};

void LibraryCommandsTest::rebuildIndex() {
  AppFixture world(12);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  // The outer optional tells whether the callback has run, the inner one what it said: a text for
  // a refusal, nothing for success.
  std::optional<std::optional<QString>> answer;
  model->setBackupBusy(true);
  model->rebuildIndex([&](std::optional<QString> text) { answer = text; });
  // A refusal calls back before rebuildIndex returns, so there is nothing to wait for here.
  QVERIFY(answer);
  QCOMPARE(answer->value_or(""), "Wait for the current task to finish.");
  QVERIFY(!model->isRebuilding());
  model->setBackupBusy(false);

  // Without the reset the earlier refusal would satisfy the wait below before the real rebuild had
  // ended.
  answer.reset();
  model->rebuildIndex([&](std::optional<QString> text) { answer = text; });
  QVERIFY(model->isRebuilding());
  QCOMPARE(model->activity().value_or(""), "Rebuilding search index…");
  QVERIFY(model->isBusyMutating());
  QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 20000);
  QVERIFY(!answer->has_value());
  QVERIFY(!model->isRebuilding());
  QVERIFY(!model->activity());
  QVERIFY(logHas(*model, "Rebuilt index."));
}

void LibraryCommandsTest::mergeKeepsTheDocumentAndSelectsIt() {
  AppFixture world(12);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  QStringList ids;
  for (const DocRow& row : model->documents()) {
    // The first three processed rows in the model's order; the middle one is the document to keep,
    // so keeping simply the first or last id would not pass.
    if (row.status == "processed" && ids.size() < 3) ids.append(row.id);
  }
  QCOMPARE(ids.size(), 3);
  model->merge(ids, ids[1], true);
  // The selection moves to the kept document within the call, before the write has ended.
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{ids[1]});
  QTRY_VERIFY(!model->isManagingDocuments());
  QVERIFY(!model->alertMessage());
  // A document merged away may leave the list or stay in it with another status; either will do.
  QTRY_VERIFY(!model->documentsByID().contains(ids[0]) ||
              model->documentsByID().value(ids[0]).status != "processed");
  QVERIFY(model->documentsByID().contains(ids[1]));

  // A failing merge still selects the document meant to stay.
  model->merge({"ffffffffffffffff"}, "eeeeeeeeeeeeeeee", false);
  // The selection is set without waiting for the outcome, so it holds the id even though the merge
  // ends in the alert awaited below.
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{"eeeeeeeeeeeeeeee"});
  QTRY_VERIFY(model->alertMessage());
}

void LibraryCommandsTest::trashLeavesTheListAndTheSelection_data() {
  QTest::addColumn<bool>("access");
  QTest::newRow("access granted") << true;
  QTest::newRow("no access") << false;
}

void LibraryCommandsTest::trashLeavesTheListAndTheSelection() {
  QFETCH(bool, access);
  // A document that exists leaves the list and the selection; no prompt follows a success.
  AppFixture world(12);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  // Set by hand, so the result does not depend on the access the test machine really grants.
  model->setHasFullDiskAccess(access);
  const QString id = firstWithStatus(*model, "processed");
  model->setSelectedDocIDs({id});
  model->setTrashTargets({id});
  model->confirmTrash();
  // The targets are cleared as soon as the user confirms, while the selection is emptied only when
  // the work has gone through.
  QVERIFY(model->trashTargets().isEmpty());
  QTRY_VERIFY(model->selectedDocIDs().isEmpty());
  QVERIFY2(!model->alertMessage(), qPrintable(model->alertMessage().value_or("")));
  QVERIFY(!model->showFullDiskAccessPrompt());
  QVERIFY(model->trashTargets().isEmpty());
  // The row may vanish at once or be kept with the status "missing".
  QTRY_VERIFY(!model->documentsByID().contains(id) || model->documentsByID().value(id).status == "missing");
}

void LibraryCommandsTest::unlockWithAWrongPassword() {
  AppFixture world(12);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  // A copy, not a reference, so the comparison at the end sees the passwords as they were before
  // the attempt.
  const Settings before = model->settings();
  std::optional<bool> opened;
  // The returned true means only that the attempt has started; whether the password fits comes
  // through the callback.
  QVERIFY(
      model->unlock(firstWithStatus(*model, "locked"), "not the password", [&](bool ok) { opened = ok; }));
  // Started on a worker: the controls stay disabled until it has finished.
  QVERIFY(model->isManagingDocuments());
  QVERIFY(!opened);
  QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 20000);
  QVERIFY(!*opened);
  QVERIFY(!model->isManagingDocuments());
  QVERIFY(model->alertMessage());
  QCOMPARE(model->settings().pdfPasswords, before.pdfPasswords);
}

void LibraryCommandsTest::editsAreSavedOffTheGuiThreadAndShown() {
  AppFixture world(12);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  const QString id = firstWithStatus(*model, "processed");
  QThread* ranOn = nullptr;
  // The spy has to exist before the write starts, or it could miss the reload that the write
  // causes.
  QSignalSpy reloads(model.get(), &AppModel::revisionChanged);
  model->updateEdits(id, [&](UserEdits& edits) {
    ranOn = QThread::currentThread();
    edits.title = "Renamed by the user";
  });
  QVERIFY(model->isManagingDocuments());
  // The new title can show only after the edit function has run, so ranOn is set once this wait is
  // over.
  QTRY_COMPARE(model->documentsByID().value(id).title, "Renamed by the user");
  QVERIFY(ranOn != nullptr);
  QVERIFY(ranOn != QThread::currentThread());
  // The reload that follows the write may land a turn after the row shows the new title.
  QTRY_VERIFY(!model->isManagingDocuments());
  QTRY_VERIFY(reloads.count() > 0);
  QVERIFY(!std::any_of(model->log().begin(), model->log().end(),
                       [](const LogEntry& entry) { return entry.text.contains("Save failed"); }));

  // An empty list of groups is accepted too; what counts is that the search calls back.
  std::optional<QList<QStringList>> groups;
  model->duplicateCandidates(this, [&](QList<QStringList> found) { groups = found; });
  QTRY_VERIFY(groups.has_value());
}

void LibraryCommandsTest::aWriteIsRefusedWhileAnotherRuns() {
  // While one write runs, the next is refused with a reason and changes nothing.
  AppFixture world(12);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  const QString id = firstWithStatus(*model, "processed");
  model->updateEdits(id, [](UserEdits& edits) { edits.title = "First"; });
  QVERIFY(model->isManagingDocuments());
  std::optional<bool> opened;
  // The event loop has not turned since the first write began, so that write still holds the gate.
  // The refusal returns false and also calls back with false before returning.
  QVERIFY(!model->unlock(firstWithStatus(*model, "locked"), "x", [&](bool ok) { opened = ok; }));
  QCOMPARE(opened, std::optional<bool>(false));
  QCOMPARE(model->alertMessage().value_or(""), "Another change to your documents is still being made.");
  // Cleared so that the first refusal's alert does not linger; the refused edit below is looked
  // for in the log instead.
  model->setAlertMessage(std::nullopt);
  model->updateEdits(id, [](UserEdits& edits) { edits.title = "Second"; });
  QTRY_VERIFY(!model->isManagingDocuments());
  // "First" staying in place shows that the second edit was dropped, not queued behind the first.
  QTRY_COMPARE(model->documentsByID().value(id).title, "First");
  QVERIFY(logHas(*model, "Save failed: Another change to your documents is still being made."));
}

void LibraryCommandsTest::mealTimeOfAMissingReading() {
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  // Refused without a word while the library is busy.
  model->setBackupBusy(true);
  model->setGlucoseMealTime(GlucoseMealCorrection::fasting, 987654);
  QVERIFY(!model->alertMessage());
  model->setBackupBusy(false);
  model->setGlucoseMealTime(GlucoseMealCorrection::fasting, 987654);
  // This time the write does start: that the reading is missing comes out only while it runs, and
  // the alert follows.
  QVERIFY(model->isManagingDocuments());
  QTRY_VERIFY(model->alertMessage());
  QVERIFY(!model->isManagingDocuments());
  QVERIFY(model->alertMessage()->startsWith("Could not save the meal time: "));
}

QTEST_MAIN(LibraryCommandsTest)
#include "library_commands_test.moc"
