// File names as shown: control and direction characters made visible, so that a name can neither
// break its line nor pass for another name or type; the real name is left to the file operations.

#include <QtTest>

#include "kit/file_path.h"

using namespace orvane::app;

class FilePathTest : public QObject {
  Q_OBJECT

 private slots:
  void shownNamesShowEveryCharacter_data();
  void shownNamesShowEveryCharacter();
};

void FilePathTest::shownNamesShowEveryCharacter_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("shown");
  QTest::newRow("plain") << "Krvný obraz 2024.pdf"
                         << "Krvný obraz 2024.pdf";
  QTest::newRow("emoji joined") << "\U0001F468\u200D\U0001F469\u200D\U0001F467 family.pdf"
                                << "\U0001F468\u200D\U0001F469\u200D\U0001F467 family.pdf";
  QTest::newRow("line break") << "report\n.pdf"
                              << "report\u240A.pdf";
  QTest::newRow("carriage return and tab") << "a\r\tb.txt"
                                           << "a\u240D\u2409b.txt";
  QTest::newRow("escape and delete") << "x\x1b[2J\x7f.txt"
                                     << "x\u241B[2J\u2421.txt";
  QTest::newRow("C1 control") << "x\u0085y.txt"
                              << "x\uFFFDy.txt";
  // "photo\u202Efdp.txt" is drawn as "phototxt.pdf": a text file passing for a PDF.
  QTest::newRow("right-to-left override") << "photo\u202Efdp.txt"
                                          << "photo\uFFFDfdp.txt";
  QTest::newRow("embeddings and isolates") << "a\u202Ab\u202Cc\u2067d\u2069.pdf"
                                           << "a\uFFFDb\uFFFDc\uFFFDd\uFFFD.pdf";
  QTest::newRow("marks") << "a\u200Fb\u200Ec\u061C.pdf"
                         << "a\uFFFDb\uFFFDc\uFFFD.pdf";
  QTest::newRow("line and paragraph separators") << "a\u2028b\u2029.pdf"
                                                 << "a\uFFFDb\uFFFD.pdf";
}

void FilePathTest::shownNamesShowEveryCharacter() {
  QFETCH(QString, name);
  QFETCH(QString, shown);
  QCOMPARE(shownPath(name), shown);
  QCOMPARE(shownFileName(toPath(QStringLiteral("/records/") + name)), shown);
  // The real name goes to the file system unchanged.
  QCOMPARE(toPath(name).string(), name.toStdString());
}

QTEST_MAIN(FilePathTest)
#include "file_path_test.moc"
