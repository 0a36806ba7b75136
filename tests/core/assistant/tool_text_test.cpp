// The bound on every tool's output, at its edge.

#include <gtest/gtest.h>

#include <string>

#include "core/assistant/chat_tools.h"
#include "core/assistant/tool_text.h"
#include "core/text/utf8.h"

namespace orvane {
namespace {

// An output of exactly the most characters a tool may give is whole, in whatever bytes its
// characters take; one character more is cut, with its note, to within the bound.
TEST(ToolOutputCap, AnOutputOfExactlyTheCapIsWhole) {
  constexpr std::size_t cap = ChatTools::outputCharacters;
  const auto repeated = [](std::size_t count, const std::string& character) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += character;
    return out;
  };
  for (const std::string& character : {std::string("a"), std::string("\u00E9"), std::string("\u20AC")}) {
    SCOPED_TRACE(character);
    const std::string atTheCap = repeated(cap, character);
    // Compared whole, and told by its length when it differs (the texts are 32,000 characters).
    const std::string kept = ToolText::capped(atTheCap, cap);
    EXPECT_TRUE(kept == atTheCap) << "kept " << text::characterCount(kept) << " characters";
    const std::string over = ToolText::capped(atTheCap + character, cap);
    EXPECT_LE(text::characterCount(over), cap);
    EXPECT_NE(over.find("(output cut: it had " + std::to_string(cap + 1) + " characters"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane
