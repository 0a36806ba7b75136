/*
 * Builds a records folder in a temporary place and keeps one writing Library open on it. File
 * helpers change the folder behind the library's back, while the record, page and extraction
 * helpers save through the Library's own writers, so neither group scans or indexes. A test
 * therefore arranges files first, then runs the library code it is about and reads the outcome
 * with value() and count(). The free functions fill in plain data, or write a large tree for a
 * scan to find.
 */
#include "tests/support/library_builder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/mail/mail_import.h"

namespace orvane::fixtures {

namespace fs = std::filesystem;

// Eight digest bytes of two hex digits each give the 16 characters that addDocument cuts from the
// file's hash, so a test can know an id before the file exists.
std::string idOfContent(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 8; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// root_ is made from temp_, so temp_ has to stay declared before it.
TestLibrary::TestLibrary() : root_(temp_.makeFolder("records")) {
  reopen();
}

// The old Library is let go before the new one opens, so the two do not overlap unless a shared()
// copy is still held. Without such a copy, references taken from library() earlier are dead after
// this.
void TestLibrary::reopen() {
  library_.reset();
  library_ = Library::open(LibraryPaths(root_), false);
}

// `rel` must be relative, since joining an absolute path would drop root_ and write outside the
// temporary folder. Binary mode keeps the bytes, and so the hash, exactly as given.
fs::path TestLibrary::write(std::string_view rel, std::string_view content) const {
  const fs::path file = root_ / rel;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

// A path that does not exist is passed over silently; a folder that still has files in it throws.
void TestLibrary::remove(std::string_view rel) const {
  fs::remove(root_ / rel);
}

// A file already at `to` is replaced, as rename does.
void TestLibrary::move(std::string_view from, std::string_view to) const {
  fs::create_directories((root_ / to).parent_path());
  fs::rename(root_ / from, root_ / to);
}

// The target need not exist, so a dangling link can be made; a relative target is resolved from
// the link's own folder.
void TestLibrary::link(std::string_view rel, const fs::path& target) const {
  fs::create_directories((root_ / rel).parent_path());
  fs::create_symlink(target, root_ / rel);
}

void TestLibrary::fifo(std::string_view rel) const {
  fs::create_directories((root_ / rel).parent_path());
  if (::mkfifo((root_ / rel).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

// The id comes from the content alone, so two paths with equal bytes get the same id and their
// records are saved under it. A name without a known kind is recorded as "unsupported".
std::string TestLibrary::addDocument(std::string_view rel, std::string_view content) {
  write(rel, content);
  const std::string hash = Library::sha256(root_ / rel);
  const std::string id = hash.substr(0, 16);
  const auto kind = Library::documentKind(lastPathComponent(rel)).value_or("unsupported");
  library_->saveRecord(RecordFile::newFile(id, hash, std::string(rel), kind,
                                           static_cast<std::int64_t>(content.size()), std::nullopt));
  return id;
}

RecordFile TestLibrary::record(std::string_view id) const {
  auto record = library_->loadRecord(id);
  if (!record) throw std::runtime_error("no record " + std::string(id));
  return *record;
}

void TestLibrary::writePage(std::string_view id, const PageFile& page) const {
  Library::write(page, library_->pageURL(id, page.page));
}

void TestLibrary::writeExtraction(std::string_view id, const Extraction& extraction) const {
  Library::write(extraction, library_->recordDir(id) / "extraction.json");
}

// The record is saved after `change` returns, so a change that throws leaves the one on disk as it
// was.
void TestLibrary::editRecord(std::string_view id, const std::function<void(RecordFile&)>& change) const {
  RecordFile changed = record(id);
  change(changed);
  library_->saveRecord(changed);
}

void TestLibrary::writePeopleRules(const std::vector<std::string>& familyMembers,
                                   const std::vector<std::string>& ownerNames) const {
  MailImport::State state;
  state.rules.familyMembers = familyMembers;
  state.rules.ownerNames = ownerNames;
  state.save(library_->paths().dataDir());
}

// No row gives "" just as NULL does; use count() where a test must tell them apart.
std::string TestLibrary::value(std::string_view sql, const SQLParams& params) const {
  const auto rows = library_->db().query(sql, params);
  if (rows.empty() || rows.front().values().empty()) return "";
  return rows.front().values().front().asString().value_or("");
}

std::int64_t TestLibrary::count(std::string_view sql, const SQLParams& params) const {
  return library_->db().scalar(sql, params);
}

PageFile makePage(std::int64_t number, std::string transcription, std::optional<std::string> language,
                  std::optional<std::string> translation) {
  PageFile page;
  page.page = number;
  page.source = "vision";
  page.language = std::move(language);
  page.transcription = std::move(transcription);
  page.translationEn = std::move(translation);
  page.model = "test-model";
  return page;
}

ExtractedDate makeDate(std::string date, std::string kind, std::string description) {
  ExtractedDate item;
  item.date = std::move(date);
  item.kind = std::move(kind);
  item.description = std::move(description);
  return item;
}

Extraction makeExtraction(std::string title, std::string summary, std::optional<std::string> primaryDate,
                          std::vector<ExtractedDate> dates) {
  Extraction extraction;
  extraction.title = std::move(title);
  extraction.summaryEn = std::move(summary);
  extraction.primaryDate = std::move(primaryDate);
  extraction.dates = std::move(dates);
  return extraction;
}

// The index in each name keeps paths unique when the same words are drawn twice, and the index and
// seed in the text keep contents, and so ids, distinct. File 250 goes to 2002/folder-002 as .txt,
// because 250 % 3 is 1; years start again at 2000 with file 2500. The files named .pdf hold plain
// text too.
std::vector<std::string> generateDocumentTree(const fs::path& root, int count, std::uint32_t seed) {
  static const char* words[] = {"blood", "count",   "glucose", "visit",  "report",   "cardiology", "lipid",
                                "panel", "thyroid", "letter",  "scan",   "referral", "vaccine",    "allergy",
                                "urine", "x-ray",   "dental",  "vision", "ferritin", "discharge"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(words)) - 1);
  std::vector<std::string> written;
  written.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "%d/folder-%03d", 2000 + (i / 100) % 25, i / 100);
    const bool pdf = i % 3 == 0;
    char name[96];
    std::snprintf(name, sizeof name, "%s-%s-%05d.%s", words[pick(rng)], words[pick(rng)], i,
                  pdf ? "pdf" : "txt");
    const std::string rel = std::string(folder) + "/" + name;
    std::string content = "Document " + std::to_string(i) + " seed " + std::to_string(seed) + "\n";
    // Forty words in four lines of ten.
    for (int w = 0; w < 40; ++w) content += std::string(words[pick(rng)]) + (w % 10 == 9 ? "\n" : " ");
    fs::create_directories(root / folder);
    std::ofstream out(root / rel, std::ios::binary);
    out << content;
    written.push_back(rel);
  }
  return written;
}

}  // namespace orvane::fixtures
