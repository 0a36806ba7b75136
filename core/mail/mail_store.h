#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mime_part.h"
#include "core/store/library_paths.h"
#include "core/text/icu_regex.h"

// The mail app's message store read straight from disk: the mailboxes of the newest store
// version, their message files (.emlx: a byte-count line, the message, a property-list tail), and
// what classification and export take from a parsed message.
namespace orvane::MailImport {

struct Mailbox {
  std::filesystem::path url;  // the mailbox folder (extension "mbox")
  std::string name;           // mailbox folder names from the account down, without extension, joined by "/"
  std::string account;        // the first 8 characters of the account folder's name
  int messageCount = 0;       // message files in the mailbox; at least 1 for a listed mailbox

  std::string id() const { return url.string(); }
  bool operator==(const Mailbox&) const = default;
};

// The store's folder: "Library/Mail" in the home folder, laid out as the mail app keeps it.
std::filesystem::path mailRoot(const Environment& env = Environment::process());

// True when the mail folder's contents can be listed.
bool canReadMail(const std::filesystem::path& root);

// The mailboxes holding messages in the newest store version ("V" and the highest number),
// sorted by name (case-insensitive, in the user's locale). Empty when nothing can be read.
std::vector<Mailbox> mailboxes(const std::filesystem::path& root);

// The message files below a mailbox folder (not inside nested mailboxes or attachment folders),
// sorted by path. Empty when the folder cannot be read.
std::vector<std::filesystem::path> messageFiles(const std::filesystem::path& mailbox);

// A message file parsed; nothing when it cannot be read or does not start with a byte count.
std::optional<MIMEPart> read(const std::filesystem::path& messageFile);

// The day of a Date header as YYYY-MM-DD, as written (no time-zone conversion); "0000-00-00"
// when no day, month name and four-digit year are found.
std::string day(std::string_view dateHeader);

struct BodyText {
  std::string body;                    // the body as plain text, trimmed
  std::vector<std::string> calendars;  // texts of calendar invitations, in message order
};
// The message's plain-text body (the first text/plain part, else its first HTML part as text)
// and its calendar invitations. Parts with a file name or disposition "attachment" are not body.
BodyText bodyText(const MIMEPart& message);

// One case-insensitive pattern finding any of the words: a word ending in "$" matches as a
// whole word, any other as the beginning of a word (the match runs to the word's end).
text::Regex regex(const std::vector<std::string>& words);
// The distinct words the pattern finds in the text, lower-cased, in order of first occurrence.
std::vector<std::string> matches(const text::Regex& words, std::string_view text);

}  // namespace orvane::MailImport

template <>
struct std::hash<orvane::MailImport::Mailbox> {
  std::size_t operator()(const orvane::MailImport::Mailbox& m) const noexcept;
};
