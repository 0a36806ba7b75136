/*
 * Exercises the JSON conventions from both ends: conversion between snake_case keys and camelCase
 * field names, timestamps as UTC text, the two encoders, and the Reader and Writer built on top of
 * them. Reader takes a parsed object, is asked for fields by camelCase name, and throws
 * JSONDecodeError when a value has the wrong type or form. Writer takes camelCase names and
 * produces an object with snake_case keys. The tests share no data, but the time zone test changes
 * the TZ variable of the whole process and therefore needs its fixture to put it back.
 */
#include "core/store/json_convention.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using JSONConvention::Reader;
using JSONConvention::Writer;
using nlohmann::json;

TEST(KeyConversion, CamelToSnake) {
  // A run of capitals is one word, and its last capital starts the next word when a small letter
  // follows: "URLValue" splits into URL and Value. So "openaiApiKey" and "openaiAPIKey" give the
  // same key, and the original capitals can't be recovered from it. Digits start no word, and
  // underscores already there are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"pageCount", "page_count"},
      {"openaiApiKey", "openai_api_key"},
      {"openaiAPIKey", "openai_api_key"},
      {"sha256", "sha256"},
      {"title", "title"},
      {"translationEn", "translation_en"},
      {"URLValue", "url_value"},
      {"icd10Code", "icd10_code"},
      {"_privateName", "_private_name"},
      {"trailing_", "trailing_"},
      {"__", "__"},
      {"", ""},
  };
  for (const auto& [camel, snake] : cases) EXPECT_EQ(JSONConvention::snakeCase(camel), snake) << camel;
}

TEST(KeyConversion, SnakeToCamel) {
  // Underscores at either end stay, while a run between letters is dropped and capitalises the
  // next letter: "a__b" becomes "aB". A name already in camelCase passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"page_count", "pageCount"},
      {"openai_api_key", "openaiApiKey"},
      {"pageCount", "pageCount"},
      {"sha256", "sha256"},
      {"_leading_key", "_leadingKey"},
      {"trailing_key_", "trailingKey_"},
      {"a__b", "aB"},
      {"___", "___"},
      {"summary_en", "summaryEn"},
  };
  for (const auto& [snake, camel] : cases) EXPECT_EQ(JSONConvention::camelCase(snake), camel) << snake;
}

TEST(KeyConversion, BothSpellingsReachTheField) {
  for (const char* text : {R"({"page_count": 3})", R"({"pageCount": 3})"}) {
    const json object = JSONConvention::parse(text);
    const Reader reader(object);
    // The field is asked for by its camelCase name whichever spelling the text used.
    EXPECT_EQ(reader.integer("pageCount"), 3) << text;
  }
}

TEST(Dates, WriteAndReadKeepWholeSeconds) {
  using namespace std::chrono;
  const auto instant = sys_days{year{2025} / 3 / 14} + hours{9} + minutes{26} + seconds{53};
  EXPECT_EQ(ISO::timestamp(instant), "2025-03-14T09:26:53Z");
  EXPECT_EQ(ISO::parseTimestamp("2025-03-14T09:26:53Z"), instant);
  // The offset is subtracted to reach UTC: 10:26:53 less one hour is 09:26:53, and below 04:56:53
  // plus four and a half hours is the same instant.
  EXPECT_EQ(ISO::parseTimestamp("2025-03-14T10:26:53+01:00"), instant);
  EXPECT_EQ(ISO::parseTimestamp("2025-03-14T04:56:53-04:30"), instant);
  // A precise instant written and read back keeps whole seconds only.
  const auto precise = system_clock::time_point(instant) + milliseconds{999};
  // The floor drops the 999 milliseconds; rounding to the nearest second would give 09:26:54.
  EXPECT_EQ(ISO::parseTimestamp(ISO::timestamp(floor<seconds>(precise))), instant);
}

TEST(Dates, OtherFormsAreRejected) {
  // One deviation per text: no time, no zone, a fraction, a space for the T, a day, hour or month
  // out of range, a small z, an offset without its colon, nothing at all, and a letter in the
  // year.
  for (const char* text :
       {"2025-03-14", "2025-03-14T09:26:53", "2025-03-14T09:26:53.120Z", "2025-03-14 09:26:53Z",
        "2025-02-30T09:26:53Z", "2025-03-14T24:00:00Z", "2025-03-14T09:26:53z", "2025-13-01T00:00:00Z",
        "2025-03-14T09:26:53+0100", "", "x025-03-14T09:26:53Z"}) {
    EXPECT_FALSE(ISO::parseTimestamp(text).has_value()) << text;
  }
}

TEST(Dates, ABareDayInADateFieldFailsTheDecode) {
  const json object = JSONConvention::parse(R"({"added_at": "2025-03-14"})");
  const Reader reader(object);
  // Optional excuses a missing date, not a malformed one: both calls throw, so a bad value is not
  // mistaken for an absent one.
  EXPECT_THROW(reader.date("addedAt"), JSONDecodeError);
  EXPECT_THROW(reader.optionalDate("addedAt"), JSONDecodeError);
}

// Restores TZ after each test, because setenv changes it for the whole process and later tests
// would otherwise run in the last zone set.
class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since the pointer getenv returns may no longer hold after setenv.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    // An empty optional means TZ was not set at all. It is then removed rather than set to an
    // empty text, which is a different state.
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
  }
  std::optional<std::string> saved_;
};

