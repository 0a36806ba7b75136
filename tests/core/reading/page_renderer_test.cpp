/*
 * Drives the renderer with files generated on the spot and checks what comes out of each: upright
 * JPEG pages with an optional text layer for PDFs and images, or a single text page for text and
 * office files. Each test writes into the fixture's temporary folder, calls prepare or pageCount
 * with a type name and passwords, then decodes the pictures or compares the exact error sentence.
 * prepare reports failure by throwing, while pageCount returns no value for a file it cannot open.
 */
#include "core/reading/page_renderer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/platform/child_process.h"
#include "core/text/file_read.h"
#include "tests/support/image_builder.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::PdfBuilder;

// GoogleTest builds a new fixture for each test, so tests can reuse file names without seeing each
// other's files.
class RendererTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_ / name; }

  fs::path writeBytes(const std::string& name, std::string_view bytes) const {
    return dir_.writeFile(name, bytes);
  }

  fs::path writePdf(const std::string& name, const PdfBuilder& builder) const {
    builder.write(file(name));
    return file(name);
  }

  // Encrypts a PDF with qpdf (AES at `bits`), user password `user`.
  fs::path encrypt(const fs::path& plain, const std::string& name, const std::string& user,
                   const std::string& bits = "256") const {
    // qpdf uses AES at 256 bits by itself, but at 128 bits it has to be asked for, hence the extra
    // option for that case only.
    fixtures::encryptPdf(
        plain, file(name), user, bits,
        bits == "128" ? std::vector<std::string>{"--use-aes=y"} : std::vector<std::string>{});
    return file(name);
  }

  // Turns an exception into its message so that whole sentences can be compared. The fallback text
  // equals no expected sentence, so a call that wrongly succeeds fails the comparison and shows
  // why.
  static std::string what(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  fixtures::TempFolder dir_;
};

// Sets only the lines; size, rotation and boxes keep the builder's defaults, which the tests rely
// on as 612 x 792 points.
PdfBuilder::Page textPage(std::vector<std::string> lines) {
  PdfBuilder::Page p;
  p.lines = std::move(lines);
  return p;
}

// Four pages with different traits share one document, so a setting leaking from one page to the
// next would show in the sizes or the text.
TEST_F(RendererTest, PdfPagesBecomePicturesWithTheirTextLayer) {
  PdfBuilder pdf;
  pdf.addPage(textPage({"  Lab report", "Glucose 5.5 mmol/L  "}));
  PdfBuilder::Page scan;
  scan.image = PdfBuilder::Image::solid(8, 8, 255, 0, 0);
  pdf.addPage(scan);
  PdfBuilder::Page turned = textPage({"Rotated page"});
  turned.rotate = 90;
  pdf.addPage(turned);
  PdfBuilder::Page cropped = textPage({"Cropped"});
  // The box is 200 x 100 points and the limit of three times applies, giving 600 x 300 pixels; the
  // full page would have given 1583 x 2048.
  cropped.cropBox = std::array<double, 4>{20, 30, 220, 130};
  pdf.addPage(cropped);

  const PreparedDocument doc = Renderer::prepare(writePdf("scan.pdf", pdf), "pdf", {});
  ASSERT_EQ(doc.pages.size(), 4u);
  EXPECT_EQ(doc.pageCount, 4);
  EXPECT_EQ(doc.lastPageNumber(), 4);
  // A 612 x 792 page is scaled by 2048 / 792, about 2.586, which makes its width 1583. The turned
  // page has the same two numbers swapped.
  const std::pair<int, int> sizes[] = {{1583, 2048}, {1583, 2048}, {2048, 1583}, {600, 300}};
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    const PreparedPage& page = doc.pages[i];
    EXPECT_EQ(page.number, static_cast<int>(i) + 1);
    ASSERT_TRUE(page.jpeg);
    EXPECT_FALSE(page.text);
    // These three bytes open every JPEG file.
    EXPECT_TRUE(page.jpeg->starts_with("\xFF\xD8\xFF"));
    const fixtures::DecodedImage image = fixtures::decodeImage(*page.jpeg);
    EXPECT_EQ(image.width, sizes[i].first) << "page " << i + 1;
    EXPECT_EQ(image.height, sizes[i].second) << "page " << i + 1;
    EXPECT_EQ(image.bands, 3);
  }
  ASSERT_TRUE(doc.pages[0].textLayer);
  // The blanks around the text were drawn on purpose: the layer is trimmed at both ends, while the
  // line break inside stays.
  EXPECT_EQ(*doc.pages[0].textLayer, "Lab report\nGlucose 5.5 mmol/L");
  // A page without text has no layer at all, not an empty one.
  EXPECT_FALSE(doc.pages[1].textLayer);
  EXPECT_EQ(doc.pages[2].textLayer.value_or(""), "Rotated page");
  // The picture page is red, and the text pages are white paper.
  const fixtures::DecodedImage red = fixtures::decodeImage(*doc.pages[1].jpeg);
  // JPEG is lossy, so the colours are held to wide bounds, not to exactly 255 and 0.
  EXPECT_GT(red.centre[0], 230);
  EXPECT_LT(red.centre[1], 30);
  EXPECT_LT(red.centre[2], 30);
  const fixtures::DecodedImage paper = fixtures::decodeImage(*doc.pages[0].jpeg);
  EXPECT_GT(paper.centre[0] + paper.centre[1] + paper.centre[2], 3 * 245);
}

