#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/store/database.h"
#include "core/store/schema.h"

namespace orvane::testing {

// A folder of its own for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-store-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A new library database at the current version.
inline std::shared_ptr<Database> openMigrated(const std::filesystem::path& file) {
  auto db = Database::open(file, false);
  Schema::migrate(*db);
  return db;
}

inline void addDocument(Database& db, const std::string& id, const std::string& status = "processed",
                        const std::string& title = "Report") {
  db.run(
      "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, doc_date, added_at) "
      "VALUES (?,?,?,?,?,?,?,?,?)",
      {id, id + "00", "docs/" + id + ".pdf", id + ".pdf", "pdf", status, title, "2024-05-01",
       "2024-05-02T10:00:00Z"});
}

}  // namespace orvane::testing
