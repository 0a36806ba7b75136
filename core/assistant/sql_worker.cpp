#include "core/assistant/sql_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "core/assistant/chat_tools.h"
#include "core/platform/child_process.h"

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
// How long a new worker may take to open its connection.
constexpr double kStartSeconds = 30;

using Clock = std::chrono::steady_clock;

const std::string& timeLimitText() {
  static const std::string text = DatabaseError::interrupted().what();
  return text;
}

constexpr const char* kEndedText = "SQLite query ended the process that ran it, most likely out of memory.";

class Writer {
 public:
  Writer() { out_.resize(4); }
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
  std::size_t size() const { return out_.size() - 4; }
  // Marks an answer as the worker's last.
  void last() { out_[4] = static_cast<char>(out_[4] + kEnding); }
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

// Blocking read of exactly `size` bytes; false at the end of the stream or on an error.
bool readAll(int socket, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(socket, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One frame's payload, waiting no longer than the deadline nor past a stop (`wake` readable).
enum class Waited { answered, stopped, late, ended };

Waited readFrame(int socket, int wake, Clock::time_point deadline, std::string& payload) {
  char header[4];
  std::size_t have = 0;
  std::size_t length = 0;
  bool inPayload = false;
  for (;;) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Waited::late;
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000) + 1));
    if (ready < 0 && errno != EINTR) return Waited::ended;
    if (wake >= 0 && (fds[1].revents & POLLIN)) return Waited::stopped;
    if (ready <= 0 || fds[0].revents == 0) continue;
    char* into = inPayload ? payload.data() + have : header + have;
    const std::size_t want = (inPayload ? length : sizeof header) - have;
    const ssize_t n = ::recv(socket, into, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Waited::ended;
    have += static_cast<std::size_t>(n);
    if (!inPayload && have == sizeof header) {
      std::uint32_t size = 0;
      std::memcpy(&size, header, sizeof size);
      if (size > SQLWorker::answerBytes + 64) return Waited::ended;
      length = size;
      payload.assign(length, '\0');
      inPayload = true;
      have = 0;
    }
    if (inPayload && have == length) return Waited::answered;
  }
}

Clock::time_point after(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e6) seconds = 1e6;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::filesystem::path SQLWorker::program() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path beside = self.parent_path() / programName;
#ifdef ORVANE_BUILD_TREE
  // Tests, benchmarks and the program itself run from the build tree find the one built there;
  // an installed program never looks there.
  const std::string tree = std::filesystem::path(ORVANE_BUILD_TREE).lexically_normal().string() + "/";
  if (!ec && self.string().starts_with(tree) && !std::filesystem::exists(beside, ec))
    return ORVANE_SQL_WORKER_BUILT;
#endif
  return beside;
}

SQLWorker::SQLWorker(std::filesystem::path database, std::filesystem::path program)
    : database_(std::move(database)), program_(std::move(program)) {}

SQLWorker::~SQLWorker() {
  process_.reset();
  if (wake_ >= 0) ::close(wake_);
}

void SQLWorker::start(std::stop_token stop) {
  try {
    process_ = std::make_unique<platform::HelperProcess>(
        std::vector<std::string>{program_.string(), database_.string()});
  } catch (const Error& error) {
    throw SQLWorkerError(std::string("the statement runner could not be started: ") + error.what());
  }
  std::string greeting;
  const Waited waited = readFrame(process_->socket(), wake_, after(kStartSeconds), greeting);
  if (waited == Waited::answered && greeting.size() == 1 && greeting[0] == kAnswered) return;
  process_.reset();
  if (waited == Waited::stopped || stop.stop_requested()) throw SQLWorkerError(timeLimitText());
  if (waited == Waited::answered && !greeting.empty() && greeting[0] == kFailed)
    throw SQLWorkerError(greeting.substr(1));
  throw SQLWorkerError("the statement runner " + program_.string() + " did not start.");
}

std::string SQLWorker::exchange(char kind, std::string_view statement, std::int64_t maxRows, double timeLimit,
                                std::stop_token stop) {
  std::lock_guard guard(lock_);
  if (stop.stop_requested()) throw SQLWorkerError(timeLimitText());
  if (wake_ < 0) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
      throw SQLWorkerError(std::string("no event for the statement runner: ") + std::strerror(errno));
  }
  std::uint64_t drained = 0;
  while (::read(wake_, &drained, sizeof drained) > 0) {
  }
  std::stop_callback onStop(stop, [fd = wake_] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  });

  // Between statements a worker says nothing; one that can be read from has ended.
  if (process_) {
    pollfd idle{process_->socket(), POLLIN, 0};
    if (::poll(&idle, 1, 0) != 0) process_.reset();
  }
  if (!process_) start(stop);

  Writer request;
  request.byte(kind).value(timeLimit).value(maxRows).rest(statement);
  if (request.size() > kRequestBytes) throw SQLWorkerError("the statement is too long.");
  if (!sendAll(process_->socket(), request.framed())) {
    process_.reset();
    throw SQLWorkerError(kEndedText);
  }
  std::string answer;
  const Waited waited = readFrame(process_->socket(), wake_, after(timeLimit + graceSeconds), answer);
  if (waited != Waited::answered || answer.empty()) {
    // The worker is ended whatever it is doing; the next statement starts another.
    process_.reset();
    throw SQLWorkerError(waited == Waited::ended ? kEndedText : timeLimitText());
  }
  // A worker that ends after its answer is let go now, before a next statement could reach it.
  if (answer[0] == kAnswered + kEnding || answer[0] == kFailed + kEnding) {
    answer[0] = static_cast<char>(answer[0] - kEnding);
    process_.reset();
  }
  if (answer[0] == kFailed) throw SQLWorkerError(answer.substr(1));
  answer.erase(0, 1);
  return answer;
}

