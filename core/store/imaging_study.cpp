/*
 * Converts imaging studies to and from stored JSON text, turns exported picture names into
 * readable titles, and hashes the parts of a study. The Fields specializations drive both JSON
 * directions through JSONConvention, and nested records re-enter it through their own fromJSON and
 * toJSON. Only the whole study handles text; its parts exchange JSON values. The naming helpers
 * start from pathBaseName, so they judge a file name without its folder or extension.
 */
#include "core/store/imaging_study.h"

#include <algorithm>
#include <functional>

#include "core/store/record_files.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

// Each record type names its fields once; decoding and encoding both walk that list.
template <class T>
struct Fields;

template <>
struct Fields<DicomSeries> {
  // With lenient off, a missing non-optional member fails decoding even where the struct has a
  // default: a series without "image_count" is refused, not read as 0. The optional number and
  // modality may be absent.
  static constexpr bool lenient = false;
  // S is deduced as const when encoding and as mutable when decoding, so one list serves both.
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("number", s.number);
    v("description", s.description);
    v("modality", s.modality);
    v("imageCount", s.imageCount);
  }
};

template <>
struct Fields<ImageStack> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("name", s.name);
    v("folder", s.folder);
    v("files", s.files);
  }
};

template <>
struct Fields<WebViewer> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("title", s.title);
    v("path", s.path);
    v("preview", s.preview);
  }
};

template <>
struct Fields<ImagingStudy> {
  // The three record lists and reportDocumentIds must be present even when empty, and are written
  // as []. A new member that is not optional would make studies already stored without it fail to
  // decode.
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("id", s.id);
    v("path", s.path);
    v("modality", s.modality);
    v("studyDate", s.studyDate);
    v("description", s.description);
    v("bodyPart", s.bodyPart);
    v("institution", s.institution);
    v("dicomSeries", s.dicomSeries);
    v("imageStacks", s.imageStacks);
    v("viewers", s.viewers);
    v("reportDocumentIds", s.reportDocumentIds);
    v("relatedDocumentIds", s.relatedDocumentIds);
  }
};

// Names taken from disc folders need not be UTF-8; the study is stored with such bytes replaced
// rather than refused.
void repairTexts(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    text = text::repairUtf8(text);
  } else if (value.is_structured()) {
    // Iterating an object visits its values, so keys stay untouched; they come from the names
    // listed in Fields.
    for (auto& item : value) repairTexts(item);
  }
}

// The numbered-slice file names that exporters write: 0001, 001-3fa2, IM12, IMG_0004, slice 7.
const text::Regex& sliceName() {
  static const text::Regex re(R"(^(\d{3,}([-_ ][0-9A-Fa-f]+)?|(IM|IMG|slice|image)[-_ ]?\d+)$)",
                              text::Regex::kCaseInsensitive);
  return re;
}

// Runs of separators and those at either end give no empty pieces: "a__b_" split at "_" gives "a"
// and "b". Without a further separator, stop is clamped to the end, and the next start passes it
// and ends the loop.
std::vector<std::string> splitDropEmpty(std::string_view s, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t stop = std::min(s.find_first_of(separators, start), s.size());
    if (stop > start) out.emplace_back(s.substr(start, stop - start));
    start = stop + 1;
  }
  return out;
}

}  // namespace