TEST_F(TimeZone, DayIsLocalWhileNowIsUTC) {
  using namespace std::chrono;
  // 02:30 UTC is still the previous evening in New York.
  const auto instant = sys_days{year{2025} / 3 / 14} + hours{2} + minutes{30};
  ::setenv("TZ", "America/New_York", 1);
  // New York is four hours behind UTC on this date, so the local time is 22:30 on the 13th.
  EXPECT_EQ(ISO::day(instant), "2025-03-13");
  ::setenv("TZ", "Asia/Tokyo", 1);  // the change applies at the next call
  // Tokyo is nine hours ahead, so the local time is 11:30 on the 14th.
  EXPECT_EQ(ISO::day(instant), "2025-03-14");
  EXPECT_EQ(ISO::timestamp(instant).substr(0, 10), "2025-03-14");

  const std::string now = ISO::now();
  // Ten characters of date, the T, eight of time and the Z. This is an ASSERT because back() needs
  // a text that is not empty.
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_TRUE(ISO::parseTimestamp(now).has_value());
}

TEST(Encoding, SortedPrettyWithPlainSlashes) {
  // The keys are given out of order at both levels, so the position checks below also cover the
  // nested object.
  const json value = {{"zeta", 1}, {"path", "Scans/2024/letter.pdf"}, {"nested", {{"b", 1}, {"a", "é"}}}};
  const std::string text = JSONConvention::encodePretty(value);
  EXPECT_NE(text.find("Scans/2024/letter.pdf"), std::string::npos);
  EXPECT_EQ(text.find("\\/"), std::string::npos);
  EXPECT_NE(text.find("\"é\""), std::string::npos);  // UTF-8 as is, no \u escapes
  EXPECT_LT(text.find("\"nested\""), text.find("\"path\""));
  EXPECT_LT(text.find("\"path\""), text.find("\"zeta\""));
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_NE(text.find('\n'), std::string::npos);
  EXPECT_EQ(JSONConvention::encodeCompact(json::array({"a/b", "c"})), R"(["a/b","c"])");
}

TEST(Encoding, NonFiniteNumbersAndBadTextAreErrors) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The bad number sits in a list inside an object, so the check has to reach nested values. The
    // JSON library's own dump would write null for it without an error.
    EXPECT_THROW(JSONConvention::encodePretty(json{{"outer", {{"list", {1.0, bad}}}}}), JSONEncodeError);
    EXPECT_THROW(JSONConvention::encodeCompact(json::array({bad})), JSONEncodeError);
  }
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_THROW(JSONConvention::encodePretty(json("\xff\xfe")), JSONEncodeError);
}

TEST(Reader, TypesAreStrict) {
  const json object = JSONConvention::parse(R"({
    "text": "a", "number": 1.5, "whole": 12.0, "big": 18446744073709551615, "flag": true,
    "zero": 0, "nothing": null, "list": ["a", 1], "texts": ["x", "y"]})");
  const Reader reader(object, "thing");
  EXPECT_EQ(reader.text("text"), "a");
  EXPECT_THROW(reader.text("number"), JSONDecodeError);
  EXPECT_THROW(reader.integer("number"), JSONDecodeError);  // a fraction is no integer
  EXPECT_EQ(reader.integer("whole"), 12);                   // a whole float is
  EXPECT_THROW(reader.integer("big"), JSONDecodeError);     // beyond 64-bit signed
  EXPECT_THROW(reader.boolean("zero"), JSONDecodeError);    // numbers are no booleans
  EXPECT_THROW(reader.number("text"), JSONDecodeError);
  EXPECT_DOUBLE_EQ(reader.number("zero"), 0.0);
  EXPECT_TRUE(reader.boolean("flag"));
  EXPECT_THROW(reader.text("nothing"), JSONDecodeError);     // null is missing for required
  EXPECT_FALSE(reader.optionalText("nothing").has_value());  // and absent for optional
  EXPECT_FALSE(reader.optionalText("absent").has_value());
  // One element of the wrong type fails the whole list; it is not skipped.
  EXPECT_THROW(reader.optionalTexts("list"), JSONDecodeError);
  EXPECT_EQ(reader.optionalTexts("texts"), (std::vector<std::string>{"x", "y"}));
  // The error text must hold the name given to the reader and the key asked for, joined by a dot,
  // so that a message points to the bad field.
  try {
    reader.text("absent");
    FAIL();
  } catch (const JSONDecodeError& e) {
    EXPECT_NE(std::string(e.what()).find("thing.absent"), std::string::npos);
  }
  const json list = json::array();
  // The constructor itself refuses a value that is no object, before any field is read.
  EXPECT_THROW(Reader{list}, JSONDecodeError);
  EXPECT_THROW(JSONConvention::parse("{not json"), JSONDecodeError);
}

TEST(Writer, SnakeKeysAndOnlyPresentOptionals) {
  using namespace std::chrono;
  const auto instant = sys_days{year{2024} / 1 / 2};
  // An empty optional leaves its key out instead of writing null, and a plain day is written as
  // its midnight in UTC.
  const json value = Writer()
                         .set("pageCount", 2)
                         .set("addedAt", Timestamp(instant))
                         .setOptional("statusDetail", std::optional<std::string>())
                         .setOptional("fileModifiedAt", std::optional<Timestamp>(instant))
                         .done();
  EXPECT_EQ(value, (json{{"page_count", 2},
                         {"added_at", "2024-01-02T00:00:00Z"},
                         {"file_modified_at", "2024-01-02T00:00:00Z"}}));
}

}  // namespace
}  // namespace orvane