// The scale is the smaller of 2048 / longer side and 3. For 100 x 50 the first would be 20.48, so
// 3 wins and the picture is 300 x 150; for 4096 x 100 it is 0.5, which shrinks the page to 2048 x
// 50.
TEST(PdfPageSize, LongerSideBecomes2048WithoutEnlargingMoreThanThreeTimes) {
  struct Case {
    double w, h;
    int rotation;
    int expectedW, expectedH;
    double expectedScale;
  };
  // A quarter turn either way swaps the sides, and -90 counts the same as 270. For the tiny pages
  // the size is raised to one pixel but the scale stays 3; deriving it back from the pixel would
  // enlarge the drawing far more.
  const Case cases[] = {
      {612, 792, 0, 1583, 2048, 2048.0 / 792},
      {612, 792, 90, 2048, 1583, 2048.0 / 792},
      {612, 792, 270, 2048, 1583, 2048.0 / 792},
      {612, 792, -90, 2048, 1583, 2048.0 / 792},
      {612, 792, 180, 1583, 2048, 2048.0 / 792},
      {100, 50, 0, 300, 150, 3},
      {4096, 100, 0, 2048, 50, 0.5},
      {1000, 1000, 90, 2048, 2048, 2.048},
      // Pages smaller than a pixel: a 1 x 1 picture, still drawn at no more than three times.
      {0.2, 0.1, 0, 1, 1, 3},
      {1e-7, 1e-7, 0, 1, 1, 3},
  };
  for (const Case& c : cases) {
    const Renderer::PixelSize s = Renderer::pdfPageSize(c.w, c.h, c.rotation);
    EXPECT_EQ(s.width, c.expectedW) << c.w << "x" << c.h << " @" << c.rotation;
    EXPECT_EQ(s.height, c.expectedH) << c.w << "x" << c.h << " @" << c.rotation;
    EXPECT_NEAR(s.scale, c.expectedScale, 1e-3) << c.w << "x" << c.h << " @" << c.rotation;
  }
}

