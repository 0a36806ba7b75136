#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds Internet messages and a mail store laid out as the mail app keeps it on disk.
namespace orvane::fixtures {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string base64Lines(std::string_view bytes, std::size_t lineLength = 76);
std::string quotedPrintableLines(std::string_view bytes);
// One RFC 2047 encoded word ('B' or 'Q').
std::string encodedWord(std::string_view text, char encoding = 'B', std::string_view charset = "UTF-8");

// A body part or message: the headers, a blank line (CRLF) and the body as given.
std::string mimeEntity(const Headers& headers, std::string_view body);
// A text part, encoded as asked ("8bit", "quoted-printable" or "base64").
std::string textPart(std::string_view text, std::string_view subtype = "plain",
                     std::string_view charset = "utf-8", std::string_view transferEncoding = "8bit");
// A base64 attachment. With `rfc2231` the file name is written as an extended parameter split
// in two sections; `inlineId` gives it a Content-ID and an inline disposition.
std::string attachmentPart(std::string_view name, std::string_view type, std::string_view bytes,
                           bool rfc2231 = false, std::string_view inlineId = "");
// A multipart body with the given parts, closed with the closing delimiter.
std::string multipart(std::string_view subtype, std::string_view boundary,
                      const std::vector<std::string>& parts, bool closed = true);
// A whole message: the top-level headers followed by an entity built by the helpers above (its
// own header lines become part of the top-level header block).
std::string message(const Headers& headers, std::string_view entity);

// A message file: the byte count line, the message and the property-list tail.
std::string emlx(std::string_view message);

// Bytes that do not repeat (for attachment contents).
std::string pseudoRandomBytes(std::size_t count, unsigned seed);

// A mail store below `root` (the "Library/Mail" folder).
class MailStoreBuilder {
 public:
  explicit MailStoreBuilder(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  // The folder of a mailbox ("Projects/Clinic" nests Clinic.mbox in Projects.mbox).
  std::filesystem::path mailboxFolder(std::string_view version, std::string_view account,
                                      std::string_view mailbox) const;
  // Writes message <number>.emlx (or .partial.emlx) into the mailbox's Data/Messages folder.
  std::filesystem::path addMessage(std::string_view version, std::string_view account,
                                   std::string_view mailbox, int number, std::string_view message,
                                   bool partial = false) const;
  // Writes an attachment the way the mail app keeps downloaded ones: Data/Attachments/<number>/<n>/name.
  std::filesystem::path addAttachmentOnDisk(std::string_view version, std::string_view account,
                                            std::string_view mailbox, int number, std::string_view name,
                                            std::string_view bytes) const;

 private:
  std::filesystem::path root_;
};

}  // namespace orvane::fixtures
