#pragma once

// The data-quality review: what in the machine-read records is most likely wrong or missing,
// in nine sections (other people's documents, implausible numbers, results in a unit apart,
// conflicting values, impossible dates, hard-to-read pages, undated documents, unread files,
// likely duplicates), and its Markdown text. It only reads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class Library;

namespace DataQuality {

struct Finding {
  std::string id;
  std::string title;
  std::string detail;
  std::optional<std::string> docID;
  std::optional<std::int64_t> page;
  std::optional<std::string> metric;
  bool operator==(const Finding&) const = default;
};

struct Section {
  std::string id;
  std::string title;
  std::string icon;
  std::string explanation;
  std::vector<Finding> findings;
};

struct PlausibleRange {
  std::string_view name;
  double lowest = 0;
  double highest = 0;
};

// The plausible range of each tested measurement, ascending by name (code points).
const std::vector<PlausibleRange>& plausible();

// The nine sections, always all of them and in their fixed order. Never fails: a failing query
// only leaves its findings out. `now` decides what counts as the future.
std::vector<Section> report(const Library& library,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The review as Markdown: a heading per section with its count and at most 40 findings.
std::string markdown(const std::vector<Section>& sections);

// A number as the review writes it: whole numbers without a point, others to two decimals.
std::string fmt(std::optional<double> value);

// "<doc id>|<page>" as a document and a page (a page of 0 or below is none).
std::pair<std::optional<std::string>, std::optional<std::int64_t>> splitDocPage(
    const std::optional<std::string>& text);

}  // namespace DataQuality
}  // namespace orvane
