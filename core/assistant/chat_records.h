#pragma once

// The records that carry the assistant's tool runs to the screen and into saved conversations:
// one tool run (ChatStep) and the chart the chart tool builds (ChatChart).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/uuid.h"

namespace orvane {

namespace JSONConvention {
class Reader;
}

// The UUID under a key of a record being read; throws JSONDecodeError when it is missing or is
// not a UUID.
UUID readUUID(const JSONConvention::Reader& reader, std::string_view field);

struct ChatChart {
  struct Point {
    std::string date;  // as stored: ISO, possibly partial ("2014", "2014-10")
    double value = 0;
    std::optional<std::string> source;  // the reading's detail: document title, device, log file
    std::optional<std::string> docID;
    std::optional<std::int64_t> page;

    bool operator==(const Point&) const = default;
    nlohmann::json toJSON() const;
    static Point fromJSON(const nlohmann::json& value, const std::string& where = {});
  };

  struct Series {
    std::string label;
    std::string unit;
    std::string origin;  // "document", "apple_health" or "query"
    std::vector<Point> points;

    bool operator==(const Series&) const = default;
    nlohmann::json toJSON() const;
    static Series fromJSON(const nlohmann::json& value, const std::string& where = {});
  };

  std::string title;
  std::string kind;
  std::vector<Series> series;

  bool operator==(const ChatChart&) const = default;
  nlohmann::json toJSON() const;
  static ChatChart fromJSON(const nlohmann::json& value, const std::string& where = {});
};

// A text kept deflated when it is long: the file text of messages is held so that a save encodes
// nothing again, and is read back only when a file is written or a chart is read from it.
class PackedText {
 public:
  explicit PackedText(std::string_view text);

  std::size_t size() const { return size_; }
  // Hands the text to `use` in consecutive parts, only one of them inflated at a time.
  void read(const std::function<void(std::string_view)>& use) const;
  std::string text() const;

 private:
  std::string data_;
  std::size_t size_ = 0;
  bool deflated_ = false;
};

// A part of a text held by several owners: a message's or a chart's JSON as a file gave it.
struct SharedText {
  std::shared_ptr<const PackedText> whole;
  std::size_t offset = 0;
  std::size_t size = 0;

  // The part whole.
  static SharedText of(std::string_view text);
  // Hands the part to `use` in consecutive parts.
  void read(const std::function<void(std::string_view)>& use) const;
  std::string text() const;
};

// The chart of a step, shared by every copy of the step and never changed once made: the shown
// messages, the saved conversation and its snapshot being written hold one set of points. A
// chart with a saved text (read from a conversation's file, or written to one) holds its points
// only while someone holds them, and reads them again from the text when next asked for, from
// whichever thread comes first; a text that is not a chart then gives an empty chart.
class SharedChart {
 public:
  SharedChart() = default;
  SharedChart(std::nullopt_t) {}                // NOLINT(google-explicit-constructor): as std::optional
  SharedChart(ChatChart chart);                 // NOLINT(google-explicit-constructor)
  SharedChart(std::optional<ChatChart> chart);  // NOLINT(google-explicit-constructor)
  // A chart whose points are read from `text` on first use.
  static SharedChart fromText(SharedText text);

  bool has_value() const { return state_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The points, held for as long as the returned reference lives: what a long-lived holder (a
  // chart card) takes, so that the points go when it goes. Must have a value.
  std::shared_ptr<const ChatChart> hold() const;
  // The points by reference: these stay in memory as long as the chart does.
  const ChatChart& operator*() const;
  const ChatChart* operator->() const { return &**this; }
  bool operator==(const SharedChart& other) const;

  // Whether its points are in memory now.
  bool isDecoded() const;
  // Reads it (when it is not in memory); false when its text is not a chart.
  bool decode() const;
  // The chart's own saved text, given once it is written: from then on its points need not stay
  // in memory when nobody holds them. A chart that has a text keeps the one it has.
  void keepText(SharedText text) const;

 private:
  class State;
  std::shared_ptr<State> state_;
};

// One tool run shown under an answer.
struct ChatStep {
  UUID id;
  std::string tool;
  std::string summary;
  std::string detail;
  std::string resultPreview;
  SharedChart chart;

  // A step with a fresh identifier.
  static ChatStep make(std::string tool, std::string summary, std::string detail, std::string resultPreview,
                       std::optional<ChatChart> chart = std::nullopt);

  bool operator==(const ChatStep&) const = default;
  // Every key is required when read back except "chart"; a bad key throws JSONDecodeError.
  nlohmann::json toJSON() const;
  static ChatStep fromJSON(const nlohmann::json& value, const std::string& where = {});
};

}  // namespace orvane
