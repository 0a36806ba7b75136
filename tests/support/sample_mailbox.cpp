/*
 * Turns short descriptions of mails into complete MIME messages and files them in a mail store for
 * tests. sampleMailStore drives the rest: it hands lists of mails to writeMailbox, which numbers
 * them and has sampleMessage build the text of each one. The content is fixed, apart from the
 * attachment bytes, which come from a pseudo-random source seeded by small counters. Tests may
 * depend on the wording, order and dates of the mails, so edits here can change what they find.
 */
#include "tests/support/sample_mailbox.h"

#include "tests/support/pdf_builder.h"

namespace orvane::fixtures {

std::string sampleMessage(const SampleMail& mail) {
  Headers headers = {
      {"From", mail.from}, {"To", "jana@example.sk"}, {"Date", mail.date}, {"Subject", mail.subject}};
  // The angle brackets are added here, so an id that already has them would end up with two pairs.
  if (!mail.messageId.empty()) headers.emplace_back("Message-ID", "<" + mail.messageId + ">");
  if (mail.bulk) headers.emplace_back("List-Unsubscribe", "<mailto:leave@news.example>");
  std::vector<std::string> parts = {textPart(mail.body)};
  // Starts again at 1 for each message and moves on with each draw, so the draws within one
  // message use different seeds.
  unsigned seed = 1;
  for (const std::string& name : mail.attachments) {
    // A real one-page PDF, so the records folder's scan takes it like any other document; a small
    // picture, which reads as decoration; anything else as plain bytes.
    std::string type = "application/octet-stream";
    // Drawn for every attachment, even when the bytes are replaced below. With "results.pdf" and
    // "logo.png", the PDF uses up seed 1, the picture uses 2 here and 3 for its final bytes.
    // Reordering attachments therefore changes their content.
    std::string bytes = "#!/bin/sh\n" + pseudoRandomBytes(64, seed++);
    // The endings are compared with case, so "SCAN.PDF" would be sent as plain bytes.
    if (name.ends_with(".pdf")) {
      type = "application/pdf";
      // The attachment's name goes into the page text, which gives PDFs with different names
      // different text.
      bytes = PdfBuilder().addPage({.lines = {"Attachment " + name}}).build();
    } else if (name.ends_with(".png")) {
      type = "image/png";
      bytes = std::string("\x89PNG\r\n") + pseudoRandomBytes(600, seed++);
    }
    parts.push_back(attachmentPart(name, type, bytes));
  }
  // A mail without attachments is still multipart, with the body as its one part.
  return message(headers, multipart("mixed", "sample-boundary", parts));
}

std::filesystem::path writeMailbox(const MailStoreBuilder& store, std::string_view account,
                                   std::string_view mailbox, const std::vector<SampleMail>& mails) {
  // Numbering restarts with each call. A second call for the same mailbox would pass addMessage
  // numbers that were already used, so give all mails of a mailbox at once.
  int number = 1;
  for (const SampleMail& mail : mails)
    store.addMessage("V10", account, mailbox, number++, sampleMessage(mail));
  return store.mailboxFolder("V10", account, mailbox);
}

// The position in the list becomes the message number: the blood test is 1 and the garden party 8.
// The appointment and the MRI report share 5 March, so a date alone doesn't identify a mail.
// Fields left out take the defaults of SampleMail, as the sender of the first mail does, and those
// given must follow the order of declaration.
std::vector<SampleMail> clinicMails() {
  return {
      {.subject = "Blood test results",
       .date = "Mon, 4 Mar 2024 09:00:00 +0100",
       .body = "Dear patient, your lab results from the hospital are attached. Cholesterol is fine.",
       .attachments = {"results.pdf", "logo.png"},
       .messageId = "blood@clinic.example"},
      {.subject = "Appointment with the cardiologist",
       .from = "Heart Clinic <desk@heart.example>",
       .date = "Tue, 5 Mar 2024 10:20:00 +0100",
       .body = "Your appointment at the clinic with the doctor is confirmed. Bring your prescription.",
       .messageId = "appointment@heart.example"},
      {.subject = "MRI report",
       .from = "Radiology <imaging@hospital.example>",
       .date = "Tue, 5 Mar 2024 11:00:00 +0100",
       .body = "The radiology report of your MRI from the hospital imaging unit is attached.",
       .attachments = {"mri report.pdf"},
       .messageId = "mri@hospital.example"},
      {.subject = "Pharmacy opening hours",
       .from = "Pharmacy <info@pharmacy.example>",
       .date = "Wed, 6 Mar 2024 08:00:00 +0100",
       .body = "We are open on Saturdays from now on.",
       .messageId = "hours@pharmacy.example"},
      {.subject = "Contract for the flat",
       .from = "Attorney <office@law.example>",
       .date = "Thu, 7 Mar 2024 08:00:00 +0100",
       .body =
           "The contract was reviewed by our lawyer; the court date is set. Your doctor's note is enclosed.",
       .messageId = "contract@law.example"},
      {.subject = "Health newsletter",
       .from = "News <news@health.example>",
       .date = "Fri, 8 Mar 2024 08:00:00 +0100",
       .body = "Health tips from our clinic for the spring.",
       .messageId = "news@health.example",
       .bulk = true},
      {.subject = "Vaccination of your daughter",
       .from = "School Doctor <doctor@school.example>",
       .date = "Sat, 9 Mar 2024 08:00:00 +0100",
       .body = "Your daughter is due for her vaccination at the clinic with the doctor.",
       .messageId = "daughter@school.example"},
      {.subject = "Garden party",
       .from = "Neighbour <anna@home.example>",
       .date = "Sun, 10 Mar 2024 08:00:00 +0100",
       .body = "Come over on Sunday afternoon.",
       .messageId = "party@home.example"},
  };
}

MailStoreBuilder sampleMailStore(const std::filesystem::path& root) {
  MailStoreBuilder store(root);
  writeMailbox(store, "A1B2C3D4-ACCOUNT", "Medical", clinicMails());
  // These two set neither date nor messageId, so both carry the default date and have no
  // Message-ID header.
  writeMailbox(
      store, "A1B2C3D4-ACCOUNT", "Inbox",
      {{.subject = "Holiday photos", .from = "Eva <eva@home.example>", .body = "Pictures attached soon."},
       {.subject = "Book club", .from = "Club <club@books.example>", .body = "Next meeting on Friday."}});
  return store;
}

}  // namespace orvane::fixtures
