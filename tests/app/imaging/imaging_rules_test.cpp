// The imaging screens' rules without widgets: mode cards and the mode a study opens on, linked
// documents, the disc files handed to the desktop, slice and picture stepping, the read-out file,
// the DICOM window presets and launch options, the details panel's values, the drag and wheel
// arithmetic, a CT phantom windowed to known grey levels, and the series cache.

#include <cmath>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "model/dicom_view.h"
#include "model/imaging_series.h"
#include "model/imaging_study_view.h"
#include "model/imaging_viewers.h"
#include "model/latest_only.h"
#include "model/task_runner.h"
#include "tests/support/dicom_builder.h"

using namespace orvane;
using namespace orvane::app;
namespace fs = std::filesystem;

// QTest stores table columns by Qt metatype, so an optional used as a column type must be declared
// to Qt. The macro specialises a template of the global namespace and therefore stands outside the
// unnamed one below.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Files are numbered from 1, so the file at index i carries number i + 1: index 60 of a plain
// stack is 0061.png. Without a stem the number is padded to four digits; with one it is appended
// unpadded, as in "knee 1.png".
ImageStack stack(const std::string& name, int count, const std::string& stem = "") {
  ImageStack s;
  s.name = name;
  s.folder = "Study/" + name;
  for (int i = 1; i <= count; ++i) {
    s.files.push_back(
        s.folder + "/" +
        (stem.empty() ? QString("%1").arg(i, 4, 10, QChar('0')).toStdString() : stem + std::to_string(i)) +
        ".png");
  }
  return s;
}

// Each letter of kind switches on one ingredient, and case matters: 's' adds 30 slices, 'S' adds
// 120. The stacks are added in the order of these lines, not in the order of the letters. "s3d"
// therefore means slices, a page and a DICOM series, and an empty string gives a study with none
// of them.
ImagingStudy study(const std::string& kind) {
  ImagingStudy s;
  s.id = "s";
  s.path = "Study";
  if (kind.find('p') != std::string::npos) s.imageStacks.push_back(stack("Views", 2, "knee "));
  if (kind.find('s') != std::string::npos) s.imageStacks.push_back(stack("sag t2", 30));
  if (kind.find('S') != std::string::npos) s.imageStacks.push_back(stack("cor pd", 120));
  // The last field stays empty, so the page brings no preview of its own and cardDetails can check
  // which slice stands in for it.
  if (kind.find('3') != std::string::npos) s.viewers.push_back({"Knee · knee MRI", "Study/3D/view.html", {}});
  if (kind.find('d') != std::string::npos) s.dicomSeries.push_back({1, "Sag", "MR", 30});
  return s;
}

// The order of the cards is kept, so comparing the result checks their sequence as well as their
// presence.
QStringList ids(const std::vector<Imaging::ModeCard>& cards) {
  QStringList out;
  for (const auto& c : cards) out << c.id;
  return out;
}

// Builds a file in memory from its tags alone. That is enough for rules that read only tags; tests
// that need values pass a separate DICOMPixels.
DICOMFile file(const std::map<DICOMTag, std::string>& tags) {
  DICOMFile f;
  for (const auto& [t, v] : tags) f.tags[t] = v;
  return f;
}
// The group fills the upper 16 bits and the element the lower 16: tag(0x0028, 0x1050) is
// 0x00281050. The cast comes before the shift so that the shift is done in DICOMTag and not in a
// promoted int.
constexpr DICOMTag tag(std::uint16_t g, std::uint16_t e) {
  return (static_cast<DICOMTag>(g) << 16) | e;
}
// Several tests fetch columns called modality, center or width, which hide these constants. Those
// tests write ::modality, ::center and ::width to reach the tags.
constexpr DICOMTag modality = tag(0x0008, 0x0060), center = tag(0x0028, 0x1050), width = tag(0x0028, 0x1051);

// Makes a picture one row high with its range taken from the values themselves. The list must not
// be empty, because the results of min_element and max_element are dereferenced unchecked.
DICOMPixels pixels(std::vector<float> values, bool inverted = false) {
  DICOMPixels p;
  p.width = static_cast<int>(values.size());
  p.height = 1;
  p.values = values;
  p.minimum = *std::min_element(values.begin(), values.end());
  p.maximum = *std::max_element(values.begin(), values.end());
  p.invertedByDefault = inverted;
  return p;
}

}  // namespace

// Qt Test calls the private slots in turn. A slot whose name ends in _data fills a table, and the
// slot of the same name then runs once per row, fetching its columns by name; the column names and
// types in both must agree. The remaining slots carry their inputs in their own bodies. Fixed
// checks placed inside a table-driven slot are repeated for each row and do not depend on it.
class ImagingRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void cardsFollowWhatTheDiscHolds_data();
  void cardsFollowWhatTheDiscHolds();
  void cardDetails();
  void shortTitles_data();
  void shortTitles();
  void linkedDocumentsAndTheirLines();
  void onlyPicturesAndPagesInsideTheRecordsFolderReachTheDesktop();
  void sliceStepping_data();
  void sliceStepping();
  void exportReadout_data();
  void exportReadout();
  void exportFileIsReadBesideTheFirstPictureWithACap();
  void comparePairs_data();
  void comparePairs();
  void presetsOffered_data();
  void presetsOffered();
  void presetWindows_data();
  void presetWindows();
  void launchOptions_data();
  void launchOptions();
  void seriesLabels();
  void detailValues_data();
  void detailValues();
  void detailsPanelRows();
  void dragAndWheelArithmetic();
  void ctPhantomWindowsToKnownGreys();
  void latestOnlyKeepsOneRunningAndTheNewestWaiting();
  void seriesAreParsedOncePerRevision();
};

