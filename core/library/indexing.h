#pragma once

// The values the index derives from a document's record files before writing its rows: the
// language, and whether the document is another person's record (the about-other note).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mail_import.h"
#include "core/store/record_files.h"

namespace orvane::Indexing {

// The two-letter code of a language as an extraction names it: a two-letter code as is, else the
// first known language name it contains ("English/Slovak" gives "sk"), else its first two-letter
// word other than "en" ("en-US" gives "us"); nothing for an absent or blank text.
std::optional<std::string> languageCode(const std::optional<std::string>& language);

// The page language holding the most characters of transcription; nothing when no page has one.
std::optional<std::string> dominantLanguage(const std::vector<PageFile>& pages);

// The three sentences of the about-other note.
std::string bornInNote(std::string_view birthYear, std::string_view ownerYear);
std::string aboutPersonNote(std::string_view name);
std::string attachmentNote(std::string_view attachmentNote);

// Whether a document is another person's record, and why. The owner year and the people rules
// are asked for only when the decision needs them. A document tagged "mine" (any case) and a
// document without extraction never get a note; a readable birth date decides when the owner
// year is known; otherwise the title and summary are tested against the people rules.
std::optional<std::string> aboutOtherNote(const RecordFile& record, const std::optional<Extraction>& extraction,
                                          const std::function<std::optional<std::string>()>& ownerYear,
                                          const std::function<const MailImport::Rules&()>& people);

// Whether one of the tags is "mine" in any letter case.
bool taggedMine(const std::vector<std::string>& tags);

}  // namespace orvane::Indexing
