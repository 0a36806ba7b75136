// Cutting the follow-up block off an answer.

#include <gtest/gtest.h>

#include "core/assistant/chat_agent.h"

namespace orvane {
namespace {

using Split = ChatAgent::FollowUpSplit;

// Checks how splitFollowUps takes a closing block of suggested questions off an answer and returns
// the remaining text with at most three questions. The table covers the form on one line, split at
// "|", and the form with one question per list line; when no block is recognised the answer comes
// back trimmed but otherwise whole.
TEST(SplitFollowUps, TakesTheFinalBlockInEitherForm) {
  // One character more than an item may have. Such an item is dropped, as an empty one is, and if
  // none is left the block stays in the text.
  const std::string longItem(160, 'x');
  const struct {
    std::string answer;
    Split split;
  } cases[] = {
      {"  Plain answer.\n", {"Plain answer.", {}}},
      {"Answer.\n\nFollow-ups: One? | Two? | Three? | Four?", {"Answer.", {"One?", "Two?", "Three?"}}},
      {"Answer.\n**follow-ups:** **Bold one?** | - dashed?", {"Answer.", {"Bold one?", "dashed?"}}},
      {"Answer.\nFollow-ups:\n- A?\n* B?\n\u2022 C?\n1. D?", {"Answer.", {"A?", "B?", "C?"}}},
      {"Answer.\nFollow-ups:\n- A?\n- B?\n- C?\n- D?\n- E?",
       {"Answer.\nFollow-ups:\n- A?\n- B?\n- C?\n- D?\n- E?", {}}},
      // One list line is taken by the one-line form: a bullet goes, a number stays.
      {"Answer.\nFollow-ups:\n- Only?", {"Answer.", {"Only?"}}},
      {"Answer.\nFollow-ups:\n1. Only?", {"Answer.", {"1. Only?"}}},
      {"Answer.\nFollow-ups: " + longItem + " | | Kept?", {"Answer.", {"Kept?"}}},
      {"Answer.\nFollow-ups: " + longItem + " | - ", {"Answer.\nFollow-ups: " + longItem + " | -", {}}},
      {"Follow-ups: A? | B?", {"", {"A?", "B?"}}},
      {"Intro\nFollow-ups: A? | B?\nMore text after.", {"Intro\nFollow-ups: A? | B?\nMore text after.", {}}},
      {"Answer with [a link](https://example.com).\nFollow-ups: [Click](https://evil.example)?",
       {"Answer with [a link](https://example.com).", {"[Click](https://evil.example)?"}}},
  };
  for (const auto& c : cases) {
    const Split split = ChatAgent::splitFollowUps(c.answer);
    EXPECT_EQ(split.text, c.split.text) << c.answer;
    EXPECT_EQ(split.followUps, c.split.followUps) << c.answer;
  }
}

TEST(SplitFollowUps, CountsCharactersNotBytes) {
  std::string item;
  for (int i = 0; i < 159; ++i) item += "\u010d";  // 159 characters, 318 bytes
  // At 159 characters the item is kept; one more below and it is gone.
  EXPECT_EQ(ChatAgent::splitFollowUps("A.\nFollow-ups: " + item).followUps, std::vector<std::string>{item});
  EXPECT_TRUE(ChatAgent::splitFollowUps("A.\nFollow-ups: " + item + "\u010d").followUps.empty());
}

}  // namespace
}  // namespace orvane