// The initial column separates opening a study, where current is empty, from a later request made
// while a mode is already showing. In the opening rows whose request is missing or cannot be met,
// the expected mode is the first card.
void ImagingRulesTest::cardsFollowWhatTheDiscHolds_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QStringList>("cards");
  QTest::addColumn<std::optional<QString>>("request");
  QTest::addColumn<QString>("current");
  QTest::addColumn<bool>("initial");
  QTest::addColumn<QString>("mode");
  // A page's card has the page's path as its id, so the path appears both in the expected cards
  // and as the expected mode.
  const QString page = "Study/3D/view.html";
  QTest::newRow("only DICOM opens on dicom")
      << "d" << QStringList{"dicom", "info"} << std::optional<QString>() << "" << true << "dicom";
  QTest::newRow("only reports opens on info")
      << "" << QStringList{"info"} << std::optional<QString>() << "" << true << "info";
  QTest::newRow("pictures before slices") << "ps" << QStringList{"pictures", "slices", "info"}
                                          << std::optional<QString>() << "" << true << "pictures";
  // "3d" is not itself the id of a card; it has to be translated into the first page's path.
  QTest::newRow("3d request opens the first page") << "s3d" << QStringList{"slices", page, "dicom", "info"}
                                                   << std::optional<QString>("3d") << "" << true << page;
  QTest::newRow("3d without pages is ignored") << "sd" << QStringList{"slices", "dicom", "info"}
                                               << std::optional<QString>("3d") << "" << true << "slices";
  QTest::newRow("dicom without series is ignored")
      << "s" << QStringList{"slices", "info"} << std::optional<QString>("dicom") << "" << true << "slices";
  QTest::newRow("later request switches")
      << "ps" << QStringList{"pictures", "slices", "info"} << std::optional<QString>("pictures") << "slices"
      << false << "pictures";
  // When nothing matches a later request, the current mode stays. Falling back to the first card,
  // as on opening, would give "pictures" here and throw the reader out of the slices.
  QTest::newRow("unknown later request keeps the mode")
      << "ps" << QStringList{"pictures", "slices", "info"} << std::optional<QString>("nope") << "slices"
      << false << "slices";
}

// The cards just built are handed on to chooseMode, so the mode is picked from the same list that
// was compared with the expected ids.
void ImagingRulesTest::cardsFollowWhatTheDiscHolds() {
  QFETCH(QString, kind);
  QFETCH(QStringList, cards);
  QFETCH(std::optional<QString>, request);
  QFETCH(QString, current);
  QFETCH(bool, initial);
  QFETCH(QString, mode);
  const ImagingStudy s = study(kind.toStdString());
  const auto built = Imaging::modeCards(s, fs::path("/records"));
  QCOMPARE(ids(built), cards);
  QCOMPARE(Imaging::chooseMode(s, built, current, request, initial), mode);
}

void ImagingRulesTest::cardDetails() {
  // All five kinds of card are present, in this order: pictures, slices, the page, DICOM, info.
  // The indexes below rely on it.
  ImagingStudy s = study("psS3d");
  s.modality = "DX";
  const auto cards = Imaging::modeCards(s, fs::path("/r"));
  QCOMPARE(cards[0].title, "X-ray images");
  QCOMPARE(cards[0].subtitle, "2 images");
  QCOMPARE(cards[0].thumbnail, std::optional<QString>("/r/Study/Views/knee 1.png"));
  // 30 + 120 slices; the thumbnail is the middle of the larger stack.
  QCOMPARE(cards[1].subtitle, "150 images");
  QCOMPARE(cards[1].thumbnail, std::optional<QString>("/r/Study/cor pd/0061.png"));
  // A page without a preview takes the middle of the stack named "cor".
  QCOMPARE(cards[2].thumbnail, std::optional<QString>("/r/Study/cor pd/0061.png"));
  QVERIFY(cards[2].is3D);
  // The study links no documents, yet the info card is still there and uses the plural for zero.
  QCOMPARE(cards.back().subtitle, "0 documents");

  // Only the modality and the stacks are replaced; the page and the DICOM series remain, so index
  // 2 is still the page's card. The title loses "X-ray" with the modality, and a single picture
  // takes the singular.
  s.modality = "MR";
  s.imageStacks = {stack("Views", 1, "knee "), stack("sag", 3), stack("ax", 3)};
  const auto other = Imaging::modeCards(s, fs::path("/r"));
  QCOMPARE(other[0].title, "Images");
  QCOMPARE(other[0].subtitle, "1 image");
  // Two equally large stacks: the slices card shows the middle of the first.
  QCOMPARE(other[1].thumbnail, std::optional<QString>("/r/Study/sag/0002.png"));
  // No stack is called "cor" any more, so the page falls back to another stack. Its middle is
  // index 3 / 2 = 1, which is file 0002.png.
  QCOMPARE(other[2].thumbnail, std::optional<QString>("/r/Study/ax/0002.png"));  // the last stack
  // Without a library there is no thumbnail at all.
  for (const auto& card : Imaging::modeCards(s, std::nullopt)) QVERIFY(!card.thumbnail);
  QCOMPARE(Imaging::thumbnailPath(s, std::nullopt), std::nullopt);
  QCOMPARE(Imaging::thumbnailPath(s, fs::path("/r")), std::optional<QString>("/r/Study/Views/knee 1.png"));
}

// The rows trace three steps: keep the text after the last middle dot, drop the body part whatever
// its letter case, and capitalise what is left. "Head · knee MRI" becomes "knee MRI" and then
// "MRI" for the body part KNEE.
void ImagingRulesTest::shortTitles_data() {
  QTest::addColumn<QString>("bodyPart");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("expected");
  QTest::newRow("body part dropped") << "KNEE"
                                     << "Head \u00B7 knee MRI"
                                     << "MRI";
  QTest::newRow("no separator") << "KNEE"
                                << "knee model"
                                << "Model";
  QTest::newRow("another word") << "KNEE"
                                << "cartilage map"
                                << "Cartilage map";
  QTest::newRow("no body part") << ""
                                << "a \u00B7 b \u00B7 bone"
                                << "Bone";
}

