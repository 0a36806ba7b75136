#pragma once

// What the mail import sheet says about a scanned mailbox: the picker's items, the buttons and
// progress lines, the counts chips, the outcome of an import, the reasons messages are left out
// grouped for the reader, and how a rule field becomes a rule list. No widgets here.

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/mail/mail_classification.h"
#include "core/mail/mail_export.h"
#include "core/mail/mail_store.h"

namespace orvane::app::MailImportTexts {

// A rule field's entries: split at commas, spaces and tabs trimmed (line breaks kept), empty
// pieces dropped; order, case and duplicates kept.
QStringList list(const QString& text);
// A rule list as the field shows it, joined with ", ".
QString joined(const std::vector<std::string>& entries);

// "Inbox/Clinic  ·  12 345 messages" (the count in digit groups).
QString mailboxItem(const MailImport::Mailbox& mailbox);
// The mailbox a new sheet starts on: the first named exactly as the preferred name, else the
// first whose name contains "medical" in any case, else the first; nothing for no mailboxes.
std::optional<std::size_t> startMailbox(const std::vector<MailImport::Mailbox>& mailboxes,
                                        const std::optional<QString>& preferred);

QString scanButton(bool scanned);
QString scanProgress(int messageCount);
QString importProgress(std::size_t messages);
// "Import 1 Message", "Import 0 Messages".
QString importTitle(std::size_t chosen);
// The activity-log line of a finished import.
QString logLine(int messages, int attachments, const QString& mailbox);

enum class Tone { accent, secondary, green };
struct ChipText {
  QString text;
  Tone tone = Tone::secondary;
  bool operator==(const ChipText&) const = default;
};
// The counts row: new, already imported, left out, and what the last import added.
std::vector<ChipText> chips(std::size_t candidates, std::size_t imported, std::size_t leftOut,
                            const std::optional<MailImport::ExportResult>& result);

// The lines under the chips after an import.
struct ResultBlock {
  QString summary;
  std::optional<QString> note;
  QStringList missing;  // "Not fetched: …", at most missingShown
  bool operator==(const ResultBlock&) const = default;
};
inline constexpr int missingShown = 6;
ResultBlock resultBlock(const MailImport::ExportResult& result);

// The label of the folded group of messages that are not imported.
QString leftOutLabel(std::size_t leftOut);

// The "Files" cell (empty without real attachments), its tooltip, and the "Why" cell and tooltip.
QString filesCell(const MailImport::Message& message);
QString filesTip(const MailImport::Message& message);
QString whyCell(const MailImport::Message& message);
QString whyTip(const MailImport::Message& message);
// The check box's accessible name.
QString tickName(const MailImport::Message& message);

// The group a left-out reason falls in ("Your rules", "May be about someone else", or the reason
// with a capital first letter).
QString groupTitle(const QString& reason);

struct LeftOutGroup {
  QString title;
  QString header;                   // "Your rules — 3"
  std::vector<std::size_t> rows;    // indexes into the left-out list, at most rowsShown
  int more = 0;                     // messages of the group beyond the rows
  std::optional<QString> unlisted;  // for groups whose messages are not listed
  bool operator==(const LeftOutGroup&) const = default;
};
inline constexpr std::size_t rowsShown = 40;
// The left-out messages grouped by title, largest group first (equal groups in the order they
// first appear). Only the user's rules, the other person and bulk mail list their messages.
std::vector<LeftOutGroup> leftOutGroups(const std::vector<const MailImport::Message*>& leftOut);

}  // namespace orvane::app::MailImportTexts
