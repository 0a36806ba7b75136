/*
 * Builds the texts and rows the mail import sheet shows from scanned messages, mailboxes and
 * export results. The functions keep no state of their own and work only on their arguments.
 * list() and joined() convert rule lists from and to the text the user edits. leftOutGroups()
 * sorts left-out messages under the titles groupTitle() makes from their reasons, and decides
 * which groups show their rows.
 */
#include "model/mail_import_texts.h"

#include <algorithm>

#include "kit/format.h"
#include "kit/plural.h"
#include "kit/std_text.h"

namespace orvane::app::MailImportTexts {

namespace {

bool horizontalSpace(QChar c) {
  return c == u' ' || c == u'\t';
}

QString joinedQ(const std::vector<std::string>& entries, const QString& separator) {
  QStringList out;
  for (const std::string& entry : entries) out.append(fromStd(entry));
  return out.join(separator);
}

}  // namespace

// Splits at commas, trims spaces and tabs at both ends and drops empty pieces: "a, , b c," gives
// "a" and "b c". Spaces inside an entry stay.
QStringList list(const QString& text) {
  QStringList out;
  for (const QString& piece : text.split(u',')) {
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && horizontalSpace(piece.at(begin))) ++begin;
    while (end > begin && horizontalSpace(piece.at(end - 1))) --end;
    if (end > begin) out.append(piece.mid(begin, end - begin));
  }
  return out;
}

// The reverse of list(), for entries that have no comma and no outer blanks of their own.
QString joined(const std::vector<std::string>& entries) {
  return joinedQ(entries, QStringLiteral(", "));
}

QString mailboxItem(const MailImport::Mailbox& mailbox) {
  return fromStd(mailbox.name) + QStringLiteral("  \u00B7  ") +
         Fmt::counted(mailbox.messageCount, QStringLiteral("message"));
}

// Tries the preferred name exactly, then the first name containing "medical" in any case, then the
// first mailbox. With "Inbox" and "Medical 2023" and a preferred "Work" that is not there, the
// result is 1. Only an empty list gives nothing.
std::optional<std::size_t> startMailbox(const std::vector<MailImport::Mailbox>& mailboxes,
                                        const std::optional<QString>& preferred) {
  if (mailboxes.empty()) return std::nullopt;
  if (preferred) {
    for (std::size_t i = 0; i < mailboxes.size(); ++i)
      if (fromStd(mailboxes[i].name) == *preferred) return i;
  }
  for (std::size_t i = 0; i < mailboxes.size(); ++i)
    if (fromStd(mailboxes[i].name).contains(QStringLiteral("medical"), Qt::CaseInsensitive)) return i;
  return 0;
}

QString scanButton(bool scanned) {
  return scanned ? QStringLiteral("Scan Again") : QStringLiteral("Look for Medical Messages");
}

QString scanProgress(int messageCount) {
  return QStringLiteral("Reading ") + Fmt::count(messageCount) + QStringLiteral(" messages…");
}

QString importProgress(std::size_t messages) {
  return QStringLiteral("Saving %1 messages…").arg(messages);
}

QString importTitle(std::size_t chosen) {
  return QStringLiteral("Import ") + Fmt::counted(static_cast<qint64>(chosen), QStringLiteral("Message"));
}

QString logLine(int messages, int attachments, const QString& mailbox) {
  // The mailbox name is put in last, so a "%1" inside it is not taken for a place to fill.
  return QStringLiteral("Mail import: added %1 message(s) and %2 attachment(s) from \u201C%3\u201D.")
      .arg(messages)
      .arg(attachments)
      .arg(mailbox);
}

std::vector<ChipText> chips(std::size_t candidates, std::size_t imported, std::size_t leftOut,
                            const std::optional<MailImport::ExportResult>& result) {
  std::vector<ChipText> out{{QStringLiteral("%1 new").arg(candidates), Tone::accent},
                            {QStringLiteral("%1 already imported").arg(imported), Tone::secondary},
                            {QStringLiteral("%1 left out").arg(leftOut), Tone::secondary}};
  // The fourth chip appears only after an import; the first three are there even when their counts
  // are zero.
  if (result) {
    out.push_back({QStringLiteral("Added ") + Fmt::counted(result->messages, QStringLiteral("message")) +
                       QStringLiteral(" and ") +
                       Fmt::counted(result->attachments, QStringLiteral("attachment")),
                   Tone::green});
  }
  return out;
}