void ImagingRulesTest::shortTitles() {
  QFETCH(QString, bodyPart);
  QFETCH(QString, title);
  QFETCH(QString, expected);
  ImagingStudy s;
  s.path = "S";
  // An empty column leaves the body part unassigned, which is a different input from assigning an
  // empty string.
  if (!bodyPart.isEmpty()) s.bodyPart = bodyPart.toStdString();
  QCOMPARE(Imaging::shortTitle(s, title), expected);
}

// Report documents come first and related ones follow. "b" is in both lists and must appear once,
// at its earlier place.
void ImagingRulesTest::linkedDocumentsAndTheirLines() {
  ImagingStudy s;
  s.reportDocumentIds = {"a", "b"};
  s.relatedDocumentIds = std::vector<std::string>{"b", "c", "d"};
  QCOMPARE(Imaging::reportIDs(s), (QStringList{"a", "b", "c", "d"}));
  s.relatedDocumentIds.reset();
  QCOMPARE(Imaging::reportIDs(s), (QStringList{"a", "b"}));

  DocRow row;
  row.docDate = "2024-03-05";
  row.documentType = "lab_report";
  row.provider = "City Lab";
  // The line joins date, type and provider with middle dots. The type's underscore becomes a space
  // and its words are capitalised; the typeWords check below shows that capitals inside a word are
  // lowered too.
  QCOMPARE(Imaging::documentLine(row), QString("5 Mar 2024 \u00B7 Lab Report \u00B7 City Lab"));
  // With no row at all the line still says something, so a link to a document that cannot be found
  // does not show as blank.
  QCOMPARE(Imaging::documentLine(std::nullopt), QString("Undated"));
  QCOMPARE(Imaging::typeWords("IMAGING_report"), QString("Imaging Report"));
}

void ImagingRulesTest::onlyPicturesAndPagesInsideTheRecordsFolderReachTheDesktop() {
  QTemporaryDir dir;
  // The records folder is one level below the temporary folder, so "../outside" leaves the records
  // but is still removed with the test's own files.
  const fs::path root = fs::path(dir.path().toStdString()) / "records";
  // This has to come first: a path through root/.. can be resolved only once root exists.
  fs::create_directories(root / "Study/3D");
  fs::create_directories(root / "../outside");
  for (const char* name :
       {"Study/0001.png", "Study/0001.desktop", "Study/3D/view.html", "Study/run.sh", "../outside/x.png"})
    fixtures::writeBytes(root / name, "x");
  // The link has an accepted ending and lies inside the records, but leads out of them. Checking
  // the name and the written path alone would let it through.
  fs::create_symlink(root / "../outside/x.png", root / "Study/link.png");
  // A folder with a picture's ending shows that the ending is not enough; the path must also be a
  // file.
  fs::create_directories(root / "Study/folder.png");

  QVERIFY(Imaging::desktopFile(root, "Study/0001.png"));
  QVERIFY(Imaging::desktopFile(root, "Study/3D/view.html"));
  // The refusals have different grounds: two unsuitable endings, a link leading outside, a path
  // leading outside, a folder and a missing file. The path is passed as the message so that a
  // failure names its case.
  for (const char* refused : {"Study/0001.desktop", "Study/run.sh", "Study/link.png", "../outside/x.png",
                              "Study/folder.png", "Study/missing.png"})
    QVERIFY2(!Imaging::desktopFile(root, refused), refused);
  QVERIFY(!Imaging::desktopFile(std::nullopt, "Study/0001.png"));
  // Here the roles are reversed: a folder is wanted, so the picture that desktopFile accepts is
  // refused.
  QVERIFY(Imaging::studyFolder(root, "Study"));
  QVERIFY(!Imaging::studyFolder(root, "../outside"));
  QVERIFY(!Imaging::studyFolder(root, "Study/0001.png"));
}

// One table serves three functions, chosen by the what column; the "middle" rows leave start and
// amount at 0 because only count is used. Results are indexes from 0, so the highest possible is
// count - 1.
void ImagingRulesTest::sliceStepping_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<int>("start");
  QTest::addColumn<double>("amount");
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("expected");
  // Ten points of drag make one slice: 30 points from slice 10 give 13. In the row that runs past
  // the end, 38 + 12 = 50 is held at 39.
  QTest::newRow("drag 30 down from 10") << "drag" << 10 << 30.0 << 40 << 13;
  QTest::newRow("drag 18 up from 1") << "drag" << 1 << -18.0 << 40 << 0;
  QTest::newRow("drag past the end") << "drag" << 38 << 120.0 << 40 << 39;
  QTest::newRow("step before the first") << "step" << 0 << -1.0 << 5 << 0;
  QTest::newRow("step past the last") << "step" << 4 << 1.0 << 5 << 4;
  QTest::newRow("step on") << "step" << 2 << 1.0 << 5 << 3;
  // The middle is count / 2, which for an even count is the later of the two central slices: 4
  // gives index 2. An empty stack gives 0, so callers must check for files before using it as an
  // index.
  QTest::newRow("middle of 120") << "middle" << 0 << 0.0 << 120 << 60;
  QTest::newRow("middle of 4") << "middle" << 0 << 0.0 << 4 << 2;
  QTest::newRow("middle of none") << "middle" << 0 << 0.0 << 0 << 0;
}

