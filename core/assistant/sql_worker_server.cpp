#include "core/assistant/sql_worker_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <new>
#include <string>

#include "core/assistant/sql_result_text.h"
#include "core/assistant/sql_worker_protocol.h"
#include "core/store/database.h"
#include "core/text/unique_fd.h"

namespace orvane::SQLWorkerServer {

namespace {

namespace wire = SQLWorkerProtocol;

// The rows of a statement, written into the answer as they are read.
void rowsAnswer(Database& db, std::string_view statement, std::int64_t maxRows, double timeLimit,
                wire::Writer& out) {
  wire::beginAnswer(out, wire::Outcome::answered);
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
          out.byte(static_cast<char>(wire::Value::integer)).value(value.integer);
          break;
        case RowView::Type::real:
          out.byte(static_cast<char>(wire::Value::real)).value(value.real);
          break;
        case RowView::Type::text:
          // As query() reads it: the stored bytes made valid UTF-8.
          out.byte(static_cast<char>(wire::Value::text)).text(*row.value(c).textValue());
          break;
        case RowView::Type::null:
          out.byte(static_cast<char>(wire::Value::null));
      }
    }
    ++count;
    if (out.size() - cellsFrom > wire::answerBytes)
      throw SQLWorkerError("the rows of one statement may take at most " +
                           std::to_string(wire::answerBytes >> 20) + " MiB");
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

void fail(wire::Writer& out, std::string_view text) {
  out.restart();
  wire::beginAnswer(out, wire::Outcome::failed);
  out.rest(text.substr(0, wire::answerBytes));
}

// The payload of the next request, read in as few calls as its size allows; false when the socket
// closed or what came is no request.
bool nextRequest(int socket, std::string& buffer, std::string_view& payload) {
  wire::FrameIn frame(buffer, wire::requestBytes);
  for (;;) {
    const ssize_t n = ::read(socket, frame.room(), frame.roomSize());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    switch (frame.took(static_cast<std::size_t>(n))) {
      case wire::FrameIn::State::more:
        continue;
      case wire::FrameIn::State::broken:
        return false;
      case wire::FrameIn::State::whole:
        payload = frame.payload();
        return true;
    }
  }
}

// Runs one request into `answer`.
void answerRequest(Database& db, std::string_view payload, wire::Writer& answer) {
  try {
    const wire::RequestFields request = wire::readRequest(payload);
    if (request.kind == wire::Request::toolText) {
      wire::beginAnswer(answer, wire::Outcome::answered);
      SQLResultText::append(answer.payload(), db, request.statement, request.timeLimit);
    } else {
      rowsAnswer(db, request.statement, request.maxRows, request.timeLimit, answer);
    }
  } catch (const std::bad_alloc&) {
    fail(answer, "SQLite query ran out of memory.");
  } catch (const std::exception& error) {
    fail(answer, failureDetail(error));
  }
  if (answer.size() > wire::answerFrameBytes)
    fail(answer,
         "the answer of one statement may take at most " + std::to_string(wire::answerBytes >> 20) + " MiB");
}

}  // namespace

int serve(int input, int output, const std::filesystem::path& database, std::int64_t keptBytes) {
  wire::Writer answer;
  std::shared_ptr<Database> db;
  try {
    db = Database::openUntrusted(database, Database::Snippets::refused);
  } catch (const std::exception& error) {
    fail(answer, failureDetail(error));
    wire::sendAll(output, answer.framed());
    return 1;
  }
  const text::UniqueFd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  wire::beginAnswer(answer, wire::Outcome::answered);
  if (!wire::sendAll(output, answer.framed())) return 1;

  // Kept between requests with their room: a statement's answer is written where it is sent from.
  std::string request;
  for (;;) {
    std::string_view payload;
    if (!nextRequest(input, request, payload)) return 0;
    answer.restart();
    answerRequest(*db, payload, answer);
    // Memory that a statement made the process take is seldom given back; rather than let the
    // next statement start with less room, a worker grown past the bound ends after its answer.
    const bool grown = residentBytes(statm.get()) > keptBytes;
    if (grown) wire::markLast(answer);
    if (!wire::sendAll(output, answer.framed()) || grown) return 0;
    // The room of an unusually large request or answer is given back rather than kept.
    if (answer.payload().capacity() > wire::keptRoom) answer = wire::Writer();
    if (request.capacity() > wire::keptRoom) std::string().swap(request);
  }
}

}  // namespace orvane::SQLWorkerServer
