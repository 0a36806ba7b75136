#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mail_classification.h"
#include "core/mail/mail_import.h"

// Export of chosen messages into the records folder's Mail folder: one dated text file per
// message with its real attachments beside it, remembered in the import state.
namespace orvane::MailImport {

struct ExportResult {
  int messages = 0;                             // text files written
  int attachments = 0;                          // attachment files written or fetched
  std::vector<std::string> files;               // names written, in order: attachments, then the text file
  std::vector<std::string> missingAttachments;  // name (day, subject) of each attachment not obtained
  std::optional<std::string> note;              // advice when attachments are missing
};

// Asking the mail app to save an attachment it has not downloaded.
struct FetchRequest {
  std::string messageID;
  std::string mailbox;  // the mailbox name, "Parent/Child"
  std::string attachment;
  std::filesystem::path destination;  // a free name in the Mail folder
};
enum class FetchOutcome {
  saved,        // the destination file exists now
  notSaved,     // asked, but nothing arrived
  notAvailable  // there is no mail app to ask on this system
};
using AttachmentFetcher = std::function<FetchOutcome(const FetchRequest&)>;

// The mail app's scripting interface has no counterpart on Linux: always notAvailable.
FetchOutcome fetchWithMail(const FetchRequest& request);

// A text usable as a file name: runs of \ / : * ? " < > | and line breaks or tabs become one
// space; control characters and bidirectional controls are removed; trimmed; "message" when
// nothing is left; cut to `limit` characters and trimmed again.
std::string fileSafe(std::string_view text, std::size_t limit);

// File names are kept to this many UTF-8 bytes (file systems allow 255).
constexpr std::size_t kMaxFileNameBytes = 240;

// The attachment as the mail app stored it beside the message: "Attachments/<message number>"
// two levels above the message file, searched for the name (compared in NFC), else for the one
// part folder whose only file is the name with an added extension. Links are never followed.
std::optional<std::filesystem::path> attachmentOnDisk(const std::filesystem::path& messageFile,
                                                      std::string_view name);

// Saves the importable messages among `messages` into `mailFolder` (created when absent) and
// records each in `state.imported`; the caller saves the state. A message with an attachment
// that could not be obtained gets no text file and stays new. Names in use lead to " (n)" names;
// nothing is ever overwritten. Throws orvane::Error when the folder cannot be made or a file
// cannot be written, Cancelled when `stop` is triggered between messages.
ExportResult exportMessages(const std::vector<Message>& messages, std::string_view mailboxName,
                            const std::filesystem::path& mailFolder, State& state, bool useMail,
                            const std::function<void(std::string_view)>& progress = nullptr,
                            const AttachmentFetcher& fetcher = fetchWithMail, std::stop_token stop = {});

}  // namespace orvane::MailImport
