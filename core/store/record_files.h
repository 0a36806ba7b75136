#pragma once

// The record files of one document: record.json (RecordFile with ProcessingInfo and UserEdits),
// the page files (PageFile, and PageOCR, the model's answer for one page) and extraction.json
// (Extraction with its dates, events and clinical items). Plain values; fromJSON throws
// JSONDecodeError, toJSON writes optional fields only when present.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/json_convention.h"

namespace orvane {

// The user's corrections of a document. Every key is optional on reading.
struct UserEdits {
  std::optional<std::string> title;
  std::optional<std::string> date;
  std::optional<std::string> documentType;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<bool> ignored;
  std::optional<std::string> duplicateOf;

  bool isIgnored() const { return ignored.value_or(false); }

  static UserEdits fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const UserEdits&) const = default;
};

// Summary of the last successful processing of a document.
struct ProcessingInfo {
  std::optional<std::string> ocrModel;
  std::optional<std::string> extractionModel;
  std::optional<Timestamp> processedAt;
  std::int64_t pipelineVersion = 1;
  std::int64_t inputTokens = 0;
  std::int64_t outputTokens = 0;

  static ProcessingInfo fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ProcessingInfo&) const = default;
};

// Where a document stands. Record files and the index keep it as its text ("new", "processing",
// "processed", "failed", "locked", "unsupported", "missing"; "ignored" and "duplicate" only in
// the index, from the user's edits).
enum class DocumentStatus {
  new_,
  processing,
  processed,
  failed,
  locked,
  unsupported,
  missing,
  ignored,
  duplicate
};

// The stored text of a status.
std::string_view toText(DocumentStatus status);
// The status a stored text names; false, leaving `status` as it was, for any other text.
bool fromText(std::string_view text, DocumentStatus& status);

// The document record, record.json.
struct RecordFile {
  std::string id;
  std::string sha256;
  std::string path;
  std::string filename;
  std::string fileType;
  std::int64_t byteSize = 0;
  std::optional<Timestamp> fileModifiedAt;
  Timestamp addedAt{};
  std::optional<std::int64_t> pageCount;
  DocumentStatus status = DocumentStatus::new_;
  std::optional<std::string> statusDetail;
  std::optional<ProcessingInfo> processing;
  UserEdits user;

  // The record of a newly found file: added now, status "new" ("unsupported" for that file
  // type), no page count, no processing, empty edits.
  static RecordFile newFile(std::string id, std::string sha256, std::string path, std::string fileType,
                            std::int64_t byteSize, std::optional<Timestamp> fileModifiedAt);

  static RecordFile fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  static RecordFile decode(std::string_view text) { return JSONConvention::decode<RecordFile>(text); }
  std::string encode() const { return JSONConvention::encode(*this); }
  bool operator==(const RecordFile&) const = default;
};

// The last component of a folder-relative path ("Scans/2024/visit 1.pdf" -> "visit 1.pdf").
std::string lastPathComponent(std::string_view path);

// One stored page file, pages/%04d.json.
struct PageFile {
  std::int64_t page = 0;
  std::string source;
  std::optional<std::string> language;
  std::string transcription;
  std::optional<std::string> translationEn;
  bool isBlank = false;
  bool handwriting = false;
  std::optional<std::string> legibilityNotes;
  std::optional<std::string> model;
  std::int64_t pipelineVersion = 1;

  static PageFile fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  static PageFile decode(std::string_view text) { return JSONConvention::decode<PageFile>(text); }
  std::string encode() const { return JSONConvention::encode(*this); }
  bool operator==(const PageFile&) const = default;
};

// The model's answer for one page.
struct PageOCR {
  std::string language;
  std::string transcription;
  std::optional<std::string> translationEn;
  bool isBlank = false;
  bool handwriting = false;
  std::optional<std::string> legibilityNotes;

  static PageOCR fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  static PageOCR decode(std::string_view text) { return JSONConvention::decode<PageOCR>(text); }
  bool operator==(const PageOCR&) const = default;
};

struct ExtractedDate {
  std::string date;
  std::string kind;
  std::string description;
  std::optional<std::int64_t> page;

  static ExtractedDate fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedDate&) const = default;
};

struct ExtractedEvent {
  std::optional<std::string> date;
  std::string title;
  std::string summary;
  std::optional<std::int64_t> pageStart;
  std::optional<std::int64_t> pageEnd;

  static ExtractedEvent fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedEvent&) const = default;
};

struct ExtractedObservation {
  std::optional<std::string> date;
  std::optional<std::int64_t> page;
  std::string category;
  std::string name;
  std::optional<std::string> nameOriginal;
  std::string valueText;
  std::optional<double> valueNum;
  std::optional<std::string> unit;
  std::optional<std::string> refRange;
  std::optional<std::string> flag;

  static ExtractedObservation fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedObservation&) const = default;
};

struct ExtractedCondition {
  std::string name;
  std::optional<std::string> nameOriginal;
  std::optional<std::string> icd10;
  std::string status;
  std::optional<std::string> date;
  std::optional<std::int64_t> page;

  static ExtractedCondition fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedCondition&) const = default;
};

struct ExtractedMedication {
  std::string name;
  std::optional<std::string> dose;
  std::optional<std::string> frequency;
  std::optional<std::string> route;
  std::string status;
  std::optional<std::string> date;
  std::optional<std::int64_t> page;

  static ExtractedMedication fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedMedication&) const = default;
};

struct ExtractedProcedure {
  std::string name;
  std::optional<std::string> date;
  std::optional<std::int64_t> page;

  static ExtractedProcedure fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedProcedure&) const = default;
};

struct ExtractedCheckup {
  std::string name;
  std::optional<std::string> nameOriginal;
  std::optional<std::int64_t> intervalMonths;
  std::optional<std::string> intervalText;
  std::optional<std::string> lastDate;
  std::optional<std::string> scope;
  std::optional<std::int64_t> page;

  static ExtractedCheckup fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  bool operator==(const ExtractedCheckup&) const = default;
};

// extraction.json, and the model's extraction answer. Document-level keys take defaults when
// missing or null; list elements decode strictly.
struct Extraction {
  std::string title;
  std::string documentType = "other";
  std::optional<std::string> specialty;
  std::optional<std::string> providerName;
  std::optional<std::string> facilityName;
  std::optional<std::string> primaryDate;
  std::string language = "en";
  std::string summaryEn;
  std::vector<ExtractedDate> dates;
  std::vector<ExtractedEvent> events;
  std::vector<ExtractedObservation> observations;
  std::vector<ExtractedCondition> conditions;
  std::vector<ExtractedMedication> medications;
  std::vector<ExtractedProcedure> procedures;
  // The one optional list: a file without it is written back without it.
  std::optional<std::vector<ExtractedCheckup>> checkups;

  static Extraction fromJSON(const nlohmann::json& value, const std::string& where = {});
  nlohmann::json toJSON() const;
  static Extraction decode(std::string_view text) { return JSONConvention::decode<Extraction>(text); }
  std::string encode() const { return JSONConvention::encode(*this); }
  bool operator==(const Extraction&) const = default;
};

}  // namespace orvane