std::string SQLWorker::toolText(std::string_view statement, double timeLimit, std::stop_token stop) {
  try {
    return exchange(kToolText, statement, ChatTools::sqlRowCap, timeLimit, stop);
  } catch (const SQLWorkerError& error) {
    return std::string("SQL error: ") + error.what();
  }
}

std::vector<Row> SQLWorker::rows(std::string_view statement, std::int64_t maxRows, double timeLimit,
                                 std::stop_token stop) {
  const std::string answer = exchange(kRows, statement, maxRows, timeLimit, stop);
  Reader in(answer);
  auto layout = std::make_shared<Row::Layout>();
  const auto columns = in.value<std::uint32_t>();
  for (std::uint32_t c = 0; c < columns; ++c) {
    layout->columns.emplace_back(in.text());
    layout->index[layout->columns.back()] = c;  // a repeated name maps to its last position
  }
  std::vector<Row> rows;
  const auto count = in.value<std::uint32_t>();
  for (std::uint32_t r = 0; r < count; ++r) {
    std::vector<SQLValue> values;
    values.reserve(columns);
    for (std::uint32_t c = 0; c < columns; ++c) {
      switch (in.byte()) {
        case kInteger:
          values.emplace_back(in.value<std::int64_t>());
          break;
        case kReal:
          values.emplace_back(in.value<double>());
          break;
        case kText:
          values.emplace_back(std::string(in.text()));
          break;
        default:
          values.emplace_back();
      }
    }
    rows.emplace_back(layout, std::move(values));
  }
  return rows;
}

namespace {

// The rows of a statement as the worker sends them, or why it failed.
Writer rowsAnswer(Database& db, std::string_view statement, std::int64_t maxRows, double timeLimit) {
  Writer out;
  out.byte(kAnswered);
  std::uint32_t count = 0;
  std::string cells;
  db.forEachRow(statement, {}, maxRows, timeLimit, {}, [&](const RowView& row) {
    if (count == 0) {
      out.value(static_cast<std::uint32_t>(row.size()));
      for (const std::string& column : row.columns()) out.text(column);
    }
    for (std::size_t c = 0; c < row.size(); ++c) {
      const RowView::Cell value = row.cell(c);
      switch (value.type) {
        case RowView::Type::integer:
          cells += kInteger;
          cells.append(reinterpret_cast<const char*>(&value.integer), sizeof value.integer);
          break;
        case RowView::Type::real:
          cells += kReal;
          cells.append(reinterpret_cast<const char*>(&value.real), sizeof value.real);
          break;
        case RowView::Type::text: {
          // As query() reads it: the stored bytes made valid UTF-8.
          const SQLValue text = row.value(c);
          const std::string& bytes = *text.textValue();
          const auto size = static_cast<std::uint32_t>(bytes.size());
          cells += kText;
          cells.append(reinterpret_cast<const char*>(&size), sizeof size);
          cells += bytes;
          break;
        }
        case RowView::Type::null:
          cells += kNull;
      }
    }
    ++count;
    if (cells.size() > SQLWorker::answerBytes)
      throw SQLWorkerError("the rows of one statement may take at most " +
                           std::to_string(SQLWorker::answerBytes >> 20) + " MiB");
  });
  if (count == 0) out.value(std::uint32_t{0});
  out.value(count).rest(cells);
  return out;
}

// The process's resident memory, or 0 when it cannot be read.
std::int64_t residentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? std::int64_t{resident} * ::sysconf(_SC_PAGESIZE) : 0;
}

Writer failure(std::string_view text) {
  Writer out;
  out.byte(kFailed).rest(text.substr(0, SQLWorker::answerBytes));
  return out;
}

}  // namespace

int SQLWorker::serve(int socket, const std::filesystem::path& database) {
  std::shared_ptr<Database> db;
  try {
    db = Database::openUntrusted(database, Database::Snippets::refused);
  } catch (const std::exception& error) {
    sendAll(socket, failure(error.what()).framed());
    return 1;
  }
  Writer greeting;
  if (!sendAll(socket, greeting.byte(kAnswered).framed())) return 1;

  std::string request;
  for (;;) {
    std::uint32_t length = 0;
    if (!readAll(socket, reinterpret_cast<char*>(&length), sizeof length)) return 0;
    if (length > kRequestBytes) return 1;
    request.resize(length);
    if (!readAll(socket, request.data(), length)) return 1;
    Writer answer;
    try {
      Reader in(request);
      const char kind = in.byte();
      const auto timeLimit = in.value<double>();
      const auto maxRows = in.value<std::int64_t>();
      const std::string_view statement = in.rest();
      if (kind == kToolText) {
        answer.byte(kAnswered).rest(ChatTools::sqlResultText(*db, statement, timeLimit));
      } else {
        answer = rowsAnswer(*db, statement, maxRows, timeLimit);
      }
    } catch (const std::bad_alloc&) {
      answer = failure("SQLite query ran out of memory.");
    } catch (const std::exception& error) {
      answer = failure(error.what());
    }
    if (answer.size() > answerBytes + 64)
      answer = failure("the answer of one statement may take at most " + std::to_string(answerBytes >> 20) +
                       " MiB");
    // Memory that a statement made the process take is seldom given back; rather than let the
    // next statement start with less room, a worker grown past the bound ends after its answer.
    const bool grown = residentBytes() > residentBytesKept;
    if (grown) answer.last();
    if (!sendAll(socket, answer.framed()) || grown) return 0;
  }
}

}  // namespace orvane
