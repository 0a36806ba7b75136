// The settings window: what Save writes (round trip through the settings file), the password
// lines, a failed save, the key check against the fake server (works, refused, a stale answer
// dropped), the folder-access, backup and library rows (a folder change refused while work runs),
// and snapshots in both appearances.

#include <QtTest/qtestspontaneevent.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include "core/library/library.h"
#include "core/store/library_paths.h"
#include "kit/desktop_open.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "sheets/settings/password_list.h"
#include "sheets/settings/settings_window.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/fake_openai.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::snapshotDir;

namespace {

// One notch of a mouse wheel over the middle of `widget`, delivered as the window system delivers
// it (spontaneous, so the application passes it up the parents when it is not taken).
void wheelOver(QWidget* widget, int notches) {
  // The event carries the centre both in the widget's own coordinates and in global ones. Qt
  // counts wheel angles in eighths of a degree, so 120 is one 15-degree notch: -1 gives -120, a
  // turn towards the user that moves a form down.
  const QPointF at = QRectF(widget->rect()).center();
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  QApplication::sendEvent(widget, &event);
}

// The value a picker holds, in a form that can be compared before and after a wheel turn: the
// current item's data for a combo box, the number for a spin box. The widget must be one of these
// two, since the second cast is not checked.
QVariant valueOf(QWidget* widget) {
  if (auto* box = qobject_cast<QComboBox*>(widget)) return box->currentData();
  return qobject_cast<QSpinBox*>(widget)->value();
}

// Builds a model list reply as the API shapes it. One id "a" gives
// {"object":"list","data":[{"id":"a","object":"model"}]}, and no ids give an empty array rather
// than null.
FakeReply models(const std::vector<std::string>& ids) {
  nlohmann::json data = nlohmann::json::array();
  for (const std::string& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return FakeReply::json({{"object", "list"}, {"data", data}});
}

}  // namespace

// Each test builds its own AppFixture, then a model from it, then the window on that model. The
// order of declaration matters: the window refers to the model, so it must be destroyed first.
// Controls are found by object name, so renaming one in the window makes findChild return null
// here. Settings and LibraryPaths are reached through static calls, which lets a test compare what
// the window shows with what was really stored.
class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void passwordLines_data();
  void passwordLines();
  void saveRoundTrip();
  void failedSaveIsShown();
  void keyCheck();
  void notesNameTheRealPlaces();
  void aWheelScrollsTheFormPastItsPickers_data();
  void aWheelScrollsTheFormPastItsPickers();
  void folderAccessRow_data();
  void folderAccessRow();
  void recordsFolderChange_data();
  void recordsFolderChange();
  void openSampleLibrary();
  void rebuildRow();
  void showDataFolderGoesThroughTheDesktopStarter();
  void snapshots_data();
  void snapshots();
};

void SettingsWindowTest::passwordLines_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("saved");
  QTest::newRow("empty") << "" << QStringList{};
  // Splits into "  one ", "", a tab, "two" with a tab, and "". Trimming comes before the blank
  // check, so the line holding only a tab is dropped too and two passwords remain.
  QTest::newRow("blank lines and spaces") << "  one \n\n\t\ntwo\t\n" << QStringList{"one", "two"};
  QTest::newRow("a comma stays inside") << "a,b\nc" << QStringList{"a,b", "c"};
  QTest::newRow("repeats kept") << "x\nx" << QStringList{"x", "x"};
  // The carriage return must not stay on "p1": a password with an invisible last character would
  // open nothing.
  QTest::newRow("windows line ends") << "p1\r\np2" << QStringList{"p1", "p2"};
}

void SettingsWindowTest::passwordLines() {
  QFETCH(QString, text);
  QFETCH(QStringList, saved);
  QStringList got;
  for (const std::string& line : SettingsWindow::passwordLines(text)) got << QString::fromStdString(line);
  QCOMPARE(got, saved);
}

