// Search as you type and the timeline at scale: on the Search screen at 10,000 and 100,000
// documents (a key every 80 ms, words and prefixes of one to three letters and more), the time from
// the last keystroke to results shown, which includes the screen's 0.12-second wait for a pause in
// typing, and the time from the end of that wait to results shown (the work a keystroke costs);
// whether any search waited behind another; and the timeline of 20,000 entries folded and scrolled.
//   bench_search_screen ROOT [DOCUMENTS [statement]]   (ROOT: an empty folder for the generated
//   libraries; DOCUMENTS: one library size instead of both; statement: only the statement, many
//   times over, for a profiler)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include "bench/app_bench.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "model/app_model.h"
#include "model/search_results.h"
#include "model/timeline.h"
#include "screens/search/search_screen.h"
#include "screens/timeline/timeline_screen.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::milliseconds;
using orvane::bench::percentile;

const std::vector<std::string> vocabulary{
    "cholesterol", "glucose",    "hemoglobin", "knee",     "pain",    "metformin", "ramipril",   "blood",
    "pressure",    "diabetes",   "ultrasound", "abdomen",  "liver",   "kidney",    "thyroid",    "vitamin",
    "ferritin",    "creatinine", "urine",      "sample",   "visit",   "control",   "cardiology", "surgery",
    "gallbladder", "stones",     "normal",     "elevated", "reduced", "tablet",    "daily",      "evening",
    "pacient",     "vysetrenie", "odber",      "krv",      "tlak",    "lieky",     "kontrola",   "nalez"};

// `documents` read documents with two pages each in two languages, in the library at `records`.
void writeLibrary(const std::string& records, int documents) {
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  Database& db = library->db();
  db.execute("PRAGMA synchronous = OFF;");
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> word(0, vocabulary.size() - 1);
  const auto text = [&](int words) {
    std::string out;
    for (int i = 0; i < words; ++i) out += vocabulary[word(random)] + (i % 9 == 8 ? ". " : " ");
    return out;
  };
  db.transaction([&] {
    fixtures::ClinicalRows rows(db);
    for (int d = 0; d < documents; ++d) {
      char id[17];
      std::snprintf(id, sizeof id, "%016x", d + 1);
      const std::string date =
          std::to_string(2000 + d % 25) + "-0" + std::to_string(1 + d % 9) + "-1" + std::to_string(d % 9);
      rows.document({.id = id, .title = "Report " + std::to_string(d), .date = date});
      db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,0,'meta',?)",
             {std::string(id), text(20)});
      for (int page = 1; page <= 2; ++page) {
        db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,'sk',?)",
               {std::string(id), std::int64_t(page), text(60)});
        db.run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,'en',?)",
               {std::string(id), std::int64_t(page), text(60)});
      }
    }
  });
}

