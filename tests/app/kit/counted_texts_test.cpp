// Every text that counts something, at 0, 1 and 2: the word is singular for exactly one and
// plural otherwise, whichever screen shows it (one helper picks the form for all of them).

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <functional>

#include "core/store/imaging_study.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "model/backup_controller.h"
#include "model/clinical_collections.h"
#include "model/clinical_items.h"
#include "model/dashboard.h"
#include "model/data_quality_view.h"
#include "model/mail_import_texts.h"
#include "model/medication_timeline.h"
#include "model/readings.h"
#include "model/search_results.h"
#include "model/share_package.h"
#include "model/timeline.h"
#include "screens/ask/message_text.h"
#include "screens/labs/labs_screen.h"

using namespace orvane;
using namespace orvane::app;

namespace {

// Runs a table of text-producing calls with the counts 0, 1 and 2 and compares each result with a
// literal string. A row holds a label for the failure message, a callable that turns a count into
// text, and the expected texts, where the count itself is the index, so a row needs exactly three
// strings in the order 0, 1, 2. The helpers build the smallest input that carries a given count,
// such as a list of readings or a study. One test function fills the table and then loops over it,
// ending at the first text that differs.
struct Case {
  const char* what;
  std::function<QString(int)> text;
  // The texts at 0, 1 and 2.
  QStringList expected;
};

// `n` readings on `n` days from 1 March 2025.
QList<Reading> readings(int n) {
  // Stays empty for n = 0, the input behind "No readings in this period" in both coverage rows.
  QList<Reading> out;
  for (int i = 0; i < n; ++i) {
    Reading r;
    r.id = i;
    // Each reading gets its own day, so readings and days count alike: n = 2 gives 2025-03-01 and
    // 2025-03-02, the two ends of the expected range. 1 + i must remain a day of March, which
    // limits n to 31; past that QDate is invalid and the string is empty.
    r.iso = QDate(2025, 3, 1 + i).toString(Qt::ISODate);
    // The parsed date is dereferenced without a check, so r.iso has to be set first and hold a
    // valid date.
    r.date = instantOf(*Fmt::chartDate(r.iso));
    r.value = 5;
    out.append(r);
  }
  return out;
}

QString banner(int processable, int locked, std::int64_t pages) {
  const auto b = Dashboard::pendingBanner(processable, locked, 0, pages);
  // No banner becomes a null QString, which compares equal to the "" expected at 0 in "documents
  // waiting" and "locked only".
  return b ? b->text : QString();
}

ImagingStudy dicomStudy(int images) {
  ImagingStudy s;
  s.id = "s";
  s.path = "Imaging/s";
  DicomSeries series;
  // The count is set as a plain number, with no image behind it. It must be set before push_back,
  // which copies the series into the study. At 0 the study still has one series, with no images in
  // it.
  series.imageCount = images;
  s.dicomSeries.push_back(series);
  return s;
}

// Ending shared by the three "timeline folding" texts, which differ only in the part before the
// colon. It is a QString, so adding it to a plain literal gives a QString.
const QString folded = QStringLiteral(
    ": everything a document says about one visit or study on one day is shown "
    "together.");

}  // namespace