void SettingsWindowTest::saveRoundTrip() {
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  // The spaces around the key must be gone from the saved value. The model fields below cover both
  // kinds of blank, empty and a single space, and each has to fall back to its default model.
  window.findChild<QLineEdit*>("apiKey")->setText("  sk-typed  ");
  window.findChild<QLineEdit*>("ocrModel")->setText("");
  window.findChild<QLineEdit*>("extractionModel")->setText(" ");
  window.findChild<QLineEdit*>("chatModel")->setText("");
  // Two passwords typed into masked fields, and a third field left blank.
  auto* passwords = window.findChild<PasswordList*>("passwords");
  auto* add = window.findChild<QPushButton*>("addPassword");
  for (const char* typed : {"secret, with comma", "  second ", ""}) {
    add->click();
    // Each click adds one field, and findChildren lists children in the order they were added, so
    // last() is the field just made.
    passwords->findChildren<QLineEdit*>("passwordField").last()->setText(typed);
  }
  window.findChild<QSpinBox*>("concurrency")->setValue(6);
  QSignalSpy saved(&window, &SettingsWindow::saved);
  QTest::mouseClick(window.findChild<QPushButton*>("save"), Qt::LeftButton);
  // Saving may end after the click has returned, so the signal is awaited before the message and
  // the file are read.
  QTRY_COMPARE(saved.count(), 1);
  QCOMPARE(window.message(), "Saved.");

  // Loaded afresh from the file, so the checks see what was written and not what the window or the
  // model still holds.
  const Settings settings = Settings::load();
  QCOMPARE(settings.openaiAPIKey.value_or(""), "sk-typed");
  QCOMPARE(settings.ocrModel, std::string(Settings::defaultModel));
  QCOMPARE(settings.extractionModel, std::string(Settings::defaultModel));
  QCOMPARE(settings.chatModel, std::string(Settings::defaultChatModel));
  // Spaces are trimmed and the blank third field is dropped, but the comma stays: it is part of a
  // password, not a separator.
  QCOMPARE(settings.pdfPasswords, (std::vector<std::string>{"secret, with comma", "second"}));
  QCOMPARE(settings.concurrency, 6);
  QVERIFY(model->settings().hasAPIKey());
  // The key never reaches the activity log.
  for (const LogEntry& entry : model->log()) QVERIFY(!entry.text.contains("sk-typed"));

  // Unsaved edits are dropped when the window loads again.
  window.findChild<QLineEdit*>("ocrModel")->setText("gpt-unsaved");
  window.load();
  QCOMPARE(window.findChild<QLineEdit*>("ocrModel")->text(),
           QString::fromStdString(std::string(Settings::defaultModel)));
  QCOMPARE(passwords->passwords(), (QStringList{"secret, with comma", "second"}));
  // Masked until Show is on; Remove takes one away.
  const auto fields = [&] { return passwords->findChildren<QLineEdit*>("passwordField"); };
  // Polled because findChildren also returns fields that have been replaced but whose deletion is
  // still pending. The lambda looks the fields up on each call, so no pointer from before the
  // reload is used.
  QTRY_COMPARE(fields().size(), 2);
  for (QLineEdit* field : fields()) QCOMPARE(field->echoMode(), QLineEdit::Password);
  window.findChild<QCheckBox*>("showPasswords")->setChecked(true);
  for (QLineEdit* field : fields()) QCOMPARE(field->echoMode(), QLineEdit::Normal);
  passwords->findChildren<QToolButton*>("removePassword").first()->click();
  QCOMPARE(passwords->passwords(), QStringList{"second"});
  // The Show box covers the document passwords only; the API key stays masked while it is on.
  QCOMPARE(window.findChild<QLineEdit*>("apiKey")->echoMode(), QLineEdit::Password);
}

void SettingsWindowTest::aWheelScrollsTheFormPastItsPickers_data() {
  QTest::addColumn<QString>("name");
  // Object names of the pickers, also used as row names. Each must be a type that valueOf can
  // read.
  for (const char* name : {"concurrency", "chatEffort", "realtimeModel", "realtimeVoice", "transcription"})
    QTest::newRow(name) << name;
}

