// The welcome flow: from the first start into a new folder and into the sample library (an earlier
// file at the sample's place survives; an interrupted copy is completed; the copies of the sample
// and of a Health export are private whatever the source's modes), changing the records
// folder of an open library (refused while work runs, restart otherwise), the key page against the
// fake server (works, refused, a stale answer dropped, saved trimmed), and snapshots of every page
// in both appearances.

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/library/library.h"
#include "core/store/settings.h"
#include "core/text/atomic_file.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "sheets/welcome/welcome_blocks.h"
#include "sheets/welcome/welcome_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/fake_openai.h"
#include "tests/support/sample_records.h"

using namespace orvane;
using namespace orvane::app;
namespace fs = std::filesystem;
using Step = WelcomeView::Step;
using Kind = WelcomeView::Choice::Kind;
using orvane::app::testing::settleLayout;
using orvane::app::testing::snapshotDir;

namespace {

FakeReply models(int count) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 0; i < count; ++i)
    data.push_back({{"id", "gpt-model-" + std::to_string(i)}, {"object", "model"}});
  return FakeReply::json({{"object", "list"}, {"data", data}});
}

}  // namespace

Q_DECLARE_METATYPE(orvane::app::WelcomeView::Step)

class WelcomeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void flowIntoNewFolder();
  void flowIntoSampleLibrary();
  void interruptedSampleCopyIsCompleted();
  void copiesArePrivate_data();
  void copiesArePrivate();
  void withoutSampleLibrary();
  void startStep_data();
  void startStep();
  void changingFolderOfOpenLibrary();
  void keyCheck();
  void keySave();
  void snapshots_data();
  void snapshots();

 private:
  std::unique_ptr<AppModel> model(const QStringList& arguments = {}, bool withSample = true,
                                  const std::optional<fs::path>& resources = std::nullopt);
  static bool settle(AppModel& model);
  fs::path home() const { return fs::path(dir_.path().toStdString()) / "home"; }

  QTemporaryDir dir_;
  QTemporaryDir emptyResources_;
  int launches_ = 0;
};

void WelcomeTest::initTestCase() {
  // One private world for the whole program: the support folder is settled once per process.
  const QString base = dir_.path();
  QDir().mkpath(base + "/home");
  qputenv("HOME", (base + "/home").toUtf8());
  qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
  qputenv("ORVANE_NO_KEYCHAIN", "1");
  for (const char* name :
       {"ORVANE_ROOT", "TESSARY_ROOT", "PELLORY_ROOT", "OPENAI_API_KEY", "OPENAI_BASE_URL"})
    qunsetenv(name);
  QDir::setCurrent(base + "/home");
  QVERIFY(fs::is_directory(fs::path(ORVANE_SAMPLE_RESOURCES) / "Sample Library"));
}

void WelcomeTest::init() {
  Palettes::apply(Appearance::light);
  launches_ = 0;
}

void WelcomeTest::cleanup() {
  // Every case starts without a saved folder, settings or sample copy.
  std::error_code ignored;
  fs::remove_all(LibraryPaths::supportDir(), ignored);
  fs::remove_all(LibraryPaths::sampleCopy().parent_path(), ignored);
  fs::remove_all(home() / "Documents", ignored);
}

std::unique_ptr<AppModel> WelcomeTest::model(const QStringList& arguments, bool withSample,
                                             const std::optional<fs::path>& resources) {
  AppModel::Services services;
  services.arguments = arguments + QStringList{"-noPrewarm", "1"};
  services.defaults = std::make_shared<QSettings>(dir_.path() + "/defaults.ini", QSettings::IniFormat);
  services.launchDetached = [this](const QString&, const QStringList&) {
    ++launches_;
    return true;
  };
  services.terminate = [] {};
  services.timeScale = 0.01;
  services.predecessorDefaultsGiven = true;
  services.resourceDir = resources    ? *resources
                         : withSample ? fs::path(ORVANE_SAMPLE_RESOURCES)
                                      : fs::path(emptyResources_.path().toStdString());
  auto made = std::make_unique<AppModel>(std::move(services));
  made->start();
  return made;
}

bool WelcomeTest::settle(AppModel& model) {
  return QTest::qWaitFor(
      [&] {
        return !model.isOpening() && !model.isScanning() && !model.isReloading() &&
               (model.loadError() || model.revision() > 0);
      },
      30000);
}

