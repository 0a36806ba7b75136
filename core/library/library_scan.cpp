#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "core/library/file_hashing.h"
#include "core/library/library.h"
#include "core/library/link_words.h"
#include "core/text/atomic_file.h"
#include "core/text/utf8.h"
#include "core/text/worker_pool.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A file of the records folder that may be a document.
struct ScanCandidate {
  std::string rel;  // relative to the records folder (a link's target for a link)
  fs::path file;    // the file whose content is hashed
  // Why the item, named like a document, is passed over unread (a pipe, a device, a folder).
  std::string passedOver;
  bool attributesRead = false;
  std::int64_t size = 0;
  std::optional<double> mtime;
  std::optional<Timestamp> modifiedAt;
};

class DirectoryHandle {
 public:
  explicit DirectoryHandle(DIR* dir) : dir_(dir) {}
  ~DirectoryHandle() {
    if (dir_) ::closedir(dir_);
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

struct DirEntry {
  std::string name;
  unsigned char type;
};

bool startsWithRoot(std::string_view rel, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (rel.size() > root.size() && rel.starts_with(root) && rel[root.size()] == '/') return true;
  }
  return false;
}

void setAttributes(ScanCandidate& candidate, const struct stat& info) {
  candidate.attributesRead = true;
  candidate.size = static_cast<std::int64_t>(info.st_size);
  candidate.mtime = FileHashing::modificationSeconds(info.st_mtim);
  candidate.modifiedAt = Timestamp(std::chrono::seconds(info.st_mtim.tv_sec));
}

// The walk of the records folder: which folders are entered and which files may be documents.
class Walk {
 public:
  Walk(const LibraryPaths& paths, std::vector<std::string> roots, std::string appName)
      : paths_(paths), roots_(std::move(roots)), appName_(std::move(appName)) {}

  std::vector<ScanCandidate> run() {
    const fs::path& root = paths_.root();
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
      throw LibraryError("The records folder " + root.string() + " cannot be read: " + std::strerror(errno) +
                         ".");
    }
    folder(DirectoryHandle(dir), root, "");
    return std::move(candidates_);
  }

 private:
  void folder(const DirectoryHandle& dir, const fs::path& path, const std::string& rel) {
    std::vector<DirEntry> entries;
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
      if (item->d_name[0] == '.') continue;  // hidden, and "." and ".."
      entries.push_back(DirEntry{item->d_name, item->d_type});
    }
    // Listing order is not fixed; by name the first of two identical files is always the same.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });

    const int fd = ::dirfd(dir.get());
    for (DirEntry& entry : entries) {
      struct stat own {};
      bool ownRead = false;
      if (entry.type == DT_UNKNOWN) {
        if (::fstatat(fd, entry.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
          ownRead = true;
          entry.type = S_ISDIR(own.st_mode)   ? DT_DIR
                       : S_ISREG(own.st_mode) ? DT_REG
                       : S_ISLNK(own.st_mode) ? DT_LNK
                                              : DT_FIFO;
        }
      }
      const std::string itemRel = rel.empty() ? entry.name : rel + "/" + entry.name;
      if (entry.type == DT_DIR) {
        // A folder named like a document is no document, but its contents may be.
        if (mayBeDocument(entry.name, itemRel)) passOver(itemRel, notRegular);
        if (entered(entry.name, itemRel, rel.empty())) {
          const int child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
          if (child < 0) continue;  // a folder that cannot be listed is passed over
          DIR* childDir = ::fdopendir(child);
          if (!childDir) {
            ::close(child);
            continue;
          }
          folder(DirectoryHandle(childDir), path / entry.name, itemRel);
        }
        continue;
      }
      file(fd, entry, path, itemRel, ownRead ? &own : nullptr);
    }
  }

  bool entered(const std::string& name, const std::string& rel, bool topLevel) const {
    if (topLevel && (Library::ignoredTopLevelDirs().contains(name) || name == appName_)) return false;
    if (fs::path(name).extension() == ".app") return false;
    if (name == "apple_health_export") return false;
    return !startsWithRoot(rel, roots_);
  }

