#pragma once

// Database rows for the assistant's tools, written straight into a library database: documents,
// page texts with their full-text rows, document results, Apple Health readings and hand-kept
// log readings. Used by the assistant tests and the assistant benchmark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/database.h"

namespace orvane::fixtures {

struct DocumentRow {
  std::string id;  // 16 lower-case hex digits
  std::optional<std::string> title = "Visit note";
  std::optional<std::string> date = "2024-03-12";
  std::string status = "processed";
  std::optional<std::string> aboutOther;
  std::optional<std::string> path;  // "Scans/<id>.pdf" when absent
  std::optional<std::int64_t> pageCount = 1;
  std::optional<std::string> documentType = "visit_note";
  std::optional<std::string> language = "sk";
};

class AssistantRecords {
 public:
  // Test data need not survive a power cut: the connection stops waiting for the disk.
  explicit AssistantRecords(Database& db) : db_(db) { db_.execute("PRAGMA synchronous = OFF;"); }

  // A documents row.
  void document(const DocumentRow& row);
  // A pages row and its full-text rows (the original text, and the English one when given).
  void page(std::string_view docId, std::int64_t page, std::optional<std::string> original,
            std::optional<std::string> english = std::nullopt, std::optional<std::string> language = "sk");
  // A document result of the measurements view.
  void observation(std::string_view docId, std::optional<std::int64_t> page, std::string_view date,
                   std::string_view name, double value, std::optional<std::string> unit);
  // An Apple Health sample (its type made known first) of the measurements view.
  void healthSample(std::string_view name, std::string_view startAt, double value, std::string_view unit,
                    std::string_view source = "Watch");
  // An Apple Health daily value of the measurements view.
  void healthDaily(std::string_view name, std::string_view date, double value, std::string_view unit);
  // A hand-kept log reading of the measurements view.
  void manual(std::string_view name, std::string_view date, double value, std::optional<std::string> unit,
              std::string_view file = "Logs/weight.xlsx");
  // An imaging study row.
  void imaging(std::string_view id, std::optional<std::string> date, std::optional<std::string> modality,
               std::optional<std::string> title, std::optional<std::string> description,
               std::optional<std::string> bodyPart, std::string_view path);

 private:
  std::string healthType(std::string_view name, std::string_view measurement, std::string_view unit);

  Database& db_;
  std::int64_t nextKey_ = 1;
};

// The document identifier of a number: 16 hex digits.
std::string documentId(std::uint64_t n);

}  // namespace orvane::fixtures
