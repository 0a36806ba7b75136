#pragma once

// What the program and its statement worker (orvane-sql-worker) say to each other, over one
// socket each way. Every request and answer goes as a frame: its length in four bytes, then its
// payload.
//
// A request: its kind, the statement's time limit (a double), the row cap (an int64) and the
// statement's bytes. An answer: its outcome, whether the worker ends after it, then what was asked
// for (the sql_query tool's text, or rows) or the failure's text. The worker greets with an answer
// of its own once its connection is open (answered, or failed and why it could not open).
//
// Rows go as the number of columns, each column's name, the number of rows, then each value as its
// storage class and payload. Texts inside a payload go as their length in four bytes, then their bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane {

// A statement that the worker could not run to its end; what() is the text for the model.
class SQLWorkerError : public Error {
 public:
  using Error::Error;
};

namespace SQLWorkerProtocol {

enum class Request : char { toolText = 'T', rows = 'R' };
enum class Outcome : char { answered = 'O', failed = 'E' };
enum class Value : char { integer = 'i', real = 'r', text = 't', null = 'n' };

// The largest rows answer; a statement whose rows take more fails.
constexpr std::size_t answerBytes = 16u << 20;
// A frame no request comes near, and no answer past its rows' bound; anything longer is broken.
constexpr std::size_t requestBytes = 16u << 20;
constexpr std::size_t answerFrameBytes = answerBytes + 64;
// A frame's length comes first, in four bytes.
constexpr std::size_t lengthBytes = 4;
// Room for the frames of most statements, so that one read takes a whole one.
constexpr std::size_t firstRead = 64u << 10;
// The most room the worker keeps for requests and answers between statements.
constexpr std::size_t keptRoom = 1u << 20;
// Where an answer's payload starts: after its outcome and whether the worker ends.
constexpr std::size_t answerHead = 2;

// Builds one frame; the length is written when it is taken.
class Writer {
 public:
  Writer() { out_.resize(lengthBytes); }
  // Empties the frame for the next one, keeping its room.
  void restart() { out_.resize(lengthBytes); }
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
  std::size_t size() const { return out_.size() - lengthBytes; }
  // The frame so far, for writing into it directly.
  std::string& payload() { return out_; }
  // Writes over a value written before, at its place (as size() gave it before it was written).
  template <class T>
  void overwrite(std::size_t at, T v) {
    std::memcpy(out_.data() + lengthBytes + at, &v, sizeof v);
  }
  // The frame: its length first.
  std::string& framed() {
    const auto length = static_cast<std::uint32_t>(size());
    std::memcpy(out_.data(), &length, sizeof length);
    return out_;
  }

 private:
  std::string out_;
};

// Reads what a Writer wrote; reading past the end throws SQLWorkerError.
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
  std::string_view take(std::size_t n);
  std::string_view in_;
  std::size_t at_ = 0;
};

// A request's fields; the statement points into the payload it was read from.
struct RequestFields {
  Request kind = Request::toolText;
  double timeLimit = 0;
  std::int64_t maxRows = 0;
  std::string_view statement;
};

// The place of the time limit in a request's payload, for a limit changed after it was written.
constexpr std::size_t timeLimitAt = 1;

void writeRequest(Writer& out, const RequestFields& request);
// Throws SQLWorkerError when the payload is no request.
RequestFields readRequest(std::string_view payload);

// Starts an answer in an emptied writer; what was asked for, or the failure's text, follows.
void beginAnswer(Writer& out, Outcome outcome);
// Marks a begun answer as the worker's last.
void markLast(Writer& out);

struct AnswerFields {
  Outcome outcome = Outcome::failed;
  bool last = false;
  std::string_view body;
};
// Throws SQLWorkerError when the payload is no answer.
AnswerFields readAnswer(std::string_view payload);

// Gathers one frame from what a socket gives, into a buffer kept between frames so that a frame
// of usual size is taken by one read.
class FrameIn {
 public:
  enum class State { more, whole, broken };
  FrameIn(std::string& buffer, std::size_t limit);
  char* room() { return buffer_.data() + have_; }
  std::size_t roomSize() const { return buffer_.size() - have_; }
  // After `n` more bytes came: whether the frame is whole, or longer than the limit, or followed
  // by bytes that no frame was asked for.
  State took(std::size_t n);
  std::string_view payload() const {
    return std::string_view(buffer_).substr(lengthBytes, want_ - lengthBytes);
  }

 private:
  std::string& buffer_;
  std::size_t limit_;
  std::size_t have_ = 0;
  std::size_t want_ = 0;
};

// Sends all of `bytes`; false when the other side has gone.
bool sendAll(int socket, std::string_view bytes);

}  // namespace SQLWorkerProtocol

}  // namespace orvane
