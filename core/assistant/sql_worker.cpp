#include "core/assistant/sql_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "core/assistant/chat_tools.h"
#include "core/platform/child_process.h"
#include "core/text/unique_fd.h"

namespace orvane {

namespace {

// A request: its kind ('T' the sql_query tool's text, 'R' rows), the time limit, the row cap and
// the statement. An answer: 'O' and what was asked for, or 'E' and the failure's text, in lower
// case when the worker ends after it. Each goes as a frame: its length in four bytes, then its
// bytes. The worker greets with an answer of its own once its connection is open ('O', or 'E'
// and why it could not open).
constexpr char kToolText = 'T';
constexpr char kRows = 'R';
constexpr char kAnswered = 'O';
constexpr char kFailed = 'E';
constexpr char kEnding = 'a' - 'A';
// Rows are sent as each value's storage class and payload.
constexpr char kInteger = 'i';
constexpr char kReal = 'r';
constexpr char kText = 't';
constexpr char kNull = 'n';
// A frame no request or answer comes near; anything longer is a broken worker.
constexpr std::size_t kRequestBytes = 16u << 20;
// A frame's length comes first, in four bytes.
constexpr std::size_t kLengthBytes = 4;
// Room for the frames of most statements, so that one read takes a whole one.
constexpr std::size_t kFirstRead = 64u << 10;
// The most room the worker keeps for requests and answers between statements.
constexpr std::size_t kKeptRoom = 1u << 20;
// How long a new worker may take to open its connection.
constexpr double kStartSeconds = 30;

using Clock = std::chrono::steady_clock;

const std::string& timeLimitText() {
  static const std::string text = DatabaseError::interrupted().what();
  return text;
}

// Said when the worker ended without a word: why it ended is not known here (a worker that runs
// out of memory says so itself).
constexpr const char* kEndedText = "SQLite query ended: the process that ran it stopped before answering.";

class Writer {
 public:
  Writer() { out_.resize(kLengthBytes); }
  // Empties the frame for the next answer, keeping its room.
  void restart() { out_.resize(kLengthBytes); }
  Writer& byte(char c) {
    out_ += c;
    return *this;
  }
  template <class T>
  Writer& value(T v) {
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  Writer& text(std::string_view t) {
    value(static_cast<std::uint32_t>(t.size()));
    out_ += t;
    return *this;
  }
  Writer& rest(std::string_view t) {
    out_ += t;
    return *this;
  }
  std::size_t size() const { return out_.size() - kLengthBytes; }
  // The payload so far, for writing into it directly.
  std::string& payload() { return out_; }
  // Writes over a value written before, at its place (as size() gave it before it was written).
  template <class T>
  void overwrite(std::size_t at, T v) {
    std::memcpy(out_.data() + kLengthBytes + at, &v, sizeof v);
  }
  // Marks an answer as the worker's last.
  void last() { out_[kLengthBytes] = static_cast<char>(out_[kLengthBytes] + kEnding); }
  // The frame: its length first.
  std::string& framed() {
    const auto length = static_cast<std::uint32_t>(size());
    std::memcpy(out_.data(), &length, sizeof length);
    return out_;
  }

 private:
  std::string out_;
};

// Reads what a Writer wrote; reading past the end throws.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  char byte() { return take(1).front(); }
  template <class T>
  T value() {
    T v;
    std::memcpy(&v, take(sizeof v).data(), sizeof v);
    return v;
  }
  std::string_view text() { return take(value<std::uint32_t>()); }
  std::string_view rest() { return take(in_.size() - at_); }

