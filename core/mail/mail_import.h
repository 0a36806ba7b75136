#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The mail import's state file, the user's rules, and the exported e-mail files read back.
namespace orvane::MailImport {

// ---------------------------------------------------------------------------------------------
// Rules and state ("mail-import.json" in the library's data folder)

// The user's mail-import rules. Only familyMembers and ownerNames matter outside the mail import:
// they decide whether a text is about another person.
struct Rules {
  std::vector<std::string> excludeSubjects;  // subject fragments that leave a message out
  std::vector<std::string> excludeSenders;   // sender addresses or domains that leave a message out
  std::vector<std::string> excludeWords;     // whole words that leave a message out
  std::vector<std::string> familyMembers;    // first names of family members, one word each
  std::vector<std::string> ownerNames;       // the owner's own names, one word each

  // The family member, spelled as in familyMembers, that the text is about; nothing when no family
  // member is named, the text says "husband", or the owner is named (the owner's surname right
  // after a family member's first name does not count). Case and accents are ignored.
  std::optional<std::string> otherPerson(std::string_view text) const;

  bool operator==(const Rules&) const = default;
};

struct State {
  std::map<std::string, std::string> imported;  // Message-ID (or message file path) to exported file name
  Rules rules;
  std::optional<std::string> lastMailbox;  // name of the mailbox last imported from

  bool operator==(const State&) const = default;

  static constexpr std::string_view kFileName = "mail-import.json";

  // The state file in the given data folder (the application folder's "Data").
  static std::filesystem::path url(const std::filesystem::path& dataFolder);
  // The state in the data folder; an empty state when the file is missing or unreadable. Never fails.
  static State load(const std::filesystem::path& dataFolder);
  // Writes the state atomically into the data folder (which must exist). Throws orvane::Error.
  void save(const std::filesystem::path& dataFolder) const;

  // Decodes the file's text: every key optional; malformed JSON or a value of the wrong type gives nothing.
  static std::optional<State> fromJSON(std::string_view json);
  // The file's text: pretty-printed, keys sorted, slashes unescaped, no "lastMailbox" when absent.
  std::string toJSON() const;
};

// Camel-case keys exactly as the field names. Decoding throws nlohmann::json exceptions on wrong types.
void to_json(nlohmann::json& j, const Rules& rules);
void from_json(const nlohmann::json& j, Rules& rules);
void to_json(nlohmann::json& j, const State& state);
void from_json(const nlohmann::json& j, State& state);

// ---------------------------------------------------------------------------------------------
// Exported e-mail files

// The header block of an exported e-mail file.
struct Envelope {
  std::string from;                      // rest of the "From: " line
  std::string to;                        // rest of the "To: " line
  std::string date;                      // rest of the "Date: " line
  std::string subject;                   // rest of the "Subject: " line
  std::vector<std::string> attachments;  // the listed attachment names, split and trimmed
  std::string attachmentList;            // the "Attachments: " line without its trailing note, untrimmed

  // The subject without reply and forward prefixes, lower-cased: messages of one conversation share it.
  std::string thread() const;
  // The display name of the From line, else the sender's address.
  std::string sender() const;

  bool operator==(const Envelope&) const = default;
};

// The envelope of an exported e-mail file; nothing when the file cannot be read, is not a regular
// file, or does not begin with "E-mail from". Reads only the first 3,000 bytes.
std::optional<Envelope> envelope(const std::filesystem::path& file);
// The envelope of the beginning of such a file; nothing when it does not begin with "E-mail from".
std::optional<Envelope> envelopeFromText(std::string_view text);

// A subject without its reply and forward prefixes (Re:, Fwd:, Aw:, Odp: ...), lower-cased.
std::string threadKey(std::string_view subject);

// The bare address of a From (or other address) header, lower-cased.
std::string address(std::string_view header);

// Recognises the exported attachment files of one e-mail: named with the day, " - " and the
// attachment's name in file-safe form, possibly with a copy counter " (n)" before the extension.
// Names differing only in letter case or in composed versus decomposed accents match.
class AttachmentFileMatcher {
 public:
  AttachmentFileMatcher(const Envelope& envelope, std::string_view day);
  bool matches(std::string_view fileName) const;

 private:
  bool listed(const std::string& normalName) const;

  std::string prefix_;
  std::vector<std::string> listedNames_;  // with " | " in the list: its pieces in normal form
  bool hasSet_ = false;
  std::string normalList_;  // otherwise: the whole list in normal form
  bool empty_ = true;
};

// The names among `fileNames` that are the envelope's attachment files, in their order. `day` is
// the e-mail's day (YYYY-MM-DD); names are file names without folder. Works on any range of texts.
template <typename Range>
std::vector<std::string> attachmentFiles(const Envelope& envelope, std::string_view day,
                                         const Range& fileNames) {
  const AttachmentFileMatcher matcher(envelope, day);
  std::vector<std::string> found;
  for (const auto& name : fileNames)
    if (matcher.matches(name)) found.emplace_back(name);
  return found;
}

}  // namespace orvane::MailImport

template <>
struct std::hash<orvane::MailImport::Envelope> {
  std::size_t operator()(const orvane::MailImport::Envelope& e) const noexcept;
};
