/*
 * Finds the mailboxes in the mail store on disk, lists their message files and turns one message
 * into the pieces that classification and export need. The path runs from the store root through
 * mailboxes() to messageFiles(), from one of those files through read() to a parsed MIMEPart, and
 * from there to bodyText() and, with its date header, day(). A pattern built by regex() can be run
 * over many texts by matches(). A folder that cannot be opened gives an empty result instead of an
 * exception.
 */
#include "core/mail/mail_store.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/hash.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane::MailImport {

namespace fs = std::filesystem;

namespace {

// Store versions and mailboxes are searched only this deep, so a looping or hostile tree ends.
constexpr int kMaxMailboxDepth = 5;
constexpr int kMaxMessageDepth = 11;

struct Entry {
  fs::path path;
  bool directory = false;  // a real folder, not a link to one
};

// The entries of a folder in listing order; empty on any error. Links are never followed, so a
// link cannot lead a walk out of the store or round in a loop.
std::vector<Entry> list(const fs::path& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  // A failed increment turns the iterator into the end iterator, so the loop stops and the entries
  // gathered so far are returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code statError;
    const auto status = it->symlink_status(statError);
    entries.push_back({it->path(), !statError && fs::is_directory(status)});
  }
  return entries;
}

bool isMailboxFolder(const fs::path& p) {
  return p.extension() == ".mbox";
}

// The extension test comes first, so "12.partial.emlx" counts as a message just as "12.emlx" does.
// Nested mailboxes are skipped because findMailboxes() visits them itself; walking into them here
// would count their messages for the parent too.
void collectMessages(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth > kMaxMessageDepth) return;
  for (const auto& entry : list(folder)) {
    const fs::path& p = entry.path;
    if (p.extension() == ".emlx") {
      out.push_back(p);
    } else if (isMailboxFolder(p) || p.filename() == "Attachments") {
      continue;
    } else if (entry.directory) {
      collectMessages(p, depth + 1, out);
    }
  }
}

// Walks mailbox folders that lie directly in one another, building the name on the way:
// "Work.mbox" holding "2024.mbox" yields "Work" and "Work/2024". The account folder is depth 0. A
// mailbox without messages is left out of the list, but its children are still searched.
void findMailboxes(const fs::path& folder, const std::string& prefix, int depth, const std::string& account,
                   std::vector<Mailbox>& out) {
  if (depth > kMaxMailboxDepth) return;
  for (const auto& entry : list(folder)) {
    if (!isMailboxFolder(entry.path) || !entry.directory) continue;
    const std::string name = prefix + entry.path.stem().string();
    const int count = static_cast<int>(messageFiles(entry.path).size());
    if (count > 0) out.push_back({entry.path, name, account, count});
    findMailboxes(entry.path, name + "/", depth + 1, account, out);
  }
}

std::optional<long long> decimal(std::string_view s) {
  // Eighteen digits stay below the long long limit of about 9.2e18, so the sum below cannot
  // overflow. Signs and blanks are refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

fs::path mailRoot(const Environment& env) {
  return env.home / "Library" / "Mail";
}

bool canReadMail(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  return !ec;
}

std::vector<Mailbox> mailboxes(const fs::path& root) {
  std::optional<std::pair<long long, fs::path>> newest;
  for (const auto& entry : list(root)) {
    const std::string name = entry.path.filename().string();
    if (!entry.directory || !name.starts_with("V")) continue;
    const auto number = decimal(std::string_view(name).substr(1));
    // Versions compare as numbers, so "V10" beats "V9", which a text comparison would reverse. A
    // bare "V" or "Vx" has no number and is passed over.
    if (number && (!newest || *number > newest->first)) newest = {{*number, entry.path}};
  }
  std::vector<Mailbox> found;
  if (!newest) return found;
  for (const auto& entry : list(newest->second)) {
    const std::string accountName = entry.path.filename().string();
    if (accountName == "MailData" || !entry.directory) continue;
    findMailboxes(entry.path, "", 0, text::prefixCharacters(accountName, 8), found);
  }

  // The POSIX locale (no LANG set) collates upper case before all lower case: use the root
  // collation there, which orders names case-insensitively as users expect.
  const icu::Locale& userLocale = icu::Locale::getDefault();
  const icu::Locale locale =
      std::string_view(userLocale.getVariant()) == "POSIX" ? icu::Locale::getRoot() : userLocale;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_SUCCESS(status) && collator) {
    collator->setStrength(icu::Collator::SECONDARY);  // case is ignored, accents are not
    // Names that compare equal, such as "INBOX" in two accounts, keep the order in which they were
    // found.
    std::stable_sort(found.begin(), found.end(), [&](const Mailbox& a, const Mailbox& b) {
      UErrorCode s = U_ZERO_ERROR;
      return collator->compareUTF8(a.name, b.name, s) == UCOL_LESS;
    });
  } else {
    std::stable_sort(found.begin(), found.end(), [](const Mailbox& a, const Mailbox& b) {
      return text::lowercase(a.name) < text::lowercase(b.name);
    });
  }
  return found;
}