TEST_F(RendererTest, UnreadablePdfs) {
  // The first page is good, so the expected error also shows that one page without room fails the
  // whole document and is not quietly left out.
  PdfBuilder zeroWidth;
  zeroWidth.addPage(textPage({"fine"}));
  PdfBuilder::Page bad = textPage({"no room"});
  bad.cropBox = std::array<double, 4>{100, 100, 100, 500};
  zeroWidth.addPage(bad);
  EXPECT_EQ(what([&] { Renderer::prepare(writePdf("thin.pdf", zeroWidth), "pdf", {}); }),
            "Cannot read thin.pdf page 2: the page has no width or height");

  // Boxes poppler reads as infinite (digits past a double's range), not a number, or absurdly wide.
  PdfBuilder::Page odd = textPage({"odd box"});
  // The half point makes this page's MediaBox text differ from the first page's, so the search
  // below can only hit page 2.
  odd.width = 612.5;
  const std::string plain = PdfBuilder().addPage(textPage({"fine"})).addPage(odd).build();
  // The largest double is about 1.8e308, so 400 nines overflow to infinity. With the same number
  // on both sides of a box, the width becomes infinity minus infinity, which is not a number.
  const std::string huge(400, '9');
  const std::string unreadable = "the page's size cannot be read";
  const struct {
    std::string box;
    std::string reason;
  } boxes[] = {
      {"[0 0 " + huge + " 792]", unreadable},
      {"[" + huge + " 0 " + huge + " 792]", unreadable},
      {"[0 -" + huge + " 612 " + huge + "]", unreadable},
      {"[0 0 99999999 792]", "the page is too large to draw"},
      // Tall but of ordinary width: scaled to fit, it would be drawn one pixel wide.
      {"[0 0 612 99999999]", "the page is too large to draw"},
  };
  for (const auto& c : boxes) {
    SCOPED_TRACE(c.box.substr(0, 40));
    std::string bytes = plain;
    const std::string original = "/MediaBox [0 0 612.5 792]";
    // Checked before replacing, because replace throws when it is given a position past the end of
    // the string.
    ASSERT_NE(bytes.find(original), std::string::npos);
    bytes.replace(bytes.find(original), original.size(), "/MediaBox " + c.box);
    EXPECT_EQ(what([&] { Renderer::prepare(writeBytes("box.pdf", bytes), "pdf", {}); }),
              "Cannot read box.pdf page 2: " + c.reason);
  }

  // No pages and no answer are kept apart: an empty PDF counts as 0, while a file that does not
  // open as a PDF has no count. prepare throws for both, with different sentences.
  const fs::path empty = writePdf("empty.pdf", PdfBuilder());
  EXPECT_EQ(what([&] { Renderer::prepare(empty, "pdf", {}); }),
            "Cannot read empty.pdf: it holds no page that can be read");
  EXPECT_EQ(Renderer::pageCount(empty, "pdf", {}), 0);

  const fs::path junk = writeBytes("junk.pdf", "not a pdf at all");
  EXPECT_EQ(what([&] { Renderer::prepare(junk, "pdf", {}); }),
            "Cannot read junk.pdf: it is damaged or is not a PDF");
  EXPECT_EQ(Renderer::pageCount(junk, "pdf", {}), std::nullopt);
  EXPECT_EQ(what([&] { Renderer::prepare(file("absent.pdf"), "pdf", {}); }),
            "Cannot read absent.pdf: No such file or directory");

  // Cut short, and one whose page tree claims more pages than any file holds.
  EXPECT_EQ(what([&] { Renderer::prepare(writeBytes("cut.pdf", plain.substr(0, 400)), "pdf", {}); }),
            "Cannot read cut.pdf: it is damaged or is not a PDF");
  // The claimed count is the largest 32-bit int. The renderer must notice that page 1 of this file
  // cannot be had from such a tree, and not reserve room or loop for two billion pages.
  std::string claims = PdfBuilder().addPage(textPage({"one"})).build();
  const std::string count = "/Count 1 ";
  ASSERT_NE(claims.find(count), std::string::npos);
  claims.replace(claims.find(count), count.size(), "/Count 2147483647 ");
  EXPECT_EQ(what([&] { Renderer::prepare(writeBytes("claims.pdf", claims), "pdf", {}); }),
            "Cannot read claims.pdf: it holds no page that can be read");
}

// Page 3 is broken, and page 4 is not returned either although it was written well. The last page
// number is therefore 2 while the count stays 4, so a caller can tell that pages are absent.
TEST_F(RendererTest, PagesTheDocumentCannotGiveAreSkippedButStillCounted) {
  PdfBuilder pdf;
  pdf.addPage(textPage({"first"}));
  pdf.addPage(textPage({"second"}));
  pdf.addBrokenPage();
  pdf.addPage(textPage({"fourth"}));
  // This local hides the fixture's file() for the rest of the test.
  const fs::path file = writePdf("gap.pdf", pdf);
  const PreparedDocument doc = Renderer::prepare(file, "pdf", {});
  std::vector<int> numbers;
  for (const PreparedPage& p : doc.pages) numbers.push_back(p.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(doc.lastPageNumber(), 2);
  EXPECT_EQ(doc.pageCount, 4);
  EXPECT_EQ(Renderer::pageCount(file, "pdf", {}), 4);

  // With the very first page broken nothing can be returned, so the result is an error naming the
  // claimed count, not an empty document.
  PdfBuilder none;
  none.addBrokenPage();
  none.addPage(textPage({"after"}));
  EXPECT_EQ(what([&] { Renderer::prepare(writePdf("none.pdf", none), "pdf", {}); }),
            "Cannot read none.pdf: none of the 2 pages it claims could be read; it is damaged");
}

// A resumed reading asks only for the pages it has not read; the others keep their place.
TEST_F(RendererTest, SkippedPagesAreCountedButNotPrepared) {
  PdfBuilder pdf;
  for (const char* line : {"one", "two", "three"}) pdf.addPage(textPage({line}));
  const fs::path pdfFile = writePdf("resume.pdf", pdf);
  // Prepared without skipping, as the reference for the comparisons below.
  const PreparedDocument all = Renderer::prepare(pdfFile, "pdf", {});
  // Skips one page in the middle, then both ends, then everything; even the last must give three
  // entries and no error.
  for (const std::vector<int>& skip :
       {std::vector<int>{2}, std::vector<int>{1, 3}, std::vector<int>{1, 2, 3}}) {
    // The predicate is asked with page numbers counted from 1, not with indexes.
    const auto skipped = [&](int n) { return std::find(skip.begin(), skip.end(), n) != skip.end(); };
    const PreparedDocument doc = Renderer::prepare(pdfFile, "pdf", {}, {}, skipped);
    ASSERT_EQ(doc.pages.size(), 3u);
    EXPECT_EQ(doc.pageCount, 3);
    EXPECT_EQ(doc.lastPageNumber(), 3);
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
      const PreparedPage& page = doc.pages[i];
      EXPECT_EQ(page.number, static_cast<int>(i) + 1);
      EXPECT_EQ(page.skipped, skipped(page.number));
      // A page that is prepared comes out as it does without skipping.
      EXPECT_EQ(page.jpeg, page.skipped ? std::nullopt : all.pages[i].jpeg) << page.number;
      // Compares against the full run at the same index, so a page that slipped into a skipped
      // neighbour's place would be noticed.
      EXPECT_EQ(page.textLayer, page.skipped ? std::nullopt : all.pages[i].textLayer) << page.number;
    }
  }
  // A text page read before is not given again, but its file must still read.
  const auto none = [](int) { return true; };
  const PreparedDocument text = Renderer::prepare(writeBytes("kept.txt", "Kontrola"), "text", {}, {}, none);
  ASSERT_EQ(text.pages.size(), 1u);
  EXPECT_TRUE(text.pages[0].skipped);
  EXPECT_FALSE(text.pages[0].text);
  EXPECT_EQ(text.pageCount, 1);
  // Skipping the only page does not excuse the file from being opened: one that has gone is still
  // an error.
  EXPECT_EQ(what([&] { Renderer::prepare(file("gone.txt"), "text", {}, {}, none); }),
            "Could not read gone.txt: No such file or directory");
}

