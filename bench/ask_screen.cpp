// Questions asked in the Ask screen as a user follows them: the screen in a 1440 × 900 window,
// over a chats folder that already holds about 50 MB of saved conversations with charts, then 200
// questions in a new conversation, each answered by the fake Responses server with one sql_query
// call, one make_chart call over a metric of 5,000 readings and a one-line answer. The transcript
// stays scrolled to its end. Measures the GUI thread's longest stall from each question until its
// answer is shown, resident memory after each answer, and the peak. Then a saved conversation of
// about 200 MB is opened from the history (the longest stall, the time until its newest messages
// are shown), answered once more and the application quit right after (the time until it is done
// with the answer saved).
//   bench_ask_screen ROOT make   (writes the library and the saved conversations)
//   bench_ask_screen ROOT        (asks the questions)

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include "bench/app_bench.h"
#include "bench/ask_bench.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "screens/ask/ask_screen.h"
#include "tests/support/fake_openai.h"

using namespace orvane;
using namespace orvane::app;

namespace {

constexpr int kQuestions = 200;
constexpr int kReadings = 5'000;
constexpr std::uintmax_t kSavedBytes = 50'000'000;

const bench::BenchMetric kMetric{"Heart rate", "bpm", kReadings, kReadings};

double residentMB() {
  return static_cast<double>(bench::statusKB("VmRSS:")) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::runAskBench(
      argc, argv, "bench_ask_screen", kMetric, kSavedBytes,
      [](AppModel* model, FakeOpenAI& fake, const bool& ended) {
        Conversations& chats = model->conversations();
        model->setSelection(SidebarItem::ask);
        AskScreen screen(*model);
        screen.resize(1440, 900);
        screen.show();
        bench::waitFor([] { return false; }, 300);
        auto* scroll = screen.findChild<QScrollArea*>(QStringLiteral("askTranscript"));
        std::printf("saved conversations listed: %zu; resident %.0f MB\n", chats.list().size(), residentMB());

        bench::Heartbeat heartbeat;
        std::vector<double> stalls;
        std::vector<double> resident;
        std::size_t points = 0;
        for (int q = 1; q <= kQuestions; ++q) {
          bench::enqueueChartedAnswer(fake, kMetric.name, "Your heart rate is within range.", q);
          heartbeat.start();
          screen.send(QStringLiteral("How is my heart rate? Question %1").arg(q));
          const auto expected = static_cast<std::size_t>(2 * q);
          if (!bench::waitFor([&] { return !chats.busy() && chats.messages().size() == expected; }, 600000)) {
            std::fprintf(stderr, "question %d was not answered\n", q);
            return 1;
          }
          // The answer's frame and the scroll to the end it asks for.
          bench::waitFor([] { return false; }, 60);
          heartbeat.timer.stop();
          stalls.push_back(heartbeat.longest);
          resident.push_back(residentMB());
          const auto& steps = chats.messages().back().steps;
          if (q == 1)
            points =
                steps.size() == 2 && steps[1].chart ? steps[1].chart.hold()->series.at(0).points.size() : 0;
          if (q == 1 || q % 20 == 0)
            std::printf("answer %3d: longest GUI-thread stall %.1f ms, resident %.0f MB, at end %s\n", q,
                        heartbeat.longest, resident.back(),
                        scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum()
                            ? "yes"
                            : "no");
        }
        const auto longestOf = [&](std::size_t from, std::size_t to) {
          return *std::max_element(stalls.begin() + static_cast<std::ptrdiff_t>(from),
                                   stalls.begin() + static_cast<std::ptrdiff_t>(to));
        };
        const double perAnswer = (resident[kQuestions - 1] - resident[19]) / (kQuestions - 20);
        const double peak = static_cast<double>(bench::statusKB("VmHWM:")) / 1024;
        std::printf("chart of %zu points per answer\n", points);
        std::printf(
            "longest stall over answers 1-20: %.1f ms, 181-200: %.1f ms (target under 50 ms, within 20 %%)\n",
            longestOf(0, 20), longestOf(180, 200));
        std::printf("resident at answer 20: %.0f MB, at 200: %.0f MB (target under 1.0 MB per answer)\n",
                    resident[19], resident[kQuestions - 1]);
        std::printf("peak resident memory %.0f MB (target under 600 MB)\n", peak);
        std::printf("RESULT ask_screen_answer_stall_ms %.1f ms\n", longestOf(0, stalls.size()));
        std::printf("RESULT ask_screen_rss_per_answer_mb %.2f MB\n", perAnswer);
        std::printf("RESULT ask_screen_peak_rss_mb %.0f MB\n", peak);
        return bench::openLargeThenQuit(model, fake, kMetric, ended);
      });
}
