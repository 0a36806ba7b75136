// Handing files to the desktop: when no program opens a file the user is told so and offered the
// file manager, or for a calendar entry a save dialog, instead of nothing happening. Over the
// desktop's real services, with application entries of the test's own, a file opens in the
// program registered for its type.

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "core/text/file_read.h"
#include "kit/desktop_open.h"
#include "kit/file_path.h"
#include "tests/support/temp_folder.h"

using namespace orvane::app;
using orvane::fixtures::TempFolder;

namespace {

// The desktop's services replaced for one test and put back afterwards.
struct FakeDesktop {
  DesktopOpen::Services saved = DesktopOpen::services();
  QList<QUrl> opened;
  QList<QStringList> shown;
  explicit FakeDesktop(bool opens) {
    DesktopOpen::services().openUrl = [this, opens](const QUrl& url) {
      opened << url;
      return opens;
    };
    DesktopOpen::services().showItems = [this](const QStringList& uris) {
      shown << uris;
      return true;
    };
  }
  ~FakeDesktop() { DesktopOpen::services() = saved; }
};

QMessageBox* alertOver(QWidget& window) {
  return window.findChild<QMessageBox*>(QStringLiteral("noProgramAlert"));
}

}  // namespace

class DesktopOpenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    // The save dialog starts in Documents or the home folder: both are the test's own.
    qputenv("HOME", home.path().c_str());
    qputenv("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    // The desktop's application entries are the test's alone: its own data folder, and in place
    // of the system's folders one that holds only the media type database. They are read once
    // per process, so they are in place before anything asks.
    qputenv("XDG_DATA_HOME", (home.path() / "data").c_str());
    qputenv("XDG_DATA_DIRS", (home.path() / "system").c_str());
    std::filesystem::create_directories(home.path() / "system");
    std::filesystem::create_symlink("/usr/share/mime", home.path() / "system/mime");
    // A stand-in viewer that records the file it was given, registered for PDF files.
    const auto viewer = home.writeFile(
        "bin/stub-viewer", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.part\" && mv \"$0.part\" \"$0.opened\"\n");
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
    home.writeFile("data/applications/orvane-stub-viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Stub Viewer\nExec=" + viewer.string() +
                       " %f\nMimeType=application/pdf;\nNoDisplay=true\n");
    home.writeFile("config/mimeapps.list",
                   "[Default Applications]\napplication/pdf=orvane-stub-viewer.desktop\n");
  }

  void noProgramTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("pdf") << "report.pdf"
                         << "No program on this computer opens PDF files.";
    QTest::newRow("upper-case suffix") << "scan.JPG"
                                       << "No program on this computer opens JPG files.";
    QTest::newRow("calendar") << "2026-03-01 Check-up.ics"
                              << "No program on this computer opens calendar files.";
    QTest::newRow("no suffix") << "notes"
                               << "No program on this computer opens this kind of file.";
  }
  void noProgramTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(DesktopOpen::noProgramText(QDir(home.path().c_str()).filePath(name)), text);
  }

  // The desktop is handed the file's own bytes, to open it or to show it, whatever its name.
  void openedFileShowsNoAlert_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("a.pdf");
    QTest::newRow("a Latin-1 byte") << QByteArray("O\xe8kovac\xed preukaz.pdf");
  }
  void openedFileShowsNoAlert() {
    QFETCH(QByteArray, name);
    FakeDesktop desktop(true);
    QWidget window;
    const std::filesystem::path path = home.writeFile(name.toStdString(), "%PDF");
    const QString file = fromPath(path);
    const QByteArray named = "file://" + QByteArray::fromStdString(path.native());
    QVERIFY(DesktopOpen::open(file, &window));
    QCOMPARE(desktop.opened.size(), 1);
    QCOMPARE(QByteArray::fromPercentEncoding(desktop.opened.first().toEncoded()), named);
    QVERIFY(!alertOver(window));
    DesktopOpen::reveal({file}, &window);
    QCOMPARE(desktop.shown.size(), 1);
    QCOMPARE(QByteArray::fromPercentEncoding(desktop.shown.first().value(0).toLatin1()), named);
  }

  // A file URL carries the path's own bytes and gives them back, whatever the name holds: bytes
  // that are not UTF-8, characters a URL escapes, letters beyond ASCII.
  void fileUrlsGiveBackTheirPath_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("a.pdf");
    QTest::newRow("a Latin-1 byte") << QByteArray("O\xe8kovac\xed preukaz.pdf");
    QTest::newRow("escaped characters") << QByteArray("50% #2 ?.pdf");
    QTest::newRow("UTF-8") << QByteArray("O\xc4\x8dkovac\xc3\xad preukaz.pdf");
  }
  void fileUrlsGiveBackTheirPath() {
    QFETCH(QByteArray, name);
    const std::filesystem::path path = home.path() / "records" / name.toStdString();
    const QUrl url = fileUrl(path);
    QVERIFY(url.isLocalFile());
    QCOMPARE(QByteArray::fromPercentEncoding(url.toEncoded()),
             "file://" + QByteArray::fromStdString(path.native()));
    QCOMPARE(urlPath(url), path);
    QCOMPARE(urlPath(QUrl(QStringLiteral("https://example.com/a.pdf"))), std::filesystem::path());
  }

  // The real services: a PDF opens in the program registered for it, which is handed the file; a
  // type no program takes gives the message, with nothing started.
  void desktopOpensWhatItHasAProgramFor() {
    QWidget window;
    window.show();
    const QString pdf = QString::fromStdString(home.writeFile("records/visit.pdf", "%PDF-1.4\n").string());
    const QString opened = QString::fromStdString((home.path() / "bin/stub-viewer.opened").string());
    QVERIFY(DesktopOpen::open(pdf, &window));
    QVERIFY(!alertOver(window));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(opened), 30000);
    QCOMPARE(QString::fromStdString(orvane::text::readFile(opened.toStdString()).value_or("")), pdf);

    // A name that is not UTF-8 reaches the program as the file's own bytes.
    const auto latin1 = home.writeFile("records/O\xe8kovac\xed preukaz.pdf", "%PDF-1.4\n");
    QVERIFY(DesktopOpen::open(fromPath(latin1), &window));
    QVERIFY(!alertOver(window));
    QTRY_COMPARE_WITH_TIMEOUT(orvane::text::readFile(opened.toStdString()).value_or(""), latin1.native(),
                              30000);

    const QString notes = QString::fromStdString(home.writeFile("records/notes.txt", "notes\n").string());
    QVERIFY(!DesktopOpen::open(notes, &window));
    QMessageBox* alert = alertOver(window);
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("No program on this computer opens TXT files."));
  }

  // The alert says what is missing under a short title and offers the file manager.
  void noProgramOffersTheFileManager() {
    FakeDesktop desktop(false);
    QWidget window;
    window.show();
    const QString file = QString::fromStdString(home.writeFile("records/report.pdf", "%PDF").string());
    QVERIFY(!DesktopOpen::open(file, &window));
    QMessageBox* alert = alertOver(window);
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    QCOMPARE(alert->windowTitle(), QStringLiteral("Orvane"));
    QCOMPARE(alert->text(), QStringLiteral("No program on this computer opens PDF files."));
    QVERIFY(alert->informativeText().contains(QStringLiteral("\u201Creport.pdf\u201D")));
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    auto* offer = alert->findChild<QPushButton*>(QStringLiteral("noProgramFallback"));
    QVERIFY(offer);
    QCOMPARE(offer->text(), QStringLiteral("Show in File Manager"));
    QCOMPARE(alert->defaultButton(), offer);
    offer->click();
    QCOMPARE(desktop.shown, QList<QStringList>{{QUrl::fromLocalFile(file).toString()}});
  }

  // With no file manager, a file to show (Documents) and a folder to open (an imaging study) get
  // one alert: where the place is, and an action that copies its folder's path.
  void withoutAFileManagerThePathIsGiven_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("heading");
    QTest::newRow("a document's file") << false << "No file manager could show the file.";
    QTest::newRow("a study's folder") << true << "No file manager could show the folder.";
  }
  void withoutAFileManagerThePathIsGiven() {
    QFETCH(bool, folder);
    QFETCH(QString, heading);
    FakeDesktop desktop(false);
    DesktopOpen::services().showItems = [&desktop](const QStringList& uris) {
      desktop.shown << uris;
      return false;
    };
    QWidget window;
    window.show();
    const auto file = home.writeFile("records/Imaging/Knee MRI 2024-09-03/report.pdf", "%PDF");
    const QString study = QString::fromStdString(file.parent_path().string());
    const QString item = folder ? study : QString::fromStdString(file.string());
    if (folder) {
      QVERIFY(!DesktopOpen::open(item, &window));
    } else {
      DesktopOpen::reveal({item}, &window);
    }
    QVERIFY(!alertOver(window));
    auto* alert = window.findChild<QMessageBox*>(QStringLiteral("noFileManagerAlert"));
    QVERIFY(alert);
    QCOMPARE(alert->text(), heading);
    QCOMPARE(alert->informativeText(),
             folder ? QStringLiteral("The folder \u201CKnee MRI 2024-09-03\u201D is at ") + study + '.'
                    : QStringLiteral("\u201Creport.pdf\u201D is in ") + study + '.');
    QCOMPARE(desktop.shown.size(), 1);
    auto* copy = alert->findChild<QPushButton*>(QStringLiteral("copyFolderPath"));
    QVERIFY(copy);
    QApplication::clipboard()->clear();
    copy->click();
    QCOMPARE(QApplication::clipboard()->text(), study);
  }

  // A calendar entry no program takes is saved where the user chooses, from Documents when there
  // is one, else from the home folder.
  void calendarEntryIsOfferedForSaving_data() {
    QTest::addColumn<bool>("documents");
    QTest::newRow("documents folder") << true;
    QTest::newRow("home folder") << false;
  }
  void calendarEntryIsOfferedForSaving() {
    QFETCH(bool, documents);
    std::error_code ignored;
    std::filesystem::remove_all(home.path() / "Documents", ignored);
    if (documents) std::filesystem::create_directories(home.path() / "Documents");
    const QString start =
        QString::fromStdString((documents ? home.path() / "Documents" : home.path()).string());
    FakeDesktop desktop(false);
    QWidget window;
    window.show();
    const QString file = QString::fromStdString(
        home.writeFile("run/2026-03-01 Check-up.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").string());
    QVERIFY(!DesktopOpen::open(file, &window, DesktopOpen::Fallback::saveCalendarFile));
    QMessageBox* alert = alertOver(window);
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("No program on this computer opens calendar files."));
    auto* offer = alert->findChild<QPushButton*>(QStringLiteral("noProgramFallback"));
    QCOMPARE(offer->text(), QStringLiteral("Save Calendar File\u2026"));
    offer->click();
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<QFileDialog*>(QStringLiteral("saveCalendarFile"))));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->directory().absolutePath(), start);
    const QString target = start + QStringLiteral("/checkup.ics");
    dialog->selectFile(target);
    static_cast<QDialog*>(dialog)->accept();  // the Save button
    QCOMPARE(orvane::text::readFile(target.toStdString()).value_or(""),
             "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    QVERIFY(desktop.shown.isEmpty());
  }

 private:
  TempFolder home;
};

QTEST_MAIN(DesktopOpenTest)
#include "desktop_open_test.moc"