// QtTest finds test functions through the meta-object and runs each private slot, so the class
// needs Q_OBJECT and the moc file included at the end.
class CountedTextsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyCountedText() {
    // Needs the application object to exist already. The "list row" callable captures it by
    // reference, so it must live until the loop below has finished.
    const QFontMetrics metrics(QApplication::font());
    // Most rows pass n straight through, but some add a fixed part so that n lands on the counted
    // word. "more rows" passes 6 + n against 6, so n = 2 means 8 against 6 and "+ 2 more". "more
    // locked" keeps one readable document, so only the locked part changes. Where nothing is to be
    // said at 0, the expected text is empty.
    const std::vector<Case> cases{
        {"copied rows",
         [](int n) { return Readings::copiedMessage(n); },
         {"Copied 0 rows", "Copied 1 row", "Copied 2 rows"}},
        {"coverage of readings",
         [](int n) { return Readings::coverage(ReadingList(readings(n)), false); },
         {"No readings in this period", "1 reading on 1 day (1 Mar 2025 – 1 Mar 2025)",
          "2 readings on 2 days (1 Mar 2025 – 2 Mar 2025)"}},
        {"coverage of days",
         [](int n) { return Readings::coverage(ReadingList(readings(n)), true); },
         {"No readings in this period", "1 day with data out of 1 (1 Mar 2025 – 1 Mar 2025)",
          "2 days with data out of 2 (1 Mar 2025 – 2 Mar 2025)"}},
        {"documents waiting",
         [](int n) { return banner(n, 0, n); },
         {"", "1 document (1 page) waiting to be read.", "2 documents (2 pages) waiting to be read."}},
        {"more locked",
         [](int n) { return banner(1, n, 1); },
         {"1 document (1 page) waiting to be read.",
          "1 document (1 page) waiting to be read; 1 more needs a password.",
          "1 document (1 page) waiting to be read; 2 more need a password."}},
        {"locked only",
         [](int n) { return banner(0, n, 0); },
         {"", "1 password-protected PDF can't be read until you enter its password.",
          "2 password-protected PDFs can't be read until you enter their password."}},
        {"documents tile",
         [](int n) { return Dashboard::documentsDetail({}, n); },
         {"0 processed · 0 pages", "0 processed · 1 page", "0 processed · 2 pages"}},
        {"measurements tile",
         [](int n) { return Dashboard::measurementsDetail(static_cast<std::size_t>(n)); },
         {"0 different measurements", "1 different measurement", "2 different measurements"}},
        {"years tile", [](int n) { return Dashboard::recordYearsText(n); }, {"0 years", "1 year", "2 years"}},
        {"DICOM images",
         [](int n) { return Dashboard::imageSummary(dicomStudy(n)); },
         {"0 DICOM images", "1 DICOM image", "2 DICOM images"}},
        {"more rows",
         [](int n) { return Dashboard::moreLine(static_cast<std::size_t>(6 + n), 6); },
         {"", "+ 1 more", "+ 2 more"}},
        {"timeline counts",
         [](int n) { return Timeline::countsText(n, n); },
         {"0 of 0 entries", "1 of 1 entry", "2 of 2 entries"}},
        {"timeline folding",
         [](int n) { return Timeline::countsHelp(n, n); },
         {"0 dated mentions in the documents were folded into 0 entries" + folded,
          "1 dated mention in the documents was folded into 1 entry" + folded,
          "2 dated mentions in the documents were folded into 2 entries" + folded}},
        {"data quality section",
         [](int n) {
           DataQuality::Section section;
           section.title = "Units";
           // Default-constructed findings are enough, since the label expected here shows just the
           // title and their number.
           section.findings.resize(static_cast<std::size_t>(n));
           return DataQualityView::accessibleLabel(section);
         },
         {"Units, 0 items", "Units, 1 item", "Units, 2 items"}},
        {"search results",
         [](int n) { return Search::countText(n, n, n); },
         {"0 matching pages in 0 documents", "1 matching page in 1 document",
          "2 matching pages in 2 documents"}},
        {"clinical lists",
         [](int n) {
           ClinicalCollections lists;
           // Both lists get the same length, so one text checks the singular and plural of two
           // words.
           lists.medications.edit().resize(static_cast<std::size_t>(n));
           lists.conditions.edit().resize(static_cast<std::size_t>(n));
           return lists.counts();
         },
         {"0 medications, 0 conditions", "1 medication, 1 condition", "2 medications, 2 conditions"}},
        {"mentions",
         [](int n) { return ClinicalView::mentionCount(n); },
         {"0 mentions in your documents", "1 mention in your documents", "2 mentions in your documents"}},
        {"locked vaccination e-mails",
         [](int n) { return ClinicalView::lockedHint(n).section(QChar(0x2014), 0, 0); },
         {"0 password-protected PDFs from vaccination or test e-mails have not been read yet ",
          "1 password-protected PDF from vaccination or test e-mails has not been read yet ",
          "2 password-protected PDFs from vaccination or test e-mails have not been read yet "}},
        {"medication timeline",
         [](int n) { return MedicationTimeline::header(static_cast<std::size_t>(n), {}, "all time"); },
         {"0 medications mentioned, all time", "1 medication mentioned, all time",
          "2 medications mentioned, all time"}},
        {"shared package",
         [](int n) { return SharePackage::savedMessage("Summary.zip", n, {}); },
         {"Saved Summary.zip (summary + 0 documents)", "Saved Summary.zip (summary + 1 document)",
          "Saved Summary.zip (summary + 2 documents)"}},
        {"backup size",
         [](int n) { return BackupController::sizeText(n); },
         {"0 bytes", "1 byte", "2 bytes"}},
        {"mailbox",
         [](int n) {
           MailImport::Mailbox box;
           box.name = "Inbox";
           // The count is a field of its own, so no messages have to be made.
           box.messageCount = n;
           return MailImportTexts::mailboxItem(box);
         },
         {"Inbox  ·  0 messages", "Inbox  ·  1 message", "Inbox  ·  2 messages"}},
        {"conversation",
         [](int n) { return MessageText::summaryLine("now", n); },
         {"now · 0 messages", "now · 1 message", "now · 2 messages"}},
        {"assistant steps",
         [](int n) {
           // Blank steps suffice to be counted. With none, the header is expected to be empty and
           // not "Looked up 0 things".
           std::vector<ChatStep> steps(static_cast<std::size_t>(n));
           return MessageText::stepHeader(steps, false, false);
         },
         {"", "Looked up 1 thing", "Looked up 2 things"}},
        {"list row",
         [&metrics](int n) {
           Analyte a;
           a.count = n;
           // Given as an ISO date and expected back in display form, "13 Dec 2024", after the
           // number of results.
           a.last = QStringLiteral("2024-12-13");
           return AnalyteRowDelegate::detailLine(a, metrics, 10000);
         },
         {"0 results · 13 Dec 2024", "1 result · 13 Dec 2024", "2 results · 13 Dec 2024"}},
    };
    for (const Case& c : cases) {
      // n is both the argument and the index into the expected texts, so raising the upper bound
      // means adding a string to every row.
      for (int n = 0; n <= 2; ++n) {
        const QString shown = c.text(n);
        if (shown != c.expected[n])
          QFAIL(qPrintable(QStringLiteral("%1 at %2: \"%3\", expected \"%4\"")
                               .arg(QLatin1String(c.what))
                               .arg(n)
                               .arg(shown, c.expected[n])));
      }
    }
  }
};

// Creates the application object before running the tests, which the default font and its metrics
// depend on.
QTEST_MAIN(CountedTextsTest)
#include "counted_texts_test.moc"
