/*
 * Implements the JSON rules shared by record types: key spelling, timestamps, parsing, output and
 * typed field access. On reading, Reader indexes an object's values under their camelCase names,
 * and its optional getters check types and report failures by dotted path. On writing, Writer
 * gathers values under snake_case keys, and the two encode functions check them before producing
 * text. Errors of the JSON library are rethrown as JSONDecodeError or JSONEncodeError, so callers
 * handle one family of exceptions.
 */
#include "core/store/json_convention.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/text/folding.h"

namespace orvane {

namespace {

// These three tests cover ASCII alone and ignore the locale, so bytes of multi-byte UTF-8
// characters match none of them.
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The leading and trailing "_" of a key are kept as they are by both conversions.
struct Underscores {
  std::string_view head, core, tail;
};

// "_fooBar__" splits into "_", "fooBar" and "__". A key that is empty or all underscores goes
// whole into head with an empty core. The views point into the key, which must outlive them.
Underscores splitUnderscores(std::string_view key) {
  const std::size_t first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return {key, {}, {}};
  const std::size_t last = key.find_last_not_of('_');
  return {key.substr(0, first), key.substr(first, last - first + 1), key.substr(last + 1)};
}

// Reads a fixed number of decimal digits; -1 when any is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // The caller must have checked that at + count lies within the text, since nothing here does.
  // With at most four digits, as used below, the value cannot overflow.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The wording fits into the reader's messages, as in "holds a list, not text".
const char* typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return "text";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "null";
  }
}