ResultBlock resultBlock(const MailImport::ExportResult& result) {
  ResultBlock block;
  block.summary =
      result.messages == 0
          ? QStringLiteral("Nothing was added.")
          : QStringLiteral(
                "The new files are in Mail/ and wait in Inbox & Processing to be read (reading them "
                "uses the OpenAI API).");
  if (result.note) block.note = fromStd(*result.note);
  // The smaller of the two keeps the list short and the loop inside the vector.
  const std::size_t shown = std::min<std::size_t>(missingShown, result.missingAttachments.size());
  for (std::size_t i = 0; i < shown; ++i)
    block.missing.append(QStringLiteral("Not fetched: ") + fromStd(result.missingAttachments[i]));
  return block;
}

QString leftOutLabel(std::size_t leftOut) {
  return QStringLiteral("Left out \u2014 ") +
         Fmt::counted(static_cast<qint64>(leftOut), QStringLiteral("message")) +
         QStringLiteral(" that will not be imported");
}

QString filesCell(const MailImport::Message& message) {
  const std::size_t count = message.realAttachments().size();
  // Zero gives an empty cell rather than "0".
  return count == 0 ? QString() : Fmt::count(static_cast<qint64>(count));
}

QString filesTip(const MailImport::Message& message) {
  QStringList names;
  for (const MailImport::Attachment& attachment : message.realAttachments())
    names.append(fromStd(attachment.name));
  return names.join(u'\n');
}

QString whyCell(const MailImport::Message& message) {
  const QString words = joinedQ(message.medicalWords, QStringLiteral(", "));
  return message.kind == MailImport::Kind::possiblyMedical ? QStringLiteral("one term: ") + words : words;
}

QString whyTip(const MailImport::Message& message) {
  return QStringLiteral("Medical words found: ") + joinedQ(message.medicalWords, QStringLiteral(", "));
}

QString tickName(const MailImport::Message& message) {
  return QStringLiteral("Import \u201C") + fromStd(message.subject) + QStringLiteral("\u201D");
}

// Reasons with the same beginning share one title, whatever detail follows. Others only get a
// capital first letter, so "newsletter or bulk mail" becomes "Newsletter or bulk mail". An empty
// reason stays empty.
QString groupTitle(const QString& reason) {
  if (reason.startsWith(QStringLiteral("your rule"))) return QStringLiteral("Your rules");
  if (reason.startsWith(QStringLiteral("may be about"))) return QStringLiteral("May be about someone else");
  if (reason.isEmpty()) return reason;
  return reason.left(1).toUpper() + reason.mid(1);
}

// Groups by title, puts the largest group first and fills in rows or a short remark. The rows are
// indexes into the leftOut vector passed in, not into the session's messages, so they must be used
// with that same vector.
std::vector<LeftOutGroup> leftOutGroups(const std::vector<const MailImport::Message*>& leftOut) {
  struct Building {
    QString title;
    std::vector<std::size_t> members;
  };
  std::vector<Building> groups;
  for (std::size_t i = 0; i < leftOut.size(); ++i) {
    const QString title = groupTitle(fromStd(leftOut[i]->status.text));
    auto found =
        std::find_if(groups.begin(), groups.end(), [&](const Building& g) { return g.title == title; });
    // A title seen for the first time opens a group at the end, so groups start in order of
    // appearance and members keep the order of the input.
    if (found == groups.end()) {
      groups.push_back({title, {i}});
    } else {
      found->members.push_back(i);
    }
  }
  // Stable, so groups of equal size keep their order of appearance: sizes 2, 5, 2 become 5, then
  // the first 2, then the second.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Building& a, const Building& b) { return a.members.size() > b.members.size(); });

  // These must match the titles groupTitle() returns letter for letter; a group whose title
  // differs shows no rows.
  static const QStringList listed = {QStringLiteral("Your rules"),
                                     QStringLiteral("May be about someone else"),
                                     QStringLiteral("Newsletter or bulk mail")};
  std::vector<LeftOutGroup> out;
  for (const Building& group : groups) {
    LeftOutGroup made;
    made.title = group.title;
    made.header =
        group.title + QStringLiteral(" \u2014 ") + Fmt::count(static_cast<qint64>(group.members.size()));
    if (listed.contains(group.title)) {
      const std::size_t shown = std::min(rowsShown, group.members.size());
      made.rows.assign(group.members.begin(), group.members.begin() + static_cast<std::ptrdiff_t>(shown));
      // What is left beyond the rows shown: a group of rowsShown + 3 members gives 3, a smaller
      // one gives 0.
      made.more = static_cast<int>(group.members.size() - shown);
    } else {
      // Unlisted groups still show their title and count in the header, with this remark in place
      // of rows.
      made.unlisted = group.title.startsWith(QStringLiteral("Legal"))
                          ? QStringLiteral("Never shown or imported.")
                          : QStringLiteral("Not listed.");
    }
    out.push_back(std::move(made));
  }
  return out;
}

}  // namespace orvane::app::MailImportTexts