std::vector<fs::path> messageFiles(const fs::path& mailbox) {
  std::vector<fs::path> files;
  collectMessages(mailbox, 0, files);
  // Directory listings come in no fixed order; sorting by the raw path makes the result
  // repeatable.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

std::optional<MIMEPart> read(const fs::path& messageFile) {
  auto bytes = text::readFile(messageFile);
  if (!bytes) return std::nullopt;
  const std::size_t lineEnd = bytes->find('\n');
  if (lineEnd == std::string::npos) return std::nullopt;
  const std::string firstLine = text::repairUtf8(std::string_view(*bytes).substr(0, lineEnd));
  const auto count = decimal(text::trimAny(firstLine, " \t"));
  if (!count) return std::nullopt;
  // Position and length are worked out before the bytes are moved into the shared buffer. The
  // count is capped at what follows the first line, so a file cut short still parses, and the
  // part's end keeps the property-list tail out of the body.
  const std::size_t begin = lineEnd + 1;
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(*count), bytes->size() - begin);
  auto buffer = std::make_shared<const std::string>(std::move(*bytes));
  return MIMEPart(std::move(buffer), begin, begin + length);
}

// "Tue, 5 Mar 2024 23:10:00 +0100" gives "2024-03-05". The pattern takes the first place where
// day, month and year stand together; "March" works as well, because letters after the third are
// skipped.
std::string day(std::string_view dateHeader) {
  static const text::Regex pattern(R"((\d{1,2})\s+([A-Za-z]{3})[a-z]*\s+(\d{4}))", text::Regex::kNone, 1000);
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  constexpr std::string_view none = "0000-00-00";
  const auto m = pattern.search(dateHeader);
  if (!m) return std::string(none);
  // \d and \s are Unicode-aware: only ASCII digits make a day and a year.
  const auto dayNumber = decimal(m->str(1));
  const auto year = decimal(m->str(3));
  const std::string month = text::asciiLowercase(m->str(2).substr(0, 3));
  const auto it = std::find(months.begin(), months.end(), month);
  if (!dayNumber || !year || it == months.end()) return std::string(none);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", static_cast<int>(*year),
                static_cast<int>(it - months.begin()) + 1, static_cast<int>(*dayNumber));
  return out;
}

BodyText bodyText(const MIMEPart& message) {
  BodyText result;
  std::string plain;
  std::string html;
  for (const MIMEPart* leaf : message.leaves()) {
    const std::string type = leaf->contentType();
    const auto name = leaf->filename();
    // Tested before the attachment rule below, so an .ics file sent as an attachment still counts
    // as an invitation.
    if (type == "text/calendar" || (name && text::lowercase(*name).ends_with(".ics"))) {
      result.calendars.push_back(leaf->text());
      continue;
    }
    if (name || leaf->disposition() == "attachment") continue;
    if (type == "text/plain" && plain.empty())
      plain = leaf->text();
    else if (type == "text/html" && html.empty())
      html = leaf->text();
  }
  // A plain part holding only white space counts as missing, and the HTML part stands in for it.
  std::string body = text::trimWhiteSpace(plain).empty() ? MIMEPart::plainText(html) : std::move(plain);
  std::string unixLines;
  unixLines.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i)
    if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) unixLines.push_back(body[i]);
  result.body = std::string(text::trimWhiteSpace(unixLines));
  return result;
}

// The words "tax$" and "invoice" become (?w)\b(tax\b|invoice\w*), which finds "tax" and "Invoices"
// but not "taxes". Words are escaped, so a dot in one matches only a dot.
text::Regex regex(const std::vector<std::string>& words) {
  std::string alternatives;
  for (const auto& word : words) {
    if (!alternatives.empty()) alternatives += '|';
    if (word.ends_with('$'))
      alternatives += text::Regex::escape(std::string_view(word).substr(0, word.size() - 1)) + "\\b";
    else
      alternatives += text::Regex::escape(word) + "\\w*";
  }
  return text::Regex("(?w)\\b(" + alternatives + ")", text::Regex::kCaseInsensitive, 1000);
}

std::vector<std::string> matches(const text::Regex& words, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& m : words.searchAll(text)) {
    std::string word = text::lowercase(m.str());
    // Lower-casing comes first, so "Invoice" and "INVOICE" become one entry.
    if (std::find(found.begin(), found.end(), word) == found.end()) found.push_back(std::move(word));
  }
  return found;
}

}  // namespace orvane::MailImport

std::size_t std::hash<orvane::MailImport::Mailbox>::operator()(
    const orvane::MailImport::Mailbox& m) const noexcept {
  // Mixes in the same four fields that the defaulted operator== compares.
  std::size_t h = std::hash<std::string>{}(m.url.native());
  for (const std::size_t part : {std::hash<std::string>{}(m.name), std::hash<std::string>{}(m.account),
                                 std::hash<int>{}(m.messageCount)})
    h = orvane::hashCombine(h, part);
  return h;
}