  // Whether an item of this name at this place would be read as a document if it were a file.
  bool mayBeDocument(const std::string& name, const std::string& rel) const {
    const std::optional<std::string> kind = Library::documentKind(name);
    if (!kind) return false;
    if (Library::ignoredNames().contains(name)) return false;
    if (name.ends_with(".en.md")) return false;
    return !startsWithRoot(rel, roots_) || *kind == "pdf" || *kind == "office";
  }

  // Named in the scan's summary with its reason, in walk order among the files read.
  void passOver(const std::string& rel, std::string reason) {
    ScanCandidate candidate;
    candidate.rel = text::storableFileName(rel);
    candidate.passedOver = std::move(reason);
    candidates_.push_back(std::move(candidate));
  }

  void file(int dirFd, const DirEntry& entry, const fs::path& folder, const std::string& rel,
            const struct stat* own) {
    if (!mayBeDocument(entry.name, rel)) return;

    ScanCandidate candidate;
    // A name that is not UTF-8 is kept as text that can be stored, and gives its bytes back.
    candidate.rel = text::storableFileName(rel);
    candidate.file = folder / entry.name;
    if (entry.type == DT_REG) {
      struct stat info {};
      if (own) {
        setAttributes(candidate, *own);
      } else if (::fstatat(dirFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // Replaced since it was listed.
        if (!S_ISREG(info.st_mode)) return passOver(rel, notRegular);
        setAttributes(candidate, info);
      }
    } else if (entry.type == DT_LNK) {
      if (auto reason = link(folder / entry.name, candidate)) return passOver(rel, std::move(*reason));
    } else if (entry.type != DT_UNKNOWN) {
      // A FIFO, socket or device named like a document: reading it could block or never end.
      return passOver(rel, notRegular);
    }
    // An item whose kind could not be looked up keeps its attributes unread: counted as unreadable.
    candidates_.push_back(std::move(candidate));
  }

  // A link is followed only to a regular file inside the records folder, so nothing outside it
  // is read, indexed or later sent on; otherwise why it is passed over. A link that leads nowhere
  // counts as an unreadable file; one that leads into a loop of links is named as such.
  std::optional<std::string> link(const fs::path& path, ScanCandidate& candidate) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
      if (errno == ELOOP) return "its link " + LinkWords::leads(LinkWords::End::loop);
      candidate.rel = paths_.relative(path);
      return std::nullopt;  // attributes unread: counted as unreadable
    }
    struct stat info {};
    const bool looked = ::stat(resolved, &info) == 0;
    if (looked && !S_ISREG(info.st_mode)) return notRegular;
    const std::string target = paths_.relative(resolved);
    if (target.starts_with('/')) return "its link " + LinkWords::leads(LinkWords::End::outside);
    candidate.rel = target;
    candidate.file = resolved;
    if (looked) setAttributes(candidate, info);
    return std::nullopt;
  }

  static constexpr const char* notRegular = "not a regular file";

  const LibraryPaths& paths_;
  std::vector<std::string> roots_;
  std::string appName_;
  std::vector<ScanCandidate> candidates_;
};

}  // namespace

