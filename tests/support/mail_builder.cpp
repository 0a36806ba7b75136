/*
 * Builds mail as text from the inside out and lays it into a folder tree of mailboxes. Part
 * builders encode a body and hand it to mimeEntity, multipart joins finished parts into another
 * entity, and message puts the outer headers in front of one. MailStoreBuilder then wraps the
 * message with emlx and writes it, with attachments in a sibling folder under the same number.
 * Values are written as given, with no check that they are well formed, so a test can also build
 * broken mail.
 */
#include "tests/support/mail_builder.h"

#include <cctype>
#include <fstream>
#include <random>
#include <stdexcept>

namespace orvane::fixtures {

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Three bytes become four characters of six bits each; the tail is padded to four. "Hi" gives
// "SGk=" and "H" alone gives "SA==".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char matter: a byte of 0x80 or more in a signed char would be
    // sign-extended and overwrite the other bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

// `lineLength` must be above zero, or the loop would never advance. 100 bytes encode to 136
// characters, which at 76 a line gives lines of 76 and 60. The last line ends in CRLF too, and
// empty input gives no line at all.
std::string base64Lines(std::string_view bytes, std::size_t lineLength) {
  const std::string flat = base64(bytes);
  std::string out;
  for (std::size_t i = 0; i < flat.size(); i += lineLength) out += flat.substr(i, lineLength) + "\r\n";
  return out;
}

// Line ends in the input are expected as a bare "\n"; a "\r" would be escaped as "=0D" before the
// CRLF written here.
std::string quotedPrintableLines(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t lineLength = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\r\n";
      lineLength = 0;
      continue;
    }
    std::string piece;
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
      piece = std::string(1, ch);
    else
      piece = std::string("=") + hex[c >> 4] + hex[c & 15];
    // 75 characters and the "=" of a soft break make the 76 that quoted-printable allows. The
    // whole piece is measured first, so an escape is never split: at 74 characters, "=C3" moves to
    // the next line.
    if (lineLength + piece.size() > 75) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  }
  return out;
}

// The charset is only a label, so `text` must already be in it. Any encoding letter but B or b
// takes the Q form, where "a b" becomes "a_b" and a UTF-8 "é" becomes "=C3=A9". Escaping all other
// punctuation keeps "?", "=" and "_" in the text from being read as markup.
std::string encodedWord(std::string_view text, char encoding, std::string_view charset) {
  std::string out = "=?" + std::string(charset) + "?" + std::string(1, encoding) + "?";
  if (encoding == 'B' || encoding == 'b') {
    out += base64(text);
  } else {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == ' ')
        out += '_';
      else if (std::isalnum(c))
        out += ch;
      else
        out += std::string("=") + hex[c >> 4] + hex[c & 15];
    }
  }
  return out + "?=";
}

// The empty line ends the headers, even when there are none. A value may carry its own folded
// lines, as the disposition in attachmentPart does.
std::string mimeEntity(const Headers& headers, std::string_view body) {
  std::string out;
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// A transfer encoding other than the two handled here, such as "8bit", is named in the header and
// the text goes in unchanged.
std::string textPart(std::string_view text, std::string_view subtype, std::string_view charset,
                     std::string_view transferEncoding) {
  std::string body;
  if (transferEncoding == "base64")
    body = base64Lines(text);
  else if (transferEncoding == "quoted-printable")
    body = quotedPrintableLines(text);
  else
    body = std::string(text);
  return mimeEntity({{"Content-Type", "text/" + std::string(subtype) + "; charset=" + std::string(charset)},
                     {"Content-Transfer-Encoding", std::string(transferEncoding)}},
                    body);
}

// A non-empty `inlineId` turns the part from an attachment into an inline one and adds the
// Content-ID that an HTML body can refer to.
std::string attachmentPart(std::string_view name, std::string_view type, std::string_view bytes, bool rfc2231,
                           std::string_view inlineId) {
  Headers headers;
  headers.emplace_back("Content-Type", std::string(type));
  headers.emplace_back("Content-Transfer-Encoding", "base64");
  std::string disposition = inlineId.empty() ? "attachment" : "inline";
  if (rfc2231) {
    // The name percent-escaped as UTF-8 and split in two sections, the second one plain.
    static constexpr char hex[] = "0123456789ABCDEF";
    // Half is counted in bytes: "übung.txt" has ten, so the sections are "%C3%BCbun" and "g.txt".
    // Characters outside ASCII belong in the first half, as the second is written without escapes.
    const std::size_t half = name.size() / 2;
    std::string escaped;
    for (const char ch : name.substr(0, half)) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c == '.')
        escaped += ch;
      else
        escaped += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    disposition +=
        ";\r\n filename*0*=utf-8''" + escaped + ";\r\n filename*1=\"" + std::string(name.substr(half)) + "\"";
  } else {
    disposition += "; filename=\"" + std::string(name) + "\"";
  }
  headers.emplace_back("Content-Disposition", disposition);
  if (!inlineId.empty()) {
    // Appended piece by piece: GCC 12 warns falsely about "<" + std::string(...) + ">".
    std::string contentId = "<";
    contentId.append(inlineId).append(">");
    headers.emplace_back("Content-ID", contentId);
  }
  return mimeEntity(headers, base64Lines(bytes));
}

