/*
 * Checks how study folders are found and how one folder becomes an ImagingStudy. findImagingRoots
 * picks top-level folders, dicomDirs finds the DICOMDIR folders inside one, and buildImagingStudy
 * reads the image headers there for series and study values while it gathers pictures and web
 * pages from the rest of the folder. The tests write small DICOM files and placeholders straight
 * to disk and run no scan, so links to documents stay unfilled. The last test covers the date
 * conversion by itself.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "tests/support/dicom_builder.h"
#include "tests/support/library_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::DicomDirSeries;
using fixtures::DicomImage;
using fixtures::TestLibrary;

// Sets the series values only; study values keep the defaults of DicomImage unless a test fills
// them in afterwards.
DicomImage image(std::string modality, std::optional<std::string> uid, std::optional<std::string> number,
                 std::optional<std::string> description) {
  DicomImage im;
  im.modality = std::move(modality);
  im.seriesUID = std::move(uid);
  im.seriesNumber = std::move(number);
  im.seriesDescription = std::move(description);
  return im;
}

class ImagingDiscoveryTest : public ::testing::Test {
 protected:
  TestLibrary lib;
  Library& library = lib.library();

  void dicom(std::string_view rel, const DicomImage& im) const {
    fixtures::writeBytes(lib.root() / rel, fixtures::imageFile(im));
  }
  // One byte is enough even for a DICOMDIR: the folder is recognised by the file's name, not by
  // what the file contains.
  void touch(std::string_view rel, std::string_view content = "x") const { lib.write(rel, content); }
};

TEST_F(ImagingDiscoveryTest, StudyFoldersAreTopLevelFoldersWithADicomdirAtMostThreeLevelsDown) {
  // Levels count from the top-level folder: in Deep3 the file lies in a/b/c, three down, and in
  // Deep4 in a/b/c/d, four down and too far. Orvane and Tessary are left out by name, Viewer.app
  // by its ending, .hidden by its dot, and Plain for want of a DICOMDIR.
  for (const char* rel :
       {"Deep3/a/b/c/DICOMDIR", "Top/DICOMDIR", "Deep4/a/b/c/d/DICOMDIR", "Orvane/x/DICOMDIR",
        "Tessary/DICOMDIR", "Viewer.app/DICOMDIR", ".hidden/DICOMDIR", "Plain/report.pdf"})
    touch(rel);
  touch("loose.txt");
  // The link leads to a valid study folder, so following it would list the same study twice.
  fs::create_symlink(lib.root() / "Top", lib.root() / "Linked");

  EXPECT_EQ(library.findImagingRoots(), (std::vector<std::string>{"Deep3", "Top"}));
}

TEST_F(ImagingDiscoveryTest, AnUpperDicomdirHidesTheOnesBelowIt) {
  touch("Nested/disc/DICOMDIR");
  touch("Nested/disc/inner/DICOMDIR");
  touch("Nested/other/DICOMDIR");
  EXPECT_EQ(Library::dicomDirs(lib.root() / "Nested", 3),
            (std::vector<fs::path>{lib.root() / "Nested/disc", lib.root() / "Nested/other"}));
  // Level 0 looks in the given folder alone: disc has a DICOMDIR of its own, while Nested, checked
  // next, has none.
  EXPECT_EQ(Library::dicomDirs(lib.root() / "Nested/disc", 0),
            (std::vector<fs::path>{lib.root() / "Nested/disc"}));
  EXPECT_TRUE(Library::dicomDirs(lib.root() / "Nested", 0).empty());
}

// A disc as it is copied from a CD: DICOM tree with DICOMDIR, exported pictures, viewer pages and
// the written report.
TEST_F(ImagingDiscoveryTest, BuildsAStudyFromAGeneratedDisc) {
  // Series 2 is written to the disc before series 1, so the order expected below has to come from
  // the series numbers.
  DicomImage axial = image("MR", "1.2.1", "2", "Axial T2");
  axial.studyDate = "20230510";
  axial.bodyPartExamined = "KNEE";
  axial.institutionName = "Clinic Presov";
  fixtures::writeDicomDirTree(lib.root() / "MRI 2023/disc",
                              {DicomDirSeries{"DICOM/S1", axial, 3},
                               DicomDirSeries{"DICOM/S2", image("MR", "1.2.2", "1", "Sagittal"), 2},
                               DicomDirSeries{"DICOM/S3", image("SR", "1.2.3", std::nullopt, "Report"), 1}});
  dicom("MRI 2023/disc/DICOM/S1/IM9.DCM", axial);                           // read: extension in capitals
  // This file and the next are CT images with a UID of their own: if either were read, a fourth
  // series would appear and the modality would no longer be plain MR.
  dicom("MRI 2023/disc/DICOM/notes.txt", image("CT", "9.9", "7", "Text"));  // not read: other extension
  dicom("MRI 2023/disc/DICOM/.IM0", image("CT", "9.9", "7", "Hidden"));     // not read: hidden
  touch("MRI 2023/disc/DICOM/thumb.png");                                   // inside the DICOM tree
  touch("MRI 2023/disc/DICOM/garbage", "not DICOM at all");                 // read, counts nowhere

  // Plain text order would put img10 before img2. The expected order compares numbers as numbers
  // and ignores case: IMG1, img2, img10. The JSON file is no picture and is dropped.
  for (const char* name : {"img10.png", "img2.png", "IMG1.png", "PNG-export.json"})
    touch(std::string("MRI 2023/PNG/") + name);
  touch("MRI 2023/cover.jpg");
  touch("MRI 2023/3D/render.png");
  // There is no title element here, so the viewer is named after the file: "Heart".
  touch("MRI 2023/3D/Heart.html", "<html>no title</html>");
  touch("MRI 2023/3D/Heart-preview.jpg");
  touch("MRI 2023/viewer/index.html", "<html><head><title>Knee viewer</title></head></html>");
  // With both previews present the PNG is the one attached to the viewer.
  touch("MRI 2023/viewer/index-preview.png");
  touch("MRI 2023/viewer/index-preview.jpg");
  // This page and the one in the segmentation folder do have titles, so it is their name or place
  // that keeps them out of the viewers.
  touch("MRI 2023/viewer/template.html", "<title>Template</title>");
  touch("MRI 2023/viewer/segmentation/seg.html", "<title>Seg</title>");
  touch("MRI 2023/viewer/segmentation/mask.png");
  touch("MRI 2023/report.pdf", "%PDF");

  const ImagingStudy study = library.buildImagingStudy("MRI 2023");
  EXPECT_EQ(study.id, "MRI 2023");
  EXPECT_EQ(study.path, "MRI 2023");
  // The SR series is not named here, because a report does not count as a modality beside real
  // images.
  EXPECT_EQ(study.modality, "MR");
  EXPECT_EQ(study.studyDate, "2023-05-10");
  EXPECT_EQ(study.description, "Test study");
  EXPECT_EQ(study.bodyPart, "KNEE");
  EXPECT_EQ(study.institution, "Clinic Presov");
  // The series without a number comes first, then 1 and 2. Axial T2 has the 3 generated images
  // plus IM9.DCM, which makes 4.
  EXPECT_EQ(study.dicomSeries,
            (std::vector<DicomSeries>{
                {std::nullopt, "Report", "SR", 1}, {1, "Sagittal", "MR", 2}, {2, "Axial T2", "MR", 4}}));
  // One stack per folder, with pictures lying directly in the study folder gathered under
  // "Images". thumb.png, the pictures in 3D and the segmentation mask appear in none.
  EXPECT_EQ(study.imageStacks,
            (std::vector<ImageStack>{
                {"Images", "MRI 2023", {"MRI 2023/cover.jpg"}},
                {"PNG",
                 "MRI 2023/PNG",
                 {"MRI 2023/PNG/IMG1.png", "MRI 2023/PNG/img2.png", "MRI 2023/PNG/img10.png"}},
                // Previews outside a 3-D folder are pictures too.
                {"viewer",
                 "MRI 2023/viewer",
                 {"MRI 2023/viewer/index-preview.jpg", "MRI 2023/viewer/index-preview.png"}}}));
  EXPECT_EQ(study.viewers,
            (std::vector<WebViewer>{
                {"Heart", "MRI 2023/3D/Heart.html", "MRI 2023/3D/Heart-preview.jpg"},
                {"Knee viewer", "MRI 2023/viewer/index.html", "MRI 2023/viewer/index-preview.png"}}));
  // Building a study links no documents: the reports are empty and the related list is unset,
  // which is not the same as an empty list.
  EXPECT_TRUE(study.reportDocumentIds.empty());
  EXPECT_FALSE(study.relatedDocumentIds);
}

TEST_F(ImagingDiscoveryTest, HeaderPassRules) {
  // DICOMDIR directly in the study folder: the whole folder is the DICOM tree.
  touch("CT/DICOMDIR");
  DicomImage first = image("CT", std::nullopt, std::nullopt, std::nullopt);
  // An empty text does not count as a value, so the description is taken from the next header,
  // "Chest".
  first.studyDescription = "";
  dicom("CT/a", first);
  DicomImage second = image("CT", std::nullopt, "5", "Later");
  second.institutionName = "Hospital";
  second.studyDate = "20220101";
  second.studyDescription = "Chest";
  dicom("CT/b", second);
  // The picture and the page lie inside the DICOM tree, so they become neither a stack nor a
  // viewer.
  touch("CT/picture.png");
  touch("CT/page.html", "<title>Page</title>");

  const ImagingStudy ct = library.buildImagingStudy("CT");
  // Files without a series UID make one series; its first file decided number and description.
  EXPECT_EQ(ct.dicomSeries, (std::vector<DicomSeries>{{std::nullopt, "Series", "CT", 2}}));
  EXPECT_EQ(ct.institution, "Hospital");
  EXPECT_EQ(ct.studyDate, "2022-01-01");
  EXPECT_EQ(ct.description, "Chest");
  EXPECT_FALSE(ct.bodyPart);
  EXPECT_TRUE(ct.imageStacks.empty());
  EXPECT_TRUE(ct.viewers.empty());

  // A study of structured reports only falls back to the first header's modality.
  touch("Reports/DICOMDIR");
  dicom("Reports/r1", image("SR", "1", "1", "SR"));
  EXPECT_EQ(library.buildImagingStudy("Reports").modality, "SR");

  // Two series numbered 3 go by description; modalities are listed once, sorted.
  touch("Mixed/disc/DICOMDIR");
  dicom("Mixed/disc/1", image("MR", "a", "3", "b-series"));
  dicom("Mixed/disc/2", image("CT", "b", "3", "a-series"));
  dicom("Mixed/disc/3", image("MR", "c", "3", "a-series"));
  const ImagingStudy mixed = library.buildImagingStudy("Mixed");
  EXPECT_EQ(mixed.modality, "CT, MR");
  // Stops the test here if the size is wrong, as the next lines index three elements.
  ASSERT_EQ(mixed.dicomSeries.size(), 3u);
  EXPECT_EQ(mixed.dicomSeries[0].modality, "CT");  // a-series, key b
  EXPECT_EQ(mixed.dicomSeries[1].modality, "MR");  // a-series, key c
  EXPECT_EQ(mixed.dicomSeries[2].description, "b-series");

  // Nothing readable: still a study, described by its path.
  touch("Broken/disc/DICOMDIR");
  touch("Broken/disc/IM1", "not DICOM");
  const ImagingStudy broken = library.buildImagingStudy("Broken");
  EXPECT_TRUE(broken.dicomSeries.empty());
  // No header was read, so the modality stays unset instead of becoming an empty text.
  EXPECT_FALSE(broken.modality);
  EXPECT_EQ(broken.description, "Broken");
}

// The eight digits are cut into 4, 2 and 2: 20230501 gives 2023-05-01. A text with dashes already
// in it has ten characters and is refused.
TEST(DicomDate, OnlyEightDigitsBecomeADay) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"20230501", "2023-05-01"}, {"2023-05-01", std::nullopt}, {"202305", std::nullopt},
      {"2023050a", std::nullopt}, {std::nullopt, std::nullopt}, {"", std::nullopt},
      {"20231399", "2023-13-99"},  // ranges are not checked
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(Library::dicomDate(text), expected) << text.value_or("-");
}

}  // namespace
}  // namespace orvane