// A FIFO put where a document was must be refused at once, never waited on for a writer.
TEST_F(RendererTest, NonRegularFilesAreRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a plain open would hang the test, not fail it.
  for (const char* name : {"pipe.pdf", "pipe.txt", "pipe.png", "pipe.docx"})
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0) << name;
  // Both forms of open are tried, without and with a password list, since each must refuse the
  // file.
  EXPECT_EQ(what([&] { PdfDocument::open(file("pipe.pdf")); }), "Cannot read pipe.pdf: not a regular file");
  EXPECT_EQ(what([&] { PdfDocument::open(file("pipe.pdf"), {}); }),
            "Cannot read pipe.pdf: not a regular file");
  EXPECT_EQ(what([&] { Renderer::prepare(file("pipe.pdf"), "pdf", {}); }),
            "Cannot read pipe.pdf: not a regular file");
  EXPECT_EQ(Renderer::pageCount(file("pipe.pdf"), "pdf", {}), std::nullopt);
  // Text files report with "Could not read", the other types with "Cannot read"; the sentences are
  // compared whole, so the difference counts.
  EXPECT_EQ(what([&] { Renderer::prepare(file("pipe.txt"), "text", {}); }),
            "Could not read pipe.txt: not a regular file");
  EXPECT_EQ(what([&] { Renderer::prepare(file("pipe.png"), "image", {}); }),
            "Cannot read pipe.png: not a regular file");
  EXPECT_EQ(Renderer::pageCount(file("pipe.png"), "image", {}), std::nullopt);
  EXPECT_EQ(what([&] { Renderer::prepare(file("pipe.docx"), "office", {}); }),
            "Cannot read pipe.docx: not a regular file");
}

// Long documents are rendered by several threads at once; what comes out must not show it.
TEST_F(RendererTest, LongDocumentsKeepPageOrderAndStopAtTheFirstUnreadablePage) {
  // Long enough to be shared among threads. Each page carries its own number as text, so swapped
  // or repeated pages show at once.
  constexpr int kPages = 30;
  const auto smallPage = [](int n) {
    PdfBuilder::Page p = textPage({"Page " + std::to_string(n)});
    p.width = 200;
    p.height = 100;
    return p;
  };
  PdfBuilder pdf;
  for (int n = 1; n <= kPages; ++n) pdf.addPage(smallPage(n));
  const fs::path plain = writePdf("long.pdf", pdf);
  const fs::path locked = encrypt(plain, "long-locked.pdf", "s3cret");
  // At 128 bits the file keeps the password in PDFDocEncoding; every thread's copy must open too.
  const fs::path legacy = encrypt(plain, "long-legacy.pdf", "Heslo-\u0161\u20AC1", "128");
  // The three files cover no password, a right one after a wrong one, and one with letters beyond
  // ASCII. In the last the UTF-8 password has to be converted before it matches what the file was
  // encrypted with.
  for (const auto& [path, passwords] : {std::pair{plain, std::vector<std::string>{}},
                                        std::pair{locked, std::vector<std::string>{"wrong", "s3cret"}},
                                        std::pair{legacy, std::vector<std::string>{"Heslo-\u0161\u20AC1"}}}) {
    SCOPED_TRACE(path.filename().string());
    const PreparedDocument doc = Renderer::prepare(path, "pdf", passwords);
    ASSERT_EQ(doc.pages.size(), static_cast<std::size_t>(kPages));
    for (int n = 1; n <= kPages; ++n) {
      const PreparedPage& page = doc.pages[n - 1];
      EXPECT_EQ(page.number, n);
      EXPECT_EQ(page.textLayer.value_or(""), "Page " + std::to_string(n));
      ASSERT_TRUE(page.jpeg);
      // The page is 200 points wide and hits the limit of three times, hence 600.
      EXPECT_EQ(fixtures::decodeImage(*page.jpeg).width, 600);
    }
  }

  // Two pages without room: the earlier one is reported, however the threads met them.
  PdfBuilder thin;
  for (int n = 1; n <= kPages; ++n) {
    PdfBuilder::Page p = smallPage(n);
    // The crop box starts and ends at 10, so its width is zero. With pages 9 and 21 both bad, a
    // thread may well reach the later one first.
    if (n == 9 || n == 21) p.cropBox = std::array<double, 4>{10, 10, 10, 90};
    thin.addPage(p);
  }
  const fs::path thinFile = writePdf("thin-pages.pdf", thin);
  // Repeated because thread timing varies: a result that depended on it could come out right once
  // by luck.
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(what([&] { Renderer::prepare(thinFile, "pdf", {}); }),
              "Cannot read thin-pages.pdf page 9: the page has no width or height");
}

