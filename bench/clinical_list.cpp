// The Conditions & Meds list with 3,354 medications (the count of a 10,000-document library):
// the first build of the rows, a filter typed and cleared one key at a time, and a change of the
// scope, each until the list has laid out and painted.
//   bench_clinical_list

#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "bench/app_bench.h"
#include "kit/palette.h"
#include "screens/clinical/clinical_list.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::milliseconds;
using orvane::bench::percentile;

// Medications as the merged list makes them: names of syllables, a few wordings, a dose, a
// status, current ones first.
std::vector<ClinicalView::Item> medications(int count) {
  static const char* syllables[] = {"met", "for", "min", "ram", "ip",  "ril", "ator", "va", "sta",
                                    "tin", "bi",  "so",  "pro", "lol", "am",  "lo",   "di", "pine"};
  // The seed is fixed, so repeated runs of one build time the same names and their figures can be
  // compared.
  std::mt19937 rng(58);
  // Both ends of the range are included, hence the minus one: 18 syllables give indexes 0 to 17.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(syllables)) - 1);
  std::uniform_int_distribution<int> length(2, 5);
  std::vector<ClinicalView::Item> items;
  for (int i = 0; i < count; ++i) {
    ClinicalView::Item item;
    for (int n = length(rng); n > 0; --n) item.name += QString::fromLatin1(syllables[pick(rng)]);
    // At least two syllables are drawn above, so the name is never empty here and index 0 exists.
    item.name[0] = item.name[0].toUpper();
    // Random syllables can repeat a name; the index makes each one distinct, and the id copied
    // from it below as well.
    item.name += QStringLiteral(" %1").arg(i);
    item.id = item.name;
    item.names = {item.name, item.name.toLower()};
    item.detail = QStringLiteral("%1 mg once daily").arg(5 * (1 + i % 20));
    // Integer division: 3354 / 4 is 838, so entries 0 to 837 are current and the rest stopped.
    item.active = i < count / 4;
    item.status = item.active ? QStringLiteral("current") : QStringLiteral("stopped");
    item.group = item.active ? QStringLiteral("Current at the latest mention \u00b7 past 2 years")
                             : (i % 3 ? QStringLiteral("Earlier, finished or stopped")
                                      : QStringLiteral("Food supplements"));
    // The month stays within 1 to 9 and the last digit of the day within 0 to 9, so the fixed "0"
    // and "1" before them always give a valid date: i = 13 gives 2023-05-13.
    item.last = QStringLiteral("2023-0%1-1%2").arg(1 + i % 9).arg(i % 10);
    item.mentions = 1 + i % 7;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  constexpr int count = 3354;
  const auto items = medications(count);

  // Declared before the view, so it is destroyed after it and the view's pointer to it stays
  // valid.
  ClinicalListModel model;
  ClinicalListView view;
  model.setFont(view.font());
  view.setModel(&model);
  view.setItemDelegate(new ClinicalDelegate(model, &view));
  view.resize(360, 760);
  view.show();
  // Handles the events of showing the empty view now, so that they don't count towards the first
  // build.
  QCoreApplication::processEvents();

  // Events first, so that pending layout is done, then a repaint, which draws at once instead of
  // waiting for a later paint event. Each timing below ends after this.
  const auto settle = [&] {
    QCoreApplication::processEvents();
    view.viewport()->repaint();
  };
  QElapsedTimer timer;
  timer.start();
  model.setItems(items, QStringLiteral("medications"));
  settle();
  const double first = milliseconds(timer);

  // Gets 150 samples: the queries have 3, 4 and 8 characters, each typed and erased, over five
  // rounds.
  std::vector<double> keystrokes;
  for (int round = 0; round < 5; ++round) {
    for (const QString& query : {QStringLiteral("met"), QStringLiteral("5 mg"), QStringLiteral("stalo 12")}) {
      QString typed;
      // Captures the text by reference, so each call filters by what is typed at that moment.
      const auto type = [&] {
        timer.restart();
        model.setFilter(typed, QStringLiteral("all"));
        settle();
        keystrokes.push_back(milliseconds(timer));
      };
      for (const QChar c : query) {
        typed += c;
        type();
      }
      // The last step filters by an empty text, so the next query starts from the full list.
      while (!typed.isEmpty()) {
        typed.chop(1);
        type();
      }
    }
  }
  std::vector<double> scopes;
  for (int i = 0; i < 10; ++i) {
    timer.restart();
    // The keystrokes left the scope at "all", so starting with "active" makes each of the ten
    // calls a real change, and the last one returns to "all".
    model.setFilter(QString(), i % 2 ? QStringLiteral("all") : QStringLiteral("active"));
    settle();
    scopes.push_back(milliseconds(timer));
  }
  // The same entries again, as a reload that changed nothing hands them over.
  timer.restart();
  model.setItems(items, QStringLiteral("medications"));
  settle();
  const double unchanged = milliseconds(timer);

  std::printf("medications listed: %d (%zu rows)\n", count, static_cast<std::size_t>(model.rowCount()));
  std::printf("first build of the rows:   %.2f ms\n", first);
  std::printf("filter keystroke:          median %.2f ms, p95 %.2f ms, max %.2f ms (%zu keys; target 50)\n",
              percentile(keystrokes, 0.5), percentile(keystrokes, 0.95), percentile(keystrokes, 1.0),
              keystrokes.size());
  std::printf("scope change:              median %.2f ms, max %.2f ms\n", percentile(scopes, 0.5),
              percentile(scopes, 1.0));
  std::printf("reload with the same rows: %.2f ms\n", unchanged);
  // The 95th percentile, not the median, so the slow keys show in the result.
  std::printf("RESULT clinical_filter_keystroke_ms %.2f ms\n", percentile(keystrokes, 0.95));
  return 0;
}
