#pragma once

// One records folder opened as a library: its paths, its database connection and the lock under
// which the per-document record files are read and rewritten. The scan, the hashing with its file
// cache, the indexing (with the owner and other-person rules) and the index rebuild are methods of
// this object; their code lives in library_scan.cpp, file_hashing.cpp, indexing.cpp,
// other_person.cpp, imaging_roots.cpp and index_rebuild.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/mail/mail_import.h"
#include "core/store/database.h"
#include "core/store/imaging_study.h"
#include "core/store/library_paths.h"
#include "core/store/record_files.h"
#include "core/store/settings.h"

// GLib's error type, as glib declares it; the Trash call reports through it.
typedef struct _GError GError;  // NOLINT(modernize-use-using)

namespace orvane {

class DuplicateGroups;

// Failures of the library's own file work: folders that cannot be created or listed, files that
// cannot be hashed, record files that exist but cannot be read.
class LibraryError : public Error {
 public:
  using Error::Error;
};

// A record file that exists but cannot be read, is too large, or names another document.
class UnreadableRecordError : public LibraryError {
 public:
  using LibraryError::LibraryError;
};

class Library {
 public:
  // Top-level folders of the records folder that the scan never enters.
  static const std::set<std::string, std::less<>>& ignoredTopLevelDirs();
  // Lower-case file extension to document kind ("pdf", "image", "text", "csv", "office",
  // "unsupported"). A file whose extension is not listed is no document.
  static const std::map<std::string, std::string, std::less<>>& documentExtensions();
  // File names the scan passes over at any depth (compared exactly).
  static const std::set<std::string, std::less<>>& ignoredNames();
  // The document kind of a file name by its lower-cased extension, or nothing.
  static std::optional<std::string> documentKind(std::string_view fileName);

  // The result of one scan.
  struct ScanSummary {
    std::int64_t added = 0;
    std::int64_t moved = 0;
    std::int64_t missing = 0;
    std::int64_t total = 0;
    std::int64_t imagingStudies = 0;
    std::int64_t skippedErrors = 0;
    // The record folders whose record.json could not be read or is not theirs (counted in
    // skippedErrors too), sorted.
    std::vector<std::string> unreadableRecords;
    // What was passed over, one entry for each of skippedErrors: the file (folder-relative, as
    // shown) or the record, and why.
    struct Unread {
      std::string name;
      std::string reason;
      bool operator==(const Unread&) const = default;
    };
    std::vector<Unread> unread;

    // "40 documents (2 new, 1 moved/renamed, 0 missing), 3 imaging studies, 1 unreadable: Scans/a.pdf
    // (Permission denied)"; past ten names, how many more.
    std::string description() const;
    bool operator==(const ScanSummary&) const = default;
  };

  // The result of an index rebuild. A document whose rows could not be written is left out of
  // the index and named here; the others are indexed all the same.
  struct RebuildSummary {
    std::int64_t indexed = 0;
    std::vector<std::string> failedIds;
    ScanSummary scan;

    // "Index rebuilt for 40 documents." with " 1 could not be indexed." when some failed.
    std::string description() const;
  };

  // Opens the library. Unless read-only, creates the application folder's Data/records folders,
  // opens (creating) the database and migrates it; read-only creates nothing, never migrates and
  // fails when the database file does not exist. Throws LibraryError (folders), DatabaseError.
  // A writing library takes the records folder's writer lock: throws LibraryError ("Another
  // Orvane is using this records folder ...") while another process writes to it.
  Library(const LibraryPaths& paths, bool readOnly);
  ~Library();
  static std::shared_ptr<Library> open(const LibraryPaths& paths, bool readOnly);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const LibraryPaths& paths() const { return paths_; }
  Database& db() const { return *db_; }
  const std::shared_ptr<Database>& database() const { return db_; }

  // ---- Record files ----

  // Runs the body while holding this object's re-entrant record-file lock.
  template <class F>
  auto withRecordLock(F&& body) -> decltype(std::forward<F>(body)()) {
    std::lock_guard guard(recordLock_);
    return std::forward<F>(body)();
  }