// Integers may come as whole floats (12.0); fractions and out-of-range values are not integers.
std::optional<std::int64_t> asInteger(const nlohmann::json& value) {
  // The library's is_number_integer() is also true for unsigned values, which need the range check
  // below, so they are excluded here.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds are -2^63, which fits in 64 bits, and 2^63, which does not, hence < below and >=
    // above. Converting a double outside them would be undefined behaviour. 12.0 gives 12, and
    // 12.5 gives nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::string textOf(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  // find() on a value that is not an object returns end(), so that case gives empty text too. The
  // caller cannot tell it from a key holding "".
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- ISO ----

std::string ISO::day(std::chrono::system_clock::time_point instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  // localtime_r does not re-read TZ by itself; a changed time zone must apply at once.
  ::tzset();
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) local = std::tm{};
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The width of four is a
  // minimum, so a later year may take more characters.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

Timestamp ISO::currentTimestamp() {
  // floor rounds toward the past even for instants before 1970, where a plain duration_cast would
  // round toward zero.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string ISO::now() {
  return timestamp(currentTimestamp());
}

std::string ISO::timestamp(Timestamp instant) {
  using namespace std::chrono;
  // The type is qualified because the variable `days` already hides it in its own initializer.
  // Flooring keeps the time of day from going negative: one second before 1970 gives 1969-12-31
  // and 23:59:59.
  const auto days = floor<std::chrono::days>(instant);
  const year_month_day date{days};
  const hh_mm_ss<seconds> time{instant - days};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<Timestamp> ISO::parseTimestamp(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS then "Z" or +HH:MM / -HH:MM.
  if (text.size() != 20 && text.size() != 25) return std::nullopt;
  // The length check above makes these fixed positions, and the digit reads that follow, valid to
  // index.
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  // A leap second written as :60 is refused.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            std::chrono::day{static_cast<unsigned>(d)}};
  // Catches what the digit checks let through, such as month 0, month 13 or February 30.
  if (!date.ok()) return std::nullopt;
  int offsetMinutes = 0;
  if (text.size() == 20) {
    if (text[19] != 'Z') return std::nullopt;
  } else {
    const char sign = text[19];
    if ((sign != '+' && sign != '-') || text[22] != ':') return std::nullopt;
    const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" gives -330, not -270.
    offsetMinutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
  }
  const Timestamp local = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
  // The written time is ahead of UTC by the offset, so it is subtracted: 09:26:53+01:00 becomes
  // 08:26:53Z.
  return local - minutes{offsetMinutes};
}

// ---- key conversion ----

std::string JSONConvention::snakeCase(std::string_view name) {
  // The conversion does not always reverse: "openaiAPIKey" is written as "openai_api_key", which
  // camelCase turns into "openaiApiKey". A field that is also read back needs a name that survives
  // both steps.
  const Underscores parts = splitUnderscores(name);
  const std::string_view core = parts.core;
  std::string out(parts.head);
  for (std::size_t i = 0; i < core.size(); ++i) {
    const char c = core[i];
    // The first character never gets an underscore before it. In "openaiAPIKey", "A" follows a
    // lowercase letter and "K" ends the acronym, so both get one, while "P" and "I" do not. A
    // digit counts as the end of a word: "has3D" gives "has3_d".
    if (i > 0 && isUpper(c)) {
      const char before = core[i - 1];
      const bool afterWord = isLower(before) || isDigit(before);
      // Inside an acronym, the last capital starts the next word: "APIKey" -> "API", "Key".
      const bool acronymEnd = isUpper(before) && i + 1 < core.size() && isLower(core[i + 1]);
      if (afterWord || acronymEnd) out.push_back('_');
    }
    out.push_back(text::asciiLowercase(c));
  }
  out.append(parts.tail);
  return out;
}

std::string JSONConvention::camelCase(std::string_view key) {
  const Underscores parts = splitUnderscores(key);
  // Without an inner underscore the key keeps its spelling, capitals included, so keys already in
  // camelCase pass through.
  if (parts.core.find('_') == std::string_view::npos) return std::string(key);
  std::string out(parts.head);
  bool capitalizeNext = false;
  for (const char c : parts.core) {
    // Several underscores in a row act as one: "_page__count_" becomes "_pageCount_". The core
    // never starts with one, so its first letter keeps its case.
    if (c == '_') {
      capitalizeNext = true;
      continue;
    }
    out.push_back(capitalizeNext ? text::asciiUppercase(c) : c);
    capitalizeNext = false;
  }
  out.append(parts.tail);
  return out;
}

// ---- text ----

nlohmann::json JSONConvention::parse(std::string_view text) {
  try {
    // The whole text must be one JSON value; anything but whitespace after it is an error.
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw JSONDecodeError(std::string("The data is not valid JSON (") + e.what() + ").");
  }
}

// The library would write NaN or infinity as null without complaint, and Reader would then take
// the field as missing. Both encode functions therefore call this before dump().
void JSONConvention::requireFinite(const nlohmann::json& value) {
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>()))
      throw JSONEncodeError("A number that is not finite cannot be written as JSON.");
  } else if (value.is_structured()) {
    for (const auto& item : value) requireFinite(item);
  }
}

std::string JSONConvention::encodePretty(const nlohmann::json& value) {
  requireFinite(value);
  try {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    throw JSONEncodeError(std::string("The value cannot be written as JSON (") + e.what() + ").");
  }
}

std::string JSONConvention::encodeCompact(const nlohmann::json& value) {
  requireFinite(value);
  try {
    // An indent of -1 puts everything on one line; the other arguments are those of encodePretty.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    throw JSONEncodeError(std::string("The value cannot be written as JSON (") + e.what() + ").");
  }
}

// ---- Reader ----

JSONConvention::Reader::Reader(const nlohmann::json& object, std::string where) : where_(std::move(where)) {
  // Must come before items(), which also walks lists and single values. The message gives the
  // location when known, as in: Expected an object at "observations[2]" but found a list.
  if (!object.is_object())
    throw JSONDecodeError("Expected an object" + (where_.empty() ? std::string() : " at \"" + where_ + "\"") +
                          " but found " + typeName(object) + ".");
  // Sorted order makes the choice deterministic when two keys convert to the same field name.
  for (const auto& [key, value] : object.items()) fields_.emplace(camelCase(key), &value);
}

