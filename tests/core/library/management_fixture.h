#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "tests/support/expect_error.h"
#include "tests/support/library_builder.h"

namespace orvane::fixtures {

// A writing library over a fresh records folder, with documents added and indexed one by one.
class ManagementTest : public ::testing::Test {
 protected:
  TestLibrary lib;
  Library& library = lib.library();

  // An indexed document at `rel` holding `content` (its own path when none is given).
  std::string document(const std::string& rel, const std::string& content = {}) {
    const std::string id = lib.addDocument(rel, content.empty() ? rel : content);
    library.index(id);
    return id;
  }
};

}  // namespace orvane::fixtures