// With `closed` false the final boundary is left out, as in a message cut short. The CRLF after
// each part belongs to the boundary that follows, not to the part. No part may contain the
// boundary line itself.
std::string multipart(std::string_view subtype, std::string_view boundary,
                      const std::vector<std::string>& parts, bool closed) {
  std::string body = "This is a multi-part message in MIME format.\r\n";
  for (const auto& part : parts) body += "--" + std::string(boundary) + "\r\n" + part + "\r\n";
  if (closed) body += "--" + std::string(boundary) + "--\r\n";
  return mimeEntity({{"Content-Type",
                      "multipart/" + std::string(subtype) + "; boundary=\"" + std::string(boundary) + "\""}},
                    body);
}

// No empty line follows MIME-Version, because the entity starts with headers of its own and brings
// the empty line that ends them. Bare text passed here would be read as headers.
std::string message(const Headers& headers, std::string_view entity) {
  std::string out;
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += entity;
  return out;
}

// The first line is the message's length in bytes, which tells a reader where the message stops
// and the property list begins.
std::string emlx(std::string_view message) {
  return std::to_string(message.size()) + "\n" + std::string(message) +
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n";
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
std::string pseudoRandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(count, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Each level of the mailbox path gets its own ".mbox" folder: "Archive/2019" becomes
// Archive.mbox/2019.mbox. Taking the end of the text as a last slash lets the loop handle the
// final name like the others.
fs::path MailStoreBuilder::mailboxFolder(std::string_view version, std::string_view account,
                                         std::string_view mailbox) const {
  fs::path folder = root_ / std::string(version) / std::string(account);
  std::size_t start = 0;
  while (start <= mailbox.size()) {
    std::size_t slash = mailbox.find('/', start);
    if (slash == std::string_view::npos) slash = mailbox.size();
    folder /= std::string(mailbox.substr(start, slash - start)) + ".mbox";
    start = slash + 1;
  }
  return folder;
}

// Takes the bare message, as the emlx wrapping happens here. `partial` changes the file name only;
// leaving out the attachment's content is up to the caller.
fs::path MailStoreBuilder::addMessage(std::string_view version, std::string_view account,
                                      std::string_view mailbox, int number, std::string_view message,
                                      bool partial) const {
  const fs::path file = mailboxFolder(version, account, mailbox) / "5A1B2C3D-0000-4000-8000-000000000001" /
                        "Data" / "Messages" /
                        (std::to_string(number) + (partial ? ".partial.emlx" : ".emlx"));
  writeFile(file, emlx(message));
  return file;
}

// `number` has to be the one given to addMessage, with the same version, account and mailbox, for
// the file to lie beside its message.
fs::path MailStoreBuilder::addAttachmentOnDisk(std::string_view version, std::string_view account,
                                               std::string_view mailbox, int number, std::string_view name,
                                               std::string_view bytes) const {
  const fs::path file = mailboxFolder(version, account, mailbox) / "5A1B2C3D-0000-4000-8000-000000000001" /
                        "Data" / "Attachments" / std::to_string(number) / "2" / std::string(name);
  writeFile(file, bytes);
  return file;
}

}  // namespace orvane::fixtures
