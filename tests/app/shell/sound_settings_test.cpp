// The desktop's sound settings: which program is chosen for the programs on the search path (a
// folder of small scripts standing in for them), that it is started with its arguments, and the
// Ask screen's microphone banner with and without one.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "model/app_model.h"
#include "screens/ask/ask_screen.h"
#include "shell/sound_settings.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

// A script that writes its arguments to `log` beside it.
void addProgram(const QString& folder, const QString& name, bool executable = true) {
  QFile file(QDir(folder).filePath(name));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" > \"%2\"\n")
                 .arg(name, QDir(folder).filePath(QStringLiteral("log")))
                 .toUtf8());
  file.close();
  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
  if (executable) permissions |= QFile::ExeOwner;
  QVERIFY(file.setPermissions(permissions));
}

// The process's search path, replaced for the length of a scope.
class SearchPath {
 public:
  explicit SearchPath(const QString& path) : saved_(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
  ~SearchPath() { qputenv("PATH", saved_); }

 private:
  QByteArray saved_;
};

}  // namespace

class SoundSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void choice_data() {
    QTest::addColumn<QStringList>("first");   // programs in the first folder of the path
    QTest::addColumn<QStringList>("second");  // and in the second
    QTest::addColumn<QString>("program");     // chosen; empty for none
    QTest::addColumn<QStringList>("arguments");
    // How the first folder is written on the path: as it is, as "." from inside it, or relative
    // to the working folder above it.
    QTest::addColumn<QString>("firstAs");
    const QStringList kcm{"kcm_pulseaudio"};
    QTest::newRow("none") << QStringList{} << QStringList{} << "" << QStringList{} << "absolute";
    QTest::newRow("GNOME") << QStringList{"gnome-control-center"} << QStringList{} << "gnome-control-center"
                           << QStringList{"sound"} << "absolute";
    QTest::newRow("GNOME before pavucontrol, wherever it lies")
        << QStringList{"pavucontrol"} << QStringList{"gnome-control-center"} << "gnome-control-center"
        << QStringList{"sound"} << "absolute";
    QTest::newRow("KDE System Settings") << QStringList{"kcmshell6", "systemsettings"} << QStringList{}
                                         << "systemsettings" << kcm << "absolute";
    QTest::newRow("kcmshell6 before kcmshell5")
        << QStringList{"kcmshell5"} << QStringList{"kcmshell6"} << "kcmshell6" << kcm << "absolute";
    QTest::newRow("kcmshell5") << QStringList{"kcmshell5", "pavucontrol"} << QStringList{} << "kcmshell5"
                               << kcm << "absolute";
    QTest::newRow("pavucontrol") << QStringList{} << QStringList{"pavucontrol"} << "pavucontrol"
                                 << QStringList{} << "absolute";
    QTest::newRow("a file that is not a program")
        << QStringList{"gnome-control-center!"} << QStringList{"pavucontrol"} << "pavucontrol"
        << QStringList{} << "absolute";
    QTest::newRow("the working folder, as \".\"")
        << QStringList{"gnome-control-center"} << QStringList{"pavucontrol"} << "pavucontrol" << QStringList{}
        << ".";
    QTest::newRow("a folder relative to the working folder")
        << QStringList{"kcmshell6"} << QStringList{} << "" << QStringList{} << "relative";
  }
  void choice() {
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstAs);
    QTemporaryDir one, two;
    for (QString name : first) {
      const bool executable = !name.endsWith('!');
      addProgram(one.path(), name.remove('!'), executable);
    }
    for (const QString& name : second) addProgram(two.path(), name);
    const QString saved = QDir::currentPath();
    QString entry = one.path();
    if (firstAs == QLatin1String(".")) {
      QDir::setCurrent(one.path());
      entry = ".";
    } else if (firstAs == QLatin1String("relative")) {
      QDir::setCurrent(QFileInfo(one.path()).absolutePath());
      entry = QFileInfo(one.path()).fileName();
    }
    const auto found = SoundSettings::find(entry + ':' + two.path());
    QDir::setCurrent(saved);
    QCOMPARE(found.has_value(), !program.isEmpty());
    if (!found) return;
    QCOMPARE(QFileInfo(found->program).fileName(), program);
    QVERIFY(QFileInfo(found->program).isAbsolute());
    QCOMPARE(found->arguments, arguments);
  }

  // An empty search path finds nothing, not programs of the working folder.
  void emptySearchPath() {
    QTemporaryDir folder;
    addProgram(folder.path(), "pavucontrol");
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder.path());
    QVERIFY(!SoundSettings::find(QString()));
    QVERIFY(!SoundSettings::find(QStringLiteral("::")));
    QDir::setCurrent(saved);
  }

  void startsTheProgram() {
    QTemporaryDir folder;
    addProgram(folder.path(), "kcmshell5");
    QVERIFY(SoundSettings::open(folder.path()));
    QFile log(QDir(folder.path()).filePath("log"));
    QTRY_VERIFY(log.exists() && log.size() > 0);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().trimmed(), QByteArray("kcmshell5 kcm_pulseaudio"));
    QVERIFY(!SoundSettings::open(QDir(folder.path()).filePath("nothing")));
  }

  // "No microphone is available." offers the sound settings where a program for them is found,
  // and says where to look where none is.
  void microphoneBanner() {
    AppFixture fixture(2);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    model->setSelection(SidebarItem::ask);
    AskScreen screen(*model);
    screen.resize(900, 600);
    screen.show();
    auto* button = screen.findChild<QPushButton*>("privacyButton");
    auto* text = screen.findChild<QLabel*>("voiceErrorText");
    QTemporaryDir folder;
    {
      SearchPath path(folder.path());
      model->conversations().setVoiceError(QStringLiteral("No microphone is available."));
      QVERIFY(!button->isVisible());
      QCOMPARE(text->text(), "No microphone is available. " + SoundSettings::manualHint());
    }
    addProgram(folder.path(), "gnome-control-center");
    {
      SearchPath path(folder.path());
      model->conversations().setVoiceError(std::nullopt);
      model->conversations().setVoiceError(QStringLiteral("No microphone is available."));
      QVERIFY(button->isVisible());
      QCOMPARE(button->text(), "Open Sound Settings");
      QCOMPARE(text->text(), "No microphone is available.");
      button->click();
      QFile log(QDir(folder.path()).filePath("log"));
      QTRY_VERIFY(log.exists() && log.size() > 0);
      QVERIFY(log.open(QIODevice::ReadOnly));
      QCOMPARE(log.readAll().trimmed(), QByteArray("gnome-control-center sound"));

      // Another voice error offers nothing.
      model->conversations().setVoiceError(QStringLiteral("Could not start audio: busy"));
      QVERIFY(!button->isVisible());
      QCOMPARE(text->text(), "Could not start audio: busy");
    }
  }
};

QTEST_MAIN(SoundSettingsTest)
#include "sound_settings_test.moc"
