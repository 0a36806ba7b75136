#pragma once

// The records that carry the assistant's tool runs to the screen and into saved conversations:
// one tool run (ChatStep) and the chart the chart tool builds (ChatChart).

#include <cstdint>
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

// The chart of a step, shared by every copy of the step and never changed once made: the shown
// messages, the saved conversation and its snapshot being written hold one set of points.
class SharedChart {
 public:
  SharedChart() = default;
  SharedChart(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
  SharedChart(ChatChart chart)    // NOLINT(google-explicit-constructor)
      : chart_(std::make_shared<const ChatChart>(std::move(chart))) {}
  SharedChart(std::optional<ChatChart> chart) {  // NOLINT(google-explicit-constructor)
    if (chart) chart_ = std::make_shared<const ChatChart>(std::move(*chart));
  }

  bool has_value() const { return chart_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const ChatChart& operator*() const { return *chart_; }
  const ChatChart* operator->() const { return chart_.get(); }
  bool operator==(const SharedChart& other) const {
    return chart_ == other.chart_ || (chart_ && other.chart_ && *chart_ == *other.chart_);
  }

 private:
  std::shared_ptr<const ChatChart> chart_;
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