void ImagingRulesTest::sliceStepping() {
  QFETCH(QString, what);
  QFETCH(int, start);
  QFETCH(double, amount);
  QFETCH(int, count);
  QFETCH(int, expected);
  const int got = what == "drag"   ? Imaging::dragSlice(start, amount, count)
                  : what == "step" ? Imaging::stepSlice(start, static_cast<int>(amount), count)
                                   : Imaging::middleSlice(count);
  QCOMPARE(got, expected);

  // The first stack: the first with more than ten slices, else the first.
  QCOMPARE(Imaging::firstStack({stack("a", 8), stack("b", 40)}), 1);
  QCOMPARE(Imaging::firstStack({stack("a", 8), stack("b", 6)}), 0);
  // Without stacks there is no valid index, and -1 says so; it must not be used to look one up.
  QCOMPARE(Imaging::firstStack({}), -1);
  // The part of the name from " -- " on is left out of the label, and the count is grouped with a
  // narrow no-break space, hence the escape in the expected text.
  QCOMPARE(Imaging::stackLabel(stack("ax -- note", 1200)), QString("ax \u00B7 1\u202F200 images"));
}

// The picture is matched by its file name alone, so "x/a.png" finds the entry for "a.png". Size
// and window are separate parts of the text: either can be missing without suppressing the other,
// and a picture with neither gives an empty string.
void ImagingRulesTest::exportReadout_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("picture");
  QTest::addColumn<QString>("expected");
  const QString full = QStringLiteral("2048 \u00D7 2500 px \u00B7 DICOM window C 40 / W 400");
  QTest::newRow("both parts")
      << QByteArray(
             R"({"files":[{"file":"a.png","dimensions":[2048,2500],"window_center":40.7,"window_width":400}]})")
      << "x/a.png" << full;
  // A size needs exactly two numbers. With three it is dropped as a whole and not cut to the first
  // two, while the window is still shown.
  QTest::newRow("three dimensions")
      << QByteArray(R"({"files":[{"file":"a.png","dimensions":[1,2,3],"window_center":1,"window_width":2}]})")
      << "a.png"
      << "DICOM window C 1 / W 2";
  QTest::newRow("centre without width")
      << QByteArray(R"({"files":[{"file":"a.png","window_center":-600.9}]})") << "a.png"
      << "";
  // Rounding to nearest or downward would give -601; dropping the fraction gives -600. In the
  // first row 40.7 becomes 40 by the same rule.
  QTest::newRow("negative centre truncates toward zero")
      << QByteArray(R"({"files":[{"file":"a.png","window_center":-600.9,"window_width":1500}]})") << "a.png"
      << "DICOM window C -600 / W 1500";
  QTest::newRow("number as text is absent")
      << QByteArray(R"({"files":[{"file":"a.png","window_center":"40","window_width":400}]})") << "a.png"
      << "";
  QTest::newRow("letter case differs")
      << QByteArray(R"({"files":[{"file":"A.png","dimensions":[1,2]}]})") << "a.png"
      << "";
  QTest::newRow("later entry wins")
      << QByteArray(R"({"files":[{"file":"a.png","dimensions":[1,2]},{"file":"a.png","dimensions":[3,4]}]})")
      << "a.png" << QStringLiteral("3 \u00D7 4 px");
  QTest::newRow("fractional size") << QByteArray(R"({"files":[{"file":"a.png","dimensions":[1.5,2]}]})")
                                   << "a.png"
                                   << "";
  // One element that is not an object discards the whole list, including the valid entry before
  // it.
  QTest::newRow("files not objects") << QByteArray(R"({"files":[{"file":"a.png","dimensions":[1,2]},3]})")
                                     << "a.png"
                                     << "";
  QTest::newRow("not json") << QByteArray("{files") << "a.png"
                            << "";
  QTest::newRow("top level array") << QByteArray("[]") << "a.png"
                                   << "";
}

void ImagingRulesTest::exportReadout() {
  QFETCH(QByteArray, json);
  QFETCH(QString, picture);
  QFETCH(QString, expected);
  QCOMPARE(Imaging::readout(Imaging::parseExport(json), picture), expected);
}

void ImagingRulesTest::exportFileIsReadBesideTheFirstPictureWithACap() {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/views";
  QDir().mkpath(folder);
  fixtures::writeBytes((folder + "/PNG-export.json").toStdString(),
                       R"({"files":[{"file":"a.png","dimensions":[4,5]}]})");
  // The path names a picture that was never written: readExport uses it only to find the folder,
  // where it looks for PNG-export.json. One folder up there is no such file and the result is
  // empty.
  QCOMPARE(Imaging::readout(Imaging::readExport(folder + "/a.png"), "a.png"),
           QStringLiteral("4 \u00D7 5 px"));
  QVERIFY(Imaging::readExport(dir.path() + "/a.png").isEmpty());
  // A file over the cap is not read at all.
  std::string big = R"({"files":[{"file":"a.png","dimensions":[4,5]}],"pad":")";
  // The padding is a string member and the object is closed properly, so the text is still valid
  // JSON and describes a.png. An empty result can therefore come only from the size, which exceeds
  // the limit by the text around the padding.
  big += std::string(Imaging::exportFileLimit, 'x') + "\"}";
  fixtures::writeBytes((folder + "/PNG-export.json").toStdString(), big);
  QVERIFY(Imaging::readExport(folder + "/a.png").isEmpty());
}

// The right column holds the index after compareRight, not the raw search result. The side words
// are found in any letter case and anywhere in the path, and the fallbacks are index 0 on the left
// and 1 on the right.
void ImagingRulesTest::comparePairs_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<int>("left");
  QTest::addColumn<int>("right");
  QTest::newRow("sides named") << QStringList{"x/knee left.png", "x/knee right.png", "x/chest.png"} << 0 << 1;
  QTest::newRow("right first") << QStringList{"a/Right knee.png", "a/chest.png", "a/LEFT knee.png"} << 2 << 0;
  QTest::newRow("no sides") << QStringList{"a.png", "b.png", "c.png"} << 0 << 1;
  QTest::newRow("bright counts as right") << QStringList{"a.png", "Bright.png"} << 0 << 1;
  // Both words in one path: both searches find it; the second pane then moves on.
  QTest::newRow("both words") << QStringList{"a.png", "left-right.png", "c.png"} << 1 << 2;
}

