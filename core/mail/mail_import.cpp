/*
 * Keeps the mail import's memory and recognises its earlier output. Rules judge whether a text
 * concerns a family member instead of the owner, and State carries those rules and the imported
 * messages to and from a JSON file in the data folder. The envelope functions read back the header
 * lines that the export wrote at the top of a message's text file. An AttachmentFileMatcher built
 * from such an envelope and its day then tells which neighbouring files belong to that message,
 * comparing names in one normalised form.
 */
#include "core/mail/mail_import.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/error.h"
#include "core/hash.h"
#include "core/store/json_convention.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane::MailImport {

namespace {

// The parts are views into `s` and must not outlive it. Adjacent separators give empty parts, and
// a text without a separator comes back as one part. The separator must not be empty, or the
// search would not advance.
std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = s.find(separator); at != std::string_view::npos; at = s.find(separator, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(s.substr(start));
  return parts;
}

using text::contains;

// The comparable form of an attachment name, the way the export makes names file-safe: ":" as
// "-", runs of characters that file names cannot hold as one blank, runs of blanks as one, NFC,
// lower case.
std::string normalName(std::string_view name) {
  static constexpr std::string_view unsafe = "\\/:*?\"<>|\n\r\t";
  std::string out;
  out.reserve(name.size());
  bool pendingBlank = false;
  for (char c : name) {
    // The colon is also in the unsafe set, so it has to become "-" before that test. "Scan:
    // A/B.pdf" ends up as "scan- a b.pdf".
    if (c == ':') c = '-';
    if (unsafe.find(c) != std::string_view::npos || c == ' ') {
      pendingBlank = true;
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  if (pendingBlank) out += ' ';
  return text::lowercase(text::composeNfc(out));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rules

std::optional<std::string> Rules::otherPerson(std::string_view text) const {
  // Both lists are needed: a verdict means that a family member is named and the owner is not.
  if (familyMembers.empty() || ownerNames.empty()) return std::nullopt;
  const std::vector<std::string> words = text::letterWords(text::fold(text));
  std::set<std::string> family;
  std::set<std::string> owner;
  for (const auto& name : familyMembers) family.insert(text::fold(name));
  for (const auto& name : ownerNames) owner.insert(text::fold(name));

  const auto first =
      std::find_if(words.begin(), words.end(), [&](const std::string& w) { return family.count(w); });
  if (first == words.end()) return std::nullopt;
  // The word "husband" anywhere counts as a reference to the owner, so no other person is
  // reported.
  if (std::find(words.begin(), words.end(), "husband") != words.end()) return std::nullopt;
  // With family "Jana" and owner names "Petr" and "Novak", "Jana Novak" yields Jana because
  // "novak" directly follows a family name. "Jana and Petr" yields nothing, since "petr" follows
  // "and".
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A family member's first name followed by the shared surname does not name the owner.
    if (owner.count(words[i]) && (i == 0 || !family.count(words[i - 1]))) return std::nullopt;
  }
  // The words are folded, so the name is looked up again to return it in the spelling of the
  // rules.
  for (const auto& name : familyMembers)
    if (text::fold(name) == *first) return name;
  return *first;
}

// ---------------------------------------------------------------------------------------------
// State

void to_json(nlohmann::json& j, const Rules& r) {
  j = nlohmann::json{{"excludeSubjects", r.excludeSubjects},
                     {"excludeSenders", r.excludeSenders},
                     {"excludeWords", r.excludeWords},
                     {"familyMembers", r.familyMembers},
                     {"ownerNames", r.ownerNames}};
}

namespace {

// A missing or null key reads as absent; a value of the wrong type throws.
template <typename T>
void readOptional(const nlohmann::json& j, const char* key, T& into) {
  const auto it = j.find(key);
  if (it != j.end() && !it->is_null()) into = it->get<T>();
}

// Looking up a key in a JSON array or number just finds nothing, so without this check such a
// document would pass for an empty state. The exception is of the library's own family, which
// State::fromJSON catches.
void requireObject(const nlohmann::json& j) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "type must be object", &j);
}

}  // namespace

void from_json(const nlohmann::json& j, Rules& r) {
  requireObject(j);
  // Absent keys leave their field untouched, so the reset keeps values of a reused object from
  // surviving the read.
  r = Rules{};
  readOptional(j, "excludeSubjects", r.excludeSubjects);
  readOptional(j, "excludeSenders", r.excludeSenders);
  readOptional(j, "excludeWords", r.excludeWords);
  readOptional(j, "familyMembers", r.familyMembers);
  readOptional(j, "ownerNames", r.ownerNames);
}

void to_json(nlohmann::json& j, const State& s) {
  j = nlohmann::json{{"imported", s.imported}, {"rules", s.rules}};
  if (s.lastMailbox) j["lastMailbox"] = *s.lastMailbox;
}

void from_json(const nlohmann::json& j, State& s) {
  requireObject(j);
  s = State{};
  readOptional(j, "imported", s.imported);
  readOptional(j, "rules", s.rules);
  // Read by hand as a plain string: readOptional would ask the library for the field's own type, a
  // std::optional.
  if (const auto it = j.find("lastMailbox"); it != j.end() && !it->is_null())
    s.lastMailbox = it->get<std::string>();
}

std::filesystem::path State::url(const std::filesystem::path& dataFolder) {
  return dataFolder / kFileName;
}

std::optional<State> State::fromJSON(std::string_view json) {
  // All or nothing: broken syntax or one value of the wrong type discards the whole state instead
  // of returning part of it.
  try {
    return nlohmann::json::parse(json).get<State>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string State::toJSON() const {
  // The keys stay camelCase; the writing is the convention's: sorted keys, "/" unescaped.
  try {
    return JSONConvention::encodePretty(nlohmann::json(*this));
  } catch (const JSONEncodeError& e) {
    throw Error(std::string("Could not save the mail import state: ") + e.what());
  }
}

// A missing file and an unreadable state both give an empty State, and the caller cannot tell them
// apart.
State State::load(const std::filesystem::path& dataFolder) {
  const auto text = text::readFile(url(dataFolder));
  if (!text) return State{};
  return fromJSON(*text).value_or(State{});
}

void State::save(const std::filesystem::path& dataFolder) const {
  // The JSON is complete before writing starts, so an encoding error throws while the existing
  // file is still untouched.
  text::writeFileAtomically(url(dataFolder), toJSON());
}

// ---------------------------------------------------------------------------------------------
// Envelopes

std::string address(std::string_view header) {
  // The last brackets count, because a display name may contain some itself: "Lab <2> <Info>"
  // gives "info". Without a proper pair the whole header is used, trimmed and in lower case.
  const std::size_t open = header.rfind('<');
  const std::size_t close = header.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    return text::lowercase(header.substr(open + 1, close - open - 1));
  return text::lowercase(text::trimAny(header, " \t"));
}

std::string threadKey(std::string_view subject) {
  static const text::Regex replyPrefix(R"(^(re|fwd?|fw|aw|odp|preposlan[áa] spr[áa]va)\s*:\s*)",
                                       text::Regex::kCaseInsensitive);
  std::string rest(text::trimWhiteSpace(subject));
  // Prefixes may be stacked, so they come off one at a time: "Re: FW: Results" becomes "FW:
  // Results", then "Results", and the key is "results". The check for an empty match keeps the
  // loop finite should the pattern ever change.
  while (const auto m = replyPrefix.search(rest)) {
    if (m->end() == 0) break;
    rest.erase(0, m->end());
  }
  return text::lowercase(rest);
}

std::string Envelope::thread() const {
  return threadKey(subject);
}

std::string Envelope::sender() const {
  // Without "<" the whole header serves as the name. A header with nothing but blanks or quotes
  // before "<" falls back to the address.
  std::string_view name = std::string_view(from).substr(0, from.find('<'));
  const std::size_t begin = name.find_first_not_of(" \"'");
  name = begin == std::string_view::npos ? std::string_view()
                                         : name.substr(begin, name.find_last_not_of(" \"'") - begin + 1);
  return name.empty() ? address(from) : std::string(name);
}

std::optional<Envelope> envelopeFromText(std::string_view text) {
  if (!text.starts_with("E-mail from")) return std::nullopt;
  Envelope e;
  const std::vector<std::string_view> lines = split(text, "\n");
  // The limit keeps lines deeper in the message body from being taken for header lines.
  for (std::size_t i = 0; i < lines.size() && i < 12; ++i) {
    const std::string_view line = lines[i];
    const auto rest = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!line.starts_with(prefix)) return std::nullopt;
      return line.substr(prefix.size());
    };
    if (auto v = rest("From: ")) {
      e.from = *v;
    } else if (auto v = rest("To: ")) {
      e.to = *v;
    } else if (auto v = rest("Date: ")) {
      e.date = *v;
    } else if (auto v = rest("Subject: ")) {
      e.subject = *v;
    } else if (auto v = rest("Attachments: ")) {
      std::string_view list = *v;
      // Searched from the end, so that an attachment name containing the same words is not cut
      // short.
      if (const std::size_t note = list.rfind(" (saved next to"); note != std::string_view::npos)
        list = list.substr(0, note);
      // The unsplit list is kept too, since splitting at ", " is ambiguous: a lone "b, c.pdf"
      // becomes two entries in `attachments`, while the matcher can still find it whole in this
      // text.
      e.attachmentList = list;
      e.attachments.clear();
      for (std::string_view piece : split(list, contains(list, " | ") ? " | " : ", "))
        if (const auto trimmed = text::trimAny(piece, " \t"); !trimmed.empty())
          e.attachments.emplace_back(trimmed);
    }
  }
  return e;
}

std::optional<Envelope> envelope(const std::filesystem::path& file) {
  // Only the head is read, and only of a regular file: a FIFO or device named like a mail file
  // must never hang the caller.
  constexpr std::size_t kHeaderBytes = 3000;
  const auto bytes = text::readFilePrefix(file, kHeaderBytes);
  if (!bytes) return std::nullopt;
  // The byte limit can fall inside a multi-byte character, hence the repair before parsing.
  return envelopeFromText(text::repairUtf8(*bytes));
}

// ---------------------------------------------------------------------------------------------
// Attachment files

AttachmentFileMatcher::AttachmentFileMatcher(const Envelope& envelope, std::string_view day)
    : prefix_(std::string(day) + " - "), empty_(envelope.attachmentList.empty()) {
  const std::string_view list = envelope.attachmentList;
  if (contains(list, " | ")) {
    hasSet_ = true;
    // The split must come before normalising, which turns "|" into a blank: "A.pdf | B.pdf" would
    // otherwise melt into "a.pdf b.pdf".
    for (std::string_view piece : split(list, " | "))
      listedNames_.emplace_back(text::trimAny(normalName(piece), " \t"));
  } else {
    normalList_ = normalName(list);
  }
}

// Expects a name already in normalName's form, as both stored lists are.
bool AttachmentFileMatcher::listed(const std::string& name) const {
  if (hasSet_) return std::find(listedNames_.begin(), listedNames_.end(), name) != listedNames_.end();
  // Without " | " the list may hold several names joined by ", ": the name must stand whole
  // between those separators, not merely occur inside a longer name.
  const std::string_view list = normalList_;
  const auto separatorBefore = [&](std::size_t at) {
    return at == 0 || list.substr(0, at).ends_with(", ") || list.substr(0, at).ends_with(" | ");
  };
  const auto separatorAfter = [&](std::size_t at) {
    return at == list.size() || list.substr(at).starts_with(", ") || list.substr(at).starts_with(" | ");
  };
  // A first hit inside a longer name must not end the search. In "old scan.pdf, scan.pdf" the name
  // "scan.pdf" fails at 4, after "old ", and succeeds at 14.
  for (std::size_t at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1))
    if (separatorBefore(at) && separatorAfter(at + name.size())) return true;
  return false;
}