void SettingsWindowTest::aWheelScrollsTheFormPastItsPickers() {
  QFETCH(QString, name);
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  // Low enough that the form does not fit. Without a scroll range the check of bar->maximum()
  // below fails, as there would be nothing to scroll.
  window.resize(600, 320);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* picker = window.findChild<QWidget*>(name);
  QVERIFY(picker);
  QScrollArea* scroll = nullptr;
  // Climbs from the picker to the nearest scroll area around it, which is the one an untaken wheel
  // event reaches on its way up the parents.
  for (QWidget* up = picker->parentWidget(); up && !scroll; up = up->parentWidget())
    scroll = qobject_cast<QScrollArea*>(up);
  QVERIFY(scroll);
  // Bringing the picker into view moves the bar, so the direction and the starting position are
  // read only after this call.
  scroll->ensureWidgetVisible(picker);
  QScrollBar* bar = scroll->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  // Down the form, unless it already stands at its end.
  const int notches = bar->value() == bar->maximum() ? 1 : -1;
  const int scrolled = bar->value();
  const QVariant before = valueOf(picker);

  // With no focus on the picker, one notch must do three things: leave its value alone, not give
  // it focus, and move the form.
  wheelOver(picker, notches);
  QCOMPARE(valueOf(picker), before);
  QVERIFY(!picker->hasFocus());
  QVERIFY2(bar->value() != scrolled, "the form did not scroll");

  // Chosen first, it takes the wheel as it always did.
  window.activateWindow();
  // A widget gets keyboard focus only in an active window, so the focus check further down depends
  // on this wait.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  picker->setFocus(Qt::TabFocusReason);
  QTRY_VERIFY(picker->hasFocus());
  wheelOver(picker, -1);
  // A picker may already stand at the end of its range. A combo box on its last entry ignores a
  // turn down, and a spin box at its minimum does too, so the other direction is tried before the
  // value is compared.
  if (valueOf(picker) == before) wheelOver(picker, 1);
  QVERIFY(valueOf(picker) != before);
}

void SettingsWindowTest::failedSaveIsShown() {
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  // A folder where the settings file belongs makes the write fail.
  const auto file = LibraryPaths::supportDir() / "settings.json";
  // An existing file has to go first, as no folder can be created under a regular file. The
  // "blocked" folder inside keeps the new one from being empty, so a plain remove or rename cannot
  // clear it out of the way.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "blocked");
  window.findChild<QLineEdit*>("apiKey")->setText("sk-never-saved");
  QSignalSpy saved(&window, &SettingsWindow::saved);
  // A failed save must tell nobody: neither the window's own signal nor the model's change signal
  // may fire, and the model keeps its settings without a key.
  QSignalSpy settingsChanged(model.get(), &AppModel::settingsChanged);
  QTest::mouseClick(window.findChild<QPushButton*>("save"), Qt::LeftButton);
  QTRY_VERIFY(!window.message().isEmpty());
  QVERIFY(window.message() != "Saved.");
  QVERIFY(!window.message().contains("sk-never-saved"));
  QCOMPARE(window.findChild<QLabel*>("message")->text(), window.message());
  QCOMPARE(saved.count(), 0);
  QCOMPARE(settingsChanged.count(), 0);
  QVERIFY(!model->settings().hasAPIKey());
  // Save has to be usable again after the failure, or the user could not retry without reopening
  // the window.
  QVERIFY(window.findChild<QPushButton*>("save")->isEnabled());
  std::filesystem::remove_all(file);
}

