/*
 * Reduces a medication name as written to a form that can be compared. parseMedName strips remarks
 * in a fixed order, reading a stated generic on the way, and passes the rest to identifyingWords,
 * which uses the word tables to drop doses, dosage forms and salts. Two joined single-word drugs
 * form a combined base; otherwise the remaining words are joined with spaces and checked against
 * the whole-name spelling fixes. The tables are built on first use and only read afterwards.
 */
#include "core/clinical/medication_names.h"

#include "core/clinical/clinical_support.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/strings.h"

namespace orvane::Clinical {

// Keys have the shape of a base from parseMedName: lower case, words separated by one space. A
// word that formWords does not drop stays in the base, so "ketonal forte" needs an entry besides
// "ketonal".
const std::map<std::string, std::string, std::less<>>& knownGenerics() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"atoris", "atorvastatin"},
      {"nebilet", "nebivolol"},
      {"ozempic", "semaglutide"},
      {"concor", "bisoprolol"},
      {"vasotec", "enalapril"},
      {"benicar", "olmesartan"},
      {"benicar hct", "olmesartan/hydrochlorothiazide"},
      {"remeron", "mirtazapine"},
      {"ambien", "zolpidem"},
      {"inderal", "propranolol"},
      {"seroquel", "quetiapine"},
      {"lyrica", "pregabalin"},
      {"dalacin c", "clindamycin"},
      {"dalacin", "clindamycin"},
      {"flector", "diclofenac"},
      {"depo medrol", "methylprednisolone"},
      {"mesocain", "trimecaine"},
      {"lamisil", "terbinafine"},
      {"augmentin", "amoxicillin/clavulanate"},
      {"chantix", "varenicline"},
      {"tolura", "telmisartan"},
      {"telmisartan actavis", "telmisartan"},
      {"teldipin", "telmisartan/amlodipine"},
      {"nebitrix", "nebivolol"},
      {"mydocalm", "tolperisone"},
      {"aulin", "nimesulide"},
      {"suprax", "cefixime"},
      {"ketonal", "ketoprofen"},
      {"ketonal forte", "ketoprofen"},
      {"analgin", "metamizole"},
      {"magnosolv", "magnesium"},
      {"flector rapid", "diclofenac"},
      {"mounjaro", "tirzepatide"},
  };
  return table;
}

// A match replaces the display name as well as the base, so a dose written after the misspelt name
// is not shown.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& spellingFixes() {
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> table{
      {"depomedcrol", {"depo medrol", "Depo-Medrol"}},
      {"depomedrol", {"depo medrol", "Depo-Medrol"}},
  };
  return table;
}

// Applied to each word before the other tables are consulted, so the corrected word is the one
// tested and kept, also inside a combination: "ataris" becomes "atoris", which knownGenerics has
// as a key.
const std::map<std::string, std::string, std::less<>>& wordFixes() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"amlopidine", "amlodipine"}, {"ataris", "atoris"}, {"telmisartane", "telmisartan"}};
  return table;
}

const std::set<std::string, std::less<>>& formWords() {
  static const std::set<std::string, std::less<>> words{
      "otc",    "tablet",   "tablets",  "tbl",        "tabs",         "capsule",   "capsules",
      "cps",    "cream",    "rinse",    "supplement", "supplements",  "injection", "inj",
      "gel",    "ointment", "solution", "drops",      "spray",        "pen",       "retard",
      "sr",     "xr",       "gra",      "eff",        "effervescent", "granules",  "granulate",
      "sachet", "sachets",  "flm",      "por",        "sol",          "film",      "coated"};
  return words;
}

const std::set<std::string, std::less<>>& saltWords() {
  static const std::set<std::string, std::less<>> words{
      "calcium",       "sodium",    "potassium",    "besylate",  "besilate", "maleate",
      "hydrochloride", "hcl",       "tartrate",     "succinate", "fumarate", "mesylate",
      "citrate",       "dihydrate", "hydrobromide", "acetate",   "phosphate"};
  return words;
}

// The "x" is here for amounts such as "2 x 500 mg". Without a number before it, a unit word counts
// as part of the name.
const std::set<std::string, std::less<>>& unitWords() {
  static const std::set<std::string, std::less<>> words{"g", "mg", "mcg", "ug", "ml", "iu", "x"};
  return words;
}

// One of these words is enough to reject the whole parenthesised text: "(as needed)" fails on
// "as".
const std::set<std::string, std::less<>>& notGeneric() {
  static const std::set<std::string, std::less<>> words{
      "not",      "as",      "awaiting",    "ordered", "name", "unclear", "receipt",
      "recorded", "charted", "unspecified", "patient", "plan", "active",  "list",
      "follow",   "mail",    "order",       "home",    "prn"};
  return words;
}

std::vector<std::string> identifyingWords(std::string_view text) {
  std::vector<std::string> kept;
  bool afterNumber = false;
  for (std::string& word : support::letterNumberWords(text::lowercase(text))) {
    if (const auto fix = wordFixes().find(word); fix != wordFixes().end()) word = fix->second;
    if (support::startsWithNumber(word)) {
      afterNumber = true;
    } else if (afterNumber && unitWords().contains(word)) {
      // '2 x 500 mg' loses every word: the flag stays set over the units.
    } else if (formWords().contains(word)) {
      afterNumber = false;
    } else {
      kept.push_back(std::move(word));
      afterNumber = false;
    }
  }
  // Salts are removed in a second pass because only then is it known whether anything else
  // remains: "amlodipine besylate" becomes "amlodipine", but "calcium 500 mg" stays "calcium".
  std::vector<std::string> withoutSalts;
  for (const std::string& word : kept)
    if (!saltWords().contains(word)) withoutSalts.push_back(word);
  // A name made only of salts ('Calcium') keeps them.
  return withoutSalts.empty() ? kept : withoutSalts;
}

