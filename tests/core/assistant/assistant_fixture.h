#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/assistant/chat_tools.h"
#include "core/library/library.h"
#include "tests/support/assistant_records.h"
#include "tests/support/library_builder.h"

namespace orvane::fixtures {

// A library whose database rows the test writes itself, and the assistant's tools over it.
class AssistantTest : public ::testing::Test {
 protected:
  // The tools, opened on first use with the options set so far.
  ChatTools& tools() {
    if (!tools_) tools_.emplace(lib.library(), options);
    return *tools_;
  }

  TestLibrary lib;
  AssistantRecords records{lib.library().db()};
  // Far above what any statement here needs on a busy machine, the worker's start included; a
  // test of the time limit sets its own.
  ChatTools::Options options{.queryTimeLimit = 600};

 private:
  std::optional<ChatTools> tools_;
};

}  // namespace orvane::fixtures
