/*
 * Crosses a table of file operations with a table of record paths that lead to places where no
 * document may lie. For each of the 5 × 4 = 20 pairs the loops add an ordinary PDF, point its
 * record at the forbidden path, index it and run the operation. The operation's lambda checks how
 * the call fails and what state it leaves, while the loop checks that the target's bytes are
 * unchanged.
 */
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/pdf/render_error.h"
#include "core/text/atomic_file.h"
#include "tests/core/reading/pipeline_fixture.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The rule every operation on a document's file keeps: a record path never leads out of the
// records folder (by "..", as an absolute path, through a link), nor into the application's own
// folder. Each operation meets each form with a readable PDF at the far end, which must come
// through untouched and unread.
class RecordPathTest : public PipelineTest {
 protected:
  // Must stay ahead of env: members are initialized in the order they are declared, and env is
  // built from temp and variables.
  fixtures::TempFolder temp;
  std::map<std::string, std::string> variables;
  Environment env = fixtures::isolatedEnvironment(temp, variables);
};

TEST_F(RecordPathTest, NoOperationFollowsARecordPathOutOfTheRecordsFolder) {
  // Lies directly beside the library root, which is what makes "../outside.pdf" lead to it.
  const fs::path outside = lib.root().parent_path() / "outside.pdf";
  text::writeFileAtomically(outside, smallPdf(1, "outside"));
  lib.link("Docs/link.pdf", outside);
  const fs::path appFile = lib.write("Orvane/stray.pdf", smallPdf(1, "stray"));
  const struct {
    const char* name;
    std::string path;
    fs::path target;
  } forms[] = {{"parent folder", "../outside.pdf", outside},
               {"absolute path", outside.string(), outside},
               {"link pointing outside", "Docs/link.pdf", outside},
               {"application folder", "Orvane/stray.pdf", appFile}};

  Library& library = lib.library();
  const std::map<std::string, std::function<void(const std::string& id)>> operations{
      {"trash",
       [&](const std::string& id) {
         EXPECT_THROW(library.trash({id}), LibraryError);
         EXPECT_TRUE(fs::exists(library.recordDir(id)));
         EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents WHERE id = ?", {id}), 1);
       }},
      {"rename",
       [&](const std::string& id) {
         EXPECT_THROW(library.rename(id, "moved"), LibraryError);
         // A rename that followed the path would leave its result next to the target, so both
         // target folders are checked.
         EXPECT_FALSE(fs::exists(outside.parent_path() / "moved.pdf"));
         EXPECT_FALSE(fs::exists(appFile.parent_path() / "moved.pdf"));
       }},
      {"unlock", [&](const std::string& id) { EXPECT_THROW(library.unlock(id, "x", settings, env), Error); }},
      {"pipeline",
       [&](const std::string& id) {
         EXPECT_THAT(processError(id), HasSubstr("outside the records folder"));
         EXPECT_EQ(lib.record(id).status, DocumentStatus::failed);
         EXPECT_THAT(lib.record(id).statusDetail.value_or(""), HasSubstr("outside the records folder"));
         EXPECT_EQ(dbValue("SELECT status FROM documents WHERE id = ?", id), "failed");
       }},
      {"queue upkeep",
       [&](const std::string& id) {
         // This call and retryLocked go over the whole library, including the documents left by
         // earlier pairs, so the results cover those as well.
         pipeline().refreshPageCounts();
         EXPECT_EQ(lib.record(id).pageCount, std::nullopt);
         // The retry looks at locked documents only, so the status is set by hand to bring the
         // path before it.
         lib.editRecord(id, [](RecordFile& r) { r.status = DocumentStatus::locked; });
         library.index(id);
         EXPECT_EQ(pipeline().retryLocked(), 0);
         EXPECT_EQ(lib.record(id).status, DocumentStatus::locked);
       }},
  };

  int n = 0;
  for (const auto& [operation, run] : operations) {
    for (const auto& form : forms) {
      SCOPED_TRACE(operation + " through " + form.name);
      // Read again for each pair, so that a change is reported for the pair that caused it.
      const std::string before = text::readFile(form.target).value_or("");
      // The counter gives each pair a document of its own, doc-1.pdf to doc-20.pdf, so what one
      // operation leaves behind can't affect the next.
      const std::string id = addSmallPdf("Docs/doc-" + std::to_string(++n) + ".pdf", 1);
      lib.editRecord(id, [&](RecordFile& r) {
        r.path = form.path;
        r.filename = lastPathComponent(form.path);
      });
      library.index(id);
      run(id);
      // The two fallbacks differ on purpose: a target that was deleted, or was never there, gives
      // "<gone>" and can't equal before.
      EXPECT_EQ(text::readFile(form.target).value_or("<gone>"), before);
    }
  }
  // Checked after all pairs: no page of any target was sent to the API, not even by the pipeline
  // runs.
  EXPECT_EQ(fake.requestCount(), 0u);
}

}  // namespace
}  // namespace orvane
