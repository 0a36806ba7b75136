// Reading answers, error texts, model names and the address rule: everything that needs no server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/reading/openai_client.h"
#include "core/text/utf8.h"

namespace orvane {
namespace {

using nlohmann::json;

// Arrays are spelled out: a braced list around one json value is an array for g++ and a copy for
// clang.
json message(json content) {
  return {{"type", "message"}, {"role", "assistant"}, {"content", std::move(content)}};
}
json message(std::initializer_list<json> parts) {
  json content = json::array();
  for (const json& part : parts) content.push_back(part);
  return message(std::move(content));
}
json outputText(const std::string& text) {
  return {{"type", "output_text"}, {"text", text}};
}

struct AnswerCase {
  const char* name;
  json answer;
  std::string text;   // the collected text, when the answer is read
  std::string error;  // else the error's description
};

class ReadStructuredAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ReadStructuredAnswerTest, CollectsTextOrFails) {
  const AnswerCase& c = GetParam();
  if (c.error.empty()) {
    EXPECT_EQ(OpenAIClient::readStructuredAnswer(c.answer).text, c.text);
    return;
  }
  try {
    OpenAIClient::readStructuredAnswer(c.answer);
    FAIL() << "expected " << c.error;
  } catch (const OpenAIError& error) {
    EXPECT_EQ(std::string(error.what()), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadStructuredAnswerTest,
    ::testing::Values(
        AnswerCase{"SplitTextAfterReasoning",
                   {{"status", "completed"},
                    {"output",
                     {{{"type", "reasoning"}, {"summary", json::array()}},
                      message({outputText("{\"a\":"), outputText("1}")})}}},
                   "{\"a\":1}",
                   ""},
        AnswerCase{"TextAcrossMessagesAndSkippedParts",
                   {{"output",
                     {message({outputText("ab"), {{"type", "other"}, {"text", "x"}}}),
                      {{"type", "function_call"}, {"content", json::array({outputText("no")})}},
                      message({outputText("cd")}),
                      message("not an array")}}},
                   "abcd",
                   ""},
        AnswerCase{"BlanksAreText", {{"output", json::array({message({outputText("  ")})})}}, "  ", ""},
        AnswerCase{"RefusalAfterText",
                   {{"output", json::array({message({outputText("{"),
                                                     {{"type", "refusal"}, {"refusal", "I can't."}}})})}},
                   "",
                   "Unexpected OpenAI response: refusal: I can't."},
        AnswerCase{"NoOutput", {{"status", "completed"}}, "", "Unexpected OpenAI response: empty output"},
        AnswerCase{"OutputNotAnArray", {{"output", "text"}}, "", "Unexpected OpenAI response: empty output"},
        AnswerCase{"EmptyTexts",
                   {{"output", json::array({message({outputText("")})})}},
                   "",
                   "Unexpected OpenAI response: empty output"},
        AnswerCase{"Incomplete",
                   {{"status", "incomplete"},
                    {"incomplete_details", {{"reason", "max_output_tokens"}}},
                    {"output", json::array({message({outputText("{}")})})}},
                   "",
                   "OpenAI response incomplete: max_output_tokens"},
        AnswerCase{"IncompleteWithoutReason",
                   {{"status", "incomplete"}, {"incomplete_details", {{"reason", 3}}}},
                   "",
                   "OpenAI response incomplete: unknown"},
        AnswerCase{"Failed",
                   {{"status", "failed"}, {"error", {{"message", "server broke"}}}},
                   "",
                   "Unexpected OpenAI response: server broke"},
        AnswerCase{"FailedWithoutMessage",
                   {{"status", "failed"}},
                   "",
                   "Unexpected OpenAI response: the response failed"},
        AnswerCase{"OtherStatusIsRead",
                   {{"status", "queued"}, {"output", json::array({message({outputText("x")})})}},
                   "x",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadStructuredAnswer, ReadsUsageAndZeroWhenMissing) {
  json answer = {{"output", json::array({message({outputText("x")})})}};
  EXPECT_EQ(OpenAIClient::readStructuredAnswer(answer).usage, (TokenUsage{0, 0}));
  answer["usage"] = {{"input_tokens", 1200}, {"output_tokens", "7"}};
  EXPECT_EQ(OpenAIClient::readStructuredAnswer(answer).usage, (TokenUsage{1200, 0}));
  answer["usage"] = {{"input_tokens", 3}, {"output_tokens", 4}, {"total_tokens", 7}};
  EXPECT_EQ(OpenAIClient::readStructuredAnswer(answer).usage, (TokenUsage{3, 4}));
}

TEST(TokenUsage, AddsFieldByField) {
  TokenUsage sum = TokenUsage{1, 2} + TokenUsage{10, 20};
  sum += TokenUsage{100, 200};
  EXPECT_EQ(sum, (TokenUsage{111, 222}));
}

struct Page {
  std::string language;
  bool isBlank = false;
};
void from_json(const json& j, Page& page) {
  j.at("language").get_to(page.language);
  j.at("is_blank").get_to(page.isBlank);
}

TEST(DecodeAnswer, DecodesIntoTheCallersType) {
  const Page page = OpenAIClient::decodeAnswer<Page>(R"({"language":"de","is_blank":true})");
  EXPECT_EQ(page.language, "de");
  EXPECT_TRUE(page.isBlank);
}

TEST(DecodeAnswer, WrapsDecoderFailuresWithTheStartOfTheText) {
  const std::string missingMember = R"({"language":"de"})";
  const std::string notJSON = "{\"language\":" + std::string(400, 'x');
  const std::string hook = R"({"a":1})";
  struct Case {
    std::string text;
    std::function<void()> decode;
  } cases[] = {
      {missingMember, [&] { OpenAIClient::decodeAnswer<Page>(missingMember); }},
      {notJSON, [&] { OpenAIClient::decodeAnswer<Page>(notJSON); }},
      {hook,
       [&] {
         OpenAIClient::decodeAnswerWith(hook, [](const json&) { throw std::invalid_argument("bad date"); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.decode();
      FAIL() << "decoding should fail";
    } catch (const OpenAIError& error) {
      EXPECT_EQ(error.kind(), OpenAIError::Kind::badResponse);
      const std::string& text = error.text();
      ASSERT_TRUE(text.starts_with("decode failed: ")) << text;
      EXPECT_FALSE(text.starts_with("decode failed: [json.exception")) << text;
      const std::string tail = " \u2014 " + text::prefixCharacters(c.text, 300);
      EXPECT_TRUE(text.ends_with(tail)) << text;
      EXPECT_GT(text.size(), std::string("decode failed: ").size() + tail.size());
    }
  }
}

TEST(OpenAIErrorText, ShortensBodiesToFiveHundredCharacters) {
  // "e" with a combining accent is one character of three bytes.
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "e\u0301";
  std::string first500;
  for (int i = 0; i < 500; ++i) first500 += "e\u0301";

  const OpenAIError http = OpenAIError::http(503, body);
  EXPECT_EQ(std::string(http.what()), "OpenAI HTTP 503: " + first500);
  EXPECT_EQ(http.status(), 503);
  EXPECT_EQ(http.text(), body);

  EXPECT_EQ(std::string(OpenAIError::badResponse(body).what()), "Unexpected OpenAI response: " + first500);
  EXPECT_EQ(std::string(OpenAIError::incomplete(body).what()), "OpenAI response incomplete: " + body);
  EXPECT_EQ(std::string(OpenAIError::http(0, "").what()), "OpenAI HTTP 0: ");
  EXPECT_EQ(std::string(OpenAIError::missingKey().what()),
            "No OpenAI API key. Add one in Settings (or `orvane set-key`).");
}

TEST(SupportsReasoning, MatchesTheReasoningFamiliesIgnoringCase) {
  for (const char* model :
       {"gpt-5", "GPT-5-mini", "gpt-5.1", "gpt-6-x", "o1", "o1-preview", "O3-mini", "o4-mini"}) {
    EXPECT_TRUE(OpenAIClient::supportsReasoning(model)) << model;
  }
  for (const char* model : {"gpt-4o", "gpt-4.1", "gpt-4", "o2", "chatgpt-5", "", "o"}) {
    EXPECT_FALSE(OpenAIClient::supportsReasoning(model)) << model;
  }
}

TEST(BaseURL, AcceptsHttpsAnywhereAndHttpOnLoopbackOnly) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://api.openai.com/v1", true},
      {"HTTPS://proxy.example.org:8443/openai/v1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://127.45.6.7/v1", true},
      {"http://[::1]:9000/v1", true},
      {"http://api.openai.com/v1", false},
      {"http://10.0.0.5/v1", false},
      {"http://128.0.0.1/v1", false},
      {"http://localhost:8080/v1", false},
      {"http://[::2]/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"https://user:secret@api.openai.com/v1", false},
      {"https://api.openai.com/v1?x=1", false},
      {"ftp://127.0.0.1/v1", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenAIClient::acceptsBaseURL(c.url), c.accepted) << c.url;
}

// Restores OPENAI_BASE_URL after a test changed it.
class BaseURLEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("OPENAI_BASE_URL")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      setenv("OPENAI_BASE_URL", saved_->c_str(), 1);
    } else {
      unsetenv("OPENAI_BASE_URL");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(BaseURLEnvironment, EnvironmentOverridesTheDefaultOnlyWithAnAcceptedAddress) {
  unsetenv("OPENAI_BASE_URL");
  EXPECT_EQ(OpenAIClient("k").baseURL(), "https://api.openai.com/v1");

  setenv("OPENAI_BASE_URL", "http://127.0.0.1:4010/v1/", 1);
  EXPECT_EQ(OpenAIClient("k").baseURL(), "http://127.0.0.1:4010/v1");

  setenv("OPENAI_BASE_URL", "http://example.com/v1", 1);
  EXPECT_EQ(OpenAIClient("k").baseURL(), "https://api.openai.com/v1");

  // A setting made in code wins over the environment.
  setenv("OPENAI_BASE_URL", "http://127.0.0.1:4010/v1", 1);
  OpenAIClient::Settings settings;
  settings.baseURL = "https://gateway.example.org/v1";
  EXPECT_EQ(OpenAIClient("k", settings).baseURL(), "https://gateway.example.org/v1");
}

TEST(BaseURL, RefusesAClearTextSettingOffThisComputer) {
  OpenAIClient::Settings settings;
  settings.baseURL = "http://gateway.example.org/v1";
  EXPECT_THROW(OpenAIClient("k", settings), Error);
}

}  // namespace
}  // namespace orvane
