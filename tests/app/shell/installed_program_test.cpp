// The program as it is installed: a copy of it and its statement worker in a folder of their own,
// with the build folder out of sight, still answers the model's statements.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/app/support/app_fixture.h"
#include "tests/app/support/assistant_replies.h"
#include "tests/support/fake_openai.h"

using nlohmann::json;
using orvane::FakeOpenAI;
using orvane::app::testing::AppFixture;
using orvane::app::testing::streamed;
using orvane::app::testing::textMessage;

namespace {

namespace fs = std::filesystem;

// Places `program` in `folder` as a link of the same file where the file system allows it (a copy
// of the sanitized program is large), as a copy otherwise.
bool place(const fs::path& program, const fs::path& folder) {
  std::error_code error;
  fs::create_hard_link(program, folder / program.filename(), error);
  if (error) fs::copy_file(program, folder / program.filename(), error);
  return !error;
}

}  // namespace

class InstalledProgramTest : public QObject {
  Q_OBJECT

 private slots:
  // Whatever path of the build the compiler kept in the program (whole, split or joined to the
  // text beside it), none may lead it to a worker: the build folder is hidden from the copy by a
  // file system of its own mounted over it, in a mount namespace of the copy's own.
  void aCopyElsewhereRunsTheWorkerBesideIt() {
    AppFixture world(6);
    FakeOpenAI fake;
    fake.enqueue(streamed(json::array({json{{"type", "function_call"},
                                            {"name", "sql_query"},
                                            {"arguments", json{{"sql", "SELECT 40 + 2 AS answer"}}.dump()},
                                            {"call_id", "c1"}}})));
    fake.enqueue(streamed(json::array({textMessage("It is 42.")})));

    QTemporaryDir installed;
    QVERIFY(installed.isValid());
    const fs::path built = ORVANE_APP_BINARY;
    const fs::path folder = installed.path().toStdString();
    QVERIFY(place(built, folder));
    QVERIFY(place(built.parent_path() / "orvane-sql-worker", folder));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OPENAI_BASE_URL", QString::fromStdString(fake.baseURL()));
    env.insert("OPENAI_API_KEY", "sk-test");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Without privileges, the namespace takes a user namespace of its own to mount in.
    QStringList hidden;
    if (::geteuid() != 0) hidden << "--map-root-user";
    hidden << "--mount"
           << "--propagation"
           << "private"
           << "sh"
           << "-c";
    const QString mount = "mount -t tmpfs tmpfs \"$0\"";
    if (QProcess::execute("unshare", hidden + QStringList{mount, ORVANE_BUILD_FOLDER}) != 0)
      QSKIP("no mount namespace can be had here to hide the build folder");
    program.start(
        "unshare",
        hidden + QStringList{mount + " && exec \"$1\" -ask \"What is 40 + 2?\"", ORVANE_BUILD_FOLDER,
                             QString::fromStdString((folder / built.filename()).string())});
    QVERIFY(program.waitForStarted(30000));
    // The model's second request carries the statement's result, the worker's answer.
    QTRY_VERIFY_WITH_TIMEOUT(fake.requestCount() >= 2 || program.state() == QProcess::NotRunning, 180000);
    QCOMPARE(fake.requestCount(), 2u);
    std::string output;
    const auto requests = fake.requests();
    for (const json& item : requests.back().json["input"])
      if (item.value("type", "") == "function_call_output") output = item.value("output", "");
    QCOMPARE(QString::fromStdString(output), QString("answer\n42\n"));
    program.terminate();
    QVERIFY(program.waitForFinished(60000));
  }
};

QTEST_MAIN(InstalledProgramTest)
#include "installed_program_test.moc"
