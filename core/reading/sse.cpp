/*
 * Cuts incoming chunks into lines, carrying an unfinished tail in pending_ from one feed to the
 * next until finish flushes it; eventDataPayload then picks the payload out of a single line.
 */
#include "core/reading/sse.h"

namespace orvane {

void EventStreamLines::feed(std::string_view chunk, const LineHandler& onLine) {
  std::size_t start = 0;
  // An empty chunk leaves the flag set. With "a\r" then "\nb\n", the leading line feed is skipped,
  // so the lines are "a" and "b" with no empty one between.
  if (skipLineFeed_ && !chunk.empty()) {
    if (chunk.front() == '\n') start = 1;
    skipLineFeed_ = false;
  }
  for (std::size_t i = start; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c != '\n' && c != '\r') continue;
    if (pending_.empty()) {
      onLine(chunk.substr(start, i - start));
    } else {
      pending_.append(chunk.substr(start, i - start));
      // Moved out first, so pending_ is already empty while the handler runs.
      std::string line = std::move(pending_);
      pending_.clear();
      onLine(line);
    }
    if (c == '\r') {
      if (i + 1 < chunk.size()) {
        if (chunk[i + 1] == '\n') ++i;
      } else {
        skipLineFeed_ = true;
      }
    }
    start = i + 1;
  }
  pending_.append(chunk.substr(start));
}

void EventStreamLines::finish(const LineHandler& onLine) {
  skipLineFeed_ = false;
  if (pending_.empty()) return;
  std::string line = std::move(pending_);
  pending_.clear();
  onLine(line);
}

std::optional<std::string_view> eventDataPayload(std::string_view line) {
  constexpr std::string_view prefix = "data:";
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view payload = line.substr(prefix.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!payload.empty() && blank(payload.front())) payload.remove_prefix(1);
  while (!payload.empty() && blank(payload.back())) payload.remove_suffix(1);
  // A view into the caller's line; a bare "data:" gives an empty payload, not an absent one.
  return payload;
}

}  // namespace orvane