void ImagingRulesTest::comparePairs() {
  QFETCH(QStringList, files);
  QFETCH(int, left);
  QFETCH(int, right);
  std::vector<std::string> paths;
  for (const QString& f : files) paths.push_back(f.toStdString());
  const Imaging::ComparePair pair = Imaging::comparePair(paths);
  QCOMPARE(pair.left, left);
  // The two searches may settle on the same picture. compareRight then moves the second pane on,
  // and takes the count so that it can stay within the list.
  QCOMPARE(Imaging::compareRight(pair.left, pair.right, static_cast<int>(paths.size())), right);
  // Stepping wraps at both ends; a single picture stays.
  QCOMPARE(Imaging::stepPicture(static_cast<int>(paths.size()) - 1, true, static_cast<int>(paths.size())), 0);
  QCOMPARE(Imaging::stepPicture(0, false, static_cast<int>(paths.size())),
           static_cast<int>(paths.size()) - 1);
  QCOMPARE(Imaging::stepPicture(0, true, 1), 0);
  // Each sum is held to its own range. 0.4 + 0.5 = 0.9 stops at 0.5 and 2.8 + 0.5 = 3.3 stops at
  // 3; in the next line -0.9 stops at -0.5 and 0.1 stops at 0.5.
  QCOMPARE(Imaging::adjusted({0.4, 2.8}, 0.5, 0.5), (Imaging::Adjustment{0.5, 3}));
  QCOMPARE(Imaging::adjusted({-0.4, 0.6}, -0.5, -0.5), (Imaging::Adjustment{-0.5, 0.5}));
  // The dash differs from the fit text but stands for no zoom value, so a plain comparison of the
  // two strings would be wrong here.
  QVERIFY(!Imaging::isZoomed("Fit 57%", QStringLiteral("\u2014")));
  QVERIFY(Imaging::isZoomed("Fit 57%", "100%"));
}

// The order is fixed: the stored window first, then the general presets, then the CT ones. The CT
// presets need the modality to be exactly "CT"; the lower-case row does not get them.
void ImagingRulesTest::presetsOffered_data() {
  QTest::addColumn<QString>("modality");
  QTest::addColumn<QString>("windowWidth");
  QTest::addColumn<QStringList>("ids");
  const QStringList general{"auto", "full", "soft", "hard"};
  const QStringList ct{"ct-soft", "ct-bone", "ct-lung", "ct-brain"};
  QTest::newRow("CT with a stored window") << "CT"
                                           << "400" << QStringList{"stored"} + general + ct;
  QTest::newRow("MR without width") << "MR"
                                    << "" << general;
  QTest::newRow("lower-case ct") << "ct"
                                 << "400" << QStringList{"stored"} + general;
  // A stored width that cannot make a picture is not offered.
  QTest::newRow("zero width") << "MR"
                              << "0" << general;
  QTest::newRow("negative width") << "MR"
                                  << "-5" << general;
  QTest::newRow("infinite width") << "MR"
                                  << "inf" << general;
}

void ImagingRulesTest::presetsOffered() {
  QFETCH(QString, modality);
  QFETCH(QString, windowWidth);
  QFETCH(QStringList, ids);
  // The centre is present in each row, so the width alone decides whether "stored" is offered. An
  // empty width column leaves the tag out altogether.
  std::map<DICOMTag, std::string> tags{{::modality, modality.toStdString()}, {center, "40"}};
  if (!windowWidth.isEmpty()) tags[width] = windowWidth.toStdString();
  const DICOMFile f = file(tags);
  QStringList got;
  for (const auto& p : DicomView::presets(&f)) got << p.id;
  QCOMPARE(got, ids);
}

void ImagingRulesTest::presetWindows_data() {
  QTest::addColumn<QString>("preset");
  QTest::addColumn<QString>("windowWidth");
  QTest::addColumn<double>("center");
  QTest::addColumn<double>("width");
  QTest::addColumn<QString>("inForce");
  // Values 0...100 in steps of one: the automatic window is about 1...99.
  QTest::newRow("stored") << "stored"
                          << "400" << 40.0 << 400.0 << "stored";
  // Soft and hard scale the stored width and keep the stored centre: 400 × 1.6 = 640 and 400 ×
  // 0.55 = 220. Full comes from the values, 0 to 100, and the CT bone window is fixed whatever the
  // file stores.
  QTest::newRow("soft") << "soft"
                        << "400" << 40.0 << 640.0 << "soft";
  QTest::newRow("hard") << "hard"
                        << "400" << 40.0 << 220.0 << "hard";
  QTest::newRow("full") << "full"
                        << "400" << 50.0 << 100.0 << "full";
  QTest::newRow("ct bone") << "ct-bone"
                           << "400" << 400.0 << 1800.0 << "ct-bone";
  // The preset reported back is "auto", not the one asked for, so the caller has to show the
  // returned name or it would mark a window that is not in force.
  QTest::newRow("stored without width becomes auto") << "stored"
                                                     << "" << -1.0 << -1.0 << "auto";
  QTest::newRow("stored with zero width becomes auto") << "stored"
                                                       << "0" << -1.0 << -1.0 << "auto";
  // Centre and width fall back separately. The stored centre 40 is still used while the missing
  // width is replaced by the automatic one, times 1.6.
  QTest::newRow("soft without width starts from auto") << "soft"
                                                       << "" << 40.0 << -1.6 << "soft";
}

