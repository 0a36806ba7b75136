// Questions asked in the Ask screen as a user follows them: the screen in a 1440 × 900 window,
// over a library of real size (the records folder given, or one of its own) whose chats folder
// already holds about 50 MB of saved conversations with charts, then 200 questions in a new
// conversation, each answered by the fake Responses server with one sql_query call, one
// make_chart call over a metric of 5,000 readings and a one-line answer. The transcript stays
// scrolled to its end. Measures the GUI thread's longest stall from each question until its answer
// is shown (and for the first, until its request reaches the server and until its answer starts),
// resident memory after each answer, and the peak. Then New conversation is pressed (the longest
// stall) and a first question asked there (the longest stall until its answer starts). Then a saved
// conversation of about 200 MB is opened from the history (the longest stall, the time until its newest
// messages are shown), answered once more and the application quit right after (the time until it is done
// with the answer saved).
//   bench_ask_screen ROOT make [RECORDS]   (writes the saved conversations, and the metric once)
//   bench_ask_screen ROOT [RECORDS]        (asks the questions)

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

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

struct AnswerStart {
  double stall = 0;  // the GUI thread's longest, from the question until its answer started
  double ms = 0;     // from the question until its answer started
};

// Waits until the answer to the question just sent, the last of `messages`, has begun: its first
// step or words are there. Nothing when it did not begin.
std::optional<AnswerStart> untilAnswerStarts(const Conversations& chats, const bench::Heartbeat& heartbeat,
                                             const QElapsedTimer& sent, std::size_t messages) {
  const bool started = bench::waitFor(
      [&] {
        const auto& all = chats.messages();
        return all.size() == messages && (!all.back().steps.empty() || !all.back().text.empty());
      },
      600000);
  if (!started) return std::nullopt;
  return AnswerStart{heartbeat.longest, bench::milliseconds(sent)};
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
        AnswerStart first;
        double firstRequest = 0;
        QElapsedTimer sent;
        for (int q = 1; q <= kQuestions; ++q) {
          bench::enqueueChartedAnswer(fake, kMetric.name, "Your heart rate is within range.", q);
          const std::size_t requestsBefore = fake.requestCount();
          heartbeat.start();
          sent.start();
          screen.send(QStringLiteral("How is my heart rate? Question %1").arg(q));
          const auto expected = static_cast<std::size_t>(2 * q);
          if (q == 1) {
            // The instructions are read from the library before the first request leaves.
            if (!bench::waitFor([&] { return fake.requestCount() > requestsBefore; }, 600000)) {
              std::fprintf(stderr, "the first request did not arrive\n");
              return 1;
            }
            firstRequest = bench::milliseconds(sent);
            std::printf(
                "first question: its request reached the model %.0f ms after Return (target under 500 ms)\n",
                firstRequest);
            std::fflush(stdout);
            const auto started = untilAnswerStarts(chats, heartbeat, sent, expected);
            if (!started) {
              std::fprintf(stderr, "the first answer did not start\n");
              return 1;
            }
            first = *started;
          }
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
        std::printf("RESULT ask_first_request_ms %.0f ms\n", firstRequest);
        std::printf("RESULT ask_screen_answer_stall_ms %.1f ms\n", longestOf(0, stalls.size()));
        std::printf("RESULT ask_screen_rss_per_answer_mb %.2f MB\n", perAnswer);
        std::printf("RESULT ask_screen_peak_rss_mb %.0f MB\n", peak);

        // New conversation, pressed as the user presses it, and the frame after it.
        auto* newButton = screen.findChild<QToolButton*>(QStringLiteral("historyNew"));
        if (!newButton) {
          std::fprintf(stderr, "the New conversation button is missing\n");
          return 1;
        }
        QElapsedTimer clock;
        heartbeat.start();
        clock.start();
        newButton->click();
        const double newCall = bench::milliseconds(clock);
        bench::waitFor([] { return false; }, 300);
        heartbeat.timer.stop();
        const double newStall = heartbeat.longest;
        if (!chats.messages().empty()) {
          std::fprintf(stderr, "New conversation left the transcript as it was\n");
          return 1;
        }

        // The first question of that fresh conversation.
        bench::enqueueChartedAnswer(fake, kMetric.name, "Your heart rate is within range.", kQuestions + 1);
        heartbeat.start();
        sent.start();
        screen.send(QStringLiteral("How is my heart rate today?"));
        const auto afterNew = untilAnswerStarts(chats, heartbeat, sent, 2);
        if (!afterNew ||
            !bench::waitFor([&] { return !chats.busy() && chats.messages().size() == 2; }, 600000)) {
          std::fprintf(stderr, "the question after New conversation was not answered\n");
          return 1;
        }
        heartbeat.timer.stop();
        std::printf(
            "New conversation: longest stall %.1f ms, the click itself %.1f ms (target under 50 ms)\n",
            newStall, newCall);
        std::printf(
            "first question until its answer started: %.1f ms longest stall, %.0f ms after the start of the "
            "application's first conversation; %.1f ms, %.0f ms after New conversation (target under 50 "
            "ms)\n",
            first.stall, first.ms, afterNew->stall, afterNew->ms);
        std::printf("RESULT ask_new_conversation_stall_ms %.1f ms\n", newStall);
        std::printf("RESULT ask_first_question_stall_ms %.1f ms\n", std::max(first.stall, afterNew->stall));
        return bench::openLargeThenQuit(model, fake, kMetric, ended);
      });
}
