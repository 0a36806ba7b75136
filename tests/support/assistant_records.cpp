/*
 * Binds the caller's values to INSERT statements on one library database and writes fixed values,
 * such as 'pdf' or 'lab', into columns it takes no argument for. Apple Health readings go through
 * healthType first, which makes sure of the type's row, counts the reading and returns the key
 * stored with it. Pages and observations take a document identifier as given, without looking for
 * its documents row. Besides the connection, the one state kept between calls is the counter that
 * numbers health samples.
 */
#include "tests/support/assistant_records.h"

#include <cstdio>

namespace orvane::fixtures {

std::string documentId(std::uint64_t n) {
  // Room for 16 digits and the closing zero, which is enough for any 64-bit number; 255 becomes
  // 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
  return text;
}

void AssistantRecords::document(const DocumentRow& row) {
  const std::string path = row.path.value_or("Scans/" + row.id + ".pdf");
  // Four copies of a 16-digit identifier give 64 characters, the length of a SHA-256 in hex, and
  // differ between documents. The filename is what follows the last slash; without a slash, npos +
  // 1 wraps to 0 and the whole path is taken.
  db_.run(
      "INSERT INTO documents (id, sha256, path, filename, file_type, page_count, status, about_other, "
      "language, "
      "title, document_type, doc_date, added_at) VALUES (?, ?, ?, ?, 'pdf', ?, ?, ?, ?, ?, ?, ?, "
      "'2024-01-01T00:00:00Z')",
      {row.id, row.id + row.id + row.id + row.id, path, path.substr(path.rfind('/') + 1), row.pageCount,
       row.status, row.aboutOther, row.language, row.title, row.documentType, row.date});
}

void AssistantRecords::page(std::string_view docId, std::int64_t page, std::optional<std::string> original,
                            std::optional<std::string> english, std::optional<std::string> language) {
  db_.run(
      "INSERT INTO pages (doc_id, page, language, text_original, text_en, source) VALUES (?, ?, ?, ?, ?, "
      "'vision')",
      {docId, page, language, original, english});
  // The original is indexed under the page's language and the translation under 'en'. An absent
  // text stays null in pages and gets no search row.
  if (original)
    db_.run("INSERT INTO search (doc_id, page, lang, text) VALUES (?, ?, ?, ?)",
            {docId, page, language, original});
  if (english)
    db_.run("INSERT INTO search (doc_id, page, lang, text) VALUES (?, ?, 'en', ?)", {docId, page, english});
}

void AssistantRecords::observation(std::string_view docId, std::optional<std::int64_t> page,
                                   std::string_view date, std::string_view name, double value,
                                   std::optional<std::string> unit) {
  // The text value comes from std::to_string, which writes six decimals: 5.4 is stored as
  // 5.400000.
  db_.run(
      "INSERT INTO observations (doc_id, page, date, category, name, value_num, value_text, unit) "
      "VALUES (?, ?, ?, 'lab', ?, ?, ?, ?)",
      {docId, page, date, name, value, std::to_string(value), unit});
}

std::string AssistantRecords::healthType(std::string_view name, std::string_view measurement,
                                         std::string_view unit) {
  // The measurement is part of the key, so samples and daily values of one name have separate type
  // rows and separate counts.
  const std::string type = "HKQuantityTypeIdentifier" + std::string(name) + std::string(measurement);
  // A type already present is left as it is, with the unit of its first reading. A new row starts
  // at 0 and the update below adds one, so the count equals the readings added.
  db_.run(
      "INSERT OR IGNORE INTO health_types (type, name, kind, measurement, unit, sample_count) "
      "VALUES (?, ?, 'quantity', ?, ?, 0)",
      {type, name, measurement, unit});
  db_.run("UPDATE health_types SET sample_count = sample_count + 1 WHERE type = ?", {type});
  return type;
}

void AssistantRecords::healthSample(std::string_view name, std::string_view startAt, double value,
                                    std::string_view unit, std::string_view source) {
  const std::string type = healthType(name, "sample", unit);
  // The sample starts and ends at the same moment. Keys count up from 1 in each AssistantRecords,
  // so two of them on one database would hand out the same keys.
  db_.run(
      "INSERT INTO health_samples (key, type, source, start_at, end_at, value_num, unit) VALUES (?, ?, ?, ?, "
      "?, ?, ?)",
      {nextKey_++, type, source, startAt, startAt, value, unit});
}

void AssistantRecords::healthDaily(std::string_view name, std::string_view date, double value,
                                   std::string_view unit) {
  const std::string type = healthType(name, "daily", unit);
  db_.run("INSERT INTO health_daily (date, type, value, count, unit) VALUES (?, ?, ?, 1, ?)",
          {date, type, value, unit});
}

void AssistantRecords::manual(std::string_view name, std::string_view date, double value,
                              std::optional<std::string> unit, std::string_view file) {
  db_.run(
      "INSERT INTO manual_measurements (date, name, value, unit, source_file, row) VALUES (?, ?, ?, ?, ?, 1)",
      {date, name, value, unit, file});
}

void AssistantRecords::imaging(std::string_view id, std::optional<std::string> date,
                               std::optional<std::string> modality, std::optional<std::string> title,
                               std::optional<std::string> description, std::optional<std::string> bodyPart,
                               std::string_view path) {
  // Modality comes before the date in the columns but after it in the parameters; both are
  // optional strings, so the compiler would not notice them swapped.
  db_.run(
      "INSERT INTO imaging_studies (id, path, modality, study_date, title, description, body_part) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, path, modality, date, title, description, bodyPart});
}

}  // namespace orvane::fixtures
