/*
 * Checks the two steps that turn a streamed response body into data: cutting arbitrary chunks into
 * lines, then taking the payload from a line. The line splitter keeps state between chunks, so its
 * cases differ mainly in where the chunks are cut. The payload function is tested on single lines,
 * since it needs no such state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reading/sse.h"

namespace orvane {
namespace {

// Each line is copied into a string of its own, so the result does not depend on how long the view
// given to the callback stays valid. finish comes last because it hands over a final line that had
// no line end.
std::vector<std::string> splitLines(const std::vector<std::string>& chunks) {
  EventStreamLines lines;
  std::vector<std::string> out;
  const auto collect = [&](std::string_view line) { out.emplace_back(line); };
  for (const auto& chunk : chunks) lines.feed(chunk, collect);
  lines.finish(collect);
  return out;
}

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class EventStreamLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(EventStreamLinesTest, SplitsLines) {
  EXPECT_EQ(splitLines(GetParam().chunks), GetParam().lines);
}

// In "crlf across chunks" the first "\r" already ends "a", so the "\n" opening the next chunk must
// be swallowed, not reported as an empty line. The empty chunk after "b\r" must not make the
// splitter forget that it still has a line feed to swallow.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, EventStreamLinesTest,
    ::testing::Values(SplitCase{"lf", {"a\nb\n\nc\n"}, {"a", "b", "", "c"}},
                      SplitCase{"crlf", {"a\r\nb\r\n\r\nc\r\n"}, {"a", "b", "", "c"}},
                      SplitCase{"cr", {"a\rb\r\rc\r"}, {"a", "b", "", "c"}},
                      SplitCase{"mixed", {"a\r\nb\rc\nd"}, {"a", "b", "c", "d"}},
                      // A carriage return at the end of one chunk and the line feed at the start of the next
                      // are one line end.
                      SplitCase{"crlf across chunks", {"a\r", "\nb\r", "", "\n"}, {"a", "b"}},
                      SplitCase{"cr then new line across chunks", {"a\r", "b\n"}, {"a", "b"}},
                      SplitCase{"line across chunks", {"da", "ta: x", "yz\n"}, {"data: xyz"}},
                      SplitCase{"line feed alone in a chunk", {"a", "\n", "\n", "b"}, {"a", "", "b"}},
                      SplitCase{"unterminated last line", {"a\nlast"}, {"a", "last"}},
                      SplitCase{"nothing", {}, {}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "crlf across
      // chunks" becomes "crlf_across_chunks".
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// An empty payload and no payload are different results: "data:" gives an empty string, while
// other fields and comments give nothing. The field name must be in lower case and start the line.
TEST(EventDataPayload, TakesTheTrimmedTextOfDataLinesOnly) {
  EXPECT_EQ(eventDataPayload("data: {\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(eventDataPayload("data:{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(eventDataPayload("data: \t [DONE] \t"), "[DONE]");
  EXPECT_EQ(eventDataPayload("data:"), "");
  EXPECT_EQ(eventDataPayload("event: response.completed"), std::nullopt);
  EXPECT_EQ(eventDataPayload("Data: x"), std::nullopt);
  EXPECT_EQ(eventDataPayload(" data: x"), std::nullopt);
  EXPECT_EQ(eventDataPayload(": comment"), std::nullopt);
}

}  // namespace
}  // namespace orvane