void SettingsWindowTest::keyCheck() {
  AppFixture world(4);
  FakeOpenAI fake;
  // Chooses the server's answer step by step: 0 lists the models, 1 refuses the key with a 401, 2
  // holds the reply back until releaseStalls() is called.
  std::atomic<int> mode{0};
  fake.setResponder([&](const RecordedRequest& request) {
    if (mode == 1) return FakeReply::text(401, R"({"error":{"message":"Incorrect API key provided."}})");
    if (mode == 2) return FakeReply::stall();
    (void)request;
    // Five ids are sent and the message counts all five, but only "gpt-6.2-astra" may be offered
    // for choice; the audio, image, speech and embedding models are filtered out.
    return models({"gpt-6.2-astra", "gpt-audio-1", "gpt-image-2", "whisper-1", "text-embedding-3"});
  });
  // Set before the model and the window exist, so that nothing they start can go to the real
  // service.
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  auto* key = window.findChild<QLineEdit*>("apiKey");
  auto* test = window.findChild<QPushButton*>("testKey");

  key->setText("   ");
  QTest::mouseClick(test, Qt::LeftButton);
  QCOMPARE(window.message(), "Enter a key first.");
  // A key of spaces only is turned down in the window itself, without a request. The count of
  // three requests awaited further down relies on this.
  QCOMPARE(fake.requestCount(), 0u);

  key->setText(" sk-live ");
  QTest::mouseClick(test, Qt::LeftButton);
  QCOMPARE(window.message(), "Checking…");
  QTRY_COMPARE(window.message(), "Key works — 5 models available.");
  QCOMPARE(window.available(), QStringList{"gpt-6.2-astra"});
  QCOMPARE(fake.requests().back().header("Authorization").value_or(""), "Bearer sk-live");
  // Testing a key does not save it; the settings file still has none after a successful check.
  QVERIFY(!Settings::load().hasAPIKey());
  auto* account = window.findChild<QComboBox*>("accountModels");
  // Stands for the user picking the first model in the list, which copies its id into the
  // extraction model field.
  account->activated(0);
  QCOMPARE(window.findChild<QLineEdit*>("extractionModel")->text(), "gpt-6.2-astra");

  // A refused key keeps the list and shows the error, never the key.
  mode = 1;
  QTest::mouseClick(test, Qt::LeftButton);
  // This wait works because the click sets "Checking…" before it returns. Otherwise the earlier
  // "Key works" text would end the wait at once.
  QTRY_VERIFY(window.message() != "Checking…");
  QVERIFY(window.message().contains("401"));
  QVERIFY(!window.message().contains("sk-live"));
  QCOMPARE(window.available(), QStringList{"gpt-6.2-astra"});

  // An answer for a key that was edited meanwhile is dropped.
  mode = 2;
  QTest::mouseClick(test, Qt::LeftButton);
  // The accepted check was the first request and the refused one the second, so the third is the
  // stalled one. Waiting for it makes sure that the edit happens while an answer is still due.
  QVERIFY(fake.waitForRequests(3));
  // setText left the cursor at the end, so the field now reads " sk-live x" and is sent trimmed as
  // "sk-live x", the value looked for in the recorded requests below.
  QTest::keyClick(key, Qt::Key_X);
  // Switched before the stall is released, so the next check gets the model list instead of
  // stalling as well.
  mode = 0;
  fake.releaseStalls();
  QCOMPARE(window.message(), "Checking…");
  QTest::mouseClick(test, Qt::LeftButton);
  QTRY_COMPARE(window.message(), "Key works — 5 models available.");
  const auto sent = fake.requests();
  QVERIFY(std::any_of(sent.begin(), sent.end(), [](const RecordedRequest& request) {
    return request.header("Authorization").value_or("") == "Bearer sk-live x";
  }));
  qunsetenv("OPENAI_BASE_URL");
}

void SettingsWindowTest::folderAccessRow_data() {
  QTest::addColumn<bool>("readable");
  QTest::newRow("readable") << true;
  QTest::newRow("not readable") << false;
}

void SettingsWindowTest::folderAccessRow() {
  QFETCH(bool, readable);
  AppFixture world(4);
  // Sets what the fixture's disk reports about access. It is set before the model is made, so the
  // row never sees another answer first.
  world.disk()->inProcessAccess = readable;
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  window.show();
  QTRY_COMPARE(window.findChild<QLabel*>("folderAccess")->text(), readable ? "Readable" : "Not readable");
  auto* open = window.findChild<QPushButton*>("openFolderAccess");
  // The button is offered only when access is lacking. isVisible() is true only inside a shown
  // window, which is why the window is shown here.
  QCOMPARE(open->isVisible(), !readable);
  if (!readable) {
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(world.disk()->settingsOpened, 1);
  }
  // Nothing in the window promises what Linux does not do.
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    for (const char* word : {"macOS", "Keychain", "Finder", "System Settings", "only Orvane", "Orvane only",
                             "access list", "Full Disk Access is"}) {
      QVERIFY2(!label->text().contains(QLatin1String(word)), qPrintable(label->text()));
    }
  }
}

