#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/store/database.h"
#include "core/store/schema.h"
#include "tests/support/clinical_records.h"
#include "tests/support/temp_folder.h"

namespace orvane::fixtures {

// A migrated library database of its own, with a row writer and a fixed "today".
class ClinicalTest : public ::testing::Test {
 protected:
  ClinicalTest() : db_(Database::open(temp_ / "health.sqlite", false)), rows(*db_) {
    Schema::migrate(*db_);
    // Rows written one statement at a time need no durability here; it keeps the suite fast.
    db_->execute("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
  }

  Database& db() { return *db_; }

  TempFolder temp_;
  std::shared_ptr<Database> db_;
  ClinicalRows rows;
  const std::chrono::system_clock::time_point today = localNoon(2025, 6, 15);
};

}  // namespace orvane::fixtures