std::vector<Library::RecordGlance> Library::glanceAtRecords(const std::vector<std::string>& ids,
                                                            const KnownRecords& known,
                                                            KnownRecords& fresh) const {
  std::vector<RecordGlance> glances(ids.size());
  std::vector<std::optional<KnownRecord>> kept(ids.size());
  // Reading is mostly waiting on the file system, so a few threads share the list. Plain reads
  // need no lock: every record file is replaced whole, and a record that is changed is read
  // again under the lock before it is.
  const std::size_t threads =
      ids.size() < 256 ? 1 : std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
  // Opening each record relative to the records folder spares walking its whole path each time.
  const int folder = ::open(recordsDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  WorkerPool::forEach(ids.size(), threads, {}, [&](std::size_t, std::size_t i) {
    const std::string& id = ids[i];
    RecordGlance& glance = glances[i];
    if (folder < 0 || !LibraryPaths::isDocumentId(id)) {
      RecordRead read = readRecordUnlocked(id);
      glance.state = read.state;
      if (read.record) {
        glance.path = std::move(read.record->path);
        glance.sha256 = std::move(read.record->sha256);
        glance.status = read.record->status;
      }
      glance.markedUnindexed = isMarkedUnindexed(id);
      return;
    }
    char file[64];
    std::snprintf(file, sizeof file, "%s/record.json", id.c_str());
    // The file's identity is taken before it is read: a file replaced in between is read new and
    // kept under the old identity, which the next scan then no longer finds.
    struct stat info {};
    std::optional<KnownRecord> identity;
    if (::fstatat(folder, file, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      identity.emplace();
      identity->device = static_cast<std::uint64_t>(info.st_dev);
      identity->inode = static_cast<std::uint64_t>(info.st_ino);
      identity->size = static_cast<std::int64_t>(info.st_size);
      identity->modified = info.st_mtim.tv_sec * std::int64_t{1'000'000'000} + info.st_mtim.tv_nsec;
      identity->changed = info.st_ctim.tv_sec * std::int64_t{1'000'000'000} + info.st_ctim.tv_nsec;
    }
    const auto same = identity ? known.find(id) : known.end();
    if (same != known.end() && same->second.sameFile(*identity)) {
      glance.state = RecordState::readable;
      glance.path = same->second.path;
      glance.sha256 = same->second.sha256;
      glance.status = same->second.status;
      kept[i] = same->second;
    } else {
      RecordRead read = readRecordUnlocked(id, folder);
      glance.state = read.state;
      if (read.record) {
        glance.path = std::move(read.record->path);
        glance.sha256 = std::move(read.record->sha256);
        glance.status = read.record->status;
        if (identity) {
          identity->path = glance.path;
          identity->sha256 = glance.sha256;
          identity->status = glance.status;
          kept[i] = std::move(identity);
        }
      }
    }
    std::snprintf(file, sizeof file, "%s/.unindexed", id.c_str());
    struct stat marker {};
    glance.markedUnindexed = ::fstatat(folder, file, &marker, AT_SYMLINK_NOFOLLOW) == 0;
  });
  if (folder >= 0) ::close(folder);
  fresh.reserve(fresh.size() + ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (kept[i]) fresh.insert_or_assign(ids[i], std::move(*kept[i]));
  return glances;
}

// A candidate whose content is known: the first file of its content found in this scan.
struct Library::ScanFound {
  const ScanCandidate* candidate;
  std::string hash;
  std::string id;
};

namespace {

// Why a file could not be hashed: the error's text without its "Cannot read <path>: " opening.
std::string reasonOf(const Error& error, const fs::path& file) {
  const std::string text = error.what();
  const std::string opening = "Cannot read " + file.string() + ": ";
  return text.starts_with(opening) ? text.substr(opening.size()) : text;
}

}  // namespace

// One scan under way: what it found and counted, and what it looked up once.
struct Library::ScanState {
  explicit ScanState(Database& db, std::vector<std::string> imagingRoots)
      : db(db), roots(std::move(imagingRoots)), cache(db) {}

  // Stores the waiting cache rows. The files of rows that cannot be stored are kept aside: the
  // scan counts them as unreadable, as when a single hash cannot be stored.
  void storeHashes() {
    const std::vector<std::string> batch = cache.pendingPaths();
    try {
      cache.flush();
    } catch (const DatabaseError&) {
      unstored.insert(batch.begin(), batch.end());
    }
  }

  // Whether the index has a row for the document; the ids are read once, when first needed.
  bool isIndexed(const std::string& id) {
    if (!indexedIds) {
      std::unordered_set<std::string> ids;
      for (const Row& row : db.query("SELECT id FROM documents"))
        if (auto id = row.string("id")) ids.insert(std::move(*id));
      indexedIds = std::move(ids);
    }
    return indexedIds->contains(id);
  }

  void unreadableRecord(const std::string& id) {
    summary.unreadableRecords.push_back(id);
    passOver("record " + id, "its record.json could not be read or is not its own");
  }

  // One file or record passed over, counted and named with its reason.
  void passOver(std::string name, std::string reason) {
    ++summary.skippedErrors;
    summary.unread.push_back({std::move(name), std::move(reason)});
  }

  Database& db;
  std::vector<std::string> roots;
  FileHashing::FileCache cache;
  ScanSummary summary;
  std::unordered_set<std::string> seen;
  std::vector<ScanCandidate> candidates;
  std::vector<ScanFound> found;
  std::optional<std::unordered_set<std::string>> indexedIds;
  std::unordered_set<std::string> unstored;
};

Library::ScanSummary Library::scan() {
  ScanState scan(*db_, findImagingRoots());
  scan.candidates = Walk(paths_, scan.roots, paths_.appDir().filename().string()).run();
  hashCandidates(scan);
  settleFound(scan);
  const std::vector<std::string> recordIDs = allRecordIDs();
  markVanished(scan, recordIDs);
  sweepStaleTemporaries(recordIDs);
  scan.summary.imagingStudies = refreshImaging(scan.roots);
  scan.summary.total = static_cast<std::int64_t>(scan.seen.size());
  std::sort(scan.summary.unreadableRecords.begin(), scan.summary.unreadableRecords.end());
  return scan.summary;
}

// The candidates in walk order, hashed (the cache answers for unchanged files); a further copy of
// a content already found in this scan is passed over.
void Library::hashCandidates(ScanState& scan) {
  scan.found.reserve(scan.candidates.size());
  for (const ScanCandidate& candidate : scan.candidates) {
    if (!candidate.passedOver.empty()) {
      scan.passOver(text::shownFileName(candidate.rel), candidate.passedOver);
      continue;
    }
    if (!candidate.attributesRead) {
      scan.passOver(text::shownFileName(candidate.rel),
                    "it could not be looked at, or its link leads nowhere");
      continue;
    }
    std::string hash;
    try {
      hash = scan.cache.hash(candidate.file, candidate.rel, candidate.size, candidate.mtime);
    } catch (const Error& error) {
      scan.passOver(text::shownFileName(candidate.rel), reasonOf(error, candidate.file));
      continue;
    }
    if (scan.cache.pendingRows() >= FileHashing::FileCache::batchSize) scan.storeHashes();
    std::string id = FileHashing::documentId(hash);
    if (!scan.seen.insert(id).second) continue;
    scan.found.push_back(ScanFound{&candidate, std::move(hash), std::move(id)});
  }
  scan.storeHashes();
  if (scan.unstored.empty()) return;
  // Still counted as seen, so their records are not marked missing.
  std::erase_if(scan.found, [&](const ScanFound& found) {
    if (!scan.unstored.contains(found.candidate->rel)) return false;
    scan.passOver(text::shownFileName(found.candidate->rel),
                  "its fingerprint could not be stored in the database");
    return true;
  });
}

// The records of the documents found, read together, then what each one's file means for it.
void Library::settleFound(ScanState& scan) {
  std::vector<std::string> ids;
  ids.reserve(scan.found.size());
  for (const ScanFound& found : scan.found) ids.push_back(found.id);
  KnownRecords known;
  {
    std::lock_guard guard(knownRecordsLock_);
    known.swap(knownRecords_);
  }
  KnownRecords fresh;
  const std::vector<RecordGlance> reads = glanceAtRecords(ids, known, fresh);
  known.clear();
  for (std::size_t i = 0; i < scan.found.size(); ++i) settleOne(scan, scan.found[i], reads[i]);
  {
    std::lock_guard guard(knownRecordsLock_);
    knownRecords_.swap(fresh);
  }
  scan.storeHashes();  // the hashes stillHolds computed
}

// A new document gets its record; a known one found in place is indexed when it is not yet; one
// found elsewhere, or back after it went missing, takes its new place.
void Library::settleOne(ScanState& scan, const ScanFound& found, const RecordGlance& read) {
  const ScanCandidate& candidate = *found.candidate;
  const std::string& id = found.id;
  const std::string kind = documentKind(lastPathComponent(candidate.rel)).value_or("unsupported");
  if (read.state == RecordState::unreadable) {
    scan.unreadableRecord(id);  // a damaged record is never overwritten
    return;
  }
  if (read.state == RecordState::absent) {
    try {
      saveRecord(
          RecordFile::newFile(id, found.hash, candidate.rel, kind, candidate.size, candidate.modifiedAt));
    } catch (const Error& error) {
      scan.passOver(text::shownFileName(candidate.rel),
                    std::string("its record could not be written: ") + error.what());
      return;
    }
    if (reindexCounted(scan, id)) ++scan.summary.added;
    return;
  }

  const bool inPlace = read.path == candidate.rel || stillHolds(scan, read.path, read.sha256);
  if (inPlace && read.status != DocumentStatus::missing) {
    try {
      // A record changed by an edit that was cut short before its index write.
      if (!scan.isIndexed(id) || read.markedUnindexed) reindexCounted(scan, id);
    } catch (const Error& error) {
      scan.passOver(text::shownFileName(candidate.rel),
                    std::string("it could not be indexed: ") + error.what());
    }
    return;
  }

  const auto takeBack = [&](RecordFile& changed) {
    if (!inPlace) {
      changed.path = candidate.rel;
      changed.filename = text::shownFileName(lastPathComponent(candidate.rel));
    }
    if (changed.status == DocumentStatus::missing) {
      if (changed.fileType == "unsupported" || kind == "unsupported")
        changed.status = DocumentStatus::unsupported;
      else
        changed.status = changed.processing ? DocumentStatus::processed : DocumentStatus::new_;
    }
  };
  bool saved = false;
  try {
    saved = mutateRecord(id, takeBack, UnreadableRecord::skip).has_value();
  } catch (const Error&) {
  }
  if (!saved) {
    scan.passOver(text::shownFileName(candidate.rel), "its record could not be updated for its new place");
    return;
  }
  ++scan.summary.moved;
  reindexCounted(scan, id);
}

// Records whose file was not found are marked missing.
void Library::markVanished(ScanState& scan, const std::vector<std::string>& recordIDs) {
  for (const std::string& id : recordIDs) {
    if (scan.seen.contains(id)) continue;
    const RecordRead read = readRecord(id);
    if (read.state == RecordState::unreadable) scan.unreadableRecord(id);
    if (!read.record) continue;
    if (read.record->status == DocumentStatus::missing) {
      if (isMarkedUnindexed(id)) reindexCounted(scan, id);
      continue;
    }
    const auto markMissing = [](RecordFile& again) { again.status = DocumentStatus::missing; };
    if (!mutateRecord(id, markMissing, UnreadableRecord::skip)) continue;
    index(id);
    ++scan.summary.missing;
  }
}

// Temporaries are left only by a writer that was killed, so the record folders are looked through
// at the first scan and then at most every ten minutes, not on every rescan: listing ten thousand
// folders costs more than the rest of an unchanged rescan. What a sweep removes is judged as at
// start-up: a temporary that no running write holds under its lock, whatever its age.
void Library::sweepStaleTemporaries(const std::vector<std::string>& ids) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(sweepLock_);
    if (lastSweep_ && now - *lastSweep_ < temporarySweepInterval) return;
    lastSweep_ = now;
  }
  removeStaleTemporaries(ids);
}

void Library::removeStaleTemporaries(const std::vector<std::string>& ids) const {
  for (const std::string& id : ids) {
    if (LibraryPaths::isDocumentId(id)) text::removeInterruptedWrites(recordsDir_ / id, false);
  }
}

bool Library::reindexCounted(ScanState& scan, const std::string& id) {
  try {
    index(id);
    return true;
  } catch (const Error& error) {
    scan.passOver("record " + id, std::string("it could not be indexed: ") + error.what());
    return false;
  }
}

// Whether the file at a record's own path still holds the record's content; otherwise a different
// file took its place and the record belongs with the copy found elsewhere.
bool Library::stillHolds(ScanState& scan, const std::string& path, const std::string& sha256) {
  const auto file = paths_.checkedAbsolute(path);
  if (!file) return false;
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  try {
    return scan.cache.hash(*file, path, static_cast<std::int64_t>(info.st_size),
                           FileHashing::modificationSeconds(info.st_mtim)) == sha256;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace orvane
