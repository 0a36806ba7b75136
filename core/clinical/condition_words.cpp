/*
 * Reduces condition names to sets of short word stems that can be compared, and brings ICD-10
 * codes and body regions into a fixed form. tokens() drops bracketed parts and stop words,
 * replaces synonyms and cuts what is left to eight characters, so different wordings can end in
 * the same set. The word tables are built on first use and not changed afterwards; their entries
 * must be lower case, because they are compared with lower-cased text.
 */
#include <map>

#include "core/clinical/clinical_support.h"
#include "core/clinical/conditions.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"

namespace orvane::Clinical {

// Compared with whole words before they are cut, so long entries such as "intermittent" are
// written out in full.
const std::set<std::string, std::less<>>& stopWords() {
  static const std::set<std::string, std::less<>> words{
      "of",        "the",       "a",         "an",       "at",      "with",        "on",       "by",
      "and",       "in",        "to",        "for",      "joint",   "sided",       "side",     "use",
      "probable",  "suspected", "possible",  "likely",   "early",   "incipient",   "small",    "mild",
      "changes",   "arterial",  "essential", "mixed",    "primary", "benign",      "systemic", "intermittent",
      "sensation", "slight",    "visible",   "reported", "patient", "unspecified", "syndrome", "other"};
  return words;
}

// Written as tokens() leaves words, at most eight characters: "pulmonary" becomes "pulmonar". A
// longer entry could not equal a token.
const std::set<std::string, std::less<>>& differentKind() {
  static const std::set<std::string, std::less<>> stems{"pulmonar", "portal",   "ocular",
                                                        "intracra", "gestatio", "secondar"};
  return stems;
}

namespace {

// Keys are whole words, looked up before the cut; the replacement is cut afterwards, so
// "hyperlipidemia" ends as "dyslipid". "degener" is shorter than the cut and joins "degenerative"
// with "degeneration".
const std::map<std::string, std::string, std::less<>>& synonyms() {
  static const std::map<std::string, std::string, std::less<>> table{{"nicotine", "tobacco"},
                                                                     {"smoking", "tobacco"},
                                                                     {"smoker", "tobacco"},
                                                                     {"tear", "tear"},
                                                                     {"lesion", "tear"},
                                                                     {"degenerative", "degener"},
                                                                     {"degeneration", "degener"},
                                                                     {"hyperlipidemia", "dyslipidemia"},
                                                                     {"hypertension", "hypertension"},
                                                                     {"apnoea", "apnea"},
                                                                     {"apnoe", "apnea"},
                                                                     {"fluttering", "flutter"},
                                                                     {"flutters", "flutter"}};
  return table;
}

}  // namespace

std::set<std::string, std::less<>> tokens(std::string_view name) {
  // The space put in for a bracketed part keeps the words on either side from joining.
  const std::string text = text::lowercase(support::replaceEnclosed(name, '(', ')', " "));
  // "Type 2 diabetes mellitus" becomes just "diabetes", whatever its other words. The listed forms
  // and complications go on to the word loop, so "diabetic neuropathy" gives "diabetic" and
  // "neuropat".
  if (text.find("diabet") != std::string::npos &&
      !support::containsAny(
          text, {"prediabet", "pre-diabet", "gestat", "retinopat", "nephropat", "neuropat", "insipid"}))
    return {"diabetes"};
  std::set<std::string, std::less<>> words;
  for (std::string& word : support::letterNumberWords(text)) {
    if (stopWords().contains(word) || word == "dependence") continue;
    if (const auto synonym = synonyms().find(word); synonym != synonyms().end()) word = synonym->second;
    // Counted in characters, not bytes, so a multi-byte letter is not split.
    if (text::characterCount(word) > 8) word = text::prefixCharacters(word, 8);
    // Words that became equal merge here: "Degenerative lesion, tear of the shoulder" gives
    // "degener", "shoulder" and "tear". A name of stop words alone gives an empty set.
    words.insert(std::move(word));
  }
  return words;
}

std::optional<std::string> cleanICD10(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  const std::string_view trimmed = text::trimAny(*code, "!? ");
  if (trimmed.empty()) return std::nullopt;
  std::string upper = text::uppercase(trimmed);
  static const text::Regex bare("^[A-Z][0-9]{2}[0-9A-Z]+$");
  const std::size_t length = text::characterCount(upper);
  // Only an undotted code of four to seven characters gets a dot: "M545" becomes "M54.5", while
  // "I10" and "M54.5" come back merely upper-cased.
  if (length < 4 || length > 7 || !bare.fullMatch(upper)) return upper;
  // The match has shown the text to be ASCII, so byte 3 is also character 3.
  std::string dotted(upper, 0, 3);
  dotted.append(".").append(upper, 3);
  return dotted;
}

std::optional<std::string> region(std::string_view text) {
  struct Region {
    std::string_view label;
    bool sided;
    std::vector<std::string_view> keywords;
  };
  // The first region with a matching keyword wins, so the order decides for a text that names two.
  // Keywords match inside words: "diverticul" finds both diverticulitis and diverticulosis.
  static const Region regions[] = {
      {"shoulder",
       true,
       {"shoulder", "supraspinatus", "subacromial", "acromioclavicular", "glenoid", "labrum", "rotator"}},
      {"Kidneys", false, {"renal", "nephrolithiasis", "kidney"}},
      {"Bowel", false, {"sigmoid", "colon", "hemorrhoid", "diverticul", "hemicolectomy"}},
  };
  const std::string lower = text::lowercase(text);
  for (const Region& r : regions) {
    if (!support::containsAny(lower, r.keywords)) continue;
    if (!r.sided) return std::string(r.label);
    // Left is tested first, so a text with both sides gives "Left shoulder"; one with neither
    // gives the capitalised label alone.
    if (lower.find("left") != std::string::npos) return "Left " + std::string(r.label);
    if (lower.find("right") != std::string::npos) return "Right " + std::string(r.label);
    return text::capitalize(r.label);
  }
  return std::nullopt;
}

}  // namespace orvane::Clinical