 private:
  std::string_view take(std::size_t n) {
    if (n > in_.size() - at_) throw SQLWorkerError("SQLite query came back damaged.");
    const std::string_view part = in_.substr(at_, n);
    at_ += n;
    return part;
  }
  std::string_view in_;
  std::size_t at_ = 0;
};

bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Gathers one frame from what a socket gives, into a buffer kept between frames so that a frame
// of usual size is taken by one read.
class FrameIn {
 public:
  enum class State { more, whole, broken };
  FrameIn(std::string& buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {
    if (buffer_.size() < kFirstRead) buffer_.resize(kFirstRead);
  }
  char* room() { return buffer_.data() + have_; }
  std::size_t roomSize() const { return buffer_.size() - have_; }
  // After `n` more bytes came: whether the frame is whole, or longer than the limit, or followed
  // by bytes that no frame was asked for.
  State took(std::size_t n) {
    have_ += n;
    if (want_ == 0 && have_ >= kLengthBytes) {
      std::uint32_t length = 0;
      std::memcpy(&length, buffer_.data(), sizeof length);
      if (length > limit_) return State::broken;
      want_ = kLengthBytes + length;
      if (buffer_.size() < want_) buffer_.resize(want_);
    }
    if (want_ == 0 || have_ < want_) return State::more;
    return have_ == want_ ? State::whole : State::broken;
  }
  std::string_view payload() const {
    return std::string_view(buffer_).substr(kLengthBytes, want_ - kLengthBytes);
  }

 private:
  std::string& buffer_;
  std::size_t limit_;
  std::size_t have_ = 0;
  std::size_t want_ = 0;
};

// One frame's payload (into `buffer`, seen through `payload`), waiting no longer than the
// deadline. With `readFirst` the first read waits in the socket itself, bounded by its receive
// timeout: one call for an answer that comes whole. Whatever else is waited for is waited for
// with the deadline.
enum class Waited { answered, late, ended };

Waited readFrame(int socket, Clock::time_point deadline, bool readFirst, std::string& buffer,
                 std::string_view& payload) {
  FrameIn frame(buffer, SQLWorker::answerBytes + 64);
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
      case FrameIn::State::more:
        continue;
      case FrameIn::State::broken:
        return Waited::ended;
      case FrameIn::State::whole:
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

void SQLWorker::start(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  try {
    process_ = std::make_unique<platform::HelperProcess>(
        std::vector<std::string>{program_.string(), database_.string()});
  } catch (const Error& error) {
    throw SQLWorkerError(std::string("the statement runner could not be started: ") + error.what());
  }
  receiveTimeout_ = 0;
  workerProcessor_ = -1;
  std::string_view greeting;
  const Waited waited =
      awaitFrame(*process_, std::min(after(kStartSeconds), deadline), false, stop, received_, greeting);
  const bool stopped = stop.stop_requested() || (waited == Waited::late && Clock::now() >= deadline);
  if (waited == Waited::answered && greeting == std::string_view(&kAnswered, 1) && !stopped) {
    keepBesideCaller();
    return;
  }
  const bool failed = waited == Waited::answered && !greeting.empty() && greeting[0] == kFailed;
  const std::string why = failed ? std::string(greeting.substr(1))
                                 : "the statement runner " + program_.string() + " did not start.";
  process_.reset();
  throw SQLWorkerError(stopped ? timeLimitText() : why);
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

std::string_view SQLWorker::exchange(char kind, std::string_view statement, std::int64_t maxRows,
                                     double timeLimit, std::stop_token stop) {
  if (stop.stop_requested()) throw SQLWorkerError(timeLimitText());
  // The time limit holds from here: a worker started for the statement takes its start out of the
  // statement's time, so that no statement, however the machine is loaded, outlasts the limit.
  const Clock::time_point began = Clock::now();
  const double window = timeLimit + graceSeconds;
  const Clock::time_point deadline = after(window);
  Writer request;
  request.byte(kind).value(timeLimit).value(maxRows).rest(statement);
  if (request.size() > kRequestBytes) throw SQLWorkerError("the statement is too long.");
  bool kept = process_ != nullptr;
  const auto send = [&] {
    if (kept) return sendAll(process_->toHelper(), request.framed());
    const double spent = std::chrono::duration<double>(Clock::now() - began).count();
    request.overwrite(1, std::max(timeLimit - spent, 0.001));  // the limit follows the kind
    return sendAll(process_->toHelper(), request.framed());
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
  if (waited != Waited::answered || answer.empty() || stop.stop_requested()) {
    // The worker is ended whatever it is doing; the next statement starts another.
    const bool ended = waited == Waited::ended && !stop.stop_requested();
    process_.reset();
    throw SQLWorkerError(ended ? kEndedText : timeLimitText());
  }
  // A worker that ends after its answer is let go now, before a next statement could reach it.
  char outcome = answer[0];
  if (outcome == kAnswered + kEnding || outcome == kFailed + kEnding) {
    outcome = static_cast<char>(outcome - kEnding);
    process_.reset();
  }
  if (outcome == kFailed) throw SQLWorkerError(std::string(answer.substr(1)));
  return answer.substr(1);
}

std::string SQLWorker::toolText(std::string_view statement, double timeLimit, std::stop_token stop) {
  try {
    std::lock_guard guard(lock_);
    return std::string(exchange(kToolText, statement, ChatTools::sqlRowCap, timeLimit, stop));
  } catch (const SQLWorkerError& error) {
    return std::string("SQL error: ") + error.what();
  }
}

std::vector<Row> SQLWorker::rows(std::string_view statement, std::int64_t maxRows, double timeLimit,
                                 std::stop_token stop, std::size_t maxColumns) {
  std::lock_guard guard(lock_);
  Reader in(exchange(kRows, statement, maxRows, timeLimit, stop));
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
      switch (in.byte()) {
        case kInteger:
          values.emplace_back(in.value<std::int64_t>());
          break;
        case kReal:
          values.emplace_back(in.value<double>());
          break;
        case kText: {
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

namespace {

// The rows of a statement, written into the answer as they are read.
void rowsAnswer(Database& db, std::string_view statement, std::int64_t maxRows, double timeLimit,
                Writer& out) {
  out.byte(kAnswered);
  std::uint32_t count = 0;
  // Where the count of rows goes once it is known, and where the rows start.
  std::size_t countAt = 0;
  std::size_t cellsFrom = 0;
  db.forEachRow(statement, {}, maxRows, timeLimit, {}, [&](const RowView& row) {
    if (count == 0) {
      out.value(static_cast<std::uint32_t>(row.size()));
      for (const std::string& column : row.columns()) out.text(column);
      countAt = out.size();
      out.value(std::uint32_t{0});
      cellsFrom = out.size();
    }
    for (std::size_t c = 0; c < row.size(); ++c) {
      const RowView::Cell value = row.cell(c);
      switch (value.type) {
        case RowView::Type::integer:
          out.byte(kInteger).value(value.integer);
          break;
        case RowView::Type::real:
          out.byte(kReal).value(value.real);
          break;
        case RowView::Type::text:
          // As query() reads it: the stored bytes made valid UTF-8.
          out.byte(kText).text(*row.value(c).textValue());
          break;
        case RowView::Type::null:
          out.byte(kNull);
      }
    }
    ++count;
    if (out.size() - cellsFrom > SQLWorker::answerBytes)
      throw SQLWorkerError("the rows of one statement may take at most " +
                           std::to_string(SQLWorker::answerBytes >> 20) + " MiB");
  });
  if (count == 0)
    out.value(std::uint32_t{0}).value(std::uint32_t{0});
  else
    out.overwrite(countAt, count);
}

// The process's resident memory, read again through `statm` (/proc/self/statm kept open), or 0
// when it cannot be read.
std::int64_t residentBytes(int statm) {
  char text[128];
  const ssize_t n = ::pread(statm, text, sizeof text, 0);
  if (n <= 0) return 0;
  // The sizes in pages: the whole, then what is resident.
  const char* end = text + n;
  const char* at = std::find(static_cast<const char*>(text), end, ' ');
  std::int64_t pages = 0;
  if (at == end || std::from_chars(at + 1, end, pages).ec != std::errc()) return 0;
  return pages * ::sysconf(_SC_PAGESIZE);
}

void fail(Writer& out, std::string_view text) {
  out.restart();
  out.byte(kFailed).rest(text.substr(0, SQLWorker::answerBytes));
}

// The payload of the next request, read in as few calls as its size allows; false when the socket
// closed or what came is no request.
bool readRequest(int socket, std::string& buffer, std::string_view& payload) {
  FrameIn frame(buffer, kRequestBytes);
  for (;;) {
    const ssize_t n = ::read(socket, frame.room(), frame.roomSize());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    switch (frame.took(static_cast<std::size_t>(n))) {
      case FrameIn::State::more:
        continue;
      case FrameIn::State::broken:
        return false;
      case FrameIn::State::whole:
        payload = frame.payload();
        return true;
    }
  }
}

}  // namespace

int SQLWorker::serve(int input, int output, const std::filesystem::path& database) {
  Writer answer;
  std::shared_ptr<Database> db;
  try {
    db = Database::openUntrusted(database, Database::Snippets::refused);
  } catch (const std::exception& error) {
    fail(answer, error.what());
    sendAll(output, answer.framed());
    return 1;
  }
  const text::UniqueFd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  if (!sendAll(output, answer.byte(kAnswered).framed())) return 1;

  // Kept between requests with their room: a statement's answer is written where it is sent from.
  std::string request;
  for (;;) {
    std::string_view payload;
    if (!readRequest(input, request, payload)) return 0;
    answer.restart();
    try {
      Reader in(payload);
      const char kind = in.byte();
      const auto timeLimit = in.value<double>();
      const auto maxRows = in.value<std::int64_t>();
      const std::string_view statement = in.rest();
      if (kind == kToolText) {
        answer.byte(kAnswered);
        ChatTools::appendSQLResultText(answer.payload(), *db, statement, timeLimit);
      } else {
        rowsAnswer(*db, statement, maxRows, timeLimit, answer);
      }
    } catch (const std::bad_alloc&) {
      fail(answer, "SQLite query ran out of memory.");
    } catch (const std::exception& error) {
      fail(answer, error.what());
    }
    if (answer.size() > answerBytes + 64)
      fail(answer,
           "the answer of one statement may take at most " + std::to_string(answerBytes >> 20) + " MiB");
    // Memory that a statement made the process take is seldom given back; rather than let the
    // next statement start with less room, a worker grown past the bound ends after its answer.
    const bool grown = residentBytes(statm.get()) > residentBytesKept;
    if (grown) answer.last();
    if (!sendAll(output, answer.framed()) || grown) return 0;
    // The room of an unusually large request or answer is given back rather than kept.
    if (answer.payload().capacity() > kKeptRoom) answer = Writer();
    if (request.capacity() > kKeptRoom) std::string().swap(request);
  }
}

}  // namespace orvane