void WelcomeTest::flowIntoNewFolder() {
  auto app = model();
  QVERIFY(app->showWelcome());
  QVERIFY(!app->isOpening());
  QVERIFY(!app->library());
  WelcomeView view(*app);
  auto* forward = view.findChild<QPushButton*>("welcomeNext");
  QCOMPARE(view.step(), Step::welcome);
  QCOMPARE(forward->text(), "Get Started");
  QVERIFY(!view.findChild<QPushButton*>("welcomeBack")->isVisibleTo(&view));
  QVERIFY(!view.findChild<QPushButton*>("welcomeClose")->isVisibleTo(&view));

  forward->click();
  QCOMPARE(view.step(), Step::folder);
  QVERIFY(!forward->isEnabled());
  // The first click on the new-folder card chooses the default place; nothing is made yet.
  auto* newCard = view.findChild<Welcome::ChoiceCard*>("newCard");
  newCard->click();
  const fs::path folder = home() / "Documents" / "Medical Records";
  QCOMPARE(view.choice(), (WelcomeView::Choice{Kind::fresh, folder}));
  QCOMPARE(newCard->detail(), "New folder: " + QString::fromStdString(folder.string()) +
                                  "  \u00B7  Click again to choose another place.");
  QVERIFY(newCard->selected());
  QVERIFY(!fs::exists(folder));
  QCOMPARE(view.findChild<Welcome::StepDots*>("stepDots")->count(), 5);

  view.show();
  QVERIFY(QTest::qWaitForWindowActive(&view));
  forward->click();
  QCOMPARE(view.step(), Step::key);
  QCOMPARE(forward->text(), "Skip for Now");
  // A key pasted on arrival goes into the field.
  QTRY_VERIFY(view.findChild<QLineEdit*>("apiKey")->hasFocus());
  view.findChild<QLineEdit*>("apiKey")->setText("  \n ");
  QCOMPARE(forward->text(), "Skip for Now");
  QVERIFY(!view.findChild<QPushButton*>("checkKey")->isEnabled());
  forward->click();
  QCOMPARE(view.step(), Step::sources);
  QVERIFY(!Settings::load().hasAPIKey());

  // An Apple Health export is copied into the records folder, which comes into being for it.
  const fs::path picked = fs::path(dir_.path().toStdString()) / "picked-export.zip";
  text::writeFileAtomically(picked, "PK export");
  view.stageHealthExport(picked);
  QTRY_VERIFY(view.findChild<Welcome::SourceRow*>("healthRow")->detail().startsWith("Copied to"));
  QCOMPARE(text::readFile(folder / "Apple Health" / "export.zip").value_or(""), "PK export");
  QVERIFY(!view.error());
  // A copy that fails keeps the export copied before and shows why.
  view.stageHealthExport(fs::path(dir_.path().toStdString()) / "missing.zip");
  QTRY_VERIFY(view.error().has_value());
  QCOMPARE(text::readFile(folder / "Apple Health" / "export.zip").value_or(""), "PK export");
  QVERIFY(view.findChild<Welcome::SourceRow*>("healthRow")->detail().startsWith("Copied to"));

  forward->click();
  QCOMPARE(view.step(), Step::ready);
  QCOMPARE(forward->text(), "Open Orvane");
  QCOMPARE(view.findChild<QLabel*>("readyTitle")->text(), "You\u2019re set");
  QVERIFY(view.findChild<QLabel*>("readyText")
              ->text()
              .startsWith("Orvane will look through Medical Records now."));
  QCOMPARE(view.findChild<QLabel*>("readyPath")->text(), QString::fromStdString(folder.string()));

  forward->click();
  QVERIFY(!app->showWelcome());
  QVERIFY(app->isOpening());
  QVERIFY(settle(*app));
  QVERIFY(!app->loadError());
  QVERIFY(app->library());
  QCOMPARE(app->library()->paths().root(), LibraryPaths(folder).root());
  QCOMPARE(LibraryPaths::savedRoot().value_or(""), LibraryPaths(folder).root());
}