void ImagingRulesTest::presetWindows() {
  QFETCH(QString, preset);
  QFETCH(QString, windowWidth);
  QFETCH(double, center);
  QFETCH(double, width);
  QFETCH(QString, inForce);
  std::map<DICOMTag, std::string> tags{{::center, "40"}};
  if (!windowWidth.isEmpty()) tags[::width] = windowWidth.toStdString();
  std::vector<float> values;
  for (int i = 0; i <= 100; ++i) values.push_back(static_cast<float>(i));
  const DICOMPixels p = pixels(values);
  const auto automatic = p.autoWindow();
  const auto window = DicomView::applyPreset(preset, file(tags), p);
  QVERIFY(window);
  QCOMPARE(window->preset, inForce);
  // Negative expectations stand for the automatic window (times the factor).
  QCOMPARE(window->center, center < 0 ? automatic.center : center);
  // Negating the expectation turns it into the factor: -1 means the automatic width itself, -1.6
  // means 1.6 times it.
  QCOMPARE(window->width, width < 0 ? automatic.width * -width : width);

  // "custom" has no window that could be worked out from the file, so the result is empty and must
  // be checked before use.
  QVERIFY(!DicomView::applyPreset("custom", file(tags), p));
  // All values equal: the full range is at least 1 wide.
  QCOMPARE(DicomView::applyPreset("full", file(tags), pixels({7, 7, 7}))->width, 1.0);
}

// Each row pairs a series case with an unrelated window case. A series option that cannot be used
// leads to index 2, the largest series; the valid ones name index 1, so a failed parse cannot look
// like a success.
void ImagingRulesTest::launchOptions_data() {
  QTest::addColumn<std::optional<QString>>("series");
  QTest::addColumn<int>("chosen");
  QTest::addColumn<std::optional<QString>>("window");
  QTest::addColumn<bool>("windowTaken");
  using T = std::optional<QString>;
  QTest::newRow("second series, window") << T("1") << 1 << T("40,400") << true;
  // Empty pieces between commas are skipped, so two numbers remain. A blank inside a piece, as in
  // "40, 400" below, makes the whole option invalid.
  QTest::newRow("plus sign, empty piece") << T("+1") << 1 << T("40,,400") << true;
  QTest::newRow("negative") << T("-1") << 2 << T("40, 400") << false;
  QTest::newRow("out of range") << T("7") << 2 << T("40") << false;
  QTest::newRow("leading blank") << T(" 1") << 2 << T("40,400,1") << false;
  QTest::newRow("not a number") << T("x") << 2 << T("nan,400") << false;
  // A width of 0 is refused even though it parses, just as the presets refuse a stored width of 0.
  QTest::newRow("absent") << T() << 2 << T("40,0") << false;
}

void ImagingRulesTest::launchOptions() {
  QFETCH(std::optional<QString>, series);
  QFETCH(int, chosen);
  QFETCH(std::optional<QString>, window);
  QFETCH(bool, windowTaken);
  std::vector<DICOMFile::Series> list(3);
  list[0].files.resize(10);
  list[1].files.resize(11);
  list[2].files.resize(12);
  QCOMPARE(DicomView::initialSeries(list, DicomView::seriesOption(series)), chosen);
  const auto w = DicomView::windowOption(window);
  QCOMPARE(w.has_value(), windowTaken);
  if (w) QCOMPARE(*w, (std::pair<double, double>{40, 400}));
  // Equally large series: the first of them.
  list[2].files.resize(11);
  QCOMPARE(DicomView::initialSeries(list, std::nullopt), 1);
}

void ImagingRulesTest::seriesLabels() {
  auto series = [](const std::string& id, const std::optional<std::string>& time) {
    DICOMFile::Series s;
    s.id = id;
    s.number = 3;
    // Rows are 512 and columns 256, different on purpose: the detail text gives width before
    // height, and a swap would show as 512×256.
    DICOMFile f = file({{tag(0x0028, 0x0010), "512"}, {tag(0x0028, 0x0011), "256"}});
    if (time) f.tags[tag(0x0008, 0x0032)] = *time;
    s.files = {f};
    return s;
  };
  // Both series have number 3, so the label needs something to tell them apart. The acquisition
  // time does it, with its fraction cut off.
  std::vector<DICOMFile::Series> timed{series("a", "101500.123"), series("b", "101732")};
  QCOMPARE(DicomView::seriesLabel(timed, 0), QStringLiteral("Series 3 \u00B7 10:15:00"));
  QCOMPARE(DicomView::seriesLabel(timed, 1), QStringLiteral("Series 3 \u00B7 10:17:32"));
  // With equal numbers and no times, the place in the list is used, counted from 1: index 1 is
  // labelled 2.
  std::vector<DICOMFile::Series> untimed{series("a", {}), series("b", {})};
  QCOMPARE(DicomView::seriesLabel(untimed, 1), QStringLiteral("Series 3 \u00B7 2"));
  // Once the numbers differ, they are enough and the label has no suffix.
  untimed[1].number = 4;
  QCOMPARE(DicomView::seriesLabel(untimed, 0), QStringLiteral("Series 3"));
  QCOMPARE(DicomView::seriesDetail(untimed[0]), QStringLiteral("1 image \u00B7 256\u00D7512"));
}

