#pragma once

// The records that carry the assistant's tool runs to the screen and into saved conversations:
// one tool run (ChatStep) and the chart the chart tool builds (ChatChart).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// One tool run shown under an answer.
struct ChatStep {
  UUID id;
  std::string tool;
  std::string summary;
  std::string detail;
  std::string resultPreview;
  std::optional<ChatChart> chart;

  // A step with a fresh identifier.
  static ChatStep make(std::string tool, std::string summary, std::string detail, std::string resultPreview,
                       std::optional<ChatChart> chart = std::nullopt);

  bool operator==(const ChatStep&) const = default;
  // Every key is required when read back except "chart"; a bad key throws JSONDecodeError.
  nlohmann::json toJSON() const;
  static ChatStep fromJSON(const nlohmann::json& value, const std::string& where = {});
};

}  // namespace orvane
