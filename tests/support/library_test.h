#pragma once

// The GoogleTest fixture over a library of its own; the builder itself depends on no test framework.

#include <gtest/gtest.h>

#include "tests/support/library_builder.h"

namespace orvane::fixtures {

// A test with a library of its own.
class LibraryTest : public ::testing::Test {
 protected:
  TestLibrary lib;
  Library& library = lib.library();
};

}  // namespace orvane::fixtures