void SettingsWindowTest::notesNameTheRealPlaces() {
  // The fixture moves the settings away from ~/.config and has no keyring.
  AppFixture world(-1);
  auto model = world.model({}, false);
  SettingsWindow window(*model);
  const QString file = QString::fromStdString((LibraryPaths::supportDir() / "settings.json").string());
  // Makes the next check meaningful: with the settings moved elsewhere, a note with the usual path
  // written into it would not contain `file`.
  QVERIFY(!file.startsWith(QDir::homePath() + "/.config/"));
  const QString stored = window.findChild<QLabel*>("settingsFileNote")->text();
  QVERIFY2(stored.contains(file), qPrintable(stored));
  const QString secrets = window.findChild<QLabel*>("secretsNote")->text();
  QVERIFY2(secrets.contains("no keyring was found", Qt::CaseInsensitive), qPrintable(secrets));
  QVERIFY2(secrets.contains("private settings file"), qPrintable(secrets));
  QVERIFY(!secrets.contains("Development"));
}

void SettingsWindowTest::recordsFolderChange_data() {
  QTest::addColumn<QString>("busy");
  QTest::newRow("idle") << "";
  QTest::newRow("backup") << "backup";
  QTest::newRow("scan") << "scan";
  QTest::newRow("document change") << "manage";
}

void SettingsWindowTest::recordsFolderChange() {
  QFETCH(QString, busy);
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  auto* folderLabel = window.findChild<QLabel*>("recordsFolder");
  QCOMPARE(folderLabel->text(), QString::fromStdString(model->library()->paths().root().string()));
  const auto savedBefore = LibraryPaths::savedRoot();
  // Next to the records folder, not inside it, and not created yet, so its absence later shows
  // that a refusal made nothing.
  const std::filesystem::path other = world.root().parent_path() / "elsewhere";

  if (busy == "backup") model->setBackupBusy(true);
  if (busy == "scan") model->setIsScanning(true);
  if (busy == "manage") model->setIsManagingDocuments(true);
  QCOMPARE(window.findChild<QPushButton*>("changeFolder")->isEnabled(), busy.isEmpty());
  // Called directly, past the button and any folder panel. The refusal must therefore come from
  // useFolder itself and not only from the disabled button.
  window.useFolder(other);
  if (!busy.isEmpty()) {
    // Refused before anything is saved: no folder recorded or made, no restart.
    QCOMPARE(window.message(), "Wait for the current task to finish.");
    QCOMPARE(LibraryPaths::savedRoot(), savedBefore);
    QVERIFY(!std::filesystem::exists(other));
    QCOMPARE(world.launches, 0);
    return;
  }
  QCOMPARE(LibraryPaths::savedRoot().value_or(""), std::filesystem::path(other));
  QCOMPARE(world.launches, 1);
  // The new instance is launched by the time useFolder returns, while the old one may quit later,
  // so only the quitting is awaited.
  QTRY_COMPARE(world.terminations, 1);
}

