#include "core/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(CandidatePasswords, NamePasswordComesFirstThenSavedOnes) {
  struct Case {
    std::string filename;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> saved = {"one", "two", "one"};
  const Case cases[] = {
      {"Lab PASSWORD-is-AbC123.pdf", {"AbC123", "one", "two", "one"}},
      {"report_Password-xyz9.pdf", {"xyz9", "one", "two", "one"}},
      {"password-is-!x.pdf", {"is", "one", "two", "one"}},  // the optional part gives way to the letters
      {"password-is-abc-def.pdf", {"abc", "one", "two", "one"}},
      {"plain.pdf", {"one", "two", "one"}},
      {"scan.password-abc", {"one", "two", "one"}},  // only the part before the extension is searched
      {"a.password-b.pdf", {"b", "one", "two", "one"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PdfDocument::candidatePasswords(c.filename, saved), c.expected) << c.filename;
  EXPECT_TRUE(PdfDocument::candidatePasswords("plain.pdf", {}).empty());
}

}  // namespace
}  // namespace orvane
