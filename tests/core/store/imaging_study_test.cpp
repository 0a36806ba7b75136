/*
 * Pins down the JSON form of an imaging study and the text derived from it for display. The JSON
 * tests pass studies through toJSON and fromJSON, and check exact output, equality after a round
 * trip and the error thrown for unreadable input. The rest run tables of file names and study
 * fields against expected titles, body parts, modality names and institution names. A small helper
 * builds the studies for the display tests, and each test makes its own objects, so the order of
 * tests does not matter.
 */
#include "core/store/imaging_study.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace orvane {
namespace {

TEST(ImagingStudyJson, WritesSortedKeysAndLeavesOutAbsentFields) {
  ImagingStudy s;
  s.id = s.path = "Scans/2024/knee";
  // The exact text matters here: keys are in alphabetical order, unset optional fields such as
  // modality vanish, but empty lists are still written as []. That is why report_document_ids
  // appears while related_document_ids, an optional list, does not.
  const std::string json = s.toJSON();
  EXPECT_EQ(json,
            "{\n"
            "  \"dicom_series\": [],\n"
            "  \"id\": \"Scans/2024/knee\",\n"
            "  \"image_stacks\": [],\n"
            "  \"path\": \"Scans/2024/knee\",\n"
            "  \"report_document_ids\": [],\n"
            "  \"viewers\": []\n"
            "}");
}

TEST(ImagingStudyJson, RoundTripsEveryField) {
  ImagingStudy s;
  s.id = s.path = "MR knee";
  s.modality = "MR, CT";
  s.studyDate = "2024-01-05";
  s.description = "Knee";
  s.bodyPart = "KNEE";
  s.institution = "Nemocnica Sever";
  // The second series leaves number and modality unset, and one viewer below has no preview
  // picture, so absent values inside nested items must survive the trip as well as present ones.
  s.dicomSeries = {{3, "AX T1", "MR", 20}, {std::nullopt, "Series", std::nullopt, 1}};
  s.imageStacks = {{"Images", "MR knee", {"MR knee/a.jpg"}}};
  s.viewers = {{"Viewer", "MR knee/index.html", "MR knee/p.png"}, {"Other", "MR knee/o.html", std::nullopt}};
  s.reportDocumentIds = {"0123456789abcdef"};
  s.relatedDocumentIds = std::vector<std::string>{"fedcba9876543210"};
  const std::string json = s.toJSON();
  EXPECT_NE(json.find("\"image_count\": 20"), std::string::npos);
  EXPECT_NE(json.find("\"related_document_ids\""), std::string::npos);
  EXPECT_EQ(ImagingStudy::fromJSON(json), s);
}

TEST(ImagingStudyJson, InvalidUtf8IsWrittenReplaced) {
  ImagingStudy s;
  // FF can never occur in UTF-8, and the C3 below starts a two-byte sequence that the dot does not
  // continue. Each bad byte becomes one U+FFFD and the dot is kept, so the path read back is not
  // the same bytes as the one written.
  s.id = s.path = "disc \xFF";
  s.imageStacks = {{"Images", "disc", {"disc/a\xC3.jpg"}}};
  const ImagingStudy back = ImagingStudy::fromJSON(s.toJSON());
  EXPECT_EQ(back.path, "disc \uFFFD");
  EXPECT_EQ(back.imageStacks.at(0).files.at(0), "disc/a\uFFFD.jpg");
}

TEST(ImagingStudyJson, RequiredKeysAndTypes) {
  // Left without its closing brace so that a test can append further keys and then close the
  // object.
  const std::string base =
      R"({"id":"x","path":"x","dicom_series":[{"description":"d","image_count":2}],"image_stacks":[],)"
      R"("viewers":[],"report_document_ids":[])";
  // Null for an optional key reads the same as a missing key, and an unknown key is ignored.
  const ImagingStudy ok =
      ImagingStudy::fromJSON(base + R"(,"related_document_ids":null,"unknown":1,"modality":null})");
  EXPECT_FALSE(ok.relatedDocumentIds);
  EXPECT_FALSE(ok.modality);
  EXPECT_FALSE(ok.dicomSeries[0].number);
  EXPECT_EQ(ok.dicomSeries[0].imageCount, 2);

  // Each text breaks one rule: a missing required list or nested field, a count given as a string,
  // a wrong type for an optional field, a null id, a top level that is no object, or no JSON at
  // all. All must surface as the same exception type, so callers need only one handler.
  const char* unreadable[] = {
      R"({"id":"x","path":"x","dicom_series":[],"image_stacks":[],"viewers":[]})",
      R"({"id":"x","path":"x","dicom_series":[{"description":"d"}],"image_stacks":[],"viewers":[],"report_document_ids":[]})",
      R"({"id":"x","path":"x","dicom_series":[{"description":"d","image_count":"2"}],"image_stacks":[],"viewers":[],"report_document_ids":[]})",
      R"({"id":"x","path":"x","dicom_series":[],"image_stacks":[{"name":"n","folder":"f"}],"viewers":[],"report_document_ids":[]})",
      R"({"id":"x","path":"x","dicom_series":[],"image_stacks":[],"viewers":[{"path":"p"}],"report_document_ids":[]})",
      R"({"id":"x","path":"x","dicom_series":[],"image_stacks":[],"viewers":[],"report_document_ids":[],"modality":3})",
      R"({"id":"x","path":"x","dicom_series":[],"image_stacks":[],"viewers":[],"report_document_ids":[],"related_document_ids":"a"})",
      R"({"id":null,"path":"x","dicom_series":[],"image_stacks":[],"viewers":[],"report_document_ids":[]})",
      R"([1,2])",
      R"(not json)",
  };
  for (const char* text : unreadable) {
    EXPECT_THROW(ImagingStudy::fromJSON(text), ImagingStudyDecodeError) << text;
  }
}

TEST(ImageStackMembers, IdentityAndHashing) {
  // The id is folder followed by name, "knee" + "Images", and ignores the files. Equality does
  // compare the files, so two stacks can share an id and still be different members of a set.
  const ImageStack a{"Images", "knee", {"knee/1.jpg"}};
  const ImageStack b{"Images", "knee", {"knee/2.jpg"}};
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(a.id(), "kneeImages");
  EXPECT_NE(a, b);
  const WebViewer v1{"One", "v/index.html", std::nullopt};
  const WebViewer v2{"Two", "v/index.html", std::nullopt};
  EXPECT_EQ(v1.id(), v2.id());
  std::unordered_set<ImageStack> stacks{a, b, a};
  EXPECT_EQ(stacks.size(), 2u);
  std::unordered_set<DicomSeries> series{{1, "a", std::nullopt, 2}, {1, "a", std::nullopt, 2}};
  EXPECT_EQ(series.size(), 1u);
}

TEST(ImageStackMembers, ImageTitles) {
  // Folder, extension and a leading date are dropped, underscores become spaces, and short forms
  // are spelled out. The separator matters: "L-spine" keeps its L, while "L_spine" becomes "Left
  // spine". If nothing but a date and punctuation remains, the whole file name is the title,
  // extension included. The first letter is raised even when it is not ASCII.
  const std::pair<const char*, const char*> cases[] = {
      {"Knee/2021-03-04_L-spine_lat.jpg", "L-spine lateral"},
      {"knee_AP_RT.jpeg", "Knee AP right"},
      {"Thorax_CT.png", "Thorax CT"},
      {"CHEST.png", "Chest"},
      {"L_spine.png", "Left spine"},
      {"scans/20210304.png", "20210304.png"},
      {"x/2021_03_04 - .png", "2021_03_04 - .png"},
      {"c-Spine obl bilat.png", "C-spine oblique bilateral"},
      {"MRI T2 ax.png", "MRI T2 axial"},
      {"\xC3\xA9paule_droite.jpg", "\xC3\x89paule droite"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(ImageStack::imageTitle(path), title) << path;
}

TEST(ImageStackMembers, DisplayNameAndSliceSeries) {
  // A trailing year or hexadecimal suffix goes together with the separators before it. The suffix
  // counts only in lower case, so the third name stays whole.
  EXPECT_EQ((ImageStack{"Head CT -- 2021", "", {}}.displayName()), "Head CT");
  EXPECT_EQ((ImageStack{"series_-a1b2c3d4", "", {}}.displayName()), "series");
  EXPECT_EQ((ImageStack{"series_-A1B2C3D4", "", {}}.displayName()), "series_-A1B2C3D4");

  // One file is never a series, and a single name that does not fit, such as foo.png, rejects the
  // whole stack. Prefixes may differ in case or from file to file.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"s/IM001.png"}, false},           {{"s/IMG_0001.jpg", "s/img_0002.jpg"}, true},
      {{"001.png", "002-a3f.png"}, true}, {{"1234_ab12f.png", "slice 7.png", "image-3.jpg"}, true},
      {{"001.png", "12.png"}, false},     {{"001.png", "foo.png"}, false},
  };
  for (const auto& [files, expected] : cases) {
    EXPECT_EQ((ImageStack{"n", "f", files}.isSliceSeries()), expected) << files.back();
  }
}

// Each inner list becomes one stack with the same name and folder. The fixed path also serves the
// tests of descriptions that merely repeat it.
ImagingStudy study(std::optional<std::string> modality, std::vector<std::vector<std::string>> stacks = {}) {
  ImagingStudy s;
  s.id = s.path = "Imaging/disc";
  s.modality = std::move(modality);
  for (auto& files : stacks) s.imageStacks.push_back({"Images", "Imaging/disc", std::move(files)});
  return s;
}

TEST(StudyDisplay, ModalityNames) {
  // Case is ignored and codes are tried in order: "SR,\tdx" passes over SR and gives X-ray, yet SR
  // alone is shown as it stands. An empty string counts as no modality, but a single space is
  // returned unchanged.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"mr, ct", "MRI"}, {"SR", "SR"},      {" ", " "},           {std::nullopt, "Imaging"},
      {"", "Imaging"},   {"OT", "Imaging"}, {"SR,\tdx", "X-ray"}, {"ECG", "ECG"},
  };
  for (const auto& [modality, name] : cases) EXPECT_EQ(study(modality).modalityName(), name);
}

TEST(StudyDisplay, SliceStacksAndPictures) {
  // Only the first stack is a slice series. In the second, cover.jpg turns all three files into
  // pictures, and the third has just one file. Pictures keep the order of their stacks.
  const ImagingStudy s = study(
      "CR", {{"a/IM-0001.png", "a/IM-0002.png"}, {"b/001.jpg", "b/002.jpg", "b/cover.jpg"}, {"c/0001.png"}});
  ASSERT_EQ(s.sliceStacks().size(), 1u);
  EXPECT_EQ(s.sliceStacks()[0].files[0], "a/IM-0001.png");
  EXPECT_EQ(s.pictureFiles(),
            (std::vector<std::string>{"b/001.jpg", "b/002.jpg", "b/cover.jpg", "c/0001.png"}));
}

// The cases fill this by position, so the order of the fields must stay. The last two are the
// expected results; an empty bodyPartName means that no body part is recognised.
struct TitleCase {
  std::optional<std::string> modality;
  std::vector<std::string> pictures;
  std::optional<std::string> bodyPart;
  std::optional<std::string> description;
  std::optional<std::string> institution;
  std::optional<std::string> bodyPartName;
  std::string title;
};

TEST(StudyDisplay, BodyPartsAndTitles) {
  // Left and right knee together give the plural "Knees". One part goes before the modality, "Knee
  // MRI", but two are joined by & and follow it after a dot. A humeral head is not a head. A blank
  // body part falls through to the description, where a repeated part counts once. A description
  // equal to the path is ignored. Letters such as \x63 are escaped because a hex escape would
  // otherwise swallow a following c or a.
  const TitleCase cases[] = {
      {"MR", {"x/Left knee AP.jpg", "x/Right knee lateral.jpg"}, {}, {}, {}, "Knees", "Knees MRI"},
      {"MR", {"x/Left knee AP.jpg"}, {}, {}, {}, "Knee", "Knee MRI"},
      {"CR",
       {"x/L_SPINE_lat.jpg", "x/chest_pa.jpg"},
       {},
       {},
       {},
       "Lumbar spine & chest",
       "X-ray \u00B7 Lumbar spine & chest"},
      {"CR", {"x/c spine.jpg"}, {}, {}, {}, "Cervical spine", "Cervical spine X-ray"},
      {"CR", {"x/humeral head.jpg"}, {}, {}, {}, std::nullopt, "X-ray study"},
      {"CR", {"x/skull humeral head.jpg"}, {}, {}, {}, "Head", "Head X-ray"},
      {"CR", {"x/Kn\xC3\xA9\x45.jpg"}, {}, {}, {}, "Knee", "Knee X-ray"},
      {"MR", {}, "KNEE", {}, {}, "Knee", "Knee MRI"},
      {"CT", {}, "CHEST, ABDOMEN", {}, {}, "Chest & abdomen", "CT \u00B7 Chest & abdomen"},
      {"CT", {}, " , ", "hlava", {}, "Head", "Head CT"},
      {"CR", {}, {}, "RTG ramena a kolena", {}, "Knee", "Knee X-ray"},
      {"CR",
       {},
       {},
       "RTG pl\xC3\xBA\x63\x61, hrudn\xC3\xADk a pluca",
       {},
       "Lungs & chest",
       "X-ray \u00B7 Lungs & chest"},
      {"MR", {}, {}, "Head^Routine", {}, std::nullopt, "MRI \u00B7 Head Routine"},
      {"MR", {}, {}, "Imaging/disc", {}, std::nullopt, "MRI study"},
      {"US", {}, {}, {}, "Fakultn\xC3\xA1 nemocnica Sever", std::nullopt, "Ultrasound study \u00B7 Sever"},
  };
  for (const TitleCase& c : cases) {
    // A case without pictures gets no stack at all, rather than one stack with no files.
    ImagingStudy s =
        study(c.modality, c.pictures.empty() ? std::vector<std::vector<std::string>>{}
                                             : std::vector<std::vector<std::string>>{c.pictures});
    s.bodyPart = c.bodyPart;
    s.description = c.description;
    s.institution = c.institution;
    EXPECT_EQ(s.bodyPartName(), c.bodyPartName) << c.title;
    EXPECT_EQ(s.displayTitle(), c.title);
  }
}

TEST(StudyDisplay, ShortInstitutionAndDescription) {
  // Leading generic words are removed one after another, whatever their case or accents, but the
  // last remaining word is kept: "Nemocnica " gives "Nemocnica". Text of only whitespace counts as
  // no institution.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"Fakultn\xC3\xA1 nemocnica Sever", "Sever"},
      {"FAKULTNA NEMOCNICA Sever", "Sever"},
      {"Poliklinika Nemocnica Sever", "Sever"},
      {"Nemocnica ", "Nemocnica"},
      {" \t", std::nullopt},
      {std::nullopt, std::nullopt},
      {"Klinika", "Klinika"},
      {"Univerzitn\xC3\xA1 nemocnica Bratislava", "Bratislava"},
  };
  for (const auto& [institution, expected] : cases) {
    ImagingStudy s = study("MR");
    s.institution = institution;
    EXPECT_EQ(s.shortInstitution(), expected) << institution.value_or("(none)");
  }
  ImagingStudy s = study("MR");
  EXPECT_FALSE(s.rawDescription());
  EXPECT_FALSE(s.has3D());
  // A description that only repeats the path says nothing new, so it reads as absent.
  s.description = s.path;
  EXPECT_FALSE(s.rawDescription());
  s.description = "Knee";
  EXPECT_EQ(s.rawDescription(), "Knee");
  s.viewers.push_back({"3D", "v.html", std::nullopt});
  EXPECT_TRUE(s.has3D());
}

}  // namespace
}  // namespace orvane
