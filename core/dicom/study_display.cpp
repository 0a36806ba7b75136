// Display members of an imaging study: names, regions, titles and the split of its pictures.

#include <algorithm>
#include <array>
#include <string_view>

#include <unicode/uchar.h>

#include "core/store/imaging_study.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr std::string_view kDot = " \u00B7 ";

// Comma-separated pieces, trimmed of spaces and tabs, empty ones dropped.
std::vector<std::string_view> commaPieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Equality is allowed so that an empty tail after a last comma is still a valid substr; the step
  // to stop + 1 then ends the loop.
  while (start <= s.size()) {
    const std::size_t stop = std::min(s.find(',', start), s.size());
    const std::string_view piece = text::trimAny(s.substr(start, stop - start), " \t");
    if (!piece.empty()) out.push_back(piece);
    start = stop + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Letters are Unicode letters; digits decimal digits only.
bool isLetter(char32_t c) {
  return u_isalpha(static_cast<UChar32>(c)) != 0;
}
bool isLetterOrDigit(char32_t c) {
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

// name is shown for a region unless both sides turn up, when bothSides is shown. Unused places in
// words stay empty and are skipped when matching.
struct Region {
  std::string_view name;
  std::string_view bothSides;
  std::array<std::string_view, 3> words;
};

// The order here is the order of the regions in a title. Words are compared with folded file name
// tokens, so they are written in lower case; a hyphenated word such as "c-spine" can match because
// neighbouring tokens are also joined with a hyphen.
constexpr Region kRegions[] = {
    {"shoulder", "shoulders", {"shoulder"}},
    {"cervical spine", "cervical spine", {"c-spine", "cspine", "cervical"}},
    {"thoracic spine", "thoracic spine", {"t-spine", "tspine", "thoracic"}},
    {"lumbar spine", "lumbar spine", {"l-spine", "lspine", "lumbar"}},
    {"knee", "knees", {"knee"}},
    {"hip", "hips", {"hip"}},
    {"ankle", "ankles", {"ankle"}},
    {"wrist", "wrists", {"wrist"}},
    {"elbow", "elbows", {"elbow"}},
    {"hand", "hands", {"hand"}},
    {"foot", "feet", {"foot", "feet"}},
    {"chest", "chest", {"chest", "thorax"}},
    {"pelvis", "pelvis", {"pelvis"}},
    {"head", "head", {"skull", "head"}},
    {"abdomen", "abdomen", {"abdomen"}},
};

// Looks up one whole folded word, so the keys carry no capitals or diacritics. An empty result
// means the word names no body part; other results point at static text and stay valid.
std::string_view bodyPartWord(std::string_view word) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"rameno", "shoulder"},
      {"plece", "shoulder"},
      {"koleno", "knee"},
      {"kolena", "knee"},
      {"chrbtica", "spine"},
      {"chrbat", "back"},
      {"hlava", "head"},
      {"mozog", "brain"},
      {"krk", "neck"},
      {"hrudnik", "chest"},
      {"brucho", "abdomen"},
      {"panva", "pelvis"},
      {"bedro", "hip"},
      {"bedrovy", "hip"},
      {"clenok", "ankle"},
      {"zapastie", "wrist"},
      {"laket", "elbow"},
      {"ruka", "hand"},
      {"noha", "foot"},
      {"srdce", "heart"},
      {"pluca", "lungs"},
      {"krcna", "cervical spine"},
      {"driekova", "lumbar spine"},
      {"lbi", "skull"},
  };
  for (const auto& [key, region] : kWords) {
    if (key == word) return region;
  }
  return {};
}

}  // namespace

// The first listed code found in the table decides, so "SR,mr" gives "MRI". Without a known code
// the stored text is returned as it is, and "Imaging" stands in when there is none.
std::string ImagingStudy::modalityName() const {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"MR", "MRI"},        {"CT", "CT"},          {"DX", "X-ray"},
      {"CR", "X-ray"},      {"RG", "X-ray"},       {"RF", "Fluoroscopy"},
      {"US", "Ultrasound"}, {"MG", "Mammogram"},   {"NM", "Nuclear medicine"},
      {"PT", "PET"},        {"XA", "Angiography"}, {"ECG", "ECG"},
      {"OT", "Imaging"},
  };
  // Named, because the pieces point into it for the whole loop.
  const std::string codes = modality.value_or("");
  for (std::string_view piece : commaPieces(codes)) {
    const std::string code = text::uppercase(piece);
    for (const auto& [key, name] : kNames) {
      if (key == code) return std::string(name);
    }
  }
  if (modality && !modality->empty()) return *modality;
  return "Imaging";
}

// Together with pictureFiles() this splits imageStacks by one test, isSliceSeries(): a stack lands
// here whole or gives its files there, not both.
std::vector<ImageStack> ImagingStudy::sliceStacks() const {
  std::vector<ImageStack> out;
  for (const ImageStack& stack : imageStacks) {
    if (stack.isSliceSeries()) out.push_back(stack);
  }
  return out;
}

std::vector<std::string> ImagingStudy::pictureFiles() const {
  std::vector<std::string> out;
  for (const ImageStack& stack : imageStacks) {
    if (!stack.isSliceSeries()) out.insert(out.end(), stack.files.begin(), stack.files.end());
  }
  return out;
}