TEST_F(RendererTest, LockedPdfOpensWithTheNameOrASavedPassword) {
  PdfBuilder pdf;
  pdf.addPage(textPage({"secret page one"}));
  pdf.addPage(textPage({"secret page two"}));
  const fs::path plain = writePdf("plain.pdf", pdf);
  const fs::path locked = encrypt(plain, "locked.pdf", "s3cret");
  // The full sentence is what a user sees, so it names both places where a password can be
  // entered.
  const std::string sentence =
      "locked.pdf is password-protected — enter its password in the document view (or Settings → PDF "
      "passwords)";

  // No candidates, or only wrong ones: locked, and nothing is counted.
  for (const std::vector<std::string>& saved :
       {std::vector<std::string>{}, std::vector<std::string>{"wrong", ""}}) {
    EXPECT_EQ(what([&] { Renderer::prepare(locked, "pdf", saved); }), sentence);
    try {
      PdfDocument::open(locked, saved);
    } catch (const RenderError& e) {
      // The kind lets a caller tell a locked file from a damaged one without parsing the message,
      // and the detail is the bare file name, without its folder.
      EXPECT_EQ(e.kind(), RenderError::Kind::locked);
      EXPECT_EQ(e.detail(), "locked.pdf");
    }
    EXPECT_EQ(Renderer::pageCount(locked, "pdf", saved), std::nullopt);
  }

  // A saved password after a wrong one.
  const PreparedDocument doc = Renderer::prepare(locked, "pdf", {"wrong", "s3cret"});
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(doc.pages[1].textLayer.value_or(""), "secret page two");
  EXPECT_EQ(Renderer::pageCount(locked, "pdf", {"s3cret"}), 2);
  // Reports the candidate that worked, not the first in the list.
  EXPECT_EQ(PdfDocument::open(locked, {"wrong", "s3cret"}).password(), "s3cret");
  // A file that needs no password reports none, even when candidates were offered.
  EXPECT_EQ(PdfDocument::open(plain, {"s3cret"}).password(), std::nullopt);

  // The password written in the file name, without any saved one.
  const fs::path named = encrypt(plain, "scan password-is-Xy9.pdf", "Xy9");
  EXPECT_EQ(Renderer::prepare(named, "pdf", {}).pages.size(), 2u);
  // The saved password is wrong here, so the one taken from the file name has to be found although
  // the list is not empty.
  EXPECT_EQ(PdfDocument::open(named, {"other"}).password(), "Xy9");

  // The document itself: locked until a right password, and no page calls before that.
  PdfDocument opened = PdfDocument::open(locked);
  EXPECT_TRUE(opened.isLocked());
  // Zero stands for "not known yet" here; the real count of 2 appears only after unlocking.
  EXPECT_EQ(opened.pageCount(), 0);
  EXPECT_FALSE(opened.unlock("nope"));
  EXPECT_TRUE(opened.isLocked());
  EXPECT_TRUE(opened.unlock("s3cret"));
  EXPECT_FALSE(opened.isLocked());
  EXPECT_EQ(opened.pageCount(), 2);
  // Once the document is open, unlock succeeds whatever it is given and keeps the password that
  // really opened it. Storing the later one would save a password that does not work.
  EXPECT_TRUE(opened.unlock("anything"));
  EXPECT_EQ(opened.password(), "s3cret");
}

