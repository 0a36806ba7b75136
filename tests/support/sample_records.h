#pragma once

// A records folder with a filled library database, written straight into the tables: documents
// of every status with dates, titles, tags and page counts, imaging studies, an Apple Health
// import and two e-mails with an attachment. For application tests and the start-up benchmark,
// where what matters is what the screens read, not how the records were made.

#include <filesystem>

namespace orvane::fixtures {

struct SampleRecords {
  int documents = 40;
  int studies = 3;
};

void writeSampleRecords(const std::filesystem::path& root, const SampleRecords& sample = {});

// A change another program could make a while later: one document's title rewritten, the
// library file's times moved on.
void touchSampleRecords(const std::filesystem::path& root);

}  // namespace orvane::fixtures
