#pragma once

// The one JSON convention of every file the system writes for itself: snake_case keys, sorted
// keys (nlohmann's std::map), pretty-printed, "/" unescaped, UTF-8, dates as ISO 8601 UTC text
// with whole seconds. Record types decode through JSONConvention::Reader and encode through
// JSONConvention::Writer, both keyed by the field's camelCase name.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace orvane {

// An instant stored in a record file: whole seconds, UTC.
using Timestamp = std::chrono::sys_seconds;

// A JSON text or value that does not fit the record type it is read as.
class JSONDecodeError : public Error {
 public:
  using Error::Error;
};

// A value that cannot be written as JSON (a number that is not finite, text that is not UTF-8).
class JSONEncodeError : public Error {
 public:
  using Error::Error;
};

// The text under `key` of a JSON object; empty where the key is missing or holds no text.
std::string textOf(const nlohmann::json& object, std::string_view key);

namespace ISO {

// The calendar day of an instant in the process's current time zone, "YYYY-MM-DD".
std::string day(std::chrono::system_clock::time_point instant);

// The current instant as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds).
std::string now();

// The current instant cut to whole seconds.
Timestamp currentTimestamp();

// "YYYY-MM-DDTHH:MM:SSZ" of an instant, in UTC.
std::string timestamp(Timestamp instant);

// Reads an internet date-time with whole seconds: "2025-03-14T09:26:53Z", or with a numeric
// offset ("+01:00") in place of "Z". Anything else (a bare day, fractions, missing zone) gives
// nullopt.
std::optional<Timestamp> parseTimestamp(std::string_view text);

}  // namespace ISO

namespace JSONConvention {

// Field name to file key: "pageCount" -> "page_count", "openaiAPIKey" -> "openai_api_key".
std::string snakeCase(std::string_view name);

// File key to field name: "openai_api_key" -> "openaiApiKey"; a key without an inner "_" is
// unchanged, so "page_count" and "pageCount" both reach the field pageCount.
std::string camelCase(std::string_view key);

// Parses JSON text; throws JSONDecodeError on anything that is not JSON.
nlohmann::json parse(std::string_view text);

// The convention's output: pretty-printed, sorted keys, slashes as they are, UTF-8.
// Throws JSONEncodeError for non-finite numbers and invalid UTF-8.
std::string encodePretty(const nlohmann::json& value);

// One-line output with no formatting (the saved PDF password list of the keyring).
std::string encodeCompact(const nlohmann::json& value);

// Throws JSONEncodeError when the value holds a number that is not finite anywhere inside.
void requireFinite(const nlohmann::json& value);

// Reads the fields of one JSON object under the convention. Keys are looked up by the field's
// camelCase name after converting every key of the object with camelCase(). A key holding null
// counts as missing. Required getters throw JSONDecodeError when the key is missing, null or of
// the wrong type; optional getters give nullopt for missing/null and still throw on a wrong type.
class Reader {
 public:
  // `where` names the object in error messages ("record", "observations[2]").
  // The reader points into `object`, which must outlive it.
  explicit Reader(const nlohmann::json& object, std::string where = {});
  Reader(nlohmann::json&& object, std::string where = {}) = delete;

  const nlohmann::json* find(std::string_view field) const;
  bool has(std::string_view field) const { return find(field) != nullptr; }

  std::optional<std::string> optionalText(std::string_view field) const;
  std::optional<std::int64_t> optionalInteger(std::string_view field) const;
  std::optional<double> optionalNumber(std::string_view field) const;
  std::optional<bool> optionalBoolean(std::string_view field) const;
  std::optional<Timestamp> optionalDate(std::string_view field) const;

  std::string text(std::string_view field) const { return required(field, optionalText(field)); }
  std::int64_t integer(std::string_view field) const { return required(field, optionalInteger(field)); }
  double number(std::string_view field) const { return required(field, optionalNumber(field)); }
  bool boolean(std::string_view field) const { return required(field, optionalBoolean(field)); }
  Timestamp date(std::string_view field) const { return required(field, optionalDate(field)); }
  std::optional<std::vector<std::string>> optionalTexts(std::string_view field) const;

  // A nested object decoded by T::fromJSON.
  template <class T>
  std::optional<T> optionalObject(std::string_view field) const {
    const nlohmann::json* value = find(field);
    if (!value) return std::nullopt;
    return T::fromJSON(*value, path(field));
  }
  template <class T>
  T object(std::string_view field) const {
    const nlohmann::json* value = require(field);
    return T::fromJSON(*value, path(field));
  }

  // A list whose elements decode by T::fromJSON; the first bad element fails the whole list.
  template <class T>
  std::optional<std::vector<T>> optionalList(std::string_view field) const {
    const nlohmann::json* value = find(field);
    if (!value) return std::nullopt;
    if (!value->is_array()) fail(field, "is not a list");
    std::vector<T> items;
    items.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i)
      items.push_back(T::fromJSON((*value)[i], path(field) + "[" + std::to_string(i) + "]"));
    return items;
  }