// Values that do not have the full form expected for their tag are shown as stored rather than
// guessed at: a date of seven digits and a time of three stay unchanged.
void ImagingRulesTest::detailValues_data() {
  QTest::addColumn<uint>("tag");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("shown");
  QTest::newRow("study date") << uint(tag(0x0008, 0x0020)) << "20240317"
                              << "17 Mar 2024";
  QTest::newRow("short study date") << uint(tag(0x0008, 0x0020)) << "2024031"
                                    << "2024031";
  QTest::newRow("study time") << uint(tag(0x0008, 0x0030)) << "142305.123"
                              << "14:23";
  QTest::newRow("short study time") << uint(tag(0x0008, 0x0030)) << "093"
                                    << "093";
  QTest::newRow("pixel spacing") << uint(tag(0x0028, 0x0030)) << "0.139\\0.139"
                                 << QStringLiteral("0.14 \u00D7 0.14");
  // Numbers are rounded to two places without trailing zeros, and a piece that is not a number is
  // skipped, so three stored pieces give two.
  QTest::newRow("spacing halves") << uint(tag(0x0028, 0x0030)) << "0.5\\x\\0.5"
                                  << QStringLiteral("0.5 \u00D7 0.5");
  QTest::newRow("window width pair") << uint(width) << "80\\1500"
                                     << "80 / 1500";
  // Only a long decimal is shortened. "5.0" keeps its stored form, and a description that merely
  // contains a dot is not treated as a number.
  QTest::newRow("slice location") << uint(tag(0x0020, 0x1041)) << "-123.456789"
                                  << "-123.46";
  QTest::newRow("short decimal kept") << uint(tag(0x0018, 0x0050)) << "5.0"
                                      << "5.0";
  QTest::newRow("long text with a dot") << uint(tag(0x0008, 0x1030)) << "CT 1.5 mm"
                                        << "CT 1.5 mm";
}

void ImagingRulesTest::detailValues() {
  QFETCH(uint, tag);
  QFETCH(QString, stored);
  QFETCH(QString, shown);
  QCOMPARE(DicomView::value(file({{tag, stored.toStdString()}}), tag), shown);
}

void ImagingRulesTest::detailsPanelRows() {
  const DICOMPixels p = pixels({-1024, 0, 3071});
  auto labels = [](const std::vector<DicomView::Detail>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.label;
    return out;
  };
  // The second and third tags hold "UNKNOWN" and "U", and neither gets a row. Without a laterality
  // tag a "Side of the body" row stands in its place; setting the tag below replaces that row with
  // "Laterality".
  DICOMFile dx = file({{modality, "DX"}, {tag(0x0018, 0x0015), "UNKNOWN"}, {tag(0x0008, 0x0070), "U"}});
  QCOMPARE(labels(DicomView::details(dx, nullptr)),
           (QStringList{"Modality", "Side of the body", "Stored as"}));
  dx.tags[tag(0x0020, 0x0060)] = "L";
  // Passing pixels adds the last row, the range from the smallest to the largest value. With a
  // null pointer, as above, the row is left out.
  const auto rows = DicomView::details(dx, &p);
  QCOMPARE(labels(rows), (QStringList{"Modality", "Laterality", "Stored as", "Values in this image"}));
  QCOMPARE(rows.back().value, QStringLiteral("-1\u202F024 \u2013 3\u202F071"));
}

void ImagingRulesTest::dragAndWheelArithmetic() {
  const DICOMPixels p = pixels({0, 4095});
  // 100 points right over 500: the window widens by a fifth of 1.5 times the range.
  auto [c, w] = DicomView::dragWindow(2000, 400, 100, 0, QSizeF(500, 300), p, false);
  // In numbers: 0.2 × 4095 × 1.5 = 1228.5, so the width becomes 1628.5. The horizontal part of a
  // drag leaves the centre alone.
  QCOMPARE(w, 400 + 0.2 * 4095 * 1.5);
  QCOMPARE(c, 2000.0);
  std::tie(c, w) = DicomView::dragWindow(2000, 400, -1000, 0, QSizeF(500, 300), p, false);
  // 1000 points to the left would take the width far below zero; it stops at 1, which keeps the
  // window usable.
  QCOMPARE(w, 1.0);
  // Dragging down darkens: the level rises unless the shown polarity is swapped.
  QVERIFY(DicomView::dragWindow(2000, 400, 0, 30, QSizeF(500, 300), p, false).first > 2000);
  QVERIFY(DicomView::dragWindow(2000, 400, 0, 30, QSizeF(500, 300), p, true).first < 2000);
  // The last argument is false here, but the picture is inverted by default, and that alone turns
  // the direction round.
  QVERIFY(DicomView::dragWindow(2000, 400, 0, 30, QSizeF(500, 300), pixels({0, 4095}, true), false).first <
          2000);

  // The limit follows the view's size on both axes: a quarter of it at zoom 1, and 1.45 times it
  // at zoom 3.
  QCOMPARE(DicomView::panLimit(QSizeF(400, 300), 1), QSizeF(100, 75));
  QCOMPARE(DicomView::panLimit(QSizeF(400, 300), 3), QSizeF(580, 435));
  // Zoom is held between 1 and 8: 7 × 1.25 = 8.75 stops at 8, and 1.2 / 1.25 = 0.96 stops at 1.
  QCOMPARE(DicomView::zoomed(7, 1.25), 8.0);
  QCOMPARE(DicomView::zoomed(1.2, 1 / 1.25), 1.0);

  // Precise deltas of 10, 10, 10 step back once on the third, keeping 6.
  DicomView::Wheel wheel;
  // The function keeps no state, so the caller has to pass the last rest back in. The sums are 10,
  // 20 and 30; a step costs 24, which leaves 6.
  for (int i = 0; i < 3; ++i) wheel = DicomView::wheel(wheel.rest, 10, false, true);
  QCOMPARE(wheel.steps, 1);
  QCOMPARE(wheel.rest, 6.0);
  // One notch away from the user (-24 after scaling) moves forward one image.
  QCOMPARE(DicomView::wheel(0, -24, false, true).steps, -1);
  // Zooming uses e to the power of delta / 200, with the exponent held at 1.5 either way: 400
  // would give 2 and is cut.
  QCOMPARE(DicomView::wheel(0, 100, true, true).factor, std::exp(0.5));
  QCOMPARE(DicomView::wheel(0, 400, true, true).factor, std::exp(1.5));
  // With both flags off the wheel zooms as well, so the third argument is not the only way into
  // zooming.
  QCOMPARE(DicomView::wheel(0, -400, false, false).factor, std::exp(-1.5));
  QCOMPARE(DicomView::readout(39.5, 400.4), QStringLiteral("L 40 \u00B7 W 400"));
  QCOMPARE(DicomView::readout(qInf(), 1), QStringLiteral("L \u2014 \u00B7 W 1"));
}

