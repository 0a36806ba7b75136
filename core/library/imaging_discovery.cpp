/*
 * Builds the ImagingStudy of one study folder by walking its tree in two passes. The first pass
 * goes through the DICOM trees found by dicomDirs and hands each non-empty header to a
 * StudyBuilder, which merges them into study tags and series. The second pass covers the rest of
 * the folder for pictures and HTML viewers, so no file is taken by both. What the builder gathered
 * is then sorted and moved into the study, whose paths are relative to the records root.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/dicom/dicom_header.h"
#include "core/library/library.h"
#include "core/text/folding.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// One item met by a walk. `rel` is relative to the walked folder.
struct WalkItem {
  fs::path path;
  std::string rel;
  std::string name;
  bool folder = false;
  // False for folders, links, sockets and devices alike; a link arrives with both flags false and
  // is therefore neither entered nor read.
  bool regularFile = false;
};

// Walks a folder tree depth first, entries of a folder by name, hidden entries skipped. Links are
// never followed, so the walk stays inside the folder; the visitor answers whether to enter a
// folder. A folder that cannot be listed is passed over.
void walkTree(int dirFd, const fs::path& path, const std::string& rel,
              const std::function<bool(const WalkItem&)>& visit) {
  // From here on the stream owns dirFd and closedir releases it. Only when fdopendir fails must
  // the descriptor be closed by hand.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  // Collected and sorted first because readdir promises no order. The order matters to
  // buildImagingStudy: the first header met supplies most of the study tags.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  const int fd = ::dirfd(dir);
  for (const std::string& name : names) {
    struct stat info {};
    // An entry that vanished since the listing is skipped, and a link is described as itself
    // rather than as its target.
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    WalkItem item{path / name, rel.empty() ? name : rel + "/" + name, name, S_ISDIR(info.st_mode),
                  S_ISREG(info.st_mode)};
    // The visitor's answer counts for folders only; after a file the walk goes on whatever it
    // returned.
    if (!visit(item) || !item.folder) continue;
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the fstatat. The
    // recursive call takes over the descriptor, so one stays open per level of depth.
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (child >= 0) walkTree(child, item.path, item.rel, visit);
  }
  ::closedir(dir);
}

void walkTree(const fs::path& root, const std::function<bool(const WalkItem&)>& visit) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walkTree(fd, root, "", visit);
}

// The extension of a file name lower-cased, without its dot; empty when it has none.
std::string lowerExtension(std::string_view name) {
  // "scan.DCM" gives "dcm"; "IM0001" and a name whose only dot comes first give an empty text.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::asciiLowercase(name.substr(dot + 1));
}

bool isRegularFile(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> tagValue(const DICOMTags& tags, DICOMTag tag) {
  const auto it = tags.find(tag);
  if (it == tags.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// An integer of base 10 with an optional sign; nothing for anything else or out of range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying so that value cannot overflow: at 922337203685477580 a further 7
    // is accepted and an 8 refused. The sign is applied last, so INT64_MIN is refused as well.
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The order in which a file manager lists names: runs of digits by their value, letters by the
// user's locale; equal names under that order fall back to their bytes.
class FileManagerOrder {
 public:
  FileManagerOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) {
      // Without a collator the comparison falls through to byte order, so sorting still works.
      collator_.reset();
      return;
    }
    // With this on, "img2" sorts before "img10"; byte order would put "img10" first.
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }

  bool operator()(const std::string& a, const std::string& b) const {
    if (collator_) {
      UErrorCode status = U_ZERO_ERROR;
      const UCollationResult result = collator_->compareUTF8(a, b, status);
      if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS;
    }
    return a < b;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

// The working state while one study is built.
struct StudyBuilder {
  DICOMTags studyTags;
  std::vector<std::string> bodyParts;
  // Keyed by series instance UID; files that carry none share the key "?".
  std::map<std::string, DicomSeries> series;
  // Keyed by the folder that holds the pictures; each key later becomes one image stack.
  std::map<std::string, std::vector<std::string>> pictures;
  std::vector<WebViewer> viewers;

  void addHeader(const DICOMTags& header) {
    if (studyTags.empty()) studyTags = header;
    // Headers after the first fill only these four tags, and only while they are missing or empty.
    // If file 1 names no institution and files 2 and 3 do, the name from file 2 stays.
    for (const DICOMTag tag : {DICOMTagNames::studyDate, DICOMTagNames::studyDescription,
                               DICOMTagNames::bodyPartExamined, DICOMTagNames::institutionName}) {
      const auto it = studyTags.find(tag);
      if (it != studyTags.end() && !it->second.empty()) continue;
      if (const auto value = tagValue(header, tag))
        studyTags[tag] = *value;
      else
        studyTags.erase(tag);
    }

    if (const auto part = nonEmpty(tagValue(header, DICOMTagNames::bodyPartExamined))) {
      if (std::find(bodyParts.begin(), bodyParts.end(), *part) == bodyParts.end()) bodyParts.push_back(*part);
    }

    const std::string key = tagValue(header, DICOMTagNames::seriesInstanceUID).value_or("?");
    const auto known = series.find(key);
    // Number, description and modality come from the first file of a series; later files only
    // raise the count, so three files with one UID give an imageCount of 3.
    if (known != series.end()) {
      ++known->second.imageCount;
      return;
    }
    DicomSeries created;
    if (const auto number = tagValue(header, DICOMTagNames::seriesNumber))
      created.number = decimalInteger(*number);
    created.description = tagValue(header, DICOMTagNames::seriesDescription).value_or("Series");
    created.modality = tagValue(header, DICOMTagNames::modality);
    created.imageCount = 1;
    series.emplace(key, std::move(created));
  }
};

// Compares whole path components and respects case: "scan/3D/views" matches, "scan/3Dviews" and
// "scan/3d" do not.
bool inThreeDFolder(std::string_view parentRel) {
  std::size_t start = 0;
  while (start <= parentRel.size()) {
    std::size_t end = parentRel.find('/', start);
    if (end == std::string_view::npos) end = parentRel.size();
    const std::string_view part = parentRel.substr(start, end - start);
    if (part == "3D" || part == "segmentation") return true;
    start = end + 1;
  }
  return false;
}

std::string joinRel(std::string_view base, std::string_view rel) {
  if (rel.empty()) return std::string(base);
  return std::string(base) + "/" + std::string(rel);
}

}  // namespace

// "20240315" becomes "2024-03-15"; a text of any other length gives nothing.
std::optional<std::string> Library::dicomDate(const std::optional<std::string>& text) {
  if (!text || text->size() != 8 || !decimalInteger(*text)) return std::nullopt;
  return text->substr(0, 4) + "-" + text->substr(4, 2) + "-" + text->substr(6, 2);
}

ImagingStudy Library::buildImagingStudy(std::string_view root) const {
  const std::string R(root);
  const fs::path U = paths_.root() / R;
  // Depth 3 covers the study folder itself and three levels below it.
  const std::vector<fs::path> dicomFolders = dicomDirs(U, 3);
  StudyBuilder state;

  // Header pass: every DICOM file of every DICOM tree.
  for (const fs::path& folder : dicomFolders) {
    walkTree(folder, [&](const WalkItem& item) {
      if (item.folder) return true;
      // DICOMDIR is the index of the tree and not an image, so it must not be counted in a series.
      if (item.name == "DICOMDIR") return false;
      const std::string ext = lowerExtension(item.name);
      if (!ext.empty() && ext != "dcm") return false;
      if (!item.regularFile) return false;
      const DICOMTags header = DICOMHeader::read(item.path);
      if (!header.empty()) state.addHeader(header);
      return false;
    });
  }

  // Picture and viewer pass: everything of the study folder outside its DICOM trees.
  std::set<fs::path> dicomSet;
  for (const fs::path& folder : dicomFolders) dicomSet.insert(folder.lexically_normal());
  // When the study folder itself holds a DICOMDIR it is one whole DICOM tree, and the study gets
  // no picture stacks or viewers.
  if (!dicomSet.contains(U.lexically_normal())) {
    walkTree(U, [&](const WalkItem& item) {
      // Both sides are normalised, since the set compares paths by their spelling.
      if (item.folder) return !dicomSet.contains(item.path.lexically_normal());
      // Only plain files: a link could lead the viewer out of the records folder.
      if (!item.regularFile) return false;
      const std::string ext = lowerExtension(item.name);
      const std::size_t slash = item.rel.rfind('/');
      // In study "S" the file "a/b.png" has the parent "S/a", and a file directly in the study
      // folder has the parent "S".
      const std::string parent = joinRel(R, slash == std::string::npos ? "" : item.rel.substr(0, slash));
      const std::string fileRel = joinRel(R, item.rel);
      if (ext == "html") {
        if (item.name.find("template") != std::string::npos) return false;
        if (item.path.lexically_normal().string().find("/segmentation/") != std::string::npos) return false;
        // Drops the five characters of ".html"; the extension was compared in lower case, so
        // "View.HTML" also gives "View".
        const std::string base = item.name.substr(0, item.name.size() - 5);
        WebViewer viewer;
        // The first preview found wins, so a PNG is preferred to a JPEG of the same base name.
        for (const char* suffix : {"-preview.png", "-preview.jpg"}) {
          const std::string previewName = base + suffix;
          if (isRegularFile(item.path.parent_path() / previewName)) {
            viewer.preview = joinRel(parent, previewName);
            break;
          }
        }
        viewer.title = Library::htmlTitle(item.path).value_or(base);
        viewer.path = fileRel;
        state.viewers.push_back(std::move(viewer));
      } else if ((ext == "png" || ext == "jpg" || ext == "jpeg") && !inThreeDFolder(parent)) {
        state.pictures[parent].push_back(fileRel);
      }
      return false;
    });
  }

  const FileManagerOrder order;
  std::vector<ImageStack> stacks;
  for (auto& [folder, files] : state.pictures) {
    ImageStack stack;
    stack.folder = folder;
    stack.name = folder == R ? "Images" : lastPathComponent(folder);
    std::sort(files.begin(), files.end(),
              [&](const std::string& a, const std::string& b) { return order(a, b); });
    stack.files = std::move(files);
    stacks.push_back(std::move(stack));
  }
  std::sort(stacks.begin(), stacks.end(),
            [&](const ImageStack& a, const ImageStack& b) { return order(a.folder, b.folder); });

  // Viewers with equal titles keep the order in which the walk met them.
  std::stable_sort(state.viewers.begin(), state.viewers.end(),
                   [](const WebViewer& a, const WebViewer& b) { return a.title < b.title; });

  std::vector<std::pair<std::string, DicomSeries>> series(state.series.begin(), state.series.end());
  // A series without a number sorts as number 0. The UID, unique as a map key, settles what number
  // and description leave equal, so the order is fully determined.
  std::sort(series.begin(), series.end(), [](const auto& a, const auto& b) {
    const std::int64_t na = a.second.number.value_or(0);
    const std::int64_t nb = b.second.number.value_or(0);
    if (na != nb) return na < nb;
    if (a.second.description != b.second.description) return a.second.description < b.second.description;
    return a.first < b.first;
  });

  ImagingStudy study;
  study.id = R;
  study.path = R;

  // The set removes repeats and sorts: series of PT, CT and CT give "CT, PT". SR, PR and KO are
  // reports, presentation states and key object notes, so they are left out; if nothing else
  // remains, the modality of the first header is used.
  std::set<std::string> modalities;
  for (const auto& entry : series) {
    const auto& modality = entry.second.modality;
    if (modality && *modality != "SR" && *modality != "PR" && *modality != "KO") modalities.insert(*modality);
  }
  std::string joined;
  for (const std::string& modality : modalities) joined += (joined.empty() ? "" : ", ") + modality;
  study.modality = joined.empty() ? tagValue(state.studyTags, DICOMTagNames::modality)
                                  : std::optional<std::string>(joined);

  study.studyDate = dicomDate(tagValue(state.studyTags, DICOMTagNames::studyDate));
  study.description = nonEmpty(tagValue(state.studyTags, DICOMTagNames::studyDescription)).value_or(R);
  if (!state.bodyParts.empty()) {
    std::string parts;
    for (const std::string& part : state.bodyParts) parts += (parts.empty() ? "" : ", ") + part;
    study.bodyPart = parts;
  }
  study.institution = nonEmpty(tagValue(state.studyTags, DICOMTagNames::institutionName));
  // Moves the series out, so it has to come after the modality loop that reads them.
  for (auto& entry : series) study.dicomSeries.push_back(std::move(entry.second));
  study.imageStacks = std::move(stacks);
  study.viewers = std::move(state.viewers);
  return study;
}

}  // namespace orvane