void WelcomeTest::flowIntoSampleLibrary() {
  auto app = model();
  // Something of the user's at the sample's place is never deleted.
  const fs::path copy = app->sampleCopy();
  fs::create_directories(copy);
  text::writeFileAtomically(copy / "my notes.txt", "keep me");

  WelcomeView view(*app);
  auto* forward = view.findChild<QPushButton*>("welcomeNext");
  view.go(1);
  view.findChild<Welcome::ChoiceCard*>("sampleCard")->click();
  QCOMPARE(view.choice()->kind, Kind::sample);
  QCOMPARE(view.findChild<Welcome::StepDots*>("stepDots")->count(), 4);
  QCOMPARE(view.findChild<Welcome::StepTitle*>()->counter(), "Step 1 of 2");
  QCOMPARE(view.root().value_or(""), copy);

  // The copy is made on a worker while the button says so.
  forward->click();
  QCOMPARE(view.step(), Step::folder);
  QCOMPARE(forward->text(), "Copying\u2026");
  QVERIFY(!forward->isEnabled());
  QTRY_COMPARE(view.step(), Step::key);
  QVERIFY(forward->isEnabled());
  QVERIFY(fs::is_directory(LibraryPaths(copy).dataDir()));
  QCOMPARE(text::readFile(copy / "my notes.txt").value_or(""), "keep me");
  QVERIFY(view.findChild<QWidget*>("sampleNote")->isVisibleTo(&view));
  // Without a key the sources page is passed over, both ways.
  forward->click();
  QCOMPARE(view.step(), Step::ready);
  view.go(-1);
  QCOMPARE(view.step(), Step::key);
  view.go(1);
  QCOMPARE(view.findChild<QLabel*>("readyTitle")->text(), "The sample library is ready");
  QVERIFY(view.findChild<QLabel*>("readyText")->text().contains("fictional patient, Lucia Benková."));

  forward->click();
  QVERIFY(settle(*app));
  QVERIFY(!app->loadError());
  QCOMPARE(app->library()->paths().root(), LibraryPaths(copy).root());
  // The sample arrives read: its twenty-four documents processed, its three imaging studies catalogued; the
  // user's own note is a new document beside them.
  QCOMPARE(app->documents().size(), 25);
  for (const DocRow& row : app->documents())
    QCOMPARE(row.status,
             row.filename == "my notes.txt" ? QStringLiteral("new") : QStringLiteral("processed"));
  QCOMPARE(app->studies().size(), 3u);

  // A second choice of the sample reuses the copy with what the user changed in it.
  text::writeFileAtomically(copy / "Orvane" / "Data" / "marker", "mine");
  QCOMPARE(app->prepareSampleLibrary(), copy);
  QCOMPARE(text::readFile(copy / "Orvane" / "Data" / "marker").value_or(""), "mine");
}

void WelcomeTest::interruptedSampleCopyIsCompleted() {
  auto app = model();
  const fs::path copy = app->sampleCopy();
  // What an interrupted copy of an older version left: documents but no library data.
  fs::create_directories(copy / "Orvane");
  text::writeFileAtomically(copy / "Vaccination record.pdf", "an older copy");
  QCOMPARE(app->prepareSampleLibrary(), copy);
  QVERIFY(fs::is_directory(LibraryPaths(copy).dataDir()));
  QCOMPARE(text::readFile(copy / "Vaccination record.pdf").value_or(""), "an older copy");
  QVERIFY(fs::exists(copy / "Lab results"));
  // No staging folder is left beside the copy.
  for (const auto& entry : fs::directory_iterator(copy.parent_path()))
    QVERIFY2(entry.path().filename().string().rfind(".Sample Library", 0) != 0, entry.path().c_str());
}

void WelcomeTest::copiesArePrivate_data() {
  QTest::addColumn<int>("fileMode");
  QTest::addColumn<int>("folderMode");
  QTest::newRow("world-readable") << 0644 << 0755;
  QTest::newRow("group-writable") << 0664 << 0775;
  QTest::newRow("open to all") << 0666 << 0777;
  QTest::newRow("already private") << 0600 << 0700;
}

