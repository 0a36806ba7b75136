#include "core/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pdf_builder.h"
#include "tests/support/temp_folder.h"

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

// qpdf stores a non-ASCII password in PDFDocEncoding up to 128 bits and as UTF-8 at 256 bits; the
// user types it in UTF-8, possibly decomposed.
TEST(PdfDocumentUnlock, NonAsciiPasswordOpensEveryEncryption) {
  const fixtures::TempFolder dir;
  const std::filesystem::path plain = dir.path() / "plain.pdf";
  fixtures::PdfBuilder().addPage({}).addPage({}).write(plain);
  struct Case {
    std::string bits;
    std::vector<std::string> options;
    std::string typed;
  };
  const std::string composed = "Heslo-\u0161\u20AC1";
  const std::string decomposed = "Heslo-s\u030C\u20AC1";
  const Case cases[] = {
      {"128", {"--use-aes=n"}, composed},
      {"128", {"--use-aes=y"}, composed},
      {"256", {}, composed},
      {"256", {}, decomposed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits + (c.options.empty() ? "" : " " + c.options[0]) +
                 (c.typed == decomposed ? " NFD" : ""));
    const std::filesystem::path locked = dir.path() / ("locked" + std::to_string(++n) + ".pdf");
    fixtures::encryptPdf(plain, locked, composed, c.bits, c.options);

    PdfDocument pdf = PdfDocument::open(locked);
    ASSERT_TRUE(pdf.isLocked());
    EXPECT_FALSE(pdf.unlock("Heslo-s1"));
    EXPECT_TRUE(pdf.unlock(c.typed));
    EXPECT_EQ(pdf.pageCount(), 2);
    ASSERT_TRUE(pdf.password());
    // What unlocked it opens another copy directly, as the rendering threads do.
    PdfDocument copy = PdfDocument::open(locked);
    EXPECT_TRUE(copy.unlock(*pdf.password()));

    EXPECT_EQ(PdfDocument::open(locked, {"wrong", c.typed}).pageCount(), 2);
  }
}

// A 256-bit file keeps the SASLprep form of the password: characters mapped to nothing are gone
// and non-ASCII spaces are plain spaces, while the user types them as they are.
TEST(PdfDocumentUnlock, MapsTheTypedPasswordAsSASLprepDoes) {
  const fixtures::TempFolder dir;
  const std::filesystem::path plain = dir.path() / "plain.pdf";
  fixtures::PdfBuilder().addPage({}).write(plain);
  const struct {
    std::string stored;
    std::string typed;
  } cases[] = {
      {"pass\u00e9word", "pass\u00e9\u00adword"},        // soft hyphen
      {"pass\u00e9word", "pass\u00e9\u200dword\ufeff"},  // zero-width joiner, BOM
      {"pass \u00e9", "pass\u1680\u00e9"},               // Ogham space mark
      {"pass \u00e9", "pass\u3000\u00e9"},               // ideographic space
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::filesystem::path locked = dir.path() / ("sasl" + std::to_string(++n) + ".pdf");
    fixtures::encryptPdf(plain, locked, c.stored, "256", {});
    PdfDocument pdf = PdfDocument::open(locked);
    ASSERT_TRUE(pdf.isLocked());
    EXPECT_TRUE(pdf.unlock(c.typed)) << "case " << n;
    EXPECT_EQ(pdf.pageCount(), 1);
  }
}

}  // namespace
}  // namespace orvane
