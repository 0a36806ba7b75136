/*
 * Turns the record structs into JSON and back from a single field list per type. Each Fields
 * specialization holds a lenient flag and a visit that hands its keys and members to a callback,
 * and the fromJSON and toJSON bodies at the end give that list to JSONConvention, so reading and
 * writing use the same keys. Beside that it maps document statuses to their stored texts through
 * one table and builds the record of a newly found file, whose shown name comes from the last part
 * of its path.
 */
#include "core/store/record_files.h"

#include "core/text/utf8.h"

namespace orvane {

namespace {

// Each record type names its fields once, in the order they are read; decoding and encoding
// both walk that list. The member's type decides how it reads (std::optional: may be missing).
template <class T>
struct Fields;

// The quoted keys are the stored format: after a rename the old key in files already written is no
// longer found. A member added to a struct but not listed in its visit is neither read nor
// written, though operator== still compares it.
template <>
struct Fields<UserEdits> {
  // Needed for tags, the one member that is not std::optional: without the flag its key would have
  // to be present.
  static constexpr bool lenient = true;
  // S is deduced, so one visit serves both directions: a mutable struct while decoding, a const
  // one when toJSON passes *this.
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("title", s.title);
    v("date", s.date);
    v("documentType", s.documentType);
    v("tags", s.tags);
    v("notes", s.notes);
    v("ignored", s.ignored);
    v("duplicateOf", s.duplicateOf);
  }
};

template <>
struct Fields<ProcessingInfo> {
  // Strict: the initializers of pipelineVersion and the token counts serve objects built in code,
  // not keys missing from a file.
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("ocrModel", s.ocrModel);
    v("extractionModel", s.extractionModel);
    v("processedAt", s.processedAt);
    v("pipelineVersion", s.pipelineVersion);
    v("inputTokens", s.inputTokens);
    v("outputTokens", s.outputTokens);
  }
};

template <>
struct Fields<RecordFile> {
  // Strictness does not pass down: user is decoded by the lenient list of UserEdits, even inside
  // this strict record.
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("id", s.id);
    v("sha256", s.sha256);
    v("path", s.path);
    v("filename", s.filename);
    v("fileType", s.fileType);
    v("byteSize", s.byteSize);
    v("fileModifiedAt", s.fileModifiedAt);
    v("addedAt", s.addedAt);
    v("pageCount", s.pageCount);
    v("status", s.status);
    v("statusDetail", s.statusDetail);
    v("processing", s.processing);
    v("user", s.user);
  }
};

template <>
struct Fields<PageFile> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("page", s.page);
    v("source", s.source);
    v("language", s.language);
    v("transcription", s.transcription);
    v("translationEn", s.translationEn);
    v("isBlank", s.isBlank);
    v("handwriting", s.handwriting);
    v("legibilityNotes", s.legibilityNotes);
    v("model", s.model);
    v("pipelineVersion", s.pipelineVersion);
  }
};

// language is a plain string here but optional in PageFile, so a stored page may lack it while a
// model's answer may not.
template <>
struct Fields<PageOCR> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("language", s.language);
    v("transcription", s.transcription);
    v("translationEn", s.translationEn);
    v("isBlank", s.isBlank);
    v("handwriting", s.handwriting);
    v("legibilityNotes", s.legibilityNotes);
  }
};

template <>
struct Fields<ExtractedDate> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("date", s.date);
    v("kind", s.kind);
    v("description", s.description);
    v("page", s.page);
  }
};

template <>
struct Fields<ExtractedEvent> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("date", s.date);
    v("title", s.title);
    v("summary", s.summary);
    v("pageStart", s.pageStart);
    v("pageEnd", s.pageEnd);
  }
};

// valueText is required and valueNum optional, so a result given in words, such as "negative", is
// kept without a number.
template <>
struct Fields<ExtractedObservation> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("date", s.date);
    v("page", s.page);
    v("category", s.category);
    v("name", s.name);
    v("nameOriginal", s.nameOriginal);
    v("valueText", s.valueText);
    v("valueNum", s.valueNum);
    v("unit", s.unit);
    v("refRange", s.refRange);
    v("flag", s.flag);
  }
};

template <>
struct Fields<ExtractedCondition> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("name", s.name);
    v("nameOriginal", s.nameOriginal);
    v("icd10", s.icd10);
    v("status", s.status);
    v("date", s.date);
    v("page", s.page);
  }
};

template <>
struct Fields<ExtractedMedication> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("name", s.name);
    v("dose", s.dose);
    v("frequency", s.frequency);
    v("route", s.route);
    v("status", s.status);
    v("date", s.date);
    v("page", s.page);
  }
};

template <>
struct Fields<ExtractedProcedure> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("name", s.name);
    v("date", s.date);
    v("page", s.page);
  }
};

