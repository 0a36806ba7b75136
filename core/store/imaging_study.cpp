#include "core/store/imaging_study.h"

#include <functional>

#include "core/dicom/unicode_text.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

using nlohmann::json;

[[noreturn]] void fail(std::string_view key, std::string_view problem) {
  throw ImagingStudyDecodeError("The imaging study record cannot be read: \"" + std::string(key) + "\" " +
                                std::string(problem) + ".");
}

const json& member(const json& j, const char* key) {
  if (!j.is_object()) fail(key, "belongs to a value that is not an object");
  const auto it = j.find(key);
  if (it == j.end()) fail(key, "is missing");
  return *it;
}

std::string requiredString(const json& j, const char* key) {
  const json& v = member(j, key);
  if (!v.is_string()) fail(key, "is not text");
  return v.get<std::string>();
}

std::optional<std::string> optionalString(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(key, "is not text");
  return it->get<std::string>();
}

std::int64_t toInteger(const json& v, const char* key) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) fail(key, "is out of range");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  fail(key, "is not an integer");
}

std::vector<std::string> stringList(const json& v, const char* key) {
  if (!v.is_array()) fail(key, "is not a list");
  std::vector<std::string> out;
  for (const json& item : v) {
    if (!item.is_string()) fail(key, "holds a value that is not text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <class T>
std::vector<T> recordList(const json& j, const char* key) {
  const json& v = member(j, key);
  if (!v.is_array()) fail(key, "is not a list");
  std::vector<T> out;
  for (const json& item : v) {
    if (!item.is_object()) fail(key, "holds a value that is not an object");
    out.push_back(item.get<T>());
  }
  return out;
}

void putOptional(json& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

// The numbered-slice file names that exporters write: 0001, 001-3fa2, IM12, IMG_0004, slice 7.
const unicode::Regex& sliceName() {
  static const unicode::Regex re(R"(^(\d{3,}([-_ ][0-9A-Fa-f]+)?|(IM|IMG|slice|image)[-_ ]?\d+)$)", true);
  return re;
}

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

std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// Pretty, key-sorted, slashes as they are: the convention of every JSON file the system writes.
std::string encodeConventionJSON(const json& j) {
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string pathBaseName(std::string_view path) {
  const std::string name = lastComponent(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

std::string ImageStack::displayName() const {
  static const unicode::Regex note(R"(\s*--.*$)");
  static const unicode::Regex hash(R"(_-[0-9a-f]{6,}$)");
  return hash.replaceAll(note.replaceAll(name, ""), "");
}

bool ImageStack::isSliceSeries() const {
  if (files.size() < 2) return false;
  for (const std::string& file : files) {
    if (!sliceName().matches(pathBaseName(file))) return false;
  }
  return true;
}

std::string ImageStack::imageTitle(std::string_view path) {
  static const unicode::Regex leadingDate(R"(^\d{4}[-_]?\d{2}[-_]?\d{2}[-_ ]*)");
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"lat", "lateral"}, {"ap", "AP"},       {"pa", "PA"},           {"obl", "oblique"},
      {"ax", "axial"},    {"axial", "axial"}, {"l", "left"},          {"r", "right"},
      {"lt", "left"},     {"rt", "right"},    {"bilat", "bilateral"},
  };
  const std::string rest = leadingDate.replaceAll(pathBaseName(path), "");
  std::vector<std::string> words;
  for (const std::string& piece : splitDropEmpty(rest, "_ ")) {
    const std::vector<std::string> tokens = splitDropEmpty(piece, "-");
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      const std::string lower = unicode::lowercased(token);
      if (text::characterCount(token) == 1 && i + 1 < tokens.size() &&
          unicode::lowercased(tokens[i + 1]) == "spine") {
        words.push_back(unicode::uppercased(token) + "-spine");
        ++i;
        continue;
      }
      const auto* word =
          std::find_if(std::begin(kWords), std::end(kWords), [&](auto& w) { return w.first == lower; });
      if (word != std::end(kWords)) {
        words.emplace_back(word->second);
      } else if (unicode::uppercased(token) == token && text::characterCount(token) <= 4) {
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
  if (title.empty()) return lastComponent(path);
  return unicode::capitalized(title);
}

std::string ImagingStudy::toJSON() const {
  return encodeConventionJSON(json(*this));
}

ImagingStudy ImagingStudy::fromJSON(std::string_view text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception&) {
    throw ImagingStudyDecodeError("The imaging study record cannot be read: it is not valid JSON.");
  }
  if (!j.is_object())
    throw ImagingStudyDecodeError("The imaging study record cannot be read: it is not an object.");
  return j.get<ImagingStudy>();
}

void to_json(json& j, const DicomSeries& s) {
  j = json::object();
  if (s.number) j["number"] = *s.number;
  j["description"] = s.description;
  putOptional(j, "modality", s.modality);
  j["image_count"] = s.imageCount;
}

void from_json(const json& j, DicomSeries& s) {
  const auto number = j.find("number");
  s.number =
      number == j.end() || number->is_null() ? std::nullopt : std::optional(toInteger(*number, "number"));
  s.description = requiredString(j, "description");
  s.modality = optionalString(j, "modality");
  s.imageCount = toInteger(member(j, "image_count"), "image_count");
}

void to_json(json& j, const ImageStack& s) {
  j = json{{"name", s.name}, {"folder", s.folder}, {"files", s.files}};
}

void from_json(const json& j, ImageStack& s) {
  s.name = requiredString(j, "name");
  s.folder = requiredString(j, "folder");
  s.files = stringList(member(j, "files"), "files");
}

void to_json(json& j, const WebViewer& v) {
  j = json{{"title", v.title}, {"path", v.path}};
  putOptional(j, "preview", v.preview);
}

void from_json(const json& j, WebViewer& v) {
  v.title = requiredString(j, "title");
  v.path = requiredString(j, "path");
  v.preview = optionalString(j, "preview");
}

void to_json(json& j, const ImagingStudy& s) {
  j = json::object();
  j["id"] = s.id;
  j["path"] = s.path;
  putOptional(j, "modality", s.modality);
  putOptional(j, "study_date", s.studyDate);
  putOptional(j, "description", s.description);
  putOptional(j, "body_part", s.bodyPart);
  putOptional(j, "institution", s.institution);
  j["dicom_series"] = s.dicomSeries;
  j["image_stacks"] = s.imageStacks;
  j["viewers"] = s.viewers;
  j["report_document_ids"] = s.reportDocumentIds;
  if (s.relatedDocumentIds) j["related_document_ids"] = *s.relatedDocumentIds;
}

void from_json(const json& j, ImagingStudy& s) {
  s.id = requiredString(j, "id");
  s.path = requiredString(j, "path");
  s.modality = optionalString(j, "modality");
  s.studyDate = optionalString(j, "study_date");
  s.description = optionalString(j, "description");
  s.bodyPart = optionalString(j, "body_part");
  s.institution = optionalString(j, "institution");
  s.dicomSeries = recordList<DicomSeries>(j, "dicom_series");
  s.imageStacks = recordList<ImageStack>(j, "image_stacks");
  s.viewers = recordList<WebViewer>(j, "viewers");
  s.reportDocumentIds = stringList(member(j, "report_document_ids"), "report_document_ids");
  const auto related = j.find("related_document_ids");
  if (related == j.end() || related->is_null()) {
    s.relatedDocumentIds.reset();
  } else {
    s.relatedDocumentIds = stringList(*related, "related_document_ids");
  }
}

}  // namespace orvane

namespace {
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
