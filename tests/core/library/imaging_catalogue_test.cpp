/*
 * Checks how imaging studies get into the imaging_studies table, which documents they are linked
 * to and how they are read back. Each test puts generated discs into a test library and runs scan,
 * which creates the rows; some then change document dates or statuses and call refreshImaging,
 * which rewrites the table and works out the links anew. Results are read from the stored
 * detail_json, from plain columns or through imagingStudies().
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/library.h"
#include "tests/support/dicom_builder.h"
#include "tests/support/library_builder.h"

namespace orvane {
namespace {

using fixtures::DicomDirSeries;
using fixtures::DicomImage;
using fixtures::idOfContent;
using fixtures::TestLibrary;

class ImagingCatalogueTest : public ::testing::Test {
 protected:
  TestLibrary lib;
  Library& library = lib.library();

  // A disc with one series of `images` pictures; dated when `date` is given.
  void disc(const std::string& folder, std::optional<std::string> date, int images = 1) {
    DicomImage im;
    im.modality = "MR";
    // The folder name goes into the UID, so discs in different folders do not share a series.
    im.seriesUID = "1.2." + folder;
    im.seriesNumber = "1";
    im.studyDate = std::move(date);
    im.studyDescription = "Knee";
    fixtures::writeDicomDirTree(lib.root() / folder / "disc", {DicomDirSeries{"DICOM/S1", im, images}});
  }
  // A text document whose content is its name.
  std::string textDocument(const std::string& rel) {
    // Ids derive from content, so distinct names give distinct documents.
    lib.write(rel, rel);
    return idOfContent(rel);
  }
  // The user's date of a document, indexed.
  void setDate(const std::string& id, const std::string& date) {
    // The edit goes to the record file; index then carries it into the database, where
    // refreshImaging looks for it.
    lib.editRecord(id, [&](RecordFile& r) { r.user.date = date; });
    library.index(id);
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    // Only the first column is taken, and an SQL NULL becomes the text NULL so that it differs
    // from an empty string.
    for (const Row& row : library.db().query(sql))
      values.push_back(row.values().front().asString().value_or("NULL"));
    return values;
  }
  ImagingStudy stored(const std::string& id) {
    return ImagingStudy::fromJSON(lib.value("SELECT detail_json FROM imaging_studies WHERE id = ?", {id}));
  }
};

TEST_F(ImagingCatalogueTest, ScanWritesOneRowPerStudyWithItsReportsAndRelatedDocuments) {
  disc("MRI 2023", "20230510", 3);
  // "MRI 2023" is also the beginning of "MRI 2023b", so matching reports by a bare path prefix
  // would give the first study both of them.
  disc("MRI 2023b", std::nullopt);
  lib.write("MRI 2023/report.pdf", "report of the study");
  lib.write("MRI 2023b/report.pdf", "report of the other study");
  const std::string report = idOfContent("report of the study");
  const std::string otherReport = idOfContent("report of the other study");
  const std::string near = textDocument("near.txt");
  const std::string farA = textDocument("a-far.txt");
  const std::string farB = textDocument("b-far.txt");
  const std::string tooFar = textDocument("too-far.txt");
  const std::string monthOnly = textDocument("month.txt");
  EXPECT_EQ(library.scan().description(),
            "7 documents (7 new, 0 moved/renamed, 0 missing), 2 imaging studies");

  // The report carries the study's own date, yet it must appear only as a report and not among the
  // related documents too.
  setDate(report, "2023-05-10");
  // Counted from the study day, 10 May: near is 1 day away, farB and farA are 3, and tooFar is 4
  // and falls outside. A date without a day is not matched either.
  setDate(near, "2023-05-11");
  setDate(farB, "2023-05-13");
  setDate(farA, "2023-05-07");
  setDate(tooFar, "2023-05-06");
  setDate(monthOnly, "2023-05");
  // The scan wrote its rows before these dates were set, so the links have to be worked out again.
  EXPECT_EQ(library.refreshImaging(library.findImagingRoots()), 2);

  const ImagingStudy study = stored("MRI 2023");
  EXPECT_EQ(study.reportDocumentIds, std::vector<std::string>{report});
  // Nearest first; on the tie at three days a-far.txt, dated 7 May, precedes b-far.txt, dated 13
  // May.
  EXPECT_EQ(study.relatedDocumentIds, (std::vector<std::string>{near, farA, farB}));
  EXPECT_EQ(stored("MRI 2023b").reportDocumentIds, std::vector<std::string>{otherReport});

  // An undated study has an empty list of related documents, written as [].
  const auto json =
      nlohmann::json::parse(lib.value("SELECT detail_json FROM imaging_studies WHERE id = 'MRI 2023b'"));
  EXPECT_EQ(json.at("related_document_ids"), nlohmann::json::array());

  // In SQL, || gives NULL as soon as one part is NULL, so this also shows that none of the six
  // columns is. The final 1|3 is one series with three pictures.
  EXPECT_EQ(column("SELECT id || '|' || modality || '|' || study_date || '|' || title || '|' || series_count "
                   "|| '|' || "
                   "image_count FROM imaging_studies WHERE id = 'MRI 2023'"),
            std::vector<std::string>{"MRI 2023|MR|2023-05-10|" + study.displayTitle() + "|1|3"});
  EXPECT_EQ(lib.value("SELECT study_date FROM imaging_studies WHERE id = 'MRI 2023b'"), "");
}

TEST_F(ImagingCatalogueTest, ExcludedDocumentsAreNeitherReportsNorRelated) {
  disc("MRI", "20230510");
  lib.write("MRI/report.pdf", "report");
  const std::string report = idOfContent("report");
  const std::string related = textDocument("letter.txt");
  library.scan();
  setDate(related, "2023-05-10");
  for (const char* change : {"status = 'ignored'", "status = 'missing'", "status = 'duplicate'",
                             "about_other = 'It is about Jana, not you.'"}) {
    // Undoes the previous round, so that each round has exactly one reason for exclusion. Neither
    // UPDATE has a WHERE, so both the report and the letter are hit.
    library.db().run("UPDATE documents SET status = 'new', about_other = NULL");
    library.db().run(std::string("UPDATE documents SET ") + change);
    library.refreshImaging(library.findImagingRoots());
    const ImagingStudy study = stored("MRI");
    EXPECT_TRUE(study.reportDocumentIds.empty()) << change;
    // The list is present but empty, not unset.
    EXPECT_EQ(study.relatedDocumentIds, std::vector<std::string>{}) << change;
  }
}

TEST_F(ImagingCatalogueTest, ReadBackNewestFirstSkippingUnreadableRows) {
  disc("Old", "20190101");
  disc("New", "20240101");
  disc("Undated", std::nullopt);
  library.scan();
  // Both broken rows are dated later than any real study, so they would head the list if they were
  // not skipped.
  library.db().run(
      "INSERT INTO imaging_studies(id, path, study_date, detail_json) VALUES ('x', 'x', '2030-01-01', "
      "'nope')");
  library.db().run(
      "INSERT INTO imaging_studies(id, path, study_date, detail_json) VALUES ('y', 'y', '2031-01-01', NULL)");

  std::vector<std::string> ids;
  for (const ImagingStudy& study : library.imagingStudies()) ids.push_back(study.id);
  // The study without a date comes after the dated ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"New", "Old", "Undated"}));
}

TEST_F(ImagingCatalogueTest, AFailedRefreshKeepsThePreviousRows) {
  disc("MRI", "20230510");
  library.scan();
  // The same root twice repeats the primary key: the whole rewrite is undone.
  EXPECT_THROW(library.refreshImaging({"MRI", "MRI"}), DatabaseError);
  EXPECT_EQ(column("SELECT id FROM imaging_studies"), std::vector<std::string>{"MRI"});

  // An empty list of roots is a valid rewrite and clears the table, unlike the failed one above.
  EXPECT_EQ(library.refreshImaging({}), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM imaging_studies"), 0);
}

}  // namespace
}  // namespace orvane
