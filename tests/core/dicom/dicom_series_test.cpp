/*
 * Checks how a folder tree of DICOM files becomes an ordered list of image series. The tests write
 * small files that differ in name, place or header, scan the folder, and compare the series, their
 * files and their titles. Series are told apart by UID, whichever folder a file is in, and files
 * without image data are left out. The title test fills in a series by hand and needs no files.
 */
#include <gtest/gtest.h>

#include "core/dicom/dicom_file.h"
#include "tests/support/dicom_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

using fixtures::DicomImage;
using fixtures::TempFolder;

// Makes a valid 2 x 2 image, so that grouping has pixel data to find. Arguments left out stay
// empty, which is how the tests get files without an instance number or location.
DicomImage slice(std::string uid, std::optional<std::string> number, std::optional<std::string> instance = {},
                 std::optional<std::string> location = {}) {
  DicomImage image;
  image.rows = 2;
  image.columns = 2;
  image.samples = {1, 2, 3, 4};
  image.seriesUID = std::move(uid);
  image.seriesNumber = std::move(number);
  image.instanceNumber = std::move(instance);
  image.sliceLocation = std::move(location);
  return image;
}

// Keeps just the last part of each path, in series order, so the expected lists do not depend on
// the temporary folder.
std::vector<std::string> names(const DICOMFile::Series& s) {
  std::vector<std::string> out;
  for (const auto& f : s.files) out.push_back(f.url.filename().string());
  return out;
}