TEST_F(RendererTest, CancelledBeforeOrBetweenPages) {
  PdfBuilder pdf;
  pdf.addPage(textPage({"one"}));
  const fs::path f = writePdf("c.pdf", pdf);
  // The token is already stopped when it is passed in, so each file type has to look at it before
  // giving back a page. Cancelled is a type of its own, which keeps a stop apart from an
  // unreadable file.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Renderer::prepare(f, "pdf", {}, stop.get_token()), Cancelled);
  EXPECT_THROW(Renderer::prepare(writeBytes("t.txt", "x"), "text", {}, stop.get_token()), Cancelled);
}

TEST_F(RendererTest, TextFilesDecodeInTheFirstEncodingThatFits) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // In the first case the byte order mark goes both at the start and before "ok", while "\r\n" and
  // trailing blanks stay. The literals are split before "e" because it is a hex digit and would be
  // read as part of the escape \x8D. The second case starts with 0x8E, which cannot begin a UTF-8
  // character, so decoding must move on to another encoding.
  const Case cases[] = {
      {"utf8.txt",
       "\xEF\xBB\xBFPe\xC4\x8D"
       "e\xC5\x88 \xEF\xBB\xBFok\r\n  ",
       "Pe\xC4\x8D"
       "e\xC5\x88 ok\r\n  "},
      // "Žluťoučký kůň" in Windows-1250: ť (0x9D) and Ž (0x8E) are controls in ISO 8859-2.
      {"cp1250.csv", "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2;1\n",
       "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88;1\n"},
      {"empty.txt", "", ""},
  };
  for (const Case& c : cases) {
    const PreparedDocument doc = Renderer::prepare(writeBytes(c.name, c.bytes),
                                                   std::string(c.name).ends_with("csv") ? "csv" : "text", {});
    ASSERT_EQ(doc.pages.size(), 1u);
    EXPECT_EQ(doc.pageCount, 1);
    const PreparedPage& page = doc.pages[0];
    EXPECT_EQ(page.number, 1);
    // An empty file must give a page whose text is an empty string; a page with no text would fail
    // this comparison.
    EXPECT_EQ(page.text, c.expected) << c.name;
    EXPECT_FALSE(page.jpeg);
    EXPECT_FALSE(page.textLayer);
  }
  // Read errors keep their own sentence.
  EXPECT_EQ(what([&] { Renderer::prepare(file("absent.txt"), "text", {}); }),
            "Could not read absent.txt: No such file or directory");
  // A directory can often be opened but not read, so this reaches an error that the absent file
  // does not.
  fs::create_directory(file("folder.txt"));
  EXPECT_EQ(what([&] { Renderer::prepare(file("folder.txt"), "text", {}); }),
            "Could not read folder.txt: Is a directory");
}

TEST_F(RendererTest, OtherFileTypesAreUnsupported) {
  // The type passed in decides, not the content; the extension is used only to word the message.
  const fs::path zip = writeBytes("report.zip", "PK");
  EXPECT_EQ(what([&] { Renderer::prepare(zip, "unsupported", {}); }), "Unsupported file type: zip");
  // Without an extension nothing follows the colon, and an unknown type name is treated like
  // "unsupported".
  EXPECT_EQ(what([&] { Renderer::prepare(writeBytes("notes", ""), "numbers", {}); }),
            "Unsupported file type: ");
  // Counting needs no reading for anything but PDFs and images.
  for (const char* type : {"text", "csv", "office", "unsupported"})
    EXPECT_EQ(Renderer::pageCount(file("absent"), type, {}), 1) << type;
}

