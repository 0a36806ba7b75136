/*
 * Packs requests and answers into payloads, unpacks them again, and moves framed bytes through a
 * socket. Each write function and its reader must keep the same field order, since values travel
 * as raw bytes with no tags. Statements and bodies that come back are views into the payload, so
 * its buffer must outlive them. A malformed payload throws, while a broken frame or failed send is
 * told by the return value.
 */
#include "core/assistant/sql_worker_protocol.h"

#include <sys/socket.h>

#include <cerrno>

namespace orvane::SQLWorkerProtocol {

namespace {

// The second byte of an answer: whether the worker ends after it.
constexpr char kGoesOn = 0;
constexpr char kEnds = 1;

SQLWorkerError damaged() {
  return SQLWorkerError("SQLite query came back damaged.");
}

}  // namespace

std::string_view Reader::take(std::size_t n) {
  // at_ never passes the size, so the subtraction cannot wrap, however large a length the payload
  // claims.
  if (n > in_.size() - at_) throw damaged();
  const std::string_view part = in_.substr(at_, n);
  at_ += n;
  return part;
}

void writeRequest(Writer& out, const RequestFields& request) {
  out.byte(static_cast<char>(request.kind))
      .value(request.timeLimit)
      .value(request.maxRows)
      .rest(request.statement);
}

RequestFields readRequest(std::string_view payload) {
  Reader in(payload);
  RequestFields request;
  const char kind = in.byte();
  if (kind != static_cast<char>(Request::toolText) && kind != static_cast<char>(Request::rows))
    throw damaged();
  request.kind = static_cast<Request>(kind);
  request.timeLimit = in.value<double>();
  request.maxRows = in.value<std::int64_t>();
  request.statement = in.rest();
  return request;
}

void beginAnswer(Writer& out, Outcome outcome) {
  out.byte(static_cast<char>(outcome)).byte(kGoesOn);
}

void markLast(Writer& out) {
  // Byte 5 of the frame, after four of length and the outcome; beginAnswer must have written it
  // already.
  out.payload()[lengthBytes + 1] = kEnds;
}

AnswerFields readAnswer(std::string_view payload) {
  Reader in(payload);
  AnswerFields answer;
  const char outcome = in.byte();
  if (outcome != static_cast<char>(Outcome::answered) && outcome != static_cast<char>(Outcome::failed))
    throw damaged();
  answer.outcome = static_cast<Outcome>(outcome);
  answer.last = in.byte() == kEnds;
  answer.body = in.rest();
  return answer;
}

FrameIn::FrameIn(std::string& buffer, std::size_t limit) : buffer_(buffer), limit_(limit) {
  if (buffer_.size() < firstRead) buffer_.resize(firstRead);
}

FrameIn::State FrameIn::took(std::size_t n) {
  have_ += n;
  if (want_ == 0 && have_ >= lengthBytes) {
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data(), sizeof length);
    if (length > limit_) return State::broken;
    want_ = lengthBytes + length;
    // Growing may move the buffer, so room() has to be asked again before the next read.
    if (buffer_.size() < want_) buffer_.resize(want_);
  }
  if (want_ == 0 || have_ < want_) return State::more;
  // A length of 10 makes want_ 14: 14 bytes are whole, 15 broken.
  return have_ == want_ ? State::whole : State::broken;
}

bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a closed peer would raise SIGPIPE instead of returning an error.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace orvane::SQLWorkerProtocol