void WelcomeTest::copiesArePrivate() {
  QFETCH(int, fileMode);
  QFETCH(int, folderMode);
  // A small sample installed with the given modes, as a package would leave it.
  QTemporaryDir resources;
  const fs::path sample = fs::path(resources.path().toStdString()) / "Sample Library";
  fs::create_directories(sample / "Lab results" / "2024");
  text::writeFileAtomically(sample / "Lab results" / "2024" / "panel.txt", "results");
  text::writeFileAtomically(sample / "Vaccination record.pdf", "%PDF-");
  fs::create_directories(LibraryPaths(sample).dataDir());
  text::writeFileAtomically(LibraryPaths(sample).dataDir() / "health.sqlite", "db");
  for (const auto& entry : fs::recursive_directory_iterator(sample))
    fs::permissions(entry.path(), static_cast<fs::perms>(entry.is_directory() ? folderMode : fileMode));
  fs::permissions(sample, static_cast<fs::perms>(folderMode));
  const fs::path picked = fs::path(dir_.path().toStdString()) / "shared-export.zip";
  text::writeFileAtomically(picked, "PK export");
  fs::permissions(picked, static_cast<fs::perms>(fileMode));

  auto app = model({}, true, fs::path(resources.path().toStdString()));
  WelcomeView view(*app);
  view.setChoice(WelcomeView::Choice{Kind::sample, {}});
  view.go(1);
  view.next();
  QTRY_COMPARE(view.step(), Step::key);
  const fs::path copy = app->sampleCopy();
  view.stageHealthExport(picked);
  QTRY_VERIFY(view.findChild<Welcome::SourceRow*>("healthRow")->detail().startsWith("Copied to"));

  const auto mode = [](const fs::path& path) {
    return static_cast<int>(fs::symlink_status(path).permissions() & fs::perms::all);
  };
  int files = 0;
  QCOMPARE(mode(copy), 0700);
  QCOMPARE(mode(copy.parent_path()), 0700);
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    const int expected = entry.is_directory() ? 0700 : 0600;
    QVERIFY2(mode(entry.path()) == expected, entry.path().c_str());
    files += entry.is_regular_file() ? 1 : 0;
  }
  QCOMPARE(files, 4);
  QCOMPARE(text::readFile(copy / "Lab results" / "2024" / "panel.txt").value_or(""), "results");
  QCOMPARE(mode(copy / "Apple Health"), 0700);
  QCOMPARE(mode(copy / "Apple Health" / "export.zip"), 0600);
  // The user's own file keeps its mode.
  QCOMPARE(mode(picked), fileMode);
}

void WelcomeTest::withoutSampleLibrary() {
  auto app = model({}, false);
  WelcomeView view(*app);
  QVERIFY(!view.findChild<Welcome::ChoiceCard*>("sampleCard")->isVisibleTo(&view));
  view.setChoice(WelcomeView::Choice{Kind::sample, {}});
  view.go(1);
  view.next();
  QTRY_VERIFY(view.error().has_value());
  QCOMPARE(view.step(), Step::folder);
  QCOMPARE(view.error().value_or(""), "This copy of Orvane has no sample library.");
  QVERIFY(!fs::exists(app->sampleCopy()));
  // Any step change clears the message.
  view.go(-1);
  view.go(1);
  QVERIFY(!view.error());
}

void WelcomeTest::startStep_data() {
  QTest::addColumn<QString>("argument");
  QTest::addColumn<Step>("step");
  QTest::addColumn<bool>("chosen");
  QTest::newRow("0") << "0" << Step::welcome << false;
  QTest::newRow("3") << "3" << Step::sources << true;
  QTest::newRow("7") << "7" << Step::welcome << false;
  QTest::newRow("-1") << "-1" << Step::welcome << false;
  QTest::newRow("text") << "two" << Step::welcome << false;
}

void WelcomeTest::startStep() {
  QFETCH(QString, argument);
  QFETCH(Step, step);
  QFETCH(bool, chosen);
  auto app = model({"-welcome", argument});
  WelcomeView view(*app);
  QCOMPARE(view.step(), step);
  QCOMPARE(view.choice().has_value(), chosen);
  if (chosen) {
    QCOMPARE(view.choice()->kind, Kind::fresh);
    QCOMPARE(view.findChild<Welcome::StepDots*>("stepDots")->current(), 3);
  }
}

