// A long answer streaming into the Ask screen: the fake Responses server answers a question with a
// chart tool step, then with 4,000 words of Markdown in pieces of four characters, passed on by a
// relay at about ten times the pace of a fast model. Measures the GUI thread's busy time per
// transcript frame (every event it handled since the previous relayout, the relayout included)
// and its longest stall. Then opens a saved conversation of 800 messages and measures the longest
// GUI-thread stall until its end is shown (target under 50 ms).
//   bench_ask_stream ROOT   (ROOT: an empty folder for the library and settings)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench/app_bench.h"
#include "core/assistant/chat_store.h"
#include "core/library/library.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "screens/ask/ask_screen.h"
#include "screens/ask/message_text.h"
#include "tests/support/fake_openai.h"

using namespace orvane;
using namespace orvane::app;
using nlohmann::json;

namespace {

using orvane::bench::percentile;

constexpr int kWords = 4000;
constexpr std::size_t kPiece = 4;
// About 2,400 characters of answer a second: ten times a fast model, so a frame takes in a few
// dozen characters and the run stays short.
constexpr double kSeconds = 10;

// Every event the GUI thread handles, timed at the outermost level.
double threadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  std::function<void()> afterEvent;
  double busy = 0;     // milliseconds since the last reset
  double cpu = 0;      // of which the thread ran, in milliseconds (the rest: waiting for a core)
  double longest = 0;  // the longest single event

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer timer;
    timer.start();
    const double ran = threadMilliseconds();
    const bool result = QApplication::notify(receiver, event);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    --depth_;
    busy += ms;
    cpu += threadMilliseconds() - ran;
    longest = std::max(longest, ms);
    if (afterEvent) afterEvent();
    return result;
  }

 private:
  int depth_ = 0;
};

// 4,000 words in paragraphs and bullet lists with bold and italic words, inline code and links.
std::string longAnswer(const std::string& doc) {
  static const char* words[] = {"your",   "LDL",     "cholesterol", "was",     "measured", "in",
                                "every",  "panel",   "since",       "the",     "first",    "visit",
                                "and",    "results", "stayed",      "within",  "target",   "after",
                                "statin", "therapy", "began",       "glucose", "remained", "stable"};
  std::string out;
  for (int i = 0; i < kWords; ++i) {
    std::string word = words[(i * 7 + i / 13) % std::size(words)];
    if (i % 97 == 5) word = "**" + word + "**";
    if (i % 61 == 9) word = "*" + word + "*";
    if (i % 149 == 3) word = "`" + word + "`";
    if (i % 211 == 17)
      word = "[" + word + "](orvane://doc/" + doc + "?page=" + std::to_string(1 + i % 4) + ")";
    out += word;
    if (i % 80 == 79) {
      out += ".\n\n";
    } else if (i % 240 > 200 && i % 10 == 9) {
      out += "\n- ";
    } else {
      out += ' ';
    }
  }
  return out + "\n\nFollow-ups:\n- What lowers LDL?\n- Show my HDL too";
}