// Unlike small PDF pages, pictures are not enlarged: the 64 x 32 ones keep their size.
TEST_F(RendererTest, ImageFramesBecomeUprightPicturesOfAtMost2048Pixels) {
  fixtures::ImageSpec rotated;
  rotated.width = 40;
  rotated.height = 20;
  // The stored 40 x 20 pixels must come out as 20 x 40.
  rotated.orientation = 6;  // stored sideways, shown turned a quarter clockwise
  fixtures::writeImage(file("phone.jpg"), rotated);

  fixtures::ImageSpec large;
  // The longer side goes from 3000 to 2048, and 1000 * 2048 / 3000 is 682.67, rounded to 683.
  large.width = 3000;
  large.height = 1000;
  fixtures::writeImage(file("large.png"), large);

  fixtures::ImageSpec transparent;
  transparent.alpha = true;
  // Black with zero alpha: simply dropping the alpha channel would leave a black page.
  transparent.frames = {{0, 0, 0, 0}};
  fixtures::writeImage(file("clear.png"), transparent);

  fixtures::ImageSpec pages;
  // A different colour for each frame shows whether the frames keep their order.
  pages.frames = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  fixtures::writeImage(file("fax.tif"), pages);

  struct Case {
    const char* name;
    std::vector<fixtures::DecodedImage> expected;  // size and centre colour per frame
  };
  const Case cases[] = {
      {"phone.jpg", {{20, 40, 3, {200, 30, 30}}}},
      {"large.png", {{2048, 683, 3, {200, 30, 30}}}},
      {"clear.png", {{64, 32, 3, {255, 255, 255}}}},  // transparency on white, never black
      {"fax.tif", {{64, 32, 3, {255, 0, 0}}, {64, 32, 3, {0, 255, 0}}, {64, 32, 3, {0, 0, 255}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedDocument doc = Renderer::prepare(file(c.name), "image", {});
    ASSERT_EQ(doc.pages.size(), c.expected.size());
    EXPECT_EQ(doc.pageCount, static_cast<int>(c.expected.size()));
    EXPECT_EQ(Renderer::pageCount(file(c.name), "image", {}), static_cast<int>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const PreparedPage& page = doc.pages[i];
      EXPECT_EQ(page.number, static_cast<int>(i) + 1);
      EXPECT_FALSE(page.text);
      EXPECT_FALSE(page.textLayer);
      ASSERT_TRUE(page.jpeg);
      const fixtures::DecodedImage got = fixtures::decodeImage(*page.jpeg);
      EXPECT_TRUE(page.jpeg->starts_with("\xFF\xD8\xFF"));
      EXPECT_EQ(got.width, c.expected[i].width);
      EXPECT_EQ(got.height, c.expected[i].height);
      EXPECT_EQ(got.bands, 3);
      // A tolerance of 12 allows for JPEG loss and still separates the colours used here.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.centre[k], c.expected[i].centre[k], 12) << "channel " << k;
    }
  }
}

TEST_F(RendererTest, HeifImagesWhenTheyCanBeWritten) {
  fixtures::ImageSpec spec;
  // Only writing the sample is inside the try. A machine without an encoder skips the test, but
  // once the file exists a failure to read it is a real failure.
  try {
    fixtures::writeImage(file("photo.heic"), spec);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no HEIF encoder here: " << e.what();
  }
  const PreparedDocument doc = Renderer::prepare(file("photo.heic"), "image", {});
  ASSERT_EQ(doc.pages.size(), 1u);
  const fixtures::DecodedImage got = fixtures::decodeImage(doc.pages[0].jpeg.value());
  EXPECT_EQ(got.width, 64);
  EXPECT_EQ(got.height, 32);
}

// A PNG file claiming the given size that holds no pixel data at all.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // Computes the CRC-32 that PNG requires bit by bit. The term 0u - (crc & 1u) is all ones when
  // the low bit is set and zero otherwise, so the polynomial is applied without a branch.
  const auto crc32 = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
      crc ^= static_cast<unsigned char>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // PNG stores numbers with the highest byte first, and each cast keeps only the low eight bits:
  // 100000 is 0x000186A0 and gives 00 01 86 A0.
  const auto bigEndian = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The length counts the data alone, while the checksum covers the type and the data. IEND thus
  // has length 0 but still a checksum over its four letters.
  const auto chunk = [&](std::string_view type, std::string_view data) {
    const std::string typed = std::string(type) + std::string(data);
    return bigEndian(static_cast<std::uint32_t>(data.size())) + typed + bigEndian(crc32(typed));
  };
  // The length is given explicitly because the text holds zero bytes, and a plain C string would
  // end at the first of them.
  const std::string ihdr = bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string emptyDeflate("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", emptyDeflate) +
         chunk("IEND", "");
}

TEST_F(RendererTest, UnreadableImages) {
  // Begins like a JPEG, so it gets past a look at the first bytes and fails only when the rest is
  // read.
  const fs::path junk = writeBytes("junk.jpg", "\xFF\xD8 not really");
  EXPECT_EQ(what([&] { Renderer::prepare(junk, "image", {}); }),
            "Cannot read junk.jpg: it is damaged or is not a picture");
  EXPECT_EQ(what([&] { Renderer::prepare(writeBytes("empty.png", ""), "image", {}); }),
            "Cannot read empty.png: the file is empty");
  EXPECT_EQ(Renderer::pageCount(junk, "image", {}), std::nullopt);
  EXPECT_EQ(Renderer::pageCount(file("absent.png"), "image", {}), std::nullopt);

  // Cut at a third: an error, not a page finished in black.
  fixtures::ImageSpec noisy;
  noisy.width = 300;
  noisy.height = 200;
  noisy.frames = {{10, 200, 30, 255}, {}};
  noisy.frames.pop_back();
  fixtures::writeImage(file("whole.png"), noisy);
  // The limit of 1,048,576 bytes must exceed the size of the sample, or "whole" would itself be
  // cut.
  const std::string whole = text::readFilePrefix(file("whole.png"), 1 << 20).value();
  // The first third keeps the header, so the file still opens as a picture and fails only at its
  // pixels. That is why the sentence names page 1, where the junk file's sentence has no page.
  const fs::path cut = writeBytes("cut.png", whole.substr(0, whole.size() / 3));
  EXPECT_EQ(what([&] { Renderer::prepare(cut, "image", {}); }),
            "Cannot read cut.png page 1: the picture is damaged or cut short");

  // A header claiming 100,000 x 100,000 is refused from the header, before any decoding.
  const fs::path huge = writeBytes("huge.png", pngHeaderOnly(100000, 100000));
  EXPECT_EQ(Renderer::pageCount(huge, "image", {}), 1);
  EXPECT_EQ(
      what([&] { Renderer::prepare(huge, "image", {}); }),
      "Cannot read huge.png page 1: the picture is 100000 × 100000 pixels, more than the 250 megapixels "
      "that are read");
}

TEST_F(RendererTest, JpegEncodingRejectsEmptyPictures) {
  // One RGB pixel, enough for the 1 x 1 picture. With a zero side nothing may be encoded, and the
  // answer is no value, not an exception.
  const unsigned char pixel[3] = {10, 20, 30};
  EXPECT_FALSE(Renderer::jpeg(pixel, 0, 1));
  EXPECT_FALSE(Renderer::jpeg(pixel, 1, 0));
  const std::optional<std::string> one = Renderer::jpeg(pixel, 1, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(fixtures::decodeImage(*one).width, 1);
}

TEST_F(RendererTest, OfficeFilesConvertThroughTheHelperPrograms) {
  const fs::path source =
      writeBytes("letter.md", "# Prepúšťacia správa\n\nPacient *Ján* — kontrola o 3 mesiace.\n");
  // Rich text as word processors write it: Unicode escapes with code-page fallbacks.
  writeBytes("letter.rtf",
             "{\\rtf1\\ansi\\ansicpg1250\\uc1 {\\fonttbl{\\f0 Arial;}}\\f0 "
             "Prep\\u250\\'fa\\u353\\'9a\\u357\\'9dacia "
             "spr\\'e1va\\par Pacient J\\'e1n \\endash  kontrola o 3 mesiace.\\par}");
  for (const char* format : {"docx", "odt", "rtf"}) {
    const fs::path out = file(std::string("letter.") + format);
    // The RTF was written by hand above, so only the docx and odt files are made by pandoc.
    if (!fs::exists(out)) {
      const auto made = platform::runChildProcess({"pandoc", "--standalone", "--from=markdown",
                                                   std::string("--to=") + format, "--output=" + out.string(),
                                                   source.string()});
      ASSERT_TRUE(made.succeeded()) << format;
    }
    const PreparedDocument doc = Renderer::prepare(out, "office", {});
    ASSERT_EQ(doc.pages.size(), 1u);
    EXPECT_EQ(doc.pageCount, 1);
    const PreparedPage& page = doc.pages[0];
    EXPECT_EQ(page.number, 1);
    EXPECT_FALSE(page.jpeg);
    ASSERT_TRUE(page.text);
    // The phrase has to appear unbroken. In the RTF each Unicode escape is followed by a fallback
    // byte for older readers, and keeping both would double letters, as in "Prepúúšš", and fail
    // the search.
    EXPECT_NE(page.text->find("Prepúšťacia správa"), std::string::npos) << format << ": " << *page.text;
    EXPECT_NE(page.text->find("kontrola o 3 mesiace."), std::string::npos) << format << ": " << *page.text;
  }
  // A Word document saved under another extension still converts.
  fs::copy_file(file("letter.docx"), file("renamed.doc"));
  // The content has to be recognised here: going by the .doc name alone would hand a zipped docx
  // to antiword, the program for the old binary format.
  EXPECT_NE(Renderer::officeText(file("renamed.doc")).find("Prepúšťacia"), std::string::npos);
}

TEST_F(RendererTest, OfficeFilesTheConverterRejectsAreUnreadable) {
  for (const char* name : {"broken.docx", "broken.odt", "broken.doc"}) {
    const fs::path f = writeBytes(name, "this is not a word-processor file");
    // ".docx" does not end with ".doc", so only the last name expects antiword. The sentence names
    // the program that refused the file.
    const std::string program = std::string_view(name).ends_with(".doc") ? "antiword" : "pandoc";
    EXPECT_EQ(what([&] { Renderer::prepare(f, "office", {}); }),
              std::string("Cannot read ") + name + ": " + program +
                  " could not convert it; it is damaged or is not the document its name says");
  }
  std::stop_source stop;
  stop.request_stop();
  // The file is known to fail conversion, so getting Cancelled shows that a stop takes precedence
  // over that error.
  EXPECT_THROW(Renderer::officeText(file("broken.docx"), stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace orvane
