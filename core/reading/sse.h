#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Splits a server-sent event stream into text lines as its bytes arrive. A line ends at a line feed,
// a carriage return, or a carriage return and line feed, also when the two fall into different chunks.
class EventStreamLines {
 public:
  using LineHandler = std::function<void(std::string_view line)>;

  // Hands every line the chunk completes to onLine, in order and without its line end.
  void feed(std::string_view chunk, const LineHandler& onLine);

  // Hands the last line to onLine when the stream ended without a line end after it.
  void finish(const LineHandler& onLine);

 private:
  std::string pending_;
  bool skipLineFeed_ = false;  // the previous chunk ended in a carriage return
};

// The payload of a "data:" line, blanks and tabs trimmed from both ends; absent for every other line.
std::optional<std::string_view> eventDataPayload(std::string_view line);

}  // namespace orvane
