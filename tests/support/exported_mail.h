#pragma once

#include <string>
#include <vector>

namespace orvane::fixtures {

// An e-mail as the mail import writes it into the records folder's Mail folder.
struct ExportedMail {
  std::string mailbox = "Inbox";
  std::string from = "Dr. Nov\u00E1kov\u00E1 <ordinacia@example.sk>";
  std::string to = "jana@example.sk";
  std::string date = "Tue, 5 Mar 2024 10:20:00 +0100";
  std::string subject = "V\u00FDsledky";
  std::string messageId = "<abc@example.sk>";  // empty: no Message-ID line
  std::vector<std::string> attachments;        // empty: no Attachments line
  std::string body = "Dobr\u00FD de\u0148,\nv pr\u00EDlohe s\u00FA v\u00FDsledky.";
};

// The text of the exported file: the header block, an empty line and the body.
std::string exportedMailText(const ExportedMail& mail);

}  // namespace orvane::fixtures
