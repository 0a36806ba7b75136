// File names as shown: control and direction characters made visible in glyphs every desktop font
// has, so that a name can neither break its line nor pass for another name or type, nor show an
// empty box; the real name is left to the file operations.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit/file_path.h"

using namespace orvane::app;

class FilePathTest : public QObject {
  Q_OBJECT

 private slots:
  void shownNamesShowEveryCharacter_data();
  void shownNamesShowEveryCharacter();
  void namesOfBytesAndPrivateCharactersReachTheirOwnFiles();
  void namesAsQtGivesThemReachTheirFiles();
};

void FilePathTest::shownNamesShowEveryCharacter_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("shown");
  QTest::newRow("plain") << "Krvný obraz 2024.pdf"
                         << "Krvný obraz 2024.pdf";
  QTest::newRow("emoji joined") << "\U0001F468\u200D\U0001F469\u200D\U0001F467 family.pdf"
                                << "\U0001F468\u200D\U0001F469\u200D\U0001F467 family.pdf";
  QTest::newRow("line break") << "report\n.pdf"
                              << "report‹LF›.pdf";
  QTest::newRow("carriage return and tab") << "a\r\tb.txt"
                                           << "a‹CR›‹TAB›b.txt";
  QTest::newRow("escape and delete") << "x\x1b[2J\x7f.txt"
                                     << "x‹ESC›[2J‹DEL›.txt";
  QTest::newRow("unit separator") << "a\x1f"
                                     "b.pdf"
                                  << "a‹US›b.pdf";
  QTest::newRow("C1 controls") << "x\u0080\u0085y.txt"
                               << "x‹U+0080›‹U+0085›y.txt";
  QTest::newRow("characters that stand for bytes") << "x\uF780\uF7FF.pdf"
                                                   << "x‹U+F780›‹U+F7FF›.pdf";
  // "photo\u202Efdp.txt" is drawn as "phototxt.pdf": a text file passing for a PDF.
  QTest::newRow("right-to-left override") << "photo\u202Efdp.txt"
                                          << "photo‹U+202E›fdp.txt";
  QTest::newRow("embeddings and isolates") << "a\u202Ab\u202Cc\u2067d\u2069.pdf"
                                           << "a‹U+202A›b‹U+202C›c‹U+2067›d‹U+2069›.pdf";
  QTest::newRow("marks") << "a\u200Fb\u200Ec\u061C.pdf"
                         << "a‹U+200F›b‹U+200E›c‹U+061C›.pdf";
  QTest::newRow("line and paragraph separators") << "a\u2028b\u2029.pdf"
                                                 << "a‹U+2028›b‹U+2029›.pdf";
}

void FilePathTest::shownNamesShowEveryCharacter() {
  QFETCH(QString, name);
  QFETCH(QString, shown);
  const std::filesystem::path real = std::filesystem::path("/records") / name.toStdString();
  QCOMPARE(shownPath(fromPath(real)), QStringLiteral("/records/") + shown);
  QCOMPARE(shownFileName(real), shown);
  // The real name goes to the file system unchanged.
  QCOMPARE(toPath(fromPath(real)), real);
  // Drawn, not boxed: every character the shown name holds is in the font the window uses. The
  // marks around a control's name and U+FFFD are in every desktop font, and its name is ASCII;
  // the emoji rows hold characters no test font need have.
  if (!shown.contains(u"family")) {
    const QFontMetrics metrics(QApplication::font());
    for (const char32_t c : shown.toUcs4())
      QVERIFY2(metrics.inFontUcs4(c), qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0'))));
  }
}

// A file really named with characters U+F780..U+F7FF beside one whose name holds the bytes they
// would stand for: each is shown apart and reached, by the text the program keeps, as itself.
void FilePathTest::namesOfBytesAndPrivateCharactersReachTheirOwnFiles() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::filesystem::path folder = dir.path().toStdString();
  const std::filesystem::path characters = folder / "scan \uF780\uF7FF.pdf";
  const std::filesystem::path bytes = folder / "scan \x80\xFF.pdf";
  std::ofstream(characters) << "characters";
  std::ofstream(bytes) << "bytes";
  // Qt cannot reach a name that is not UTF-8 to remove it with the folder.
  const auto removeBytes = qScopeGuard([&] { std::filesystem::remove(bytes); });

  const QString keptCharacters = fromPath(characters);
  const QString keptBytes = fromPath(bytes);
  QVERIFY(keptCharacters != keptBytes);
  QCOMPARE(shownFileName(characters), QStringLiteral("scan ‹U+F780›‹U+F7FF›.pdf"));
  QCOMPARE(shownFileName(bytes), QStringLiteral("scan \uFFFD\uFFFD.pdf"));
  QCOMPARE(shownPath(keptCharacters), shownPath(characters));
  QCOMPARE(shownPath(keptBytes), shownPath(bytes));

  for (const auto& [kept, content] :
       {std::pair{keptCharacters, QByteArray("characters")}, std::pair{keptBytes, QByteArray("bytes")}}) {
    const auto file = openRegularFile(toPath(kept));
    QVERIFY(file);
    QCOMPARE(file->readAll(), content);
  }
}

// A name holding characters U+F780..U+F7FF as Qt gives it (a file dialog, a folder listing): the
// very characters, not the program's stand-ins for bytes. It reaches its file, whose real bytes
// are not those the characters would stand for.
void FilePathTest::namesAsQtGivesThemReachTheirFiles() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  for (const char* name : {"Priv\uF7FFuse.pdf", "\uF780 first.txt", "a\uF7C3\uF7A9.png"}) {
    const std::filesystem::path real = std::filesystem::path(dir.path().toStdString()) / name;
    std::ofstream(real) << name;
    const QString given = QDir(dir.path()).filePath(QString::fromUtf8(name));
    QCOMPARE(toPath(given), real);
    const auto file = openRegularFile(toPath(given));
    QVERIFY2(file, name);
    QCOMPARE(file->readAll(), QByteArray(name));
  }
}

QTEST_MAIN(FilePathTest)
#include "file_path_test.moc"