void WelcomeTest::changingFolderOfOpenLibrary() {
  const fs::path first = home() / "Documents" / "First";
  const fs::path second = home() / "Documents" / "Second";
  fixtures::writeSampleRecords(first, {6, 1});
  LibraryPaths::saveRoot(first);
  auto app = model({"-welcome", "4"});
  QVERIFY(app->showWelcome());
  QVERIFY(settle(*app));
  WelcomeView view(*app);
  QVERIFY(view.findChild<QPushButton*>("welcomeClose")->isVisibleTo(&view));

  // While work runs in the open library nothing is saved and nothing restarts.
  app->setIsScanning(true);
  QVERIFY(!app->finishWelcome(second));
  QVERIFY(app->alertMessage());
  QVERIFY(app->showWelcome());
  QCOMPARE(LibraryPaths::savedRoot().value_or(""), LibraryPaths(first).root());
  QVERIFY(!fs::exists(second));
  QCOMPARE(launches_, 0);
  app->setIsScanning(false);
  app->setAlertMessage(std::nullopt);

  // The open library's own folder: the flow closes, nothing else happens.
  QVERIFY(app->finishWelcome(first));
  QVERIFY(!app->showWelcome());
  QCOMPARE(launches_, 0);

  // Another folder: saved, then the application restarts into it.
  app->setShowWelcome(true);
  QVERIFY(app->finishWelcome(second));
  QVERIFY(fs::is_directory(second));
  QCOMPARE(LibraryPaths::savedRoot().value_or(""), LibraryPaths(second).root());
  QCOMPARE(launches_, 1);

  // A folder that cannot be made is the load error.
  const fs::path blocked = home() / "Documents" / "file" / "inside";
  text::writeFileAtomically(home() / "Documents" / "file", "a file, not a folder");
  auto fresh = model();
  QVERIFY(settle(*fresh));
  fresh->setShowWelcome(true);
  fresh->finishWelcome(blocked);
  QVERIFY(!fresh->showWelcome());
  QVERIFY(fresh->loadError().value_or("").startsWith("Could not use " +
                                                     QString::fromStdString(blocked.string()) + ": "));
}

void WelcomeTest::keyCheck() {
  FakeOpenAI fake;
  std::atomic<int> mode{0};
  fake.setResponder([&](const RecordedRequest&) {
    if (mode == 1) return FakeReply::text(401, R"({"error":{"message":"Incorrect API key provided."}})");
    if (mode == 2) return FakeReply::stall();
    return models(3);
  });
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  auto app = model({"-welcome", "2"});
  WelcomeView view(*app);
  QCOMPARE(view.step(), Step::key);
  auto* key = view.findChild<QLineEdit*>("apiKey");
  auto* check = view.findChild<QPushButton*>("checkKey");
  QCOMPARE(key->echoMode(), QLineEdit::Password);

  key->setText("  sk-live  ");
  QCOMPARE(view.findChild<QPushButton*>("welcomeNext")->text(), "Continue");
  check->click();
  QCOMPARE(view.keyMessage().value_or(""), "Checking…");
  QTRY_COMPARE(view.keyMessage().value_or(""), "The key works (3 models available).");
  QVERIFY(view.keyWorks());
  QCOMPARE(fake.requests().back().header("Authorization").value_or(""), "Bearer sk-live");
  QVERIFY(!Settings::load().hasAPIKey());

  // A refused key shows the client's text, never the key.
  mode = 1;
  check->click();
  QTRY_VERIFY(view.keyMessage() != "Checking…");
  QVERIFY(!view.keyWorks());
  QVERIFY(view.keyMessage()->contains("401"));
  QVERIFY(!view.keyMessage()->contains("sk-live"));

  // The answer for a key that was changed meanwhile is dropped.
  mode = 2;
  check->click();
  QVERIFY(fake.waitForRequests(3));
  key->setText("sk-other");
  mode = 0;
  fake.releaseStalls();
  QVERIFY(testing::AppFixture::tasksEnded(*app));  // proves that the late answer is dropped
  QVERIFY(!view.keyWorks());
  QVERIFY(view.keyMessage() != "The key works (3 models available).");
  check->click();
  QTRY_COMPARE(view.keyMessage().value_or(""), "The key works (3 models available).");
  qunsetenv("OPENAI_BASE_URL");
}

