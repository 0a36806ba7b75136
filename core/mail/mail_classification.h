#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mail_import.h"
#include "core/mail/mime_part.h"
#include "core/text/icu_regex.h"

// Classification of the messages of one mailbox: kind by fixed word lists, decorative
// attachments, and whether a message was imported before, is left out (and why) or is new.
namespace orvane::MailImport {

enum class Kind { medical, possiblyMedical, legalOrFinancial, other };

// The kind's text value ("medical", "possiblyMedical", "legalOrFinancial", "other").
std::string_view kindText(Kind kind);
std::optional<Kind> kindFromText(std::string_view text);

struct Status {
  enum class Case { imported, leftOut, isNew };
  Case value = Case::isNew;
  std::string text;  // imported: the exported file's name; left out: the reason shown to the user

  static Status imported(std::string fileName) { return {Case::imported, std::move(fileName)}; }
  static Status leftOut(std::string reason) { return {Case::leftOut, std::move(reason)}; }
  static Status fresh() { return {}; }
  bool isNew() const { return value == Case::isNew; }
  bool operator==(const Status&) const = default;
};

struct Attachment {
  std::string name;  // the name the message gives it, or "attachment"
  std::string type;  // media type in lower case, without parameters
  std::size_t bytes = 0;
  bool decorative = false;  // logos, icons, signature images: not saved
  bool isCalendar = false;  // a calendar invitation: its text goes into the exported file
  std::size_t leafIndex = 0;

  bool operator==(const Attachment&) const = default;
};

struct Message {
  std::string id;  // Message-ID without angle brackets, or the message file's path
  std::filesystem::path file;
  bool partial = false;
  std::string day;         // YYYY-MM-DD or "0000-00-00"
  std::string dateHeader;  // as written
  std::string from;        // encoded words decoded
  std::string fromAddress;
  std::string to;
  std::string subject;  // line feeds as spaces; "(no subject)" when empty
  Kind kind = Kind::other;
  std::vector<std::string> medicalWords;  // up to five, lower-case, in order of first occurrence
  Status status;
  std::vector<Attachment> attachments;
  std::size_t bodyCharacters = 0;

  // The attachments that are neither decorative nor calendar invitations, in order.
  std::vector<Attachment> realAttachments() const;
  // New, and medical or possibly medical.
  bool canImport() const;
  // The subject without reply and forward prefixes, lower-cased.
  std::string thread() const { return threadKey(subject); }
};

// The fixed word lists; a word ending in "$" is a whole word, any other a word beginning.
const std::vector<std::string>& medical();
const std::vector<std::string>& legal();
const std::vector<std::string>& financial();
const std::vector<std::string>& otherPerson();

// Attachment names taken for decoration (logos, icons, banners, signature images, hashes).
const text::Regex& decorativeName();

// The e-mails exported before into a Mail folder: Message-ID to file name, and header key (day
// and subject) to the file names with that key in listing order. Unreadable folders give nothing.
struct ExistingExports {
  std::map<std::string, std::string> byID;
  std::map<std::string, std::vector<std::string>> byHeader;
};
ExistingExports existing(const std::filesystem::path& mailFolder);

// Identifies a message without Message-ID: the day, U+001F, and the subject lower-cased with
// everything but letters and digits removed.
std::string headerKey(std::string_view day, std::string_view subject);

// The attachments of a parsed message, in the order of its leaves.
std::vector<Attachment> attachments(const MIMEPart& message);

// Decides the kind from the numbers of distinct medical, legal and financial words.
Kind kindOf(std::size_t medical, std::size_t legal, std::size_t financial);

// Reads every message file of a mailbox and classifies it against the Mail folder's earlier
// exports and the state's rules; newest first. Progress (done, total) every 20 files and at the
// end. Changes nothing on disk. Never fails: message files that cannot be read are skipped and,
// when asked, counted in `unreadable`.
std::vector<Message> scan(const std::filesystem::path& mailbox, const std::filesystem::path& destination,
                          const State& state,
                          const std::function<void(std::size_t, std::size_t)>& progress = nullptr,
                          std::size_t* unreadable = nullptr);

}  // namespace orvane::MailImport

template <>
struct std::hash<orvane::MailImport::Attachment> {
  std::size_t operator()(const orvane::MailImport::Attachment& a) const noexcept;
};
