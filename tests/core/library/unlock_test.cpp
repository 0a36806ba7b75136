/*
 * Tests Library::unlock, which tries a password on a stored PDF, saves it in the settings and
 * reads the document again. The fixture writes a real PDF, encrypted if asked, with a record and
 * an index row to match. Each test then calls unlock and looks at what it left behind: the
 * settings in memory, the settings loaded afresh, the record and, in one test, the database. The
 * failing cases must leave the saved passwords untouched.
 */
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/pdf/render_error.h"
#include "tests/core/library/management_fixture.h"
#include "tests/support/fake_keychain.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/pdf_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class UnlockTest : public fixtures::ManagementTest {
 protected:
  // Members are initialised in the order they are declared, and these depend on it: env is built
  // from temp and variables, and settings is loaded from env.
  fixtures::TempFolder temp;
  fixtures::FakeKeychainScope keychain;
  std::map<std::string, std::string> variables;
  Environment env = fixtures::isolatedEnvironment(temp, variables);
  Settings settings = Settings::load(env);

  // A two-page PDF at `rel`, encrypted with qpdf when a password is given, with its record.
  std::string pdf(const std::string& rel, std::optional<std::string> password, const std::string& status) {
    fixtures::PdfBuilder builder;
    builder.addPage({.lines = {"Page one of " + rel}}).addPage({.lines = {"Page two"}});
    const fs::path file = lib.root() / rel;
    fs::create_directories(file.parent_path());
    if (password) {
      const fs::path plain = temp / "plain.pdf";
      builder.write(plain);
      fixtures::encryptPdf(plain, file, *password);
    } else {
      builder.write(file);
    }
    // Taken after encryption, because the hash and the id cut from it describe the stored file.
    // The tests use the returned id for that reason.
    const std::string hash = Library::sha256(file);
    RecordFile record = RecordFile::newFile(hash.substr(0, 16), hash, rel, "pdf", 1, std::nullopt);
    EXPECT_TRUE(fromText(status, record.status)) << status;
    // Gives the test with the right password a detail that unlock has to clear.
    if (status == "locked") record.statusDetail = "needs a password";
    // The record file and the database row are separate, so a new record has to be saved and then
    // indexed.
    library.saveRecord(record);
    library.index(record.id);
    return record.id;
  }
};

TEST_F(UnlockTest, AWrongPasswordChangesNothing) {
  const std::string id = pdf("Locked/bank.pdf", "s3cret", "locked");
  const ManagementError error =
      fixtures::expectError<ManagementError>([&] { library.unlock(id, "guess", settings, env); });
  EXPECT_EQ(error.kind(), ManagementError::Kind::wrongPassword);
  EXPECT_STREQ(error.what(), "That password didn't unlock the PDF.");
  EXPECT_TRUE(settings.pdfPasswords.empty());
  // Loading the settings again shows that the password was not written to storage either.
  EXPECT_TRUE(Settings::load(env).pdfPasswords.empty());
  const RecordFile record = lib.record(id);
  EXPECT_EQ(record.status, DocumentStatus::locked);
  EXPECT_FALSE(record.pageCount);
}

TEST_F(UnlockTest, TheRightPasswordIsKeptAndTheDocumentIsReadAgain) {
  const std::string id = pdf("Locked/bank.pdf", "s3cret", "locked");
  library.unlock(id, "s3cret", settings, env);

  EXPECT_EQ(settings.pdfPasswords, std::vector<std::string>{"s3cret"});
  EXPECT_EQ(Settings::load(env).pdfPasswords, std::vector<std::string>{"s3cret"});
  const RecordFile record = lib.record(id);
  EXPECT_EQ(record.status, DocumentStatus::new_);
  EXPECT_FALSE(record.statusDetail);
  EXPECT_EQ(record.pageCount, 2);
  // Status and page count must reach the index as well as the record file, or the two would
  // disagree.
  EXPECT_EQ(lib.value("SELECT status || '|' || page_count FROM documents WHERE id = ?", {id}), "new|2");

  // A password already saved is not saved twice.
  library.unlock(id, "s3cret", settings, env);
  EXPECT_EQ(Settings::load(env).pdfPasswords, std::vector<std::string>{"s3cret"});
}

// Opening a file moves a locked document to new, but a failed one stays failed. The page count is
// filled in all the same.
TEST_F(UnlockTest, APdfWithoutPasswordOpensWithAnyAndKeepsItsStatus) {
  const std::string id = pdf("Plain/letter.pdf", std::nullopt, "failed");
  library.unlock(id, "anything", settings, env);
  EXPECT_EQ(settings.pdfPasswords, std::vector<std::string>{"anything"});
  const RecordFile record = lib.record(id);
  EXPECT_EQ(record.status, DocumentStatus::failed);
  EXPECT_EQ(record.pageCount, 2);
}

TEST_F(UnlockTest, FilesThatAreNoReadablePdf) {
  const std::string text = lib.addDocument("Notes/fake.pdf", "not a PDF at all");
  try {
    library.unlock(text, "x", settings, env);
    FAIL() << "opened a file that is no PDF";
  } catch (const RenderError& error) {
    // The kind tells a broken file from a wrong password, and the message gives the file name
    // without its folder.
    EXPECT_EQ(error.kind(), RenderError::Kind::unreadable);
    EXPECT_STREQ(error.what(), "Cannot read fake.pdf");
  }

  // A record that points outside the records folder is never opened.
  const std::string outside = pdf("Plain/letter.pdf", std::nullopt, "new");
  // The copy is a valid PDF that exists, so the error has to come from the path and not from the
  // file.
  fs::copy_file(lib.root() / "Plain/letter.pdf", lib.root().parent_path() / "elsewhere.pdf");
  lib.editRecord(outside, [](RecordFile& r) { r.path = "../elsewhere.pdf"; });
  EXPECT_THROW(library.unlock(outside, "x", settings, env), RenderError);

  EXPECT_TRUE(settings.pdfPasswords.empty());
  // The error is a temporary that lives until the comparison is done, so the pointer from what()
  // stays valid.
  EXPECT_STREQ(fixtures::expectError<ManagementError>([&] {
                 library.unlock("0123456789abcdef", "x", settings, env);
               }).what(),
               "Document 0123456789abcdef was not found.");
}

}  // namespace
}  // namespace orvane
