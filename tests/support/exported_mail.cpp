/*
 * Renders a mail as the text of its exported file, with the header lines in a fixed order. Values
 * go in unchanged, so a line break inside a header field would start a new line.
 */
#include "tests/support/exported_mail.h"

namespace orvane::fixtures {

std::string exportedMailText(const ExportedMail& mail) {
  std::string text = "E-mail from the owner's \"" + mail.mailbox + "\" mailbox (Apple Mail)\n";
  text += "From: " + mail.from + "\n";
  text += "To: " + mail.to + "\n";
  text += "Date: " + mail.date + "\n";
  text += "Subject: " + mail.subject + "\n";
  if (!mail.messageId.empty()) text += "Message-ID: " + mail.messageId + "\n";
  if (!mail.attachments.empty()) {
    text += "Attachments: ";
    // The separator precedes every name but the first.
    for (std::size_t i = 0; i < mail.attachments.size(); ++i) text += (i ? " | " : "") + mail.attachments[i];
    text += " (saved next to this file with the same date prefix)\n";
  }
  text += "\n" + mail.body + "\n";
  return text;
}

}  // namespace orvane::fixtures