  // The document's record; nothing when it is absent or cannot be read or decoded. Never throws.
  std::optional<RecordFile> loadRecord(std::string_view id) const;
  // Writes record.json into the folder named by the record's own id (created when missing).
  void saveRecord(const RecordFile& record) const;
  // What a record edit does with a record file that exists but cannot be read or decoded: the
  // reading and indexing paths fail, document management passes over the document.
  enum class UnreadableRecord { fail, skip };
  // Loads, changes and saves the record under the lock, marking it unindexed until index()
  // (outside any transaction) clears the mark; does not re-index. Nothing when there is
  // no record (or, with `skip`, an unreadable one); with `fail` throws LibraryError when a record
  // file exists but cannot be read. Passes on what the change or the save throws (a throwing
  // change saves nothing).
  std::optional<RecordFile> mutateRecord(std::string_view id, const std::function<void(RecordFile&)>& change,
                                         UnreadableRecord unreadable = UnreadableRecord::fail) const;
  // The user's edit of a document: changes the record's UserEdits under the lock, saves, then
  // re-indexes after releasing the lock. Does nothing for an absent record (or a skipped
  // unreadable one); throws LibraryError for an unreadable one with `fail`, and the save or
  // indexing error.
  void updateUserEdits(std::string_view id, const std::function<void(UserEdits&)>& change,
                       UnreadableRecord unreadable = UnreadableRecord::fail);
  // The page files, sorted by page number; unreadable files are left out. When two files carry
  // one page number only one is kept, the one named "%04d.json" when present.
  std::vector<PageFile> loadPages(std::string_view id) const;
  // extraction.json; nothing when absent or unreadable.
  std::optional<Extraction> loadExtraction(std::string_view id) const;
  // Whether anything exists at the record file's location, readable or not.
  bool recordFileExists(std::string_view id) const;
  // The names of the record folders (hidden names left out), sorted; empty when unlistable.
  std::vector<std::string> allRecordIDs() const;
  // records/<id>/pages/%04d.json. Throws PathError for a malformed id.
  std::filesystem::path pageURL(std::string_view id, std::int64_t page) const;
  // The record folder of an id. Throws PathError for a malformed id.
  std::filesystem::path recordDir(std::string_view id) const;

  // Writes a record file atomically, creating its folder first. Takes no lock.
  static void write(const RecordFile& value, const std::filesystem::path& to);
  static void write(const Extraction& value, const std::filesystem::path& to);
  static void write(const PageFile& value, const std::filesystem::path& to);

  // ---- Hashing ----

  // SHA-256 of a regular file as 64 lower-case hex digits. Throws LibraryError when the file
  // cannot be opened or read, or is not a regular file (a FIFO or device is never waited on).
  static std::string sha256(const std::filesystem::path& file);
  // The file's hash through the file_cache table: read again only when the relative path, the
  // size or the modification time (seconds since 1970, 0 when unknown) differs from the row.
  std::string cachedHash(const std::filesystem::path& url, std::string_view rel, std::int64_t size,
                         std::optional<double> mtime);
  // The text between the first "<title>" and the next "</title>" in the first 4,096 bytes.
  static std::optional<std::string> htmlTitle(const std::filesystem::path& file);

  // ---- Scan ----

  // Brings the records and the index in line with the records folder. Per-file problems are
  // counted in skippedErrors; throws when the records folder cannot be listed, when a vanished
  // record cannot be marked missing, or when the imaging refresh fails.
  ScanSummary scan();

  // ---- Imaging studies ----

  // Relative paths of the study folders: top-level folders holding a DICOMDIR at most three
  // folder levels down, sorted. Never fails.
  std::vector<std::string> findImagingRoots() const;
  // The folders holding a DICOMDIR from `under` down to `depth` levels below it; a folder with a
  // DICOMDIR is not searched further.
  static std::vector<std::filesystem::path> dicomDirs(const std::filesystem::path& under, int depth);
  // Rewrites the imaging catalogue from the study folders; returns the number of studies.
  // Throws DatabaseError, leaving the previous rows in place.
  std::int64_t refreshImaging(const std::vector<std::string>& roots);
  // The study of one study folder from its DICOM headers, pictures and viewer pages: every field
  // but the document links. Never fails.
  ImagingStudy buildImagingStudy(std::string_view root) const;
  // Every readable stored study, newest study date first. Never fails.
  std::vector<ImagingStudy> imagingStudies() const;
  // Eight digits of a DICOM date written "YYYY-MM-DD"; nothing for any other text.
  static std::optional<std::string> dicomDate(const std::optional<std::string>& text);

  // ---- Document management (document_edits.cpp, duplicates.cpp, rename.cpp, unlock.cpp, trash.cpp)
  // Each edit changes the record file first and then re-indexes the document; a document whose
  // record is missing is skipped silently, one whose record is unreadable is skipped and counted
  // (the batch edits return that count), and the first write or index error stops the operation
  // and is thrown.

  struct TagCount {
    std::string name;
    std::int64_t count = 0;
    bool operator==(const TagCount&) const = default;
  };