template <>
struct Fields<ExtractedCheckup> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("name", s.name);
    v("nameOriginal", s.nameOriginal);
    v("intervalMonths", s.intervalMonths);
    v("intervalText", s.intervalText);
    v("lastDate", s.lastDate);
    v("scope", s.scope);
    v("page", s.page);
  }
};

// Every document-level key has a default; the list elements stay strict by their own rules.
template <>
struct Fields<Extraction> {
  // Without its key documentType stays "other" and language stays "en", but a listed event that
  // lacks its title makes the whole decode throw.
  static constexpr bool lenient = true;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("title", s.title);
    v("documentType", s.documentType);
    v("specialty", s.specialty);
    v("providerName", s.providerName);
    v("facilityName", s.facilityName);
    v("primaryDate", s.primaryDate);
    v("language", s.language);
    v("summaryEn", s.summaryEn);
    v("dates", s.dates);
    v("events", s.events);
    v("observations", s.observations);
    v("conditions", s.conditions);
    v("medications", s.medications);
    v("procedures", s.procedures);
    v("checkups", s.checkups);
  }
};

}  // namespace

// Trailing slashes go first, so "Scans/2024/" gives "2024". At least one character is kept, so "/"
// and "//" both give "/"; an empty path comes back empty.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  // After the trimming a longer path cannot end in a slash, so the part behind the last one is
  // never empty. The size test covers "/" alone, where substr would return nothing.
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

namespace {

// The one table between statuses and their stored texts.
constexpr std::pair<DocumentStatus, std::string_view> kStatusTexts[] = {
    {DocumentStatus::new_, "new"},
    {DocumentStatus::processing, "processing"},
    {DocumentStatus::processed, "processed"},
    {DocumentStatus::failed, "failed"},
    {DocumentStatus::locked, "locked"},
    {DocumentStatus::unsupported, "unsupported"},
    {DocumentStatus::missing, "missing"},
    {DocumentStatus::ignored, "ignored"},
    {DocumentStatus::duplicate, "duplicate"},
};

}  // namespace

std::string_view toText(DocumentStatus status) {
  for (const auto& [value, text] : kStatusTexts)
    if (value == status) return text;
  // This holds only while kStatusTexts lists each enumerator: a status added to the enum alone
  // would be stored as "new".
  return "new";  // every value is in the table
}

// The comparison is exact, so "New" or a text with a trailing space is not recognised.
bool fromText(std::string_view text, DocumentStatus& status) {
  for (const auto& [value, name] : kStatusTexts) {
    if (name == text) {
      status = value;
      return true;
    }
  }
  return false;
}

RecordFile RecordFile::newFile(std::string id, std::string sha256, std::string path, std::string fileType,
                               std::int64_t byteSize, std::optional<Timestamp> fileModifiedAt) {
  RecordFile record;
  record.id = std::move(id);
  record.sha256 = std::move(sha256);
  // Reads path, which the next line moves away, so the file name has to be taken first.
  record.filename = text::shownFileName(lastPathComponent(path));
  record.path = std::move(path);
  // The type is compared before it is moved into the record two statements' worth of work later
  // would see an emptied string.
  record.status = fileType == "unsupported" ? DocumentStatus::unsupported : DocumentStatus::new_;
  record.fileType = std::move(fileType);
  record.byteSize = byteSize;
  record.fileModifiedAt = fileModifiedAt;
  record.addedAt = ISO::currentTimestamp();
  return record;
}

// Defines both conversions of one type from its Fields list. The name replaces an empty where; a
// caller that passes its own where keeps it.
#define ORVANE_RECORD_JSON(Type, name)                                                            \
  Type Type::fromJSON(const nlohmann::json& value, const std::string& where) {                    \
    return JSONConvention::decodeFields<Type, Fields<Type>>(value, where.empty() ? name : where); \
  }                                                                                               \
  nlohmann::json Type::toJSON() const {                                                           \
    return JSONConvention::encodeFields<Fields<Type>>(*this);                                     \
  }

// Each type named here needs its Fields specialization above, because the general template is only
// declared and a type without one does not compile.
ORVANE_RECORD_JSON(UserEdits, "user")
ORVANE_RECORD_JSON(ProcessingInfo, "processing")
ORVANE_RECORD_JSON(RecordFile, "record")
ORVANE_RECORD_JSON(PageFile, "page")
ORVANE_RECORD_JSON(PageOCR, "answer")
ORVANE_RECORD_JSON(ExtractedDate, "date")
ORVANE_RECORD_JSON(ExtractedEvent, "event")
ORVANE_RECORD_JSON(ExtractedObservation, "observation")
ORVANE_RECORD_JSON(ExtractedCondition, "condition")
ORVANE_RECORD_JSON(ExtractedMedication, "medication")
ORVANE_RECORD_JSON(ExtractedProcedure, "procedure")
ORVANE_RECORD_JSON(ExtractedCheckup, "checkup")
ORVANE_RECORD_JSON(Extraction, "extraction")

#undef ORVANE_RECORD_JSON

}  // namespace orvane
