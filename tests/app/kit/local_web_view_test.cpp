// The disc web page wrapper: a page is handed to the browser only when it lies inside the records
// folder with every link resolved; anything else is refused in the view and never opened.

#include <filesystem>

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "kit/local_web_view.h"
#include "kit/palette.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/temp_folder.h"

using namespace orvane::app;
using orvane::app::testing::snapshotDir;
using orvane::fixtures::TempFolder;
namespace fs = std::filesystem;

namespace {

// records/ holds a disc with its viewer page; outside/ lies beside it.
struct World {
  TempFolder folder;
  fs::path records = folder.makeFolder("records");
  fs::path page = folder.writeFile("records/Imaging/CT 2024/VIEWER/index.html", "<html>viewer</html>");
  fs::path outside = folder.writeFile("outside/index.html", "<html>elsewhere</html>");

  World() {
    folder.writeFile("records/Orvane/Data/page.html", "<html>own data</html>");
    fs::create_symlink(outside, records / "Imaging" / "link.html");
    fs::create_directory_symlink(folder.path() / "outside", records / "Imaging" / "linked-folder");
    fs::create_symlink(page, folder.path() / "outside" / "to-inside.html");
  }
  QString root() const { return QString::fromStdString(records.string()); }
  static QUrl url(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }
  static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }
};

}  // namespace

class LocalWebViewTest : public QObject {
  Q_OBJECT

 private slots:
  void checkedPages_data();
  void checkedPages();
  void opensOnlyCheckedPages();
  void sameFileSpelledAnotherWayIsTheSamePage();
  void snapshots_data();
  void snapshots();
};

void LocalWebViewTest::checkedPages_data() {
  QTest::addColumn<QString>(
      "relative");  // appended to the records folder, or absolute when it starts with "/"
  QTest::addColumn<bool>("accepted");
  QTest::newRow("inside") << "Imaging/CT 2024/VIEWER/index.html" << true;
  QTest::newRow("inside with dot parts") << "Imaging/./CT 2024/VIEWER/../VIEWER/index.html" << true;
  QTest::newRow("up and out") << "Imaging/../../outside/index.html" << false;
  QTest::newRow("symlink pointing outside") << "Imaging/link.html" << false;
  QTest::newRow("folder link pointing outside") << "Imaging/linked-folder/index.html" << false;
  QTest::newRow("the application's own folder") << "Orvane/Data/page.html" << false;
  QTest::newRow("missing file") << "Imaging/CT 2024/VIEWER/missing.html" << false;
  QTest::newRow("the folder itself") << "Imaging" << false;
  QTest::newRow("absolute outside") << "/etc/hostname" << false;
}

void LocalWebViewTest::checkedPages() {
  QFETCH(QString, relative);
  QFETCH(bool, accepted);
  World world;
  const QString path = relative.startsWith('/') ? relative : world.root() + "/" + relative;
  const auto checked = WebView::checkedPage(world.root(), World::url(path));
  QCOMPARE(checked.has_value(), accepted);
  if (accepted) QCOMPARE(*checked, QString::fromStdString(fs::canonical(world.page).string()));
}

void LocalWebViewTest::opensOnlyCheckedPages() {
  World world;
  // A link from outside that points inside is a page of the records folder, opened at its real
  // place; remote and non-file addresses are never handed on.
  const QList<std::pair<QUrl, bool>> cases{
      {World::url(world.page), true},
      {World::url(world.folder.path() / "outside" / "to-inside.html"), true},
      {World::url(world.outside), false},
      {World::url(world.records / "Imaging" / "link.html"), false},
      {QUrl("https://example.org/index.html"), false},
      {QUrl(), false},
  };
  for (const auto& [url, allowed] : cases) {
    WebView view;
    QList<QUrl> opened;
    view.setOpener([&](const QUrl& u) {
      opened.append(u);
      return true;
    });
    view.setRecordsFolder(world.root());
    view.setFileUrl(url);
    auto* button = view.findChild<QPushButton*>("openInBrowser");
    QVERIFY(button);
    QCOMPARE(button->isVisibleTo(&view), allowed);
    QCOMPARE(view.open(), allowed);
    QCOMPARE(opened.size(), allowed ? 1 : 0);
    if (allowed)
      QCOMPARE(opened.first(), World::url(QString::fromStdString(fs::canonical(world.page).string())));
  }

  // Without a records folder nothing is opened.
  WebView view;
  int calls = 0;
  view.setOpener([&](const QUrl&) { return ++calls, true; });
  view.setFileUrl(World::url(world.page));
  QVERIFY(!view.open());
  QCOMPARE(calls, 0);
}

void LocalWebViewTest::sameFileSpelledAnotherWayIsTheSamePage() {
  World world;
  WebView view;
  view.setRecordsFolder(world.root());
  const QUrl first = World::url(world.page);
  view.setFileUrl(first);
  view.setFileUrl(World::url(world.root() + "/Imaging/./CT 2024/../CT 2024/VIEWER/index.html"));
  QCOMPARE(view.fileUrl(), first);
  const QUrl other = World::url(world.outside);
  view.setFileUrl(other);
  QCOMPARE(view.fileUrl(), other);
}

void LocalWebViewTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void LocalWebViewTest::snapshots() {
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  World world;
  const QString dir = snapshotDir();
  for (const auto& [name, path] : {std::pair{"inside", world.page}, std::pair{"outside", world.outside}}) {
    WebView view;
    view.setRecordsFolder(world.root());
    view.setFileUrl(World::url(path));
    view.resize(560, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.grab().save(dir + "/web-view-" + name + "-" + (dark ? "dark" : "light") + ".png"));
  }
}

QTEST_MAIN(LocalWebViewTest)
#include "local_web_view_test.moc"