void ImagingRulesTest::ctPhantomWindowsToKnownGreys() {
  // Stored values 0, 1000, 1064, 1424, 2000 with intercept -1024: -1024, -24, 40, 400, 976 HU.
  QTemporaryDir dir;
  fixtures::DicomImage image;
  // One row of five columns matches the five samples below; the three have to be changed together.
  image.rows = 1;
  image.columns = 5;
  image.intercept = "-1024";
  image.slope = "1";
  image.samples = {0, 1000, 1064, 1424, 2000};
  const fs::path path = fs::path(dir.path().toStdString()) / "ct.dcm";
  fixtures::writeBytes(path, fixtures::imageFile(image));
  const auto f = DICOMFile::read(path);
  QVERIFY(f);
  const DICOMPixels p = f->pixels(0);
  // pixels() already returns rescaled values, stored × slope + intercept: 1064 × 1 - 1024 = 40.
  QCOMPARE(p.values, (std::vector<float>{-1024, -24, 40, 400, 976}));
  // The soft-tissue window 40 / 400: air black, water and fat below middle, 40 HU mid-grey,
  // 400 HU and bone white. The rescaled values are windowed once, never rescaled again.
  const QImage soft = ImagingSeries::image(p, 40, 400, false);
  QCOMPARE(soft.format(), QImage::Format_Grayscale8);
  // The window runs from -160 to 240. -24 lies 136 / 400 = 0.34 of the way up, and 0.34 × 255 is
  // about 87; 40 lies halfway, at 127.5, which becomes 128. Values outside the window are held at
  // 0 or 255.
  const std::vector<int> expected{0, 87, 128, 255, 255};
  for (int x = 0; x < 5; ++x) QCOMPARE(qGray(soft.pixel(x, 0)), expected[static_cast<std::size_t>(x)]);
  const QImage inverted = ImagingSeries::image(p, 40, 400, true);
  QCOMPARE(qGray(inverted.pixel(0, 0)), 255);
  // A width that is not a number gives a null image, so callers have to check for one before
  // drawing.
  QVERIFY(ImagingSeries::image(p, 40, qQNaN(), false).isNull());
}

void ImagingRulesTest::latestOnlyKeepsOneRunningAndTheNewestWaiting() {
  LatestOnly latest;
  QStringList started;
  // Each job's completion callback is stored here instead of being called, so the test decides
  // when a job ends.
  std::vector<std::function<void()>> finish;
  int idle = 0;
  latest.setOnIdle([&] { ++idle; });
  auto job = [&](const QString& name) {
    // The name is captured by value because the returned job outlives this call's parameter; the
    // captured references are to locals of the test.
    return [&, name](std::function<void()> done) {
      started << name;
      finish.push_back(std::move(done));
    };
  };
  latest.request(job("a"));
  latest.request(job("b"));
  latest.request(job("c"));
  // "a" started at once. "b" was waiting and was replaced by "c", so it never starts and leaves no
  // entry in finish.
  QCOMPARE(started, QStringList{"a"});
  finish[0]();
  finish[0]();  // a second call from the same job changes nothing
  QCOMPARE(started, (QStringList{"a", "c"}));
  // Going from one job to the waiting one does not count as idle; the idle callback comes only
  // when a job ends with nothing waiting. Index 1 below is therefore the callback of "c".
  QCOMPARE(idle, 0);
  finish[1]();
  QCOMPARE(idle, 1);
  QVERIFY(!latest.busy());
}

void ImagingRulesTest::seriesAreParsedOncePerRevision() {
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString()) / "disc";
  fixtures::DicomImage image;
  image.seriesUID = "1.2.3";
  image.samples.assign(16, 100);
  // One series of three images. The first callback below reports the number of files, so 3 proves
  // that they were grouped into a single series.
  fixtures::writeDicomDirTree(folder, {{"DICOM/S1", image, 3}});
  TaskRunner tasks;
  ImagingSeries series(tasks);
  QObject receiver;
  std::size_t found = 0;
  int calls = 0;
  series.load(folder, 1, &receiver, [&](ImagingSeries::SeriesList list) {
    ++calls;
    found = list->size() == 1 ? list->front().files.size() : 0;
  });
  // The first load delivers its result later, so the check has to keep the event loop running
  // until the callback arrives.
  QTRY_COMPARE(calls, 1);
  QCOMPARE(found, std::size_t(3));
  // The same revision answers from the cache at once, even after the files went away.
  fs::remove_all(folder);
  series.load(folder, 1, &receiver, [&](ImagingSeries::SeriesList list) {
    ++calls;
    found = list->size();
  });
  // A plain comparison is deliberate: no events are processed in between, so the callback must
  // already have run inside load. This callback counts series, not files, hence the 1 below.
  QCOMPARE(calls, 2);
  QCOMPARE(found, std::size_t(1));
  // A new revision must not be answered from the cache. The folder is gone by now, so the fresh
  // read yields an empty list, and the callback still arrives.
  series.load(folder, 2, &receiver, [&](ImagingSeries::SeriesList list) {
    ++calls;
    found = list->size();
  });
  QTRY_COMPARE(calls, 3);
  QCOMPARE(found, std::size_t(0));
}

// The macro supplies main and the application object whose event loop the waiting checks need. The
// class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(ImagingRulesTest)
#include "imaging_rules_test.moc"
