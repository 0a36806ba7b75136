// A season of questions in Ask: a library whose chats folder already holds about 50 MB of saved
// conversations with chart steps, then 50 questions in a new conversation, each answered by the
// fake Responses server with one sql_query call, one make_chart of "Cholesterol" (9,140 readings)
// and a one-line answer, through the application's own conversation model with saving on.
// Measures the GUI thread's longest stall from each question until its answer is saved and
// listed, and the process's peak resident memory. Targets: stalls under 50 ms that do not grow
// from the first answers to the last, peak under 500 MB. Then a saved conversation of about 200 MB
// is opened from the history (longest stall under 50 ms, its newest messages within 2 s), answered
// once more and the application quit right after (done, with the answer saved, within 3 s).
//   bench_ask_history ROOT make   (writes the library and the saved conversations)
//   bench_ask_history ROOT        (asks the questions)

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/app_bench.h"
#include "bench/ask_bench.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "tests/support/fake_openai.h"

using namespace orvane;
using namespace orvane::app;

namespace {

constexpr int kQuestions = 50;
constexpr int kReadings = 9'140;
constexpr std::uintmax_t kSavedBytes = 50'000'000;

const bench::BenchMetric kMetric{"Cholesterol", "mmol/L", kReadings, 4'558};

}  // namespace

int main(int argc, char** argv) {
  return bench::runAskBench(
      argc, argv, "bench_ask_history", kMetric, kSavedBytes,
      [](AppModel* model, FakeOpenAI& fake, const bool& ended) {
        Conversations& chats = model->conversations();
        std::printf("saved conversations listed: %zu; resident %.0f MB\n", chats.list().size(),
                    static_cast<double>(bench::statusKB("VmRSS:")) / 1024);

        bench::Heartbeat heartbeat;
        std::vector<double> stalls;
        for (int q = 1; q <= kQuestions; ++q) {
          bench::enqueueChartedAnswer(fake, kMetric.name, "Your cholesterol is within range.", q);
          heartbeat.start();
          model->conversations().send(QStringLiteral("How is my cholesterol? Question %1").arg(q));
          const auto savedWith = [&](std::int64_t messages) {
            return !chats.list().empty() && chats.list().front().id == chats.chat().id &&
                   chats.list().front().messageCount == messages;
          };
          if (!bench::waitFor([&] { return !chats.busy() && savedWith(2 * q); }, 600000)) {
            std::fprintf(stderr, "question %d was not answered and saved\n", q);
            return 1;
          }
          bench::waitFor([] { return false; }, 50);  // what the answer still leaves queued
          heartbeat.timer.stop();
          stalls.push_back(heartbeat.longest);
          const auto& steps = chats.messages().back().steps;
          if (q == 1 || q % 10 == 0)
            std::printf(
                "question %2d: longest GUI-thread stall %.1f ms, resident %.0f MB, chart of %zu points\n", q,
                heartbeat.longest, static_cast<double>(bench::statusKB("VmRSS:")) / 1024,
                steps.size() == 2 && steps[1].chart ? steps[1].chart.hold()->series.at(0).points.size() : 0);
        }
        const auto longestOf = [&](std::size_t from, std::size_t to) {
          return *std::max_element(stalls.begin() + static_cast<std::ptrdiff_t>(from),
                                   stalls.begin() + static_cast<std::ptrdiff_t>(to));
        };
        std::printf(
            "longest stall over questions 1-10: %.1f ms, 41-50: %.1f ms (target under 50 ms, not growing)\n",
            longestOf(0, 10), longestOf(40, 50));
        const double peak = static_cast<double>(bench::statusKB("VmHWM:")) / 1024;
        std::printf("peak resident memory %.0f MB (target under 500 MB)\n", peak);
        std::printf("RESULT ask_history_stall_ms %.1f ms\n", longestOf(0, stalls.size()));
        std::printf("RESULT ask_history_peak_rss_mb %.0f MB\n", peak);
        return bench::openLargeThenQuit(model, fake, kMetric, ended);
      });
}
