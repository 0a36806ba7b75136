// The page fitted over its levels and written as a one-page PDF, checked with poppler's own tools
// (pdfinfo, pdftotext); the share package's archive checked with unzip.

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "model/share_package.h"
#include "model/visit_summary_export.h"
#include "model/visit_summary_layout.h"

using namespace orvane;
using namespace orvane::app;
namespace Page = orvane::app::VisitSummaryPage;
namespace fs = std::filesystem;

namespace {

// Rows may pass the same document ID, as all the results do with "lab"; they then cite one
// document between them.
Clinical::Source src(std::string title, std::string doc) {
  Clinical::Source s;
  s.title = std::move(title);
  s.docID = std::move(doc);
  return s;
}

// A summary with something in every block; `scale` multiplies the long lists.
VisitSummary summary(int scale = 1) {
  VisitSummary s;
  s.generatedOn = "2025-06-15";
  s.profile = {"Born 1970-05-02", "Female", "Blood type A+"};
  // Each medication and each condition cites a document of its own, so a larger scale adds sources
  // to the page as well as rows: scale 6 gives 30 medications and 24 conditions, each with its own
  // ID.
  for (int i = 0; i < 5 * scale; ++i) {
    Clinical::Medication m;
    m.id = m.name = "Medication " + std::to_string(i);
    m.detail = "10 mg once daily";
    m.status = "current";
    m.lastDate = "2025-05-01";
    m.source = src("Prescription " + std::to_string(i), "rx" + std::to_string(i));
    s.medications.push_back(m);
  }
  for (int i = 0; i < 4 * scale; ++i) {
    Clinical::Condition c;
    c.id = "c" + std::to_string(i);
    c.name = "Condition with a rather long descriptive name number " + std::to_string(i);
    c.status = "active";
    // The remainder keeps the day between 1 and 9, so one digit after the "0" makes a valid date
    // at any scale: i = 8 gives 2025-01-09 and i = 9 starts again at 2025-01-01.
    c.lastDate = "2025-01-0" + std::to_string(1 + i % 9);
    c.source = src("Clinic letter " + std::to_string(i), "cl" + std::to_string(i));
    s.conditions.push_back(c);
  }
  for (int i = 0; i < 6 * scale; ++i) {
    VisitSummary::Result r;
    r.name = "Result " + std::to_string(i);
    r.value = "5.4";
    r.unit = "mmol/L";
    r.date = "2025-03-01";
    r.source = src("Lab report", "lab");
    s.results.push_back(r);
  }
  s.encounters = {{"2025-04-02", "Cardiology follow-up", src("Cardiology letter", "card")}};
  s.upcoming = {{"2025-09-10", "Echocardiogram", src("Cardiology letter", "card")}};
  VisitSummary::Imaging scan;
  scan.id = "s";
  scan.title = "Chest X-ray";
  scan.date = "2024-11-03";
  // The leading run of "w" has no space to break at and grows with the scale, 80 letters at scale
  // 1; the sentences after it are ordinary text, and the PDF test looks for the last one.
  scan.detail = std::string(80 * scale, 'w') + ". No infiltrates. Heart size normal.";
  scan.isReport = true;
  s.imaging = {scan};
  return s;
}

// Returns what the program wrote to standard output. A program that cannot be started, runs longer
// than 30 seconds or exits with a code other than 0 gives "<failed>", which matches none of the
// expected texts, so the calling check fails and not this helper.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return QStringLiteral("<failed>");
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The prefixes asked for begin with a dot, and QDir leaves such names out on Unix unless
// QDir::Hidden is set. QDir::Files restricts the list to files, so a directory with the prefix is
// not reported.
QStringList leftovers(const QString& folder, const QString& prefix) {
  return QDir(folder).entryList({prefix + "*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

// Qt Test calls the private slots one by one, initTestCase before the others. A slot ending in
// _data fills a table, and the slot of the same name without the ending runs once for each row.
// The class has no fields, so no test depends on what another one left behind.
class VisitSummaryExportTest : public QObject {
  Q_OBJECT

 private slots:
  // Expected texts contain English day-first dates such as "2 May 1970"; with the default locale
  // set here, text formatted through it does not vary with the machine's settings.
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

  // Covers the three outcomes of a fit: an empty summary stays at level 0 in full size, a longer
  // one moves to a higher level, and a very long one ends at the last level and is also shrunk.
  void fitStepsThroughTheLevels() {
    const QSizeF a4 = VisitSummaryLayout::a4;
    QCOMPARE(VisitSummaryLayout::bestFit(VisitSummary{}, a4), (Page::Fit{0, 1.0}));
    const auto longer = VisitSummaryLayout::bestFit(summary(6), a4);
    QVERIFY2(longer.level > 0, qPrintable(QString::number(longer.level)));
    // A level the fit chose holds the page; the natural page of the level before did not fit.
    QVERIFY(VisitSummaryLayout::naturalHeight(Page::content(summary(6), longer.level), a4.width()) *
                longer.scale <=
            a4.height());
    // Only a fit at full size says that the level before was too tall. The test for a level above
    // 0 also keeps level - 1 from becoming negative.
    if (longer.level > 0 && longer.scale == 1.0) {
      QVERIFY(VisitSummaryLayout::naturalHeight(Page::content(summary(6), longer.level - 1), a4.width()) >
              a4.height());
    }
    // Scale 14 means 70 medications, 56 conditions and 84 results. Even the last level is then too
    // tall at full size, so the scale has to drop below 1.
    const auto scaled = VisitSummaryLayout::bestFit(summary(14), a4);
    QCOMPARE(scaled.level, Page::lastLevel);
    QVERIFY(scaled.scale < 1.0 && scaled.scale > 0.5);

    VisitSummaryLayout::FitOptions forced;
    // The same empty summary got level 0 above; the forced level wins over that choice, and the
    // scale remains 1.0.
    forced.forcedLevel = 5;
    QCOMPARE(VisitSummaryLayout::bestFit(VisitSummary{}, a4, forced), (Page::Fit{5, 1.0}));
  }

  // With traceHeights on, even an empty summary, which otherwise gets level 0 at scale 1.0, ends
  // at the last level with scale 0.97. The returned fit therefore differs from the one an ordinary
  // call gives.
  void traceMeasuresEveryLevel() {
    QString trace;
    VisitSummaryLayout::FitOptions options;
    options.traceHeights = true;
    // The callback assigns and does not append, so `trace` holds just the last line it was given;
    // the checks below need all the heights in that single line.
    options.trace = [&](const QString& line) { trace = line; };
    const auto fit = VisitSummaryLayout::bestFit(VisitSummary{}, VisitSummaryLayout::a4, options);
    QCOMPARE(fit.level, Page::lastLevel);
    QVERIFY(qFuzzyCompare(fit.scale, 0.97));
    QVERIFY(trace.startsWith(QStringLiteral("page 842.0: 0:")));
    // The entries are separated by single spaces, so the page prefix, which has spaces of its own,
    // is cut off first. The 23 entries are the levels 0 to 21, which make 22, and the closing
    // "scaled" one.
    const QStringList entries = trace.mid(QStringLiteral("page 842.0: ").size()).split(' ');
    QCOMPARE(entries.size(), 23);
    QVERIFY(entries.last().startsWith(QStringLiteral("scaled:0.97")));
  }

  // The height is measured without being limited to the page. This summary at level 0 is the one
  // anOverfullPageIsRefused hands to the exporter.
  void naturalFormIsTallerThanAnOverfullPage() {
    QVERIFY(VisitSummaryLayout::naturalHeight(Page::content(summary(30), 0), 595) > 842);
  }

  // Page sizes are in points. The second column is the text pdfinfo prints for that size, with the
  // paper's name in brackets.
  void pdfIsOnePageWithTheTextsInOrder_data() {
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QString>("size");
    QTest::newRow("A4") << QSizeF(595, 842) << "595 x 842 pts (A4)";
    QTest::newRow("Letter") << QSizeF(612, 792) << "612 x 792 pts (letter)";
  }
  void pdfIsOnePageWithTheTextsInOrder() {
    QFETCH(QSizeF, page);
    QFETCH(QString, size);
    QTemporaryDir dir;
    const QString path = dir.filePath("Health summary 2025-06-15.pdf");
    // An earlier file of that name is replaced.
    QFile old(path);
    // The file is closed before the export so that its three bytes are really on disk and there is
    // something to replace.
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    VisitSummaryExporter::writePDF(summary(), path.toStdString(), std::nullopt, page);
    const QString info = run("pdfinfo", {path});
    QVERIFY2(info.contains(QRegularExpression("Pages:\\s+1\\n")), qPrintable(info));
    // The expected size contains brackets, which a regular expression would read as a group;
    // escaped, they match the printed ones.
    QVERIFY2(info.contains(QRegularExpression("Page size:\\s+" + QRegularExpression::escape(size))),
             qPrintable(info));
    QVERIFY(info.contains(QRegularExpression("Title:\\s+Health summary\\n")));
    QVERIFY(info.contains(QRegularExpression("Creator:\\s+Orvane\\n")));
    // With -layout, blocks that stand side by side come out on the same text line, which is why
    // "VISITS" is expected straight after "MEDICATIONS" and before "Medication 0". simplified()
    // turns the padding and line breaks into single spaces, so a phrase can be found whatever gap
    // was printed.
    const QString text = run("pdftotext", {"-layout", path, "-"}).simplified();
    // Each search starts where the last match ended, so the loop proves the order of the texts and
    // not just their presence. A new text has to be put into the list at its place in reading
    // order.
    qsizetype at = 0;
    for (const QString expected :
         {"Health summary", "Born 2 May 1970", "Prepared 15 Jun 2025", "MEDICATIONS", "VISITS",
          "Medication 0", "PLANNED", "Echocardiogram", "CONDITIONS", "LATEST KEY RESULTS", "Result 0",
          "IMAGING", "Chest X-ray", "Heart size normal", "Sources", "[1] Prescription 0",
          "not a medical assessment"}) {
      const qsizetype found = text.indexOf(expected, at);
      QVERIFY2(found >= 0, qPrintable(expected + " missing after " + QString::number(at) + " in: " + text));
      at = found + expected.size();
    }
    // The section headings' notes wrap in their half of the page rather than end in "…".
    QVERIFY2(!text.contains(QChar(0x2026)), qPrintable(text));
    QVERIFY(text.contains("past 12 months"));
    QVERIFY(leftovers(dir.path(), ".orvane-summary-").isEmpty());
  }

  // Searching or copying the PDF's text finds the words as typed: no "fi" or "fl" ligature glyph
  // stands for two letters in its text layer.
  void theTextLayerHoldsPlainLetters() {
    VisitSummary s = summary();
    // The three texts bring the letter pairs to be checked: "fl" in Empagliflozin, Inflammation
    // and flagged, "fi" in first.
    s.medications[0].name = "Empagliflozin";
    s.medications[0].detail = "10 mg, first dose";
    s.conditions[0].name = "Inflammation flagged in 2019";
    QTemporaryDir dir;
    const QString path = dir.filePath("summary.pdf");
    VisitSummaryExporter::writePDF(s, path.toStdString(), std::nullopt, VisitSummaryLayout::a4);
    // This output is searched as it comes, line breaks included, so each phrase has to stand
    // unbroken on one line of the page.
    const QString text = run("pdftotext", {path, "-"});
    for (const QString word : {"Empagliflozin", "first dose", "Inflammation flagged"})
      QVERIFY2(text.contains(word), qPrintable(word + " missing in: " + text));
    // These are the Unicode ligatures for ff, fi, fl, ffi and ffl.
    for (const char16_t ligature : {u'\uFB00', u'\uFB01', u'\uFB02', u'\uFB03', u'\uFB04'})
      QVERIFY2(!text.contains(QChar(ligature)), qPrintable(text));
  }

  void anOverfullPageIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("summary.pdf");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    bool refused = false;
    try {
      // Passing a fit by hand replaces the search for one: 150 medications at level 0 in full size
      // cannot fit, and the exporter has to notice this by itself.
      VisitSummaryExporter::writePDF(summary(30), path.toStdString(), Page::Fit{0, 1.0},
                                     VisitSummaryLayout::a4);
    } catch (const VisitSummaryExporter::IncompletePage& e) {
      // The flag is checked after the block because a call that returns normally skips the
      // handler, and the test would then pass without any refusal.
      refused = true;
      QCOMPARE(QString::fromUtf8(e.what()),
               QStringLiteral(
                   "The summary did not fit on one page completely, so no file was written. Please report "
                   "this."));
    }
    QVERIFY(refused);
    // Opening the path again reads whatever file now has that name, so the old content shows that
    // a refused export neither emptied nor replaced it.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    QVERIFY(leftovers(dir.path(), ".orvane-summary-").isEmpty());
  }

  void aMissingFolderFailsCleanly() {
    QTemporaryDir dir;
    bool failed = false;
    try {
      // The folder "nowhere" is not created beforehand, and the export is expected to throw Error
      // rather than create it. An exception of an unrelated type would not be caught here and
      // would fail the test.
      VisitSummaryExporter::writePDF(VisitSummary{}, (dir.path() + "/nowhere/summary.pdf").toStdString(),
                                     std::nullopt, VisitSummaryLayout::a4);
    } catch (const Error&) {
      failed = true;
    }
    QVERIFY(failed);
  }

  void packageNames_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("packed");
    // Names are compared without regard to case, yet each keeps its own spelling. The second name
    // collides with "Scan.PDF" and gets "(2)" before its extension; the third finds both taken and
    // gets "(3)".
    QTest::newRow("case-blind repeats") << QStringList{"Scan.PDF", "scan.pdf", "scan.pdf"}
                                        << QStringList{"Scan.PDF", "scan (2).pdf", "scan (3).pdf"};
    QTest::newRow("no extension") << QStringList{"notes", "notes"} << QStringList{"notes", "notes (2)"};
    // Slashes, colons and tabs become "_", leading dots are dropped, and an empty name becomes
    // "document". The result can therefore neither climb out of its folder nor be a hidden file.
    QTest::newRow("unsafe characters") << QStringList{"../a/b:c.pdf", ".hidden", "", "a\tb"}
                                       << QStringList{"_a_b_c.pdf", "hidden", "document", "a_b"};
  }
  void packageNames() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, packed);
    QSet<QString> used;
    QStringList out;
    // One set has to serve all the names of a package, as it is how a later name learns of the
    // earlier ones; the order of the calls decides who keeps the plain name.
    for (const QString& name : names) out << SharePackage::uniqueName(name, used);
    QCOMPARE(out, packed);
  }