// Turns the event loop until `done`, for at most `ms` milliseconds, sleeping between events as
// the application's own loop does: a loop that spins takes a core from the search it waits for.
bool waitSleeping(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  while (!done()) {
    const qint64 left = ms - timer.elapsed();
    if (left <= 0) return false;
    wake.start(static_cast<int>(left));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Tells when the list's viewport is painted with its rows laid out. A paint that comes before the
// view's delayed layout lays it out first, as showing the rows needs it anyway.
class ShownRows : public QObject {
 public:
  explicit ShownRows(QListView* list) : list_(list) {}
  bool armed = false;
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (armed && event->type() == QEvent::Paint && list_->model()->rowCount() > 0) {
      list_->indexAt(QPoint(1, 1));  // runs a layout still pending
      painted = true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QListView* list_;
};

struct Typing {
  // From the last keystroke to the results shown.
  double p95 = 0;
  double median = 0;
  // From the end of the pause (the search started) to the results shown.
  double workP95 = 0;
  double workMedian = 0;
  int overlapping = 0;  // searches started while another had not finished
  // Where the time goes, medians: the pause before the search starts, the search and applying its
  // rows until the signal, and the layout and paint after it.
  double waited = 0;
  double searched = 0;
  double painted = 0;
};

// Types each word a key every 80 ms and measures the last keystroke to the results shown (the list
// laid out and painted with the new rows by the event loop), and the part of it after the pause.
Typing typeWords(AppModel& model, const std::vector<QString>& words) {
  SearchScreen screen(model);
  screen.resize(1200, 800);
  screen.show();
  auto* field = screen.findChild<QLineEdit*>("searchField");
  std::vector<double> latencies;
  std::vector<double> works;
  std::vector<double> waits;
  std::vector<double> searches;
  std::vector<double> paints;
  int applied = 0;
  int started = 0;
  Typing result;
  QObject::connect(&screen, &SearchScreen::resultsApplied, [&] { ++applied; });
  auto* list = screen.findChild<QListView*>("searchList");
  ShownRows painter(list);
  list->viewport()->installEventFilter(&painter);
  for (int round = 0; round < 3; ++round) {
    for (const QString& word : words) {
      field->clear();
      waitSleeping([] { return false; }, 150);
      for (int i = 1; i <= word.size(); ++i) {
        field->setText(word.left(i));
        if (i < word.size()) waitSleeping([] { return false; }, 80);
      }
      QElapsedTimer timer;
      timer.start();
      const int before = applied;
      const int startedBefore = screen.searchesStarted();
      if (word.trimmed().size() < 2) continue;  // one letter waits for more
      double startedAt = -1;
      waitSleeping(
          [&] {
            if (startedAt < 0 && screen.searchesStarted() > startedBefore) startedAt = milliseconds(timer);
            return applied > before;
          },
          10000);
      const double appliedAt = milliseconds(timer);
      // What is left before the rows are on screen: the list's own layout of the new rows and the
      // paint that shows them, as the event loop delivers them.
      painter.armed = true;
      waitSleeping([&] { return painter.painted; }, 10000);
      painter.armed = painter.painted = false;
      latencies.push_back(milliseconds(timer));
      works.push_back(latencies.back() - startedAt);
      waits.push_back(startedAt);
      searches.push_back(appliedAt - startedAt);
      paints.push_back(latencies.back() - appliedAt);
      started += screen.searchesStarted() - startedBefore;
      result.overlapping += std::max(0, screen.searchesStarted() - startedBefore - 1);
    }
  }
  result.p95 = percentile(latencies, 0.95);
  result.median = percentile(latencies, 0.5);
  result.workP95 = percentile(works, 0.95);
  result.workMedian = percentile(works, 0.5);
  result.waited = percentile(waits, 0.5);
  result.searched = percentile(searches, 0.5);
  result.painted = percentile(paints, 0.5);
  std::printf("  %zu searches measured, %d started after the pause\n", latencies.size(), started);
  return result;
}

// The statement alone on the reader, for the same words, and each word's median, slowest first:
// the words that set the p95.
void statementAlone(AppModel& model, const std::vector<QString>& words) {
  std::vector<double> times;
  std::vector<std::pair<double, QString>> perWord;
  for (const QString& word : words) {
    if (word.trimmed().size() < 2) continue;
    std::vector<double> own;
    for (int round = 0; round < 3; ++round) {
      QElapsedTimer timer;
      timer.start();
      const auto rows = Search::run(*model.reader(), word);
      own.push_back(milliseconds(timer));
    }
    times.insert(times.end(), own.begin(), own.end());
    perWord.emplace_back(percentile(own, 0.5), word);
  }
  std::printf("  the statement alone: median %.1f ms, p95 %.1f ms\n", percentile(times, 0.5),
              percentile(times, 0.95));
  std::sort(perWord.rbegin(), perWord.rend());
  std::printf("  slowest words:");
  for (std::size_t i = 0; i < perWord.size() && i < 6; ++i)
    std::printf(" %s %.1f ms%s", qPrintable(perWord[i].second), perWord[i].first, i + 1 < 6 ? "," : "\n");
}

void timelineAtScale() {
  std::vector<Timeline::Record> rows;
  std::mt19937 random(11);
  const char* kinds[] = {"event",    "visit",   "collection",       "result",
                         "document", "message", "follow_up_planned"};
  for (int i = 0; i < 20000; ++i) {
    Timeline::Record r;
    r.date = QDate(2000, 1, 1).addDays(9000 - i * 9000 / 20000).toString(Qt::ISODate);
    r.kind = QString(kinds[random() % 7]);
    r.title = QStringLiteral("Visit %1 cardiology clinic").arg(i % 97);
    r.docID = QStringLiteral("%1").arg(i / 3, 16, 16, QChar('0'));
    r.page = 1 + static_cast<int>(random() % 4);
    r.docTitle = QStringLiteral("Letter %1").arg(i / 3);
    rows.push_back(r);
  }
  QElapsedTimer timer;
  timer.start();
  const auto items = Timeline::fold(rows, Timeline::today());
  std::printf("timeline: 20000 rows folded into %zu entries in %.1f ms (target 500 ms)\n", items.size(),
              milliseconds(timer));
}

// Frames while the timeline of a large library scrolls.
void timelineFrames(AppModel& model) {
  TimelineScreen screen(model);
  screen.resize(1200, 800);
  screen.show();
  bench::waitFor([&] { return !screen.items().empty(); }, 60000);
  // Every category on, so every entry is listed.
  for (TimelineCategory c :
       {TimelineCategory::labs, TimelineCategory::prescriptions, TimelineCategory::other})
    if (!screen.enabled().contains(Timeline::rawValue(c))) screen.toggle(c);
  bench::waitFor([] { return false; }, 300);
  auto* bar = screen.list()->verticalScrollBar();
  std::vector<double> frames;
  for (int step = 0; step < 120; ++step) {
    bar->setValue(bar->value() + 400);
    QElapsedTimer timer;
    timer.start();
    screen.list()->viewport()->repaint();
    frames.push_back(milliseconds(timer));
  }
  std::printf("timeline: %zu entries listed, scroll frame p95 %.1f ms, worst %.1f ms (target 16 ms)\n",
              screen.items().size(), percentile(frames, 0.95), percentile(frames, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_search_screen ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root + "/config"));
  QApplication app(argc, argv);
  timelineAtScale();
  double small = 0;
  double smallWork = 0;
  std::vector<int> sizes{10000, 100000};
  if (argc > 2) sizes = {std::atoi(argv[2])};
  for (const int documents : sizes) {
    const std::string base = root + "/lib" + std::to_string(documents);
    QElapsedTimer timer;
    timer.start();
    writeLibrary(base + "/records", documents);
    std::printf("%d documents written in %.1f s\n", documents, milliseconds(timer) / 1000);
    bench::useRecordsFolder(base, base + "/records");
    auto model = bench::openedModel(base);
    if (!model) return 1;
    const std::vector<QString> words{"c",    "ch",      "cho", "chol",           "knee pain",   "met", "glu",
                                     "kid",  "ultra",   "ab",  "blood pressure", "vy",          "kon", "tla",
                                     "diab", "thyroid", "fer", "creat",          "gall stones", "sam", "vit"};
    if (argc > 3 && std::string(argv[3]) == "statement") {
      // For a profiler: the statement alone, over and over.
      for (int i = 0; i < 20; ++i) statementAlone(*model, words);
      return 0;
    }
    const Typing typing = typeWords(*model, words);
    std::printf(
        "search as you type at %d documents, from the last keystroke: p95 %.1f ms, median %.1f ms "
        "(the screen's %d ms pause included); searches queued behind another %d\n",
        documents, typing.p95, typing.median, SearchScreen::debounceMs, typing.overlapping);
    std::printf(
        "search as you type at %d documents, from the end of the pause: p95 %.1f ms, median %.1f ms "
        "(targets: p95 under 120 ms at 10,000, under 250 ms at 100,000)\n",
        documents, typing.workP95, typing.workMedian);
    std::printf("  medians: pause %.1f ms, search and apply %.1f ms, layout and paint %.1f ms\n",
                typing.waited, typing.searched, typing.painted);
    statementAlone(*model, words);
    if (documents == 10000) {
      small = typing.p95;
      smallWork = typing.workP95;
      timelineFrames(*model);
    } else {
      std::printf("RESULT search_after_pause_p95_ms %.1f ms (100,000 documents: %.1f ms)\n", smallWork,
                  typing.workP95);
      std::printf(
          "RESULT search_as_you_type_p95_ms %.1f ms (from the keystroke, pause included; "
          "100,000 documents: %.1f ms)\n",
          small, typing.p95);
    }
  }
  return 0;
}