namespace {

void cutBefore(std::string& s, std::string_view marker) {
  if (const std::size_t at = s.find(marker); at != std::string::npos) s.resize(at);
}

// The generic name a parenthesised text states, when it is one: one to three words of letters
// (and "/"), none of them a remark word, and no digit or other sign in it.
std::optional<std::string> statedGeneric(std::string_view inner) {
  const std::string lower = text::lowercase(inner);
  const std::vector<std::string> words =
      text::codePointRuns(lower, [](char32_t c) { return c == U'/' || support::isLetter(c); });
  if (words.empty() || words.size() > 3) return std::nullopt;
  for (const std::string& word : words)
    if (notGeneric().contains(word)) return std::nullopt;
  // The word list alone would let "500 mg" through as the single word "mg", so the full text is
  // checked for digits and other signs too.
  const auto allowed = [](char32_t c) { return c == U' ' || c == U'/' || c == U'-' || support::isLetter(c); };
  if (!support::allCodePoints(lower, allowed)) return std::nullopt;
  // A combination is returned without its spaces, "amoxicillin / clavulanate" as
  // "amoxicillin/clavulanate", the form used in knownGenerics. Without a slash only the first word
  // is returned, so "bisoprolol fumarate" gives "bisoprolol".
  if (lower.find('/') != std::string::npos) {
    std::string compact;
    for (char c : lower)
      if (c != ' ') compact += c;
    return compact;
  }
  return words.front();
}

}  // namespace

MedName parseMedName(std::string_view name) {
  // Square-bracketed notes go.
  std::string s = support::replaceEnclosed(name, '[', ']', "");
  // Comments after a dash.
  cutBefore(s, " \u2014 ");
  cutBefore(s, " \u2013 ");
  // The spaces are part of the marker, so a hyphen inside a name such as "Depo-Medrol" does not
  // cut it.
  cutBefore(s, " - ");
  // A semicolon inside an open parenthesis does not cut.
  if (const std::size_t semicolon = s.find(';'); semicolon != std::string::npos) {
    const std::string_view before = std::string_view(s).substr(0, semicolon);
    if (!(before.find('(') != std::string_view::npos && before.find(')') == std::string_view::npos))
      s.resize(semicolon);
  }
  std::optional<std::string> generic;
  if (const std::size_t open = s.find('('); open != std::string::npos) {
    if (const std::size_t close = s.find(')', open); close != std::string::npos) {
      generic = statedGeneric(std::string_view(s).substr(open + 1, close - open - 1));
      // Everything from the parenthesis on is dropped even when it states no generic, including
      // text after the closing one. An unclosed parenthesis leaves the text as it is.
      s.resize(open);
    }
  }
  // This comes after the parentheses are read, as a comma inside them would otherwise cut off the
  // closing one. The space in the marker spares a decimal comma, as in "2,5 mg".
  cutBefore(s, ", ");
  std::string display(text::trimAny(s, " ,"));

  // The joining words need white space on both sides, so "candesartan" is not split at its "and";
  // the signs need none. Each joiner becomes one \x1F, at which the loop below splits.
  static const text::Regex joiners("\\s+(with|and|plus)\\s+|\\s*\\+\\s*|\\s*/\\s*");
  std::string pieced = text::lowercase(display);
  // Most names join nothing; the expression runs only where a joiner can match.
  if (pieced.find_first_of("+/") != std::string::npos || pieced.find("with") != std::string::npos ||
      pieced.find("and") != std::string::npos || pieced.find("plus") != std::string::npos)
    pieced = joiners.replaceAll(pieced, "\x1F");
  std::vector<std::vector<std::string>> pieces;
  std::size_t start = 0;
  while (start <= pieced.size()) {
    std::size_t end = pieced.find('\x1F', start);
    if (end == std::string::npos) end = pieced.size();
    if (end > start) pieces.push_back(identifyingWords(std::string_view(pieced).substr(start, end - start)));
    start = end + 1;
  }
  // "Telmisartan 40 mg / Amlodipine 5 mg" leaves one word on each side and gives
  // "telmisartan/amlodipine", in the order written. "Teldipin 40/5 mg" is split too, but its
  // second piece, "5 mg", leaves no words, so the name is handled whole below and gives
  // "teldipin".
  if (pieces.size() == 2 && pieces[0].size() == 1 && pieces[1].size() == 1) {
    const std::string& a = pieces[0][0];
    const std::string& b = pieces[1][0];
    return {a == b ? a : a + "/" + b, std::move(generic), std::move(display)};
  }
  std::string base = text::joined(identifyingWords(display), " ");
  if (const auto fix = spellingFixes().find(base); fix != spellingFixes().end())
    return {fix->second.first, std::move(generic), fix->second.second};
  return {std::move(base), std::move(generic), std::move(display)};
}

}  // namespace orvane::Clinical
