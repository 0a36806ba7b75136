// Keys are taken out of error texts before they are stored or shown.

#include <gtest/gtest.h>

#include <string>

#include "core/text/secrets.h"

namespace orvane::text {
namespace {

TEST(WithoutSecrets, RemovesRememberedKeysAndKeyShapedTokens) {
  rememberSecret("proxy-key-0123456789");
  rememberSecret("short");  // too short to tell from a word: kept as it is
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"401: bad key proxy-key-0123456789.", "401: bad key [redacted]."},
      {R"({"error": "Incorrect API key provided: sk-proj-AbC_12-xyz789"})",
       R"({"error": "Incorrect API key provided: [redacted]"})"},
      {"Bearer sk-12345\nsk-abcdefgh", "Bearer [redacted]\n[redacted]"},
      {"risk-assessment is short; sk-abc and ask-me stay",
       "risk-assessment is short; sk-abc and ask-me stay"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutSecrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvane::text