// Finds body regions in the names of the loose pictures. Sides are gathered per region across the
// files that name it, so "knee_left", "knee_right" and "hip_left" join to "knees & hip" before
// capitalizing. Returns nullopt when no region is named, which lets bodyPartName() try its other
// sources.
std::optional<std::string> ImagingStudy::regionsFromFileNames() const {
  struct Tokens {
    std::vector<std::string> list;
    bool has(std::string_view t) const { return std::find(list.begin(), list.end(), t) != list.end(); }
  };
  std::vector<Tokens> files;
  for (const std::string& file : pictureFiles()) {
    Tokens t;
    t.list = text::codePointRuns(text::fold(pathBaseName(file)), isLetterOrDigit);
    // The count is fixed before the pairs are appended, or the loop would go on pairing its own
    // results. The name "c_spine_left" yields c, spine and left, then "c-spine" and "spine-left".
    const std::size_t plain = t.list.size();
    for (std::size_t i = 0; i + 1 < plain; ++i) t.list.push_back(t.list[i] + "-" + t.list[i + 1]);
    files.push_back(std::move(t));
  }
  std::vector<std::string> names;
  for (const Region& region : kRegions) {
    bool found = false, left = false, right = false;
    for (const Tokens& t : files) {
      const bool named = std::any_of(region.words.begin(), region.words.end(),
                                     [&](std::string_view w) { return !w.empty() && t.has(w); });
      if (!named) continue;
      // A humeral, femoral or radial head is no head, unless the skull is named too.
      if (region.name == "head" && (t.has("humeral") || t.has("femoral") || t.has("radial")) &&
          !t.has("skull"))
        continue;
      found = true;
      left = left || t.has("left");
      right = right || t.has("right");
    }
    if (found) names.emplace_back(left && right ? region.bothSides : region.name);
  }
  if (names.empty()) return std::nullopt;
  return text::capitalize(joined(names, " & "));
}

// Sources are tried in order: picture file names, the stored body part, then words of the
// description. The first that yields a name wins, and the results are not mixed.
std::optional<std::string> ImagingStudy::bodyPartName() const {
  if (auto fromFiles = regionsFromFileNames()) return fromFiles;
  if (bodyPart && !bodyPart->empty()) {
    std::vector<std::string> parts;
    for (std::string_view piece : commaPieces(*bodyPart)) parts.push_back(text::lowercase(piece));
    // A stored value of nothing but commas and blanks leaves no parts and falls through to the
    // description.
    if (!parts.empty()) return text::capitalize(joined(parts, " & "));
  }
  std::vector<std::string> regions;
  for (const std::string& word : text::codePointRuns(text::fold(description.value_or("")), isLetter)) {
    const std::string_view region = bodyPartWord(word);
    // Different words can mean one region, as "rameno" and "plece" both give "shoulder", so
    // repeats are dropped.
    if (!region.empty() && std::find(regions.begin(), regions.end(), region) == regions.end())
      regions.emplace_back(region);
  }
  if (regions.empty()) return std::nullopt;
  return text::capitalize(joined(regions, " & "));
}

std::optional<std::string> ImagingStudy::shortInstitution() const {
  static constexpr std::string_view kPrefixes[] = {"Poliklinika ", "Nemocnica ", "Klinika ",
                                                   "Fakultná nemocnica ", "Univerzitná nemocnica "};
  // The trimmed view points into a temporary, so it is copied into a string within the same
  // statement.
  std::string text(text::trimAny(institution.value_or(""), " \t"));
  if (text.empty()) return std::nullopt;
  // The prefixes are tried in turn on what is left, so more than one can be cut from a name.
  for (std::string_view prefix : kPrefixes) {
    // Length is counted in characters because the comparison is made on folded text, where byte
    // counts can differ: "Fakultná nemocnica " has 19 characters but 20 bytes. The cut below uses
    // the byte size of the head actually found.
    const std::size_t length = text::characterCount(prefix);
    const std::string head = text::prefixCharacters(text, length);
    if (head.size() < text.size() && text::fold(head) == text::fold(prefix)) text.erase(0, head.size());
  }
  return text;
}

// A description that merely repeats the path does not count as one.
std::optional<std::string> ImagingStudy::rawDescription() const {
  if (description && !description->empty() && *description != path) return description;
  return std::nullopt;
}

std::string ImagingStudy::displayTitle() const {
  std::string title;
  if (auto part = bodyPartName()) {
    // The ampersand is the sign of several regions and relies on the separator used in
    // bodyPartName(). One region reads "Knee MRI"; two read "MRI · Knee & hip".
    title = part->find('&') != std::string::npos ? modalityName() + std::string(kDot) + *part
                                                 : *part + " " + modalityName();
  } else if (auto text = rawDescription()) {
    // Works on the returned copy; the stored description keeps its carets.
    std::replace(text->begin(), text->end(), '^', ' ');
    title = modalityName() + std::string(kDot) + *text;
  } else {
    title = modalityName() + " study";
  }
  if (auto place = shortInstitution()) title += std::string(kDot) + *place;
  return title;
}

}  // namespace orvane