  std::int64_t setIgnored(const std::vector<std::string>& ids, bool ignored);
  // Tags are trimmed of blanks and their commas become blanks; a tag already present in any
  // letter case is not added again.
  std::int64_t addTags(const std::vector<std::string>& tags, const std::vector<std::string>& ids);
  std::int64_t removeTags(const std::vector<std::string>& tags, const std::vector<std::string>& ids);
  // Tag names with the number of documents using them, most used first. Never fails.
  std::vector<TagCount> allTags() const;
  // Makes the other documents versions of the kept one, which takes their tags and notes. Throws
  // ManagementError::notFound when the kept document has no record.
  void merge(const std::vector<std::string>& ids, std::string_view into);
  std::int64_t unmerge(const std::vector<std::string>& ids);
  // The documents merged into this one, by file name. Never fails.
  std::vector<std::string> versions(std::string_view of) const;
  // Re-indexes the documents noted as another person's attachment and marks the e-mails again.
  std::int64_t refreshForwardedMarks();

  // Groups of documents that are likely one document filed more than once. Never fails.
  std::vector<std::vector<std::string>> duplicateCandidates() const;
  // The same groups, worked out from what `kept` holds of an earlier call: only the rows changed
  // since are taken in again. Never fails (a failing read gives no groups and keeps `kept`).
  std::vector<std::vector<std::string>> duplicateCandidates(DuplicateGroups& kept) const;

  // The file of a record: the records folder joined with its path, which must stay inside the
  // records folder. Throws LibraryError for a path that leads elsewhere.
  std::filesystem::path documentFile(const RecordFile& record) const;
  // Renames the document's file in its folder, keeping the old extension unless the new name
  // repeats it; returns the new relative path. Never replaces another file. Throws
  // ManagementError (notFound, invalidName, exists), LibraryError when the record's path is not
  // inside the records folder or the move fails, and record and database errors.
  std::string rename(std::string_view id, std::string_view to);
  // A tidy file name from the document's date and title. Never fails.
  std::optional<std::string> suggestedFilename(std::string_view id) const;
  // Opens the document's PDF with the password, keeps the password in the settings (saved for
  // `env`) and makes a locked document new again. Throws ManagementError (notFound,
  // wrongPassword), RenderError::unreadable, SettingsError, and record and database errors.
  void unlock(std::string_view id, const std::string& password, Settings& settings,
              const Environment& env = Environment::process());
  // A document whose PDF now opens: the record takes the page count, a locked document becomes
  // new again (its detail cleared), and the document is re-indexed. An absent or unreadable
  // record is left alone. Throws record and database errors.
  void documentOpened(std::string_view id, int pageCount);

  // Moves the documents' files and record folders to the Trash, deletes their rows and releases
  // their versions. Throws ManagementError::trashDenied, LibraryError and DatabaseError.
  void trash(const std::vector<std::string>& ids);
  // Moves a file or folder to the user's Trash. When the file system has no Trash or refuses, the
  // item is moved into a dated folder inside `asideFolder` instead (when given); it is never
  // deleted. Throws ManagementError::trashDenied, or LibraryError for any other refusal.
  // `trashCall` is the system Trash (GIO's g_file_trash); tests put a refusing one in its place.
  using TrashCall = bool (*)(const std::filesystem::path& item, GError** error);
  static bool systemTrash(const std::filesystem::path& item, GError** error);
  static void moveToTrash(const std::filesystem::path& item,
                          const std::optional<std::filesystem::path>& asideFolder = std::nullopt,
                          TrashCall trashCall = systemTrash);
  // Where the library puts items the Trash refused: the application folder's "Trash" folder.
  std::filesystem::path asideTrashFolder() const { return paths_.appDir() / "Trash"; }
  // What reading one protected location showed: its content (access proven), nothing either way
  // (absent, empty), or a refusal by permissions.
  enum class LocationAccess { readable, unknown, denied };
  using LocationProbe = std::function<LocationAccess(const std::filesystem::path& location, bool isFolder)>;
  // Opens the file and reads a byte, or lists the folder.
  static LocationAccess probeLocation(const std::filesystem::path& location, bool isFolder);
  // Whether the protected files and folders the mail import needs can be read. Never fails.
  static bool hasFullDiskAccess(const Environment& env = Environment::process(),
                                const LocationProbe& probe = probeLocation);

  // ---- Indexing ----

  // Rewrites every index row of one document from its record files in one transaction (a
  // savepoint inside an open one), reading them inside it so another writer cannot slip an older
  // record in between. Without an owner year or people rules it finds them itself.
  // Returns false, writing nothing, when the document has no record file; throws LibraryError
  // when the record file exists but cannot be read, and the DatabaseError of a failing statement.
  bool index(std::string_view id, const std::optional<std::string>& ownerYear = std::nullopt,
             const std::optional<MailImport::Rules>& people = std::nullopt);