void SettingsWindowTest::openSampleLibrary() {
  // Without a sample in this copy there is no button.
  {
    QTemporaryDir noResources;
    AppFixture world(4);
    // An empty folder stands in for the resources. It is set before the window is built, because
    // the button is left out altogether rather than disabled.
    world.resourceDir = noResources.path().toStdString();
    auto model = world.model();
    QVERIFY(AppFixture::settle(*model));
    SettingsWindow window(*model);
    QVERIFY(!window.findChild<QPushButton*>("openSampleLibrary"));
  }
  AppFixture world(4);
  world.resourceDir = std::filesystem::path(ORVANE_SAMPLE_RESOURCES);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  auto* open = window.findChild<QPushButton*>("openSampleLibrary");
  QVERIFY(open);
  // The button follows the model while the window is open: a scan that starts disables it and the
  // end of the scan enables it, without a reload.
  model->setIsScanning(true);
  QVERIFY(!open->isEnabled());
  model->setIsScanning(false);
  QVERIFY(open->isEnabled());
  QTest::mouseClick(open, Qt::LeftButton);
  // The sample is copied on a worker, recorded as the records folder and opened by a restart.
  QTRY_COMPARE(LibraryPaths::savedRoot().value_or(""), model->sampleCopy());
  // Looked for as soon as the folder is recorded, so the copy has to be complete before the path
  // is saved. A restart into a half-copied library would find no database.
  QVERIFY(std::filesystem::exists(model->sampleCopy() / "Orvane" / "Data" / "health.sqlite"));
  QCOMPARE(world.launches, 1);
  std::error_code ignored;
  std::filesystem::remove_all(model->sampleCopy(), ignored);
}

void SettingsWindowTest::rebuildRow() {
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  auto* rebuild = window.findChild<QPushButton*>("rebuildIndex");
  QCOMPARE(rebuild->text(), "Rebuild index from sidecars");
  model->setIsProcessing(true);
  QVERIFY(!rebuild->isEnabled());
  model->setIsProcessing(false);
  QVERIFY(rebuild->isEnabled());
  QTest::mouseClick(rebuild, Qt::LeftButton);
  // Label and state change within the click itself, so a second click cannot start another rebuild
  // while the first one runs.
  QCOMPARE(rebuild->text(), "Rebuilding…");
  QVERIFY(!rebuild->isEnabled());
  // A rebuild may take longer than the five seconds QTRY_COMPARE allows by default, so it gets
  // twenty.
  QTRY_COMPARE_WITH_TIMEOUT(window.message(), "Index rebuilt.", 20000);
  QCOMPARE(rebuild->text(), "Rebuild index from sidecars");
}

// The data folder opens in the desktop's program through the application's own starter, which gives
// the program the user's limits back (the toolkit's opener would pass on this process's own).
void SettingsWindowTest::showDataFolderGoesThroughTheDesktopStarter() {
  AppFixture world(1);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  // services() hands out a reference to state shared by the whole process, so a copy is kept here.
  // The scope guard below puts it back even when a check fails, since a failing QCOMPARE returns
  // from the function early.
  const DesktopOpen::Services saved = DesktopOpen::services();
  QList<QUrl> opened;
  DesktopOpen::services().openUrl = [&opened](const QUrl& url) {
    opened << url;
    return true;
  };
  const auto restore = qScopeGuard([&] { DesktopOpen::services() = saved; });
  SettingsWindow window(*model);
  QTest::mouseClick(window.findChild<QPushButton*>("showDataFolder"), Qt::LeftButton);
  // Comparing the whole list checks two things: the folder was opened exactly once, and as a file
  // URL of the library's data folder.
  QCOMPARE(
      opened,
      QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(model->library()->paths().dataDir().string()))});
}

void SettingsWindowTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void SettingsWindowTest::snapshots() {
  QFETCH(bool, dark);
  // Applied before the window is built, so its widgets take their colours from the right palette
  // from the start.
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  AppFixture world(4);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  SettingsWindow window(*model);
  window.resize(600, 720);
  window.show();
  window.findChild<QLineEdit*>("apiKey")->setText("sk-proj-0123456789");
  const QString path = snapshotDir() + "/settings-" + (dark ? "dark" : "light");
  // Only the writing of the picture is checked, not its pixels. The dark row leaves
  // settings-dark.png and settings-dark-lower.png for someone to look at.
  QVERIFY(window.grab().save(path + ".png"));
  // The lower sections: permissions, backup and library.
  auto* scroll = window.findChild<QScrollArea*>();
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QVERIFY(window.grab().save(path + "-lower.png"));
}

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