  // A value kept as its text, named through fromText(text, T&) found beside T.
  template <class T>
  std::optional<T> optionalEnum(std::string_view field) const {
    const std::optional<std::string> text = optionalText(field);
    if (!text) return std::nullopt;
    T value{};
    if (!fromText(*text, value)) fail(field, "is not one of the known values");
    return value;
  }

  // The dotted location of a field, for messages and nested readers.
  std::string path(std::string_view field) const;
  [[noreturn]] void fail(std::string_view field, std::string_view problem) const;

 private:
  const nlohmann::json* require(std::string_view field) const;
  template <class T>
  T required(std::string_view field, std::optional<T> value) const {
    if (!value) fail(field, "is missing");
    return std::move(*value);
  }

  std::string where_;
  std::map<std::string, const nlohmann::json*, std::less<>> fields_;
};

// Builds one JSON object under the convention; fields are named in camelCase and written under
// their snake_case key. Optional fields are written only when present, never as null.
class Writer {
 public:
  Writer& set(std::string_view field, nlohmann::json value);
  Writer& set(std::string_view field, Timestamp value);

  template <class T>
  Writer& setOptional(std::string_view field, const std::optional<T>& value) {
    if (value) set(field, *value);
    return *this;
  }

  // A list of values with toJSON().
  template <class T>
  Writer& setList(std::string_view field, const std::vector<T>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const T& item : items) list.push_back(item.toJSON());
    return set(field, std::move(list));
  }

  nlohmann::json done() { return std::move(object_); }

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

namespace detail {
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;
// A list of nested records (each with toJSON()); a separate trait so that no compiler looks
// for value_type on a type that has none.
template <class T>
inline constexpr bool isRecordList = false;
template <class T>
requires requires(const T& item) {
  item.toJSON();
}
inline constexpr bool isRecordList<std::vector<T>> = true;

template <class T>
std::optional<T> readOptional(const Reader& r, std::string_view field) {
  if constexpr (std::is_same_v<T, std::string>)
    return r.optionalText(field);
  else if constexpr (std::is_same_v<T, bool>)
    return r.optionalBoolean(field);
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return r.optionalInteger(field);
  else if constexpr (std::is_same_v<T, double>)
    return r.optionalNumber(field);
  else if constexpr (std::is_same_v<T, Timestamp>)
    return r.optionalDate(field);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return r.optionalTexts(field);
  else if constexpr (std::is_enum_v<T>)
    return r.optionalEnum<T>(field);
  else if constexpr (isVector<T>)
    return r.optionalList<typename T::value_type>(field);
  else
    return r.optionalObject<T>(field);
}
}  // namespace detail

// Reads one field by its type: an std::optional member is absent when the key is missing or
// null; any other member is required, unless `lenient`, when it keeps its default instead. A
// present value of the wrong type always fails. Nested records decode through T::fromJSON.
template <class T>
void readField(const Reader& r, std::string_view field, T& member, bool lenient) {
  if constexpr (detail::isOptional<T>) {
    member = detail::readOptional<typename T::value_type>(r, field);
  } else if (auto value = detail::readOptional<T>(r, field)) {
    member = std::move(*value);
  } else if (!lenient) {
    r.fail(field, "is missing");
  }
}

// Writes one field: an absent optional is left out, nested records write through toJSON().
template <class T>
void writeField(Writer& w, std::string_view field, const T& member) {
  if constexpr (detail::isOptional<T>) {
    if (member) writeField(w, field, *member);
  } else if constexpr (requires { member.toJSON(); }) {
    w.set(field, member.toJSON());
  } else if constexpr (detail::isRecordList<T>) {
    w.setList(field, member);
  } else if constexpr (std::is_enum_v<T>) {
    w.set(field, std::string(toText(member)));
  } else {
    w.set(field, member);
  }
}

// A record whose fields are named once, in a traits type F: `static constexpr bool lenient` (see
// readField) and `static void visit(S& record, V&& each)` calling each(fieldName, member) for
// every field in order. Decoding and encoding both walk that one list.
template <class T, class F>
T decodeFields(const nlohmann::json& value, const std::string& where) {
  const Reader reader(value, where);
  T record;
  F::visit(record, [&](std::string_view name, auto& member) { readField(reader, name, member, F::lenient); });
  return record;
}

template <class F, class T>
nlohmann::json encodeFields(const T& record) {
  Writer writer;
  F::visit(record, [&](std::string_view name, const auto& member) { writeField(writer, name, member); });
  return writer.done();
}

// Text <-> record for any type with fromJSON/toJSON.
template <class T>
T decode(std::string_view text) {
  return T::fromJSON(parse(text), {});
}
template <class T>
std::string encode(const T& value) {
  return encodePretty(value.toJSON());
}

}  // namespace JSONConvention
}  // namespace orvane
