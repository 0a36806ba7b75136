#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mail_builder.h"

// A small mail store with a mix of messages, written through MailStoreBuilder: medical mail with
// and without attachments, a message with a single medical term, mail that the classification or
// the rules leave out, and a mailbox of unrelated mail.
namespace orvane::fixtures {

struct SampleMail {
  std::string subject;
  std::string from = "Clinic <results@clinic.example>";
  std::string date = "Tue, 5 Mar 2024 10:20:00 +0100";
  std::string body;
  std::vector<std::string> attachments;  // file names: ".pdf" a PDF, ".png" a small picture, else bytes
  std::string messageId;                 // without brackets; empty: none
  bool bulk = false;                     // with a List-Unsubscribe header
};

// The message's text as the store keeps it.
std::string sampleMessage(const SampleMail& mail);

// Writes the messages into one mailbox (numbered from 1) and returns its folder.
std::filesystem::path writeMailbox(const MailStoreBuilder& store, std::string_view account,
                                   std::string_view mailbox, const std::vector<SampleMail>& mails);

// The medical mailbox: 3 medical messages (two with a PDF, one also with a logo), one with a
// single medical term, one legal, one bulk mail, one about a daughter and one with no medical
// terms, on different days.
std::vector<SampleMail> clinicMails();

// A mail store below `root` with "Medical" (clinicMails) and "Inbox" (two unrelated messages) in
// one account, in store version V10. Returns the builder.
MailStoreBuilder sampleMailStore(const std::filesystem::path& root);

}  // namespace orvane::fixtures
