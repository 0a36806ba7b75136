#include "core/assistant/sql_worker.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "core/assistant/sql_result_text.h"
#include "core/assistant/sql_worker_server.h"
#include "core/platform/child_process.h"
#include "core/store/database.h"

namespace orvane {

static_assert(SQLWorkerServer::requestDescriptor == platform::HelperProcess::inputDescriptor &&
                  SQLWorkerServer::answerDescriptor == platform::HelperProcess::outputDescriptor,
              "the worker reads and answers on the descriptors it is started with");

namespace {

namespace wire = SQLWorkerProtocol;

// How long a new worker may take to open its connection.
constexpr double kStartSeconds = 30;

using Clock = std::chrono::steady_clock;

const std::string& timeLimitText() {
  static const std::string text = DatabaseError::interrupted().detail();
  return text;
}

// Said when the worker ended without a word: why it ended is not known here (a worker that runs
// out of memory says so itself).
constexpr const char* kEndedText = "SQLite query ended: the process that ran it stopped before answering.";

// One frame's payload (into `buffer`, seen through `payload`), waiting no longer than the
// deadline. With `readFirst` the first read waits in the socket itself, bounded by its receive
// timeout: one call for an answer that comes whole. Whatever else is waited for is waited for
// with the deadline.
enum class Waited { answered, late, ended };

Waited readFrame(int socket, Clock::time_point deadline, bool readFirst, std::string& buffer,
                 std::string_view& payload) {
  wire::FrameIn frame(buffer, wire::answerFrameBytes);
  for (;;) {
    ssize_t n = 0;
    if (readFirst) {
      readFirst = false;
      n = ::recv(socket, frame.room(), frame.roomSize(), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Waited::late;
    } else {
      pollfd fd{socket, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Waited::late;
      const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000) + 1));
      if (ready < 0 && errno != EINTR) return Waited::ended;
      if (ready <= 0) continue;
      n = ::recv(socket, frame.room(), frame.roomSize(), MSG_DONTWAIT);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return Waited::ended;
    switch (frame.took(static_cast<std::size_t>(n))) {
      case wire::FrameIn::State::more:
        continue;
      case wire::FrameIn::State::broken:
        return Waited::ended;
      case wire::FrameIn::State::whole:
        payload = frame.payload();
        return Waited::answered;
    }
  }
}

Clock::time_point after(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e6) seconds = 1e6;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

namespace {

std::filesystem::path& givenProgram() {
  static std::filesystem::path given;
  return given;
}

}  // namespace

std::filesystem::path SQLWorker::program() {
  if (!givenProgram().empty()) return givenProgram();
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / programName;
}

void SQLWorker::setProgram(std::filesystem::path program) {
  givenProgram() = std::move(program);
}

SQLWorker::SQLWorker(std::filesystem::path database, std::filesystem::path program)
    : database_(std::move(database)), program_(std::move(program)) {}

SQLWorker::~SQLWorker() = default;

namespace {

// Waits for the worker's next frame; a stop meanwhile ends the worker at once, and with it the wait.
Waited awaitFrame(const platform::HelperProcess& process, Clock::time_point deadline, bool readFirst,
                  std::stop_token stop, std::string& buffer, std::string_view& payload) {
  const std::stop_callback onStop(stop, [&process] { process.kill(); });
  return readFrame(process.fromHelper(), deadline, readFirst, buffer, payload);
}

}  // namespace

namespace {

// Why the worker did not start, for the model: the program's own name only. Its folder, under a
// home folder that bears the login name, goes to the log.
std::string withoutFolder(std::string text, const std::filesystem::path& program) {
  std::fprintf(stderr, "Orvane: %s\n", text.c_str());
  const std::string whole = program.string();
  const std::string name = program.filename().string();
  if (whole.empty() || whole == name) return text;
  for (auto at = text.find(whole); at != std::string::npos; at = text.find(whole, at + name.size()))
    text.replace(at, whole.size(), name);
  return text;
}

}  // namespace

void SQLWorker::start(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  try {
    process_ = std::make_unique<platform::HelperProcess>(
        std::vector<std::string>{program_.string(), database_.string()});
  } catch (const Error& error) {
    throw SQLWorkerError(
        withoutFolder(std::string("the statement runner could not be started: ") + error.what(), program_));
  }
  receiveTimeout_ = 0;
  workerProcessor_ = -1;
  std::string_view greeting;
  const Waited waited =
      awaitFrame(*process_, std::min(after(kStartSeconds), deadline), false, stop, received_, greeting);
  const bool stopped = stop.stop_requested() || (waited == Waited::late && Clock::now() >= deadline);
  std::optional<wire::AnswerFields> greeted;
  if (waited == Waited::answered) try {
      greeted = wire::readAnswer(greeting);
    } catch (const SQLWorkerError&) {
    }
  if (greeted && greeted->outcome == wire::Outcome::answered && !stopped) {
    keepBesideCaller();
    return;
  }
  process_.reset();
  if (stopped) throw SQLWorkerError(timeLimitText());
  throw SQLWorkerError(
      greeted && greeted->outcome == wire::Outcome::failed
          ? std::string(greeted->body)
          : withoutFolder("the statement runner " + program_.string() + " did not start.", program_));
}

void SQLWorker::limitFirstRead(double seconds) {
  seconds = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.001, 1e6);
  const auto microseconds = static_cast<std::int64_t>(seconds * 1e6);
  if (microseconds == receiveTimeout_) return;
  const timeval timeout{static_cast<time_t>(microseconds / 1'000'000),
                        static_cast<suseconds_t>(microseconds % 1'000'000)};
  if (::setsockopt(process_->fromHelper(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    throw SQLWorkerError(std::string("no time limit for the statement runner: ") + std::strerror(errno));
  receiveTimeout_ = microseconds;
}

void SQLWorker::keepBesideCaller() {
  const int processor = ::sched_getcpu();
  if (processor == workerProcessor_) return;
  workerProcessor_ = process_->keepOn(processor) ? processor : -1;
}

std::string_view SQLWorker::exchange(wire::Request kind, std::string_view statement, std::int64_t maxRows,
                                     double timeLimit, std::stop_token stop) {
  if (stop.stop_requested()) throw SQLWorkerError(timeLimitText());
  // The time limit holds from here: a worker started for the statement takes its start out of the
  // statement's time, so that no statement, however the machine is loaded, outlasts the limit.
  const Clock::time_point began = Clock::now();
  const double window = timeLimit + graceSeconds;
  const Clock::time_point deadline = after(window);
  wire::Writer request;
  wire::writeRequest(request,
                     {.kind = kind, .timeLimit = timeLimit, .maxRows = maxRows, .statement = statement});
  if (request.size() > wire::requestBytes) throw SQLWorkerError("the statement is too long.");
  bool kept = process_ != nullptr;
  const auto send = [&] {
    if (kept) return wire::sendAll(process_->toHelper(), request.framed());
    const double spent = std::chrono::duration<double>(Clock::now() - began).count();
    request.overwrite(wire::timeLimitAt, std::max(timeLimit - spent, 0.001));
    return wire::sendAll(process_->toHelper(), request.framed());
  };

  // A kept worker that has ended since its last answer has closed its end of the sockets and
  // refuses the request, which then goes to one started again.
  // This thread only waits while the worker runs: on the same processor each hand-over is a
  // switch there, where a worker on another processor (idle, most often) is woken tens to hundreds
  // of microseconds late, and so is this thread after the answer.
  if (kept)
    keepBesideCaller();
  else
    start(stop, deadline);
  while (!send()) {
    process_.reset();
    if (!kept) throw SQLWorkerError(kEndedText);
    kept = false;
    start(stop, deadline);
  }
  // The socket's own bound changes only when a start took part of the time.
  limitFirstRead(kept ? window : std::chrono::duration<double>(deadline - Clock::now()).count());
  std::string_view answer;
  const Waited waited = awaitFrame(*process_, deadline, true, stop, received_, answer);
  if (waited != Waited::answered || stop.stop_requested()) {
    // The worker is ended whatever it is doing; the next statement starts another.
    const bool ended = waited == Waited::ended && !stop.stop_requested();
    process_.reset();
    throw SQLWorkerError(ended ? kEndedText : timeLimitText());
  }
  wire::AnswerFields fields;
  try {
    fields = wire::readAnswer(answer);
  } catch (const SQLWorkerError&) {
    process_.reset();
    throw;
  }
  // A worker that ends after its answer is let go now, before a next statement could reach it.
  if (fields.last) process_.reset();
  if (fields.outcome == wire::Outcome::failed) throw SQLWorkerError(std::string(fields.body));
  return fields.body;
}

std::string SQLWorker::toolText(std::string_view statement, double timeLimit, std::stop_token stop) {
  try {
    std::lock_guard guard(lock_);
    return std::string(exchange(wire::Request::toolText, statement, SQLResultText::rowCap, timeLimit, stop));
  } catch (const SQLWorkerError& error) {
    return std::string("SQL error: ") + error.what();
  }
}

std::vector<Row> SQLWorker::rows(std::string_view statement, std::int64_t maxRows, double timeLimit,
                                 std::stop_token stop, std::size_t maxColumns) {
  std::lock_guard guard(lock_);
  wire::Reader in(exchange(wire::Request::rows, statement, maxRows, timeLimit, stop));
  auto layout = std::make_shared<Row::Layout>();
  const auto columns = in.value<std::uint32_t>();
  // A row read here takes many times its size in the answer: the width is refused before any
  // of it is read, and what is read is bounded by what it takes here.
  if (columns > maxColumns)
    throw SQLWorkerError("the statement returns " + std::to_string(columns) + " columns; at most " +
                         std::to_string(maxColumns) + " are taken here.");
  std::size_t taken = 0;
  const auto take = [&taken](std::size_t bytes) {
    taken += bytes;
    if (taken > SQLWorker::rowsBytes)
      throw SQLWorkerError("the rows of one statement may take at most " + std::to_string(rowsBytes >> 20) +
                           " MiB once read.");
  };
  for (std::uint32_t c = 0; c < columns; ++c) {
    layout->columns.emplace_back(in.text());
    layout->index[layout->columns.back()] = c;  // a repeated name maps to its last position
  }
  std::vector<Row> rows;
  const auto count = in.value<std::uint32_t>();
  for (std::uint32_t r = 0; r < count; ++r) {
    std::vector<SQLValue> values;
    take(sizeof(Row) + columns * sizeof(SQLValue));
    values.reserve(columns);
    for (std::uint32_t c = 0; c < columns; ++c) {
      switch (static_cast<wire::Value>(in.byte())) {
        case wire::Value::integer:
          values.emplace_back(in.value<std::int64_t>());
          break;
        case wire::Value::real:
          values.emplace_back(in.value<double>());
          break;
        case wire::Value::text: {
          const std::string_view text = in.text();
          take(text.size());
          values.emplace_back(std::string(text));
          break;
        }
        default:
          values.emplace_back();
      }
    }
    rows.emplace_back(layout, std::move(values));
  }
  return rows;
}

}  // namespace orvane
