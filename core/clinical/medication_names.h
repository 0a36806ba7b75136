#pragma once

// A medication as written in a document split into what identifies the drug: its base name
// (the identifying words, or two single-word drugs of a combination), the generic name it states
// in parentheses, and the cleaned name for display.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::Clinical {

struct MedName {
  std::string base;
  std::optional<std::string> generic;
  std::string display;
  bool operator==(const MedName&) const = default;
};

// Brand base names to their lower-case generic; combinations as generics joined by "/".
const std::map<std::string, std::string, std::less<>>& knownGenerics();
// Whole misspelt base names to the (base, display) that fixes them.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& spellingFixes();
// Misspelt single words.
const std::map<std::string, std::string, std::less<>>& wordFixes();
// Dosage forms and packaging, dropped from names.
const std::set<std::string, std::less<>>& formWords();
// Salts and ions, dropped unless nothing else remains.
const std::set<std::string, std::less<>>& saltWords();
// Units, dropped only after a number.
const std::set<std::string, std::less<>>& unitWords();
// Words that show a parenthesised text is a remark, not a generic name.
const std::set<std::string, std::less<>>& notGeneric();

// The identifying words of a text: lower case, in order, repeats kept; numbers with their units,
// dosage forms and (unless nothing else is left) salts dropped.
std::vector<std::string> identifyingWords(std::string_view text);

// The base, generic and display names of one medication name (a missing name as "").
MedName parseMedName(std::string_view name);

}  // namespace orvane::Clinical