std::string JSONConvention::Reader::path(std::string_view field) const {
  // Messages show the snake_case spelling even when the object used the camelCase one.
  const std::string key = snakeCase(field);
  return where_.empty() ? key : where_ + "." + key;
}

void JSONConvention::Reader::fail(std::string_view field, std::string_view problem) const {
  // Throws in every case, so the getters go on to use the value after a failed check without
  // returning first.
  throw JSONDecodeError("The key \"" + path(field) + "\" " + std::string(problem) + ".");
}

const nlohmann::json* JSONConvention::Reader::find(std::string_view field) const {
  // If an object holds both "pageCount" and "page_count", the first is found: capitals sort before
  // "_", and emplace keeps the earlier entry, even when it holds null.
  const auto it = fields_.find(field);
  if (it == fields_.end() || it->second->is_null()) return nullptr;
  return it->second;
}

// Serves nested objects, which need the raw value; the required scalar getters instead unwrap the
// result of their optional counterparts.
const nlohmann::json* JSONConvention::Reader::require(std::string_view field) const {
  const nlohmann::json* value = find(field);
  if (!value) fail(field, "is missing");
  return value;
}

std::optional<std::string> JSONConvention::Reader::optionalText(std::string_view field) const {
  const nlohmann::json* value = find(field);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(field, std::string("holds ") + typeName(*value) + ", not text");
  return value->get<std::string>();
}

std::optional<std::int64_t> JSONConvention::Reader::optionalInteger(std::string_view field) const {
  const nlohmann::json* value = find(field);
  if (!value) return std::nullopt;
  // A fraction or a number too large for 64 bits is a wrong value, not a missing one, so it throws
  // and is never rounded.
  const auto integer = asInteger(*value);
  if (!integer) fail(field, std::string("holds ") + typeName(*value) + ", not a whole number");
  return integer;
}

std::optional<double> JSONConvention::Reader::optionalNumber(std::string_view field) const {
  const nlohmann::json* value = find(field);
  if (!value) return std::nullopt;
  if (!value->is_number()) fail(field, std::string("holds ") + typeName(*value) + ", not a number");
  // Whole numbers are accepted too; as doubles, those beyond 2^53 may lose their last digits.
  return value->get<double>();
}

std::optional<bool> JSONConvention::Reader::optionalBoolean(std::string_view field) const {
  const nlohmann::json* value = find(field);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) fail(field, std::string("holds ") + typeName(*value) + ", not a boolean");
  return value->get<bool>();
}

std::optional<Timestamp> JSONConvention::Reader::optionalDate(std::string_view field) const {
  // A value that is not text already fails inside optionalText, so the message below concerns only
  // text of the wrong form.
  const std::optional<std::string> value = optionalText(field);
  if (!value) return std::nullopt;
  const auto instant = ISO::parseTimestamp(*value);
  if (!instant) fail(field, "is not a date of the form 2025-03-14T09:26:53Z");
  return instant;
}

std::optional<std::vector<std::string>> JSONConvention::Reader::optionalTexts(std::string_view field) const {
  const nlohmann::json* value = find(field);
  if (!value) return std::nullopt;
  if (!value->is_array()) fail(field, std::string("holds ") + typeName(*value) + ", not a list");
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const auto& item : *value) {
    // A null element fails the list, although a null field counts as missing. An empty list gives
    // an empty vector, distinct from nullopt.
    if (!item.is_string()) fail(field, "holds a list element that is not text");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// ---- Writer ----

JSONConvention::Writer& JSONConvention::Writer::set(std::string_view field, nlohmann::json value) {
  // Setting the same field again replaces its value, as do two names with the same snake_case
  // form.
  object_[snakeCase(field)] = std::move(value);
  return *this;
}

JSONConvention::Writer& JSONConvention::Writer::set(std::string_view field, Timestamp value) {
  // Wrapping the text in a JSON value selects the other overload, which does the storing.
  return set(field, nlohmann::json(ISO::timestamp(value)));
}

}  // namespace orvane