TEST(SeriesGrouping, FindsImageFilesByNameAndContent) {
  TempFolder dir;
  // The same bytes go into several files, so name, place and file type alone decide which are
  // found. Their sort keys are equal too, which leaves the path to set the order.
  const std::string image = fixtures::imageFile(slice("1.1", "1"));
  dir.writeFile("noext", image);
  dir.writeFile("upper.DCM", image);
  dir.writeFile("sub/deeper/scan.ima", image);
  dir.writeFile("dicomdir", image);     // the name test is case-sensitive
  dir.writeFile("picture.png", image);  // wrong extension
  dir.writeFile("DICOMDIR", image);
  // A matching extension is not enough: this content is not DICOM, and the report below is DICOM
  // but has no image.
  dir.writeFile("notdicom.dcm", std::string(400, 'x'));
  fixtures::DicomElements report;
  report.text(fixtures::tagOf(0x0008, 0x0060), "CS", "SR");
  dir.writeFile("report.dcm", fixtures::part10(fixtures::kExplicitLittleUID, report));
  // If links were followed, the image in "noext" would be listed twice.
  std::filesystem::create_symlink(dir.path() / "noext", dir.path() / "link.dcm");

  const auto series = DICOMFile::series(dir.path());
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(names(series[0]), (std::vector<std::string>{"dicomdir", "noext", "scan.ima", "upper.DCM"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(DICOMFile::series(dir.path() / "absent").empty());
}

TEST(SeriesGrouping, DiscWithOnlyDicomdirAndReportsIsEmpty) {
  TempFolder dir;
  fixtures::DicomImage sr = slice("9", "1");
  sr.samples.clear();
  sr.fragments.clear();
  fixtures::writeDicomDirTree(dir.path(), {{"DICOM/S1", sr, 2}});
  // Images without pixel data are dropped; DICOMDIR itself is never a candidate.
  EXPECT_TRUE(DICOMFile::series(dir.path()).empty());
}

TEST(SeriesGrouping, GroupsAcrossFoldersAndOrdersSeriesAndSlices) {
  TempFolder dir;
  fixtures::writeDicomDirTree(dir.path(),
                              {{"DICOM/A", slice("2.2", "2"), 3}, {"DICOM/B", slice("10000", "10000"), 1}});
  // The UID puts this file with the three in DICOM/A. Instance numbers compare as numbers, so 10
  // comes after 3, where text order would put it after 1.
  dir.writeFile("loose/extra", fixtures::imageFile(slice("2.2", "2", "10")));
  dir.writeFile("nonumber/x.dcm", fixtures::imageFile(slice("none", std::nullopt)));
  DicomImage t1 = slice("5a", "5");
  t1.seriesDescription = "SAG T2";
  DicomImage ax = slice("5b", "5");
  ax.seriesDescription = "AX T1";
  dir.writeFile("five/a.dcm", fixtures::imageFile(t1));
  dir.writeFile("five/b.dcm", fixtures::imageFile(ax));
  DicomImage noUid = slice("", "7");
  // Without a UID, both files fall into one series whose id is empty.
  noUid.seriesUID.reset();
  dir.writeFile("nouid1", fixtures::imageFile(noUid));
  dir.writeFile("nouid2", fixtures::imageFile(noUid));

  const auto series = DICOMFile::series(dir.path());
  std::vector<std::string> order;
  for (const auto& s : series) order.push_back(s.title());
  // Equal numbers are ordered by description: AX comes before SAG although its UID and path sort
  // later. A series without a number lands after 7 but before 10000.
  EXPECT_EQ(order,
            (std::vector<std::string>{"Series 2", "AX T1", "SAG T2", "Series 7", "Series ", "Series 10000"}));
  ASSERT_EQ(series[0].files.size(), 4u);
  EXPECT_EQ(series[0].id, "2.2");
  std::vector<std::int64_t> instances;
  // A missing instance number would show up as -1 and fail the comparison below.
  for (const auto& f : series[0].files) instances.push_back(f.instanceNumber().value_or(-1));
  EXPECT_EQ(instances, (std::vector<std::int64_t>{1, 2, 3, 10}));
  EXPECT_EQ(series[3].id, "");
  EXPECT_EQ(series[3].files.size(), 2u);
  EXPECT_EQ(series[3].modality, "CT");
}

TEST(SeriesGrouping, SliceOrderFallsBackToLocationThenPath) {
  TempFolder dir;
  dir.writeFile("a", fixtures::imageFile(slice("1", "1", std::nullopt, "12.5")));
  dir.writeFile("b", fixtures::imageFile(slice("1", "1", std::nullopt, "-5")));
  dir.writeFile("c", fixtures::imageFile(slice("1", "1", "4", "3")));
  dir.writeFile("d", fixtures::imageFile(slice("1", "1", "4", "3")));
  // A NaN compares false with everything and could upset a sort that uses it directly. The test
  // asks that the file is kept, not where it lands.
  dir.writeFile("e", fixtures::imageFile(slice("1", "1", "nan", "nan")));
  const auto series = DICOMFile::series(dir.path());
  ASSERT_EQ(series.size(), 1u);
  const auto files = names(series[0]);
  ASSERT_EQ(files.size(), 5u);
  // b before a by location; c before d by path; every file kept whatever the odd keys.
  EXPECT_LT(std::find(files.begin(), files.end(), "b"), std::find(files.begin(), files.end(), "a"));
  EXPECT_LT(std::find(files.begin(), files.end(), "c"), std::find(files.begin(), files.end(), "d"));
}

TEST(SeriesTitle, DescriptionNumberAndLaterality) {
  const auto titled = [](std::string description, std::optional<std::int64_t> number,
                         std::optional<std::string> side) {
    DICOMFile::Series s;
    s.description = std::move(description);
    s.number = number;
    DICOMFile f;
    // The side is read from the Image Laterality tag of a file, not from the series itself, so a
    // file is added even when there is no side.
    if (side) f.tags[dicomTag(0x0020, 0x0062)] = *side;
    s.files.push_back(f);
    return s.title();
  };
  EXPECT_EQ(titled("", 3, std::nullopt), "Series 3");
  EXPECT_EQ(titled("", std::nullopt, std::nullopt), "Series ");
  // The description already names the side, so no prefix is added; "T1 knee" does not, and gets
  // "Left" in front.
  EXPECT_EQ(titled("T1 left knee", 1, "L"), "T1 left knee");
  EXPECT_EQ(titled("T1 knee", 1, "L"), "Left \u00B7 T1 knee");
  EXPECT_EQ(titled("", 4, "B"), "Both sides \u00B7 Series 4");
}

}  // namespace
}  // namespace orvane
