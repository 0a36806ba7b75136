// libFuzzer target for the MIME parser: any bytes are parsed as a message and every question the
// mail import asks of a part is put to each part of the tree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/mail/mime_part.h"

namespace {

void walk(const orvane::MIMEPart& part) {
  (void)part.contentType();
  (void)part.disposition();
  (void)part.filename();
  (void)part.parameter("boundary", "content-type");
  (void)part.parameter("charset", "content-type");
  (void)part.header("subject");
  (void)part.header("from");
  const std::string text = part.text();
  // HTML rendering only of modest texts: its patterns run under a time limit anyway.
  if (text.size() <= 1 << 16) (void)orvane::MIMEPart::plainText(text);
  for (const auto& child : part.parts) walk(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::MIMEPart message(std::string(reinterpret_cast<const char*>(data), size));
  walk(message);
  for (const orvane::MIMEPart* leaf : message.leaves()) (void)leaf->decoded();
  (void)orvane::MIMEPart::decodeWords(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