  void citedDocumentsNewestFirst() {
    QVector<DocRow> documents;
    const auto add = [&](const char* id, std::optional<QString> date) {
      DocRow row;
      row.id = id;
      row.docDate = std::move(date);
      documents.append(row);
    };
    add("a", std::nullopt);
    add("b", "2024-01-01");
    add("c", "2025-03");
    add("d", "2024-01-01");
    QStringList order;
    // "gone" has no row and is skipped. The month "2025-03" ranks before the 2024 days, b and d
    // share a date and stay in their given order, and the undated a comes last.
    for (const DocRow& row : SharePackage::citedDocuments(
             {"a", "b", "gone", "c", "d"}, DocumentsByID(documents, DocumentIndex::of(documents))))
      order << row.id;
    QCOMPARE(order, (QStringList{"c", "b", "d", "a"}));
  }

  void packageHoldsThePdfContentsAndDocuments() {
    QTemporaryDir records;
    QTemporaryDir out;
    // Each file contains its own name, so reading an archive entry later tells which file was
    // stored under it.
    const auto file = [&](const QString& name) {
      QFile f(records.filePath(name));
      if (!f.open(QIODevice::WriteOnly)) return fs::path();
      f.write(name.toUtf8());
      return fs::path(f.fileName().toStdString());
    };
    const auto row = [](const char* id, const char* filename, const char* title,
                        std::optional<QString> date) {
      DocRow r;
      r.id = id;
      r.filename = filename;
      r.title = title;
      r.docDate = std::move(date);
      return r;
    };
    // The third document has a path, but no file is made there, so it is the one to be reported as
    // missing.
    std::vector<SharePackage::Chosen> chosen = {
        {row("a", "Scan.PDF", "Blood count", "2025-03-01"), file("Scan.PDF")},
        {row("b", "scan.pdf", "Lipids", std::nullopt), file("scan.pdf")},
        {row("c", "gone.pdf", "Old letter", "2020-01-01"),
         fs::path(records.filePath("gone.pdf").toStdString())},
    };
    const QString destination = out.filePath("Health summary 2025-06-15.zip");
    // The steps depend on this order: prepare supplies the path for the PDF, the PDF and the
    // contents text are put in place, and write packs them and removes the work folder.
    auto plan = SharePackage::prepare("2025-06-15", chosen, destination.toStdString());
    // Masking with perms::all leaves the plain read, write and execute bits; only the owner may
    // have them.
    QCOMPARE(fs::status(plan.work).permissions() & fs::perms::all, fs::perms::owner_all);
    VisitSummaryExporter::writePDF(summary(), plan.pdf(), std::nullopt, VisitSummaryLayout::a4);
    SharePackage::writeContents(plan, "2025-06-15");
    // The count covers packed documents only: the missing one, the summary PDF and Contents.txt
    // are not in it.
    QCOMPARE(SharePackage::write(plan, {}), 2);
    QVERIFY(!fs::exists(plan.work));
    QVERIFY(leftovers(out.path(), ".orvane-package-").isEmpty());

    // -Z1 lists bare entry names, one to a line. They are sorted because the order inside the
    // archive is not part of the check.
    QStringList entries = run("unzip", {"-Z1", destination}).split('\n', Qt::SkipEmptyParts);
    entries.sort();
    QCOMPARE(entries, (QStringList{"Health summary 2025-06-15/", "Health summary 2025-06-15/Contents.txt",
                                   "Health summary 2025-06-15/Health summary.pdf",
                                   "Health summary 2025-06-15/Source documents/",
                                   "Health summary 2025-06-15/Source documents/Scan.PDF",
                                   "Health summary 2025-06-15/Source documents/scan (2).pdf"}));
    QCOMPARE(run("unzip", {"-p", destination, "Health summary 2025-06-15/Source documents/scan (2).pdf"}),
             QStringLiteral("scan.pdf"));
    // The whole text is compared, so there must be no line break at its end. Packed documents
    // appear under the name they have in the archive; the missing one has none and appears by
    // title alone, without its date.
    QCOMPARE(run("unzip", {"-p", destination, "Health summary 2025-06-15/Contents.txt"}),
             QStringLiteral(
                 "Health summary prepared 2025-06-15 with Orvane.\n\n"
                 "Health summary.pdf — one-page overview compiled automatically from the documents below "
                 "(machine OCR and extraction; please verify against the originals).\n\n"
                 "Source documents:\n"
                 "- Scan.PDF — Blood count (2025-03-01)\n"
                 "- scan (2).pdf — Lipids (undated)\n\n"
                 "Not included (the file is missing from the records folder):\n"
                 "- Old letter"));
    // plan.missing is read after write has run, so write has to leave that list intact.
    QCOMPARE(
        SharePackage::savedMessage("p.zip", 2, plan.missing),
        QStringLiteral(
            "Saved p.zip (summary + 2 documents); not included because the file is missing: Old letter"));
    QCOMPARE(SharePackage::savedMessage("p.zip", 1, {}),
             QStringLiteral("Saved p.zip (summary + 1 document)"));
  }

  void emptyPackageEndsWithItsHeading() {
    // A line break after the heading would make the last piece empty, so this also checks that the
    // text ends right there.
    QCOMPARE(SharePackage::contentsText("2025-06-15", {}, {}).split('\n').last(),
             QStringLiteral("Source documents:"));
  }
};

// The macro supplies main. The include below it has to follow the class, since the generated
// meta-object code for a Q_OBJECT class in a .cpp file needs its full definition.
QTEST_MAIN(VisitSummaryExportTest)
#include "visit_summary_export_test.moc"