bool AttachmentFileMatcher::matches(std::string_view fileName) const {
  // Only a counter right before the final extension or at the very end counts, so "scan (2) b.pdf"
  // has none. The lower-case class suffices because the name is normalised first.
  static const text::Regex copyCounter(R"( \(\d+\)(?=\.[a-z0-9]+$|$))");
  if (empty_ || !fileName.starts_with(prefix_)) return false;
  // The export writes the messages themselves as .txt files with the same date prefix, so no .txt
  // file is accepted as an attachment.
  if (text::lowercase(fileName).ends_with(".txt")) return false;
  const std::string rest = normalName(fileName.substr(prefix_.size()));
  // The full name goes first, because " (2)" may be part of the listed name. Only then is the
  // counter dropped, so that "scan (2).pdf" also matches a listed "scan.pdf".
  if (listed(rest)) return true;
  if (!copyCounter.contains(rest)) return false;
  return listed(copyCounter.replaceFirst(rest, ""));
}

}  // namespace orvane::MailImport

std::size_t std::hash<orvane::MailImport::Envelope>::operator()(
    const orvane::MailImport::Envelope& e) const noexcept {
  // Equal envelopes must hash alike, so a field may be mixed in here only if Envelope's equality
  // compares it too.
  std::size_t h = 0;
  const auto mix = [&](const std::string& s) { h = orvane::hashCombine(h, std::hash<std::string>{}(s)); };
  mix(e.from);
  mix(e.to);
  mix(e.date);
  mix(e.subject);
  for (const auto& a : e.attachments) mix(a);
  mix(e.attachmentList);
  return h;
}