std::string pathBaseName(std::string_view path) {
  const std::string name = lastPathComponent(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot or a trailing one does not start an extension: ".hidden" and "scan." stay whole,
  // while "a.tar.gz" loses only ".gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

std::string ImageStack::displayName() const {
  static const text::Regex note(R"(\s*--.*$)");
  static const text::Regex hash(R"(_-[0-9a-f]{6,}$)");
  // The note goes first because the hash pattern matches only at the end: "Knee_-3fa2b1 -- left"
  // becomes "Knee_-3fa2b1", then "Knee".
  return hash.replaceAll(note.replaceAll(name, ""), "");
}

bool ImageStack::isSliceSeries() const {
  // A single picture is not a series whatever its name, and one file that is not numbered makes
  // the whole stack named pictures.
  if (files.size() < 2) return false;
  for (const std::string& file : files) {
    if (!sliceName().fullMatch(pathBaseName(file))) return false;
  }
  return true;
}

std::string ImageStack::imageTitle(std::string_view path) {
  static const text::Regex leadingDate(R"(^\d{4}[-_]?\d{2}[-_]?\d{2}[-_ ]*)");
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"lat", "lateral"}, {"ap", "AP"},       {"pa", "PA"},           {"obl", "oblique"},
      {"ax", "axial"},    {"axial", "axial"}, {"l", "left"},          {"r", "right"},
      {"lt", "left"},     {"rt", "right"},    {"bilat", "bilateral"},
  };
  // "2024-03-15_L-spine_lat.jpg" leaves "L-spine_lat" here, which becomes the words "L-spine" and
  // "lateral".
  const std::string rest = leadingDate.replaceAll(pathBaseName(path), "");
  std::vector<std::string> words;
  for (const std::string& piece : splitDropEmpty(rest, "_ ")) {
    const std::vector<std::string> tokens = splitDropEmpty(piece, "-");
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      const std::string lower = text::lowercase(token);
      // Tested before the word table, which would turn the "L" of "L-spine" into "left". The extra
      // increment consumes "spine" as well.
      if (text::characterCount(token) == 1 && i + 1 < tokens.size() &&
          text::lowercase(tokens[i + 1]) == "spine") {
        words.push_back(text::uppercase(token) + "-spine");
        ++i;
        continue;
      }
      const auto* word =
          std::find_if(std::begin(kWords), std::end(kWords), [&](auto& w) { return w.first == lower; });
      // The table wins over the rule for capitals, so "LAT" becomes "lateral". Otherwise up to
      // four characters without lowercase letters stay as written ("T2", "MRI"), and longer ones
      // such as "FLAIR" are lowercased.
      if (word != std::end(kWords)) {
        words.emplace_back(word->second);
      } else if (text::uppercase(token) == token && text::characterCount(token) <= 4) {
        words.push_back(token);
      } else {
        words.push_back(lower);
      }
    }
  }
  std::string title;
  for (const std::string& w : words) {
    if (!title.empty()) title += ' ';
    title += w;
  }
  // A name that is only a date, such as "20240315.jpg", leaves no words, so the full file name
  // serves as the title.
  if (title.empty()) return lastPathComponent(path);
  return text::capitalize(title);
}

#define ORVANE_STUDY_PART_JSON(Type)                                           \
  Type Type::fromJSON(const nlohmann::json& value, const std::string& where) { \
    return JSONConvention::decodeFields<Type, Fields<Type>>(value, where);     \
  }                                                                            \
  nlohmann::json Type::toJSON() const {                                        \
    return JSONConvention::encodeFields<Fields<Type>>(*this);                  \
  }

ORVANE_STUDY_PART_JSON(DicomSeries)
ORVANE_STUDY_PART_JSON(ImageStack)
ORVANE_STUDY_PART_JSON(WebViewer)

#undef ORVANE_STUDY_PART_JSON

std::string ImagingStudy::toJSON() const {
  nlohmann::json value = JSONConvention::encodeFields<Fields<ImagingStudy>>(*this);
  // Must run before encodePretty, which throws on invalid UTF-8.
  repairTexts(value);
  return JSONConvention::encodePretty(value);
}

// The parsed value lives until the full expression ends, long enough for the reader that points
// into it. Errors name nested keys from this root, as in
// "imaging_study.dicom_series[0].image_count".
ImagingStudy ImagingStudy::fromJSON(std::string_view text) {
  return JSONConvention::decodeFields<ImagingStudy, Fields<ImagingStudy>>(JSONConvention::parse(text),
                                                                          "imaging_study");
}

}  // namespace orvane

namespace {
// The shifts of the seed make the order of the values count, so swapping two fields normally
// changes the result.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
template <class T>
std::size_t hashOf(const T& v) {
  return std::hash<T>{}(v);
}
std::size_t hashList(const std::vector<std::string>& list) {
  std::size_t h = list.size();
  for (const auto& s : list) h = combine(h, hashOf(s));
  return h;
}
}  // namespace

// Covers the same members as the defaulted operator==, so equal records hash equally; a member
// added to the struct may be left out here, but nothing outside the comparison may be mixed in.
// std::hash values are not stable between runs and must not be stored.
std::size_t std::hash<orvane::DicomSeries>::operator()(const orvane::DicomSeries& s) const noexcept {
  std::size_t h = combine(hashOf(s.number), hashOf(s.description));
  h = combine(h, hashOf(s.modality));
  return combine(h, hashOf(s.imageCount));
}

std::size_t std::hash<orvane::ImageStack>::operator()(const orvane::ImageStack& s) const noexcept {
  return combine(combine(hashOf(s.name), hashOf(s.folder)), hashList(s.files));
}

std::size_t std::hash<orvane::WebViewer>::operator()(const orvane::WebViewer& v) const noexcept {
  return combine(combine(hashOf(v.title), hashOf(v.path)), hashOf(v.preview));
}