  // The owner's birth year: the health profile's date of birth, else the birth year named by
  // the most indexed documents. Never throws.
  std::optional<std::string> ownerBirthYear();
  // The same from the record files of the given documents (for a rebuild, when the dates rows
  // are about to be emptied); among equally frequent years the smaller wins. Never throws.
  std::optional<std::string> resolveOwnerBirthYear(const std::vector<std::string>& ids);
  // The mail import's people rules from mail-import.json; empty rules when it cannot be read.
  MailImport::Rules peopleRules() const;
  // Gives an exported e-mail text file the about-other note when every file attached to it is
  // another person's record. Throws the first DatabaseError.
  void propagateAboutOther();

  // Empties the document and imaging index and writes it again from the record files in one
  // transaction, then scans. A document that cannot be indexed is counted and left out; any
  // other failure rolls the whole rebuild back and is thrown. `progress`, when given, hears the
  // number of record folders done and their total after each one.
  RebuildSummary rebuildIndex(const std::function<void(std::size_t done, std::size_t total)>& progress = {});

 private:
  enum class RecordState { absent, unreadable, readable };
  struct RecordRead {
    RecordState state = RecordState::absent;
    std::optional<RecordFile> record;
    std::string problem;
  };
  // The marker of a record changed but not yet indexed; the scan indexes such a document again.
  std::filesystem::path unindexedMarker(std::string_view id) const;
  bool isMarkedUnindexed(std::string_view id) const;
  void clearUnindexed(std::string_view id) const;
  // Removes what killed atomic writes left in the record folders: temporaries no write holds.
  void removeStaleTemporaries(const std::vector<std::string>& ids) const;
  void sweepStaleTemporaries(const std::vector<std::string>& ids);
  static constexpr std::chrono::minutes temporarySweepInterval{10};
  // Reads record.json under the lock, telling an absent file from an unreadable one.
  RecordRead readRecord(std::string_view id) const;
  // Reads record.json without the lock (callers hold it or accept a stale read), relative to an
  // open records folder when one is given.
  RecordRead readRecordUnlocked(std::string_view id, int recordsFolderFd = -1) const;
  // What a scan needs of a record file: its state and, when readable, the document's place,
  // status and content hash; and whether the document is marked unindexed.
  struct RecordGlance {
    RecordState state = RecordState::absent;
    std::string path;
    std::string sha256;
    DocumentStatus status = DocumentStatus::new_;
    bool markedUnindexed = false;
  };
  // A readable record file as a scan last read it, known again by the file's identity: every
  // write replaces the file, and any change to it moves its change time.
  struct KnownRecord {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds
    std::string path;
    std::string sha256;
    DocumentStatus status = DocumentStatus::new_;
    bool sameFile(const KnownRecord& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             modified == other.modified && changed == other.changed;
    }
  };
  using KnownRecords = std::unordered_map<std::string, KnownRecord>;
  // Glances at many records without the lock, in order, on a few threads; a record file that is
  // still the one in `known` is not read again. `fresh` receives what the next scan may reuse.
  std::vector<RecordGlance> glanceAtRecords(const std::vector<std::string>& ids, const KnownRecords& known,
                                            KnownRecords& fresh) const;
  [[noreturn]] void failUnreadable(std::string_view id, const RecordRead& read) const;

  // The rows of one document from its record, inside index()'s transaction.
  void writeDocumentRows(const std::string& id, const RecordFile& record,
                         const std::optional<std::string>& ownerYear,
                         const std::optional<MailImport::Rules>& people);
  // The steps of scan() over one scan under way (library_scan.cpp).
  struct ScanState;
  struct ScanFound;
  void hashCandidates(ScanState& scan);
  void settleFound(ScanState& scan);
  void settleOne(ScanState& scan, const ScanFound& found, const RecordGlance& read);
  void markVanished(ScanState& scan, const std::vector<std::string>& recordIDs);
  // Indexes a document of the scan; a failure is counted as an unreadable file.
  bool reindexCounted(ScanState& scan, const std::string& id);
  bool stillHolds(ScanState& scan, const std::string& path, const std::string& sha256);

  class WriterLock;
  std::unique_ptr<WriterLock> writerLock_;
  LibraryPaths paths_;
  std::filesystem::path recordsDir_;
  std::shared_ptr<Database> db_;
  mutable std::recursive_mutex recordLock_;
  std::mutex sweepLock_;
  std::optional<std::chrono::steady_clock::time_point> lastSweep_;
  // The records the last scan read, so that a rescan of an unchanged library parses none.
  std::mutex knownRecordsLock_;
  KnownRecords knownRecords_;
};

}  // namespace orvane