json textMessage(const std::string& text) {
  return {{"type", "message"},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
}

// The output streamed as the API does: the message text in pieces, then the whole response.
FakeReply streamed(const json& output) {
  std::vector<json> events;
  for (const json& object : output) {
    if (object.value("type", "") != "message") continue;
    const std::string text = object["content"][0]["text"];
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      events.push_back({{"type", "response.output_text.delta"}, {"delta", text.substr(at, kPiece)}});
  }
  events.push_back(
      {{"type", "response.completed"}, {"response", {{"output", output}, {"status", "completed"}}}});
  return FakeReply::events(events);
}

// A loopback relay in front of the fake server that passes the answers back at a steady rate, as
// a network stream arrives, instead of in one burst.
class PacedRelay {
 public:
  PacedRelay(int upstream, double bytesPerSecond) : upstream_(upstream), rate_(bytesPerSecond) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { accept(); });
  }
  ~PacedRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepting_.join();
    for (std::thread& t : relays_) t.join();
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  void accept() {
    while (!stop_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  static bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void relay(int client) {
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(upstream_));
    if (::connect(up, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(up);
      ::close(client);
      return;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::string pending;
    std::size_t sent = 0;     // bytes passed back to the client
    std::size_t arrived = 0;  // bytes read from the server
    bool upstreamOpen = true;
    char buffer[65536];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {up, static_cast<short>(upstreamOpen ? POLLIN : 0), 0}};
      ::poll(fds, 2, pending.empty() ? 50 : 1);
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || !writeAll(up, buffer, static_cast<std::size_t>(n))) break;
      }
      if (upstreamOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(up, buffer, sizeof buffer, 0);
        if (n <= 0) {
          upstreamOpen = false;
        } else {
          pending.append(buffer, static_cast<std::size_t>(n));
          arrived += static_cast<std::size_t>(n);
        }
      }
      // The budget grows with the time since the connection opened.
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto budget = static_cast<std::size_t>(elapsed * rate_) + 512;
      if (!pending.empty() && budget > sent) {
        const std::size_t n = std::min(pending.size(), budget - sent);
        if (!writeAll(client, pending.data(), n)) break;
        pending.erase(0, n);
        sent += n;
      }
      if (!upstreamOpen && pending.empty()) break;
    }
    (void)arrived;
    ::close(up);
    ::close(client);
  }

  int upstream_;
  double rate_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepting_;
  std::vector<std::thread> relays_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ask_stream ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string records = root + "/records";
  std::filesystem::create_directories(records);
  Library::open(LibraryPaths(records), false);
  bench::useRecordsFolder(root, records);

  FakeOpenAI fake;
  const std::string doc = "0123456789abcdef";
  const json chart = {{"title", "LDL cholesterol"},
                      {"kind", "line"},
                      {"series", json::array({{{"label", "LDL"},
                                               {"sql",
                                                "SELECT '2020-05-12', 3.6 UNION ALL SELECT '2022-06-14', 4.3 "
                                                "UNION ALL SELECT '2024-03-11', 4.8 UNION ALL SELECT "
                                                "'2025-04-22', 2.3"},
                                               {"unit", "mmol/L"}}})}};
  fake.enqueue(streamed(json::array({json{
      {"type", "function_call"}, {"name", "make_chart"}, {"call_id", "c1"}, {"arguments", chart.dump()}}})));
  const std::string answer = longAnswer(doc);
  FakeReply reply = streamed(json::array({textMessage(answer)}));
  std::size_t bytes = 0;
  for (const std::string& chunk : reply.chunks) bytes += chunk.size();
  const std::size_t pieces = reply.chunks.size() - 2;
  fake.enqueue(std::move(reply));
  PacedRelay relay(fake.port(), static_cast<double>(bytes) / kSeconds);
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(relay.baseURL()));
  qputenv("OPENAI_API_KEY", "sk-bench");

  TimedApplication app(argc, argv);
  auto model = bench::openedModel(root);
  if (!model) return 1;
  model->setSelection(SidebarItem::ask);
  AskScreen screen(*model);
  screen.resize(1200, 900);
  screen.show();
  bench::waitFor([] { return false; }, 300);

  std::vector<double> frames;
  std::vector<double> frameCPU;
  int seen = screen.transcriptRelayouts();
  bool streaming = false;
  app.afterEvent = [&] {
    if (screen.transcriptRelayouts() == seen) return;
    seen = screen.transcriptRelayouts();
    if (streaming) {
      frames.push_back(app.busy);
      frameCPU.push_back(app.cpu);
    }
    app.busy = 0;
    app.cpu = 0;
  };
  bench::Heartbeat heartbeat;
  QElapsedTimer clock;
  clock.start();
  app.busy = 0;
  app.cpu = 0;
  app.longest = 0;
  streaming = true;
  heartbeat.start();
  model->conversations().send(
      QStringLiteral("How has my LDL cholesterol changed over the years? Show a chart."));
  const bool done = bench::waitFor([&] { return !model->conversations().busy(); }, 120000);
  // The last frame, with the final text and the footer.
  bench::waitFor([] { return false; }, 100);
  streaming = false;
  app.afterEvent = nullptr;
  heartbeat.timer.stop();
  const double seconds = bench::milliseconds(clock) / 1000;
  if (!done) {
    std::fprintf(stderr, "the answer did not finish\n");
    return 1;
  }
  const auto& messages = model->conversations().messages();
  const std::size_t shown = messages.empty() ? 0 : messages.back().text.size();
  const bool charted = !messages.empty() && !messages.back().steps.empty() && messages.back().steps[0].chart;
  std::printf("answer: %d words, %zu characters shown, %zu pieces of %zu characters over %.1f s, chart %s\n",
              kWords, shown, pieces, kPiece, seconds, charted ? "drawn" : "MISSING");
  {
    // The part of a late frame that reads the answer's inline Markdown again.
    const QString whole = QString::fromStdString(answer);
    QElapsedTimer parsing;
    parsing.start();
    for (int k = 0; k < 50; ++k) (void)MessageText::inlineMarkdown(whole);
    std::printf("inline Markdown of the whole answer: %.2f ms a parse\n", bench::milliseconds(parsing) / 50);
  }
  std::printf("transcript relayouts: %zu frames for %zu pieces\n", frames.size(), pieces);
  std::printf("GUI time per frame: median %.2f ms, p95 %.2f ms, worst %.2f ms (target p95 under 8 ms)\n",
              percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0));
  std::printf("GUI thread's own CPU time per frame: median %.2f ms, p95 %.2f ms, worst %.2f ms\n",
              percentile(frameCPU, 0.5), percentile(frameCPU, 0.95), percentile(frameCPU, 1.0));
  std::printf("longest GUI-thread stall %.1f ms, longest single event %.1f ms (target 50 ms)\n",
              heartbeat.longest, app.longest);

  // A saved conversation of 800 messages: questions, and answers of a few paragraphs with Markdown,
  // links and follow-ups.
  ChatTranscript saved = ChatTranscript::make("Eight hundred messages");
  for (int i = 0; i < 400; ++i) {
    saved.messages.push_back(ChatTranscript::Message::make(
        "user", "Question " + std::to_string(i + 1) + ": how did my LDL and HDL change after the visit?"));
    auto answer = ChatTranscript::Message::make("assistant", longAnswer(doc).substr(0, 600 + (i % 5) * 300));
    answer.followUps = {"What lowers LDL?", "Show my HDL too"};
    saved.messages.push_back(std::move(answer));
  }
  ChatStore(model->library()->paths()).save(saved);
  model->conversations().reloadList();
  bench::waitFor([] { return false; }, 200);
  heartbeat.start();
  app.longest = 0;
  QElapsedTimer opening;
  opening.start();
  model->conversations().openChat(saved.id);
  bench::waitFor([&] { return !model->conversations().opening(); }, 60000);
  const double loaded = bench::milliseconds(opening);
  screen.flushTranscript();
  const double openCall = bench::milliseconds(opening);
  std::printf("of which the model's opening (reading the saved file, the agent's history) %.1f ms\n", loaded);
  bench::waitFor([] { return false; }, 1000);
  heartbeat.timer.stop();
  const int built = static_cast<int>(screen.findChildren<QWidget*>(QStringLiteral("messageView")).size());
  std::printf(
      "opening a conversation of %zu messages: %d message views built, transcript ready in %.1f ms, "
      "longest GUI-thread stall %.1f ms (target under 50 ms)\n",
      saved.messages.size(), built, openCall, std::max(heartbeat.longest, app.longest));
  std::printf("RESULT ask_open_800_stall_ms %.1f ms\n", std::max(heartbeat.longest, app.longest));
  std::printf("RESULT ask_stream_frame_ms %.2f ms\n", percentile(frames, 0.95));
  return 0;
}