void WelcomeTest::keySave() {
  auto app = model({"-welcome", "2"});
  WelcomeView view(*app);
  auto* key = view.findChild<QLineEdit*>("apiKey");
  auto* forward = view.findChild<QPushButton*>("welcomeNext");
  key->setText(" sk-saved \n");
  forward->click();
  // Saved on a worker: the page waits, then moves on.
  QTRY_COMPARE(view.step(), Step::sources);
  QCOMPARE(Settings::load().openaiAPIKey.value_or(""), "sk-saved");
  QCOMPARE(app->settings().openaiAPIKey.value_or(""), "sk-saved");
  QCOMPARE(app->storedAPIKey().value_or(""), "sk-saved");

  // A fresh flow shows the stored key; leaving with it unchanged writes nothing.
  WelcomeView again(*app);
  QCOMPARE(again.findChild<QLineEdit*>("apiKey")->text(), "sk-saved");
  const fs::path file = Settings::fileURL();
  fs::remove(file);
  again.findChild<QPushButton*>("welcomeNext")->click();
  QCOMPARE(again.step(), Step::sources);
  QVERIFY(!fs::exists(file));

  // A key that only the environment gives is neither shown nor taken for a stored one.
  fs::remove(file);
  qputenv("OPENAI_API_KEY", "sk-from-environment");
  auto withEnvironmentKey = model({"-welcome", "2"});
  WelcomeView environment(*withEnvironmentKey);
  QCOMPARE(environment.findChild<QLineEdit*>("apiKey")->text(), "");
  QCOMPARE(environment.findChild<QPushButton*>("welcomeNext")->text(), "Skip for Now");
  qunsetenv("OPENAI_API_KEY");
  Settings restored;
  restored.openaiAPIKey = "sk-saved";
  restored.save();

  // A failed save keeps the page with its reason: a folder stands where the settings file goes.
  view.go(-1);
  key->setText("sk-newer");
  fs::remove(file);
  fs::create_directory(file);
  forward->click();
  QTRY_VERIFY(view.error().has_value());
  QCOMPARE(view.step(), Step::key);
  QVERIFY(!view.error()->contains("sk-newer"));
  QCOMPARE(key->text(), "sk-newer");
  fs::remove(file);
}

void WelcomeTest::snapshots_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<QString>("variant");
  QTest::addColumn<bool>("dark");
  for (const bool dark : {false, true}) {
    const char* suffix = dark ? "dark" : "light";
    QTest::addRow("welcome-%s", suffix) << 0 << "" << dark;
    QTest::addRow("folder-%s", suffix) << 1 << "" << dark;
    QTest::addRow("folder-new-%s", suffix) << 1 << "new" << dark;
    QTest::addRow("folder-sample-%s", suffix) << 1 << "sample" << dark;
    QTest::addRow("key-%s", suffix) << 2 << "" << dark;
    QTest::addRow("key-checked-%s", suffix) << 2 << "checked" << dark;
    QTest::addRow("key-sample-%s", suffix) << 2 << "sample" << dark;
    QTest::addRow("sources-%s", suffix) << 3 << "" << dark;
    QTest::addRow("sources-staged-%s", suffix) << 3 << "staged" << dark;
    QTest::addRow("ready-%s", suffix) << 4 << "" << dark;
    QTest::addRow("ready-sample-%s", suffix) << 4 << "sample" << dark;
  }
}

void WelcomeTest::snapshots() {
  QFETCH(int, step);
  QFETCH(QString, variant);
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  FakeOpenAI fake;
  fake.setResponder([](const RecordedRequest&) { return models(42); });
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  auto app = model({"-welcome", QString::number(step)});
  WelcomeView view(*app);
  if (variant == "sample") view.setChoice(WelcomeView::Choice{Kind::sample, {}});
  if (variant == "new") view.findChild<Welcome::ChoiceCard*>("newCard")->click();
  if (step == 2) view.findChild<QLineEdit*>("apiKey")->setText("sk-proj-0123456789abcdef");
  if (variant == "checked") {
    view.checkKey();
    QTRY_VERIFY(view.keyWorks());
  }
  if (variant == "staged") {
    const fs::path picked = fs::path(dir_.path().toStdString()) / "export.zip";
    text::writeFileAtomically(picked, "PK");
    view.stageHealthExport(picked);
    QTRY_VERIFY(view.findChild<Welcome::SourceRow*>("healthRow")->detail().startsWith("Copied to"));
  }
  view.resize(1440, 900);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QVERIFY(settleLayout(view));
  QVERIFY(view.grab().save(snapshotDir() + "/welcome-" + QTest::currentDataTag() + ".png"));
  qunsetenv("OPENAI_BASE_URL");
}

QTEST_MAIN(WelcomeTest)
#include "welcome_test.moc"
