#pragma once

// Records folders for library tests and benchmarks: document files in generated folder trees, a
// writing Library over them, and record, page and extraction files written straight to disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/library.h"
#include "core/store/record_files.h"
#include "tests/support/temp_folder.h"

namespace orvane::fixtures {

// The document identifier of a content: the first 16 hex digits of its SHA-256.
std::string idOfContent(std::string_view content);

// A records folder ("records" inside a temporary folder) with a writing Library opened on it.
class TestLibrary {
 public:
  TestLibrary();

  const std::filesystem::path& root() const { return root_; }
  Library& library() { return *library_; }
  const std::shared_ptr<Library>& shared() const { return library_; }
  // Opens the library again (a new connection), as the application does on its next start.
  void reopen();

  // A file of the records folder (folders created) and its path.
  std::filesystem::path write(std::string_view rel, std::string_view content) const;
  void remove(std::string_view rel) const;
  void move(std::string_view from, std::string_view to) const;
  // A symbolic link at `rel` (inside the records folder) pointing to `target`.
  void link(std::string_view rel, const std::filesystem::path& target) const;
  // A named pipe at `rel`.
  void fifo(std::string_view rel) const;

  // A document file together with its record (status "new"), without a scan. Returns the id.
  std::string addDocument(std::string_view rel, std::string_view content);
  RecordFile record(std::string_view id) const;
  void writePage(std::string_view id, const PageFile& page) const;
  void writeExtraction(std::string_view id, const Extraction& extraction) const;
  // Changes a record on disk (no re-index).
  void editRecord(std::string_view id, const std::function<void(RecordFile&)>& change) const;
  // The mail import's people rules, saved in mail-import.json.
  void writePeopleRules(const std::vector<std::string>& familyMembers,
                        const std::vector<std::string>& ownerNames) const;

  // One value of the database, as text ("" for NULL), and a count of rows.
  std::string value(std::string_view sql, const SQLParams& params = {}) const;
  std::int64_t count(std::string_view sql, const SQLParams& params = {}) const;

 private:
  TempFolder temp_;
  std::filesystem::path root_;
  std::shared_ptr<Library> library_;
};

// A page of a read document.
PageFile makePage(std::int64_t number, std::string transcription, std::optional<std::string> language = "sk",
                  std::optional<std::string> translation = std::nullopt);

// A dated item of an extraction.
ExtractedDate makeDate(std::string date, std::string kind, std::string description = "");

// An extraction with a title, a summary, a primary date and the given dates.
Extraction makeExtraction(std::string title, std::string summary = "",
                          std::optional<std::string> primaryDate = std::nullopt,
                          std::vector<ExtractedDate> dates = {});

// A folder tree of `count` small distinct text and PDF-named documents below `root`, spread over
// folders of about 100 files. Returns the relative paths written.
std::vector<std::string> generateDocumentTree(const std::filesystem::path& root, int count,
                                              std::uint32_t seed = 1);

}  // namespace orvane::fixtures
