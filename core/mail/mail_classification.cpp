/*
 * Sorts the messages of one mailbox by counting words from fixed lists, and finds for each whether
 * it was exported before, is left out with a reason, or is new. `scan` drives the rest: it loads
 * the earlier exports through `existing`, parses each file, collects attachments, searches
 * subject, sender address and the start of the body, and hands the word counts to `kindOf`. The
 * first status test that applies wins, so their order is part of the result. Messages of one scan
 * share the set of ids already seen and the table of exports, from which header matches are used
 * up.
 */
#include "core/mail/mail_classification.h"

#include <algorithm>
#include <unordered_set>

#include "core/hash.h"
#include "core/mail/mail_store.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane::MailImport {

namespace fs = std::filesystem;

namespace {

// Patterns over message text run with a time limit, so no message can stall a scan.
constexpr std::int32_t kTimeLimit = 1000;

// Only this much of a body enters the word search, and this much the other-person test.
constexpr std::size_t kClassifiedCharacters = 20000;
constexpr std::size_t kPersonCharacters = 1500;

// The list is recognised by the address of its function, and whatever matches none of the three
// tests gets the `otherPerson` pattern. A further list therefore needs a branch of its own here
// before it is passed in.
const text::Regex& compiled(const std::vector<std::string>& (*words)()) {
  // One pattern per list, compiled on first use; static locals are thread-safe to initialise.
  if (words == &medical) {
    static const text::Regex r = regex(medical());
    return r;
  }
  if (words == &legal) {
    static const text::Regex r = regex(legal());
    return r;
  }
  if (words == &financial) {
    static const text::Regex r = regex(financial());
    return r;
  }
  static const text::Regex r = regex(otherPerson());
  return r;
}

std::string subjectOf(const MIMEPart& message) {
  std::string subject = message.header("subject");
  std::replace(subject.begin(), subject.end(), '\n', ' ');
  return subject;
}

// Empty when the header is missing or holds nothing but brackets and blanks; `scan` then uses the
// file's path as the id.
std::string messageIdOf(const MIMEPart& message) {
  const auto it = message.headers.find("message-id");
  if (it == message.headers.end()) return {};
  return std::string(text::trimAny(it->second, "<> \t"));
}

std::string domainOf(std::string_view address) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= address.size()) {
    std::size_t at = address.find('@', start);
    // The end of the text stands in for a missing "@", so that `at + 1` passes the size and ends
    // the loop. Left at npos, the sum would wrap to 0 and the search would start over for ever.
    if (at == std::string_view::npos) at = address.size();
    if (at > start) last = address.substr(start, at - start);
    start = at + 1;
  }
  return std::string(last.empty() ? address : last);
}

using text::contains;

}  // namespace

std::string_view kindText(Kind kind) {
  switch (kind) {
    case Kind::medical:
      return "medical";
    case Kind::possiblyMedical:
      return "possiblyMedical";
    case Kind::legalOrFinancial:
      return "legalOrFinancial";
    case Kind::other:
      break;
  }
  return "other";
}

// Compares with the output of `kindText`, so each spelling exists in one place. The match is
// exact, including case, and a kind missing from this list could not be read back.
std::optional<Kind> kindFromText(std::string_view text) {
  for (const Kind k : {Kind::medical, Kind::possiblyMedical, Kind::legalOrFinancial, Kind::other})
    if (kindText(k) == text) return k;
  return std::nullopt;
}

std::vector<Attachment> Message::realAttachments() const {
  std::vector<Attachment> real;
  for (const auto& a : attachments)
    if (!a.decorative && !a.isCalendar) real.push_back(a);
  return real;
}

// A medical message that a rule left out, or that was exported before, is refused by the status
// test whatever its kind.
bool Message::canImport() const {
  return status.isNew() && (kind == Kind::medical || kind == Kind::possiblyMedical);
}

// Many stems stand here both with and without diacritics, so that mail typed without accents is
// found too. Short entries such as "ct$" need the whole-word mark, since as a word beginning they
// would also fit unrelated words like "ctrl".
const std::vector<std::string>& medical() {
  static const std::vector<std::string> words = {
      "lekár",     "lekar",     "nemocnic",       "ambulanc",    "ordinác",
      "ordinac",   "pacient",   "vyšetren",       "vysetren",    "laborat",
      "krv$",      "krvi$",     "diabet",         "endokrin",    "ortoped",
      "kardiol",   "rtg$",      "röntgen",        "rontgen",     "mri$",
      "magnetick", "ultrazvuk", "usg$",           "sono$",       "ct$",
      "recept",    "liek",      "očkov",          "ockov",       "vakcín",
      "vakcin",    "covid",     "pcr$",           "antigén",     "antigen",
      "zdravot",   "procare",   "pentahospitals", "medirex",     "alpha medical",
      "synlab",    "unilabs",   "euromedix",      "agel$",       "medicyt",
      "klinik",    "clinic",    "hospital",       "medical",     "doctor",
      "physician", "patient",   "lab result",     "appointment", "prescription",
      "pharmacy",  "health",    "dental",         "zubn",        "stomatol",
      "mudr$",     "md$",       "diagnos",        "bloodwork",   "mychart",
      "dentist",   "radiolog",  "imaging",        "x-ray",       "cholesterol",
      "glucose",   "a1c$",      "ozempic",        "atoris",      "posudok",
      "preventív", "preventiv", "dôvera",         "dovera",      "vszp$",
      "všzp$",     "poisťov",   "poistov",        "refill",      "dosage",
      "symptom",   "surgery",   "operáci",        "operaci"};
  return words;
}

// The lists are searched separately, so one word can count in two of them: "exekúcia" fits "exekú"
// here and "exekúc" in the financial list.
const std::vector<std::string>& legal() {
  static const std::vector<std::string> words = {"advok",     "právn",
                                                 "pravn",     "súd$",
                                                 "sud$",      "súdu$",
                                                 "zmluv",     "notár",
                                                 "notar",     "exekú",
                                                 "exeku",     "polícia",
                                                 "policia",   "attorney",
                                                 "lawyer",    "court$",
                                                 "legal",     "contract",
                                                 "lawsuit",   "settlement",
                                                 "divorce",   "custody",
                                                 "police",    "judge",
                                                 "notary",    "power of attorney",
                                                 "plnomocen", "rozvod",
                                                 "dedič",     "dedic",
                                                 "trestn",    "občiansk",
                                                 "obciansk"};
  return words;
}

// A single word from this list does not change the kind; `kindOf` needs at least two.
const std::vector<std::string>& financial() {
  static const std::vector<std::string> words = {
      "faktúr",   "faktur",  "invoice", "úver",       "uver$",      "hypoték",      "hypotek",
      "mortgage", "loan$",   "daňov",   "danov",      "tax return", "výpis z účtu", "bank statement",
      "mzd",      "payroll", "salary",  "investment", "dividend",   "exekúc"};
  return words;
}

const std::vector<std::string>& otherPerson() {
  static const std::vector<std::string> words = {
      "dcér",    "dcer",     "dcérk", "syna$",    "synovi$", "manželk", "manzelk", "manžel$", "daughter",
      "my son$", "our son$", "wife$", "husband$", "žiak",    "ziak",    "škôlk",   "skolk",   "pediatr"};
  return words;
}

// The pattern is tied to the start of the name: "header2.png" matches, "my-header.png" does not.
// The last alternative takes names made of 32 hexadecimal digits followed by a dot.
const text::Regex& decorativeName() {
  static const text::Regex r(
      "^(logo|head-|header|footer|arrow|ico_|icon|pozadi|image00\\d|googleplay|appstore|mobil|facebook|"
      "instagram|linkedin|twitter|youtube|banner|spacer|pixel|signature|podpis|vizitka|union_|spojmesily|"
      "[0-9a-f]{32}\\.)",
      text::Regex::kCaseInsensitive, kTimeLimit);
  return r;
}

// For the subject "Re: Lab results 5" the part after the separator is "relabresults5", so spacing
// and punctuation don't matter but a reply prefix does. Messages of one day with empty subjects
// share a key, which is why `ExistingExports` keeps a list of names per key.
std::string headerKey(std::string_view day, std::string_view subject) {
  std::string key(day);
  key += '\x1F';
  for (const auto& piece : text::alphanumericWords(text::lowercase(subject))) key += piece;
  return key;
}

ExistingExports existing(const fs::path& mailFolder) {
  ExistingExports found;
  std::error_code ec;
  fs::directory_iterator it(mailFolder, ec);
  if (ec) return found;
  constexpr std::size_t kHeadBytes = 2500;
  // An error while stepping through the folder ends the listing; the exports found up to then are
  // kept.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".txt") continue;
    const auto head = text::readFilePrefix(path, kHeadBytes);
    if (!head) continue;
    // The byte limit can cut a multi-byte character in two, so the text is repaired before use.
    const std::string textHead = text::repairUtf8(*head);
    if (!textHead.starts_with("E-mail from")) continue;
    const std::string name = path.filename().string();
    std::string date;
    std::string subject;
    std::size_t start = 0;
    // Only the first twelve lines are looked at, and a repeated Date or Subject line replaces the
    // earlier one. When no line feed follows, `stop` is the size and `start` moves past it, which
    // ends the loop after the last line.
    for (int line = 0; line < 12 && start <= textHead.size(); ++line) {
      std::size_t stop = textHead.find('\n', start);
      if (stop == std::string::npos) stop = textHead.size();
      const std::string_view l = std::string_view(textHead).substr(start, stop - start);
      if (l.starts_with("Date: "))
        date = l.substr(6);
      else if (l.starts_with("Subject: "))
        subject = l.substr(9);
      else if (l.starts_with("Message-ID: "))
        found.byID[std::string(text::trimAny(l.substr(12), " \t"))] = name;
      start = stop + 1;
    }
    // Exports that carry a Message-ID are entered here as well, so they can also be found by day
    // and subject.
    found.byHeader[headerKey(day(date), subject)].push_back(name);
  }
  return found;
}

// A part without a file name counts only if its header marks it as an attachment; this passes over
// ordinary body text and nameless inline parts.
std::vector<Attachment> attachments(const MIMEPart& message) {
  std::vector<Attachment> found;
  const auto leaves = message.leaves();
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    const MIMEPart& leaf = *leaves[k];
    std::optional<std::string> name = leaf.filename();
    if (!name) {
      const auto it = leaf.headers.find("content-disposition");
      if (it == leaf.headers.end() || leaf.disposition() != "attachment") continue;
      name = "attachment";
    }
    Attachment a;
    a.name = *name;
    a.type = leaf.contentType();
    a.bytes = leaf.decoded().size();
    const bool image = a.type.starts_with("image/");
    // Besides the name, size decides for images: 1 to 11999 bytes is decorative, and 12000 to
    // 59999 only when the part has a Content-ID and is not marked as an attachment. An inline
    // picture of 45000 bytes with a Content-ID is thus decorative, while the same picture marked
    // as an attachment is real.
    a.decorative = decorativeName().contains(a.name) || (image && a.bytes >= 1 && a.bytes < 12000) ||
                   (image && a.bytes >= 12000 && a.bytes < 60000 && leaf.headers.count("content-id") &&
                    leaf.disposition() != "attachment");
    a.isCalendar = a.type == "text/calendar" || text::lowercase(a.name).ends_with(".ics");
    // The position counts all leaves, including those skipped above, so it indexes `leaves()` and
    // not the returned list.
    a.leafIndex = k;
    found.push_back(std::move(a));
  }
  return found;
}

// Legal words win a tie with medical ones, while medical words win a tie with financial ones. In
// the order medical, legal, financial: 1, 1, 0 is legalOrFinancial; 3, 1, 0 is medical; 2, 0, 2 is
// medical; 1, 0, 2 is legalOrFinancial; 1, 0, 1 is possiblyMedical; 0, 0, 1 is other.
Kind kindOf(std::size_t medical, std::size_t legal, std::size_t financial) {
  if (legal >= 1 && legal >= medical) return Kind::legalOrFinancial;
  if (financial >= 2) return medical < financial ? Kind::legalOrFinancial : Kind::medical;
  if (medical >= 2) return Kind::medical;
  if (medical == 1) return Kind::possiblyMedical;
  return Kind::other;
}

std::vector<Message> scan(const fs::path& mailbox, const fs::path& destination, const State& state,
                          const std::function<void(std::size_t, std::size_t)>& progress,
                          std::size_t* unreadable) {
  const std::vector<fs::path> files = messageFiles(mailbox);
  // Not const, because header matches are removed from this copy as messages claim them.
  ExistingExports exported = existing(destination);
  if (unreadable) *unreadable = 0;

  // The user's word rules are compiled once per scan.
  std::vector<std::pair<std::string, text::Regex>> wordRules;
  // Words are escaped and matched whole: "spa" does not hit "spam". An empty word must be skipped,
  // as its pattern would be two bare word boundaries and fit nearly every message.
  for (const auto& word : state.rules.excludeWords)
    if (!word.empty())
      wordRules.emplace_back(word, text::Regex("\\b" + text::Regex::escape(word) + "\\b",
                                               text::Regex::kCaseInsensitive, kTimeLimit));

  std::unordered_set<std::string> seen;
  std::vector<Message> result;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // With 45 files the calls report 0, 20 and 40, and the one after the loop reports 45 of 45.
    if (progress && i % 20 == 0) progress(i, files.size());
    const auto parsed = read(files[i]);
    if (!parsed) {
      if (unreadable) ++*unreadable;
      continue;
    }
    const MIMEPart& message = *parsed;
    Message m;
    m.file = files[i];
    const std::string subject = subjectOf(message);
    m.from = message.header("from");
    if (const auto it = message.headers.find("date"); it != message.headers.end()) m.dateHeader = it->second;
    const std::string messageId = messageIdOf(message);
    // The path fallback keeps messages without a Message-ID apart, so the duplicate test below
    // does not merge them.
    m.id = messageId.empty() ? files[i].string() : messageId;
    // Of several files with one Message-ID only the first in path order counts.
    if (!seen.insert(m.id).second) continue;

    const std::string body = bodyText(message).body;
    m.attachments = attachments(message);
    m.fromAddress = address(m.from);

    // The sender's address is searched too, so a word in it adds to the counts. The subject comes
    // first, and so do its words in `medicalWords`.
    const std::string classified =
        subject + "\n" + m.fromAddress + "\n" + text::prefixCharacters(body, kClassifiedCharacters);
    const auto medicalFound = matches(compiled(&medical), classified);
    const auto legalFound = matches(compiled(&legal), classified);
    const auto financialFound = matches(compiled(&financial), classified);
    m.kind = kindOf(medicalFound.size(), legalFound.size(), financialFound.size());
    m.day = day(m.dateHeader);

    // Status: earlier exports first, then the kind, then the user's rules and the bulk-mail test.
    if (const auto it = state.imported.find(m.id); it != state.imported.end()) {
      m.status = Status::imported(it->second);
    } else if (const auto byId = exported.byID.find(m.id); byId != exported.byID.end()) {
      m.status = Status::imported(byId->second);
    } else if (auto byHeader = exported.byHeader.find(headerKey(m.day, subject));
               byHeader != exported.byHeader.end() && !byHeader->second.empty()) {
      // Each exported file accounts for one message only.
      m.status = Status::imported(byHeader->second.front());
      // With one export and two messages of the same day and subject, the first takes the export
      // and the second goes on to the tests below. The emptied list stays in the map, hence the
      // check for an empty one above.
      byHeader->second.erase(byHeader->second.begin());
    } else if (m.kind == Kind::other) {
      // Messages of this kind, and legal or financial ones, never reach the user's rules.
      m.status = Status::leftOut("no medical terms");
    } else if (m.kind == Kind::legalOrFinancial) {
      m.status = Status::leftOut("legal or financial");
    } else {
      // The first rule that fits sets the reason shown to the user; the later ones are then
      // skipped.
      std::optional<Status> decided;
      const std::string lowerSubject = text::lowercase(subject);
      for (const auto& entry : state.rules.excludeSubjects) {
        // An empty entry is passed over because it is contained in every subject.
        if (entry.empty() || !contains(lowerSubject, text::lowercase(entry))) continue;
        decided = Status::leftOut("your rule: subject contains \u201C" + entry + "\u201D");
        break;
      }
      const std::string domain = domainOf(m.fromAddress);
      // An entry is either a full address or a bare domain and must match completely: "clinic.sk"
      // does not cover "mail.clinic.sk".
      for (const auto& entry : state.rules.excludeSenders) {
        if (decided) break;
        const std::string lower = text::lowercase(entry);
        if (lower == m.fromAddress || lower == domain)
          decided = Status::leftOut("your rule: sender " + domain);
      }
      for (const auto& [entry, pattern] : wordRules) {
        if (decided) break;
        if (pattern.contains(classified))
          decided = Status::leftOut("your rule: mentions \u201C" + entry + "\u201D");
      }
      if (!decided) {
        // This test leaves out the sender's address and reads less of the body, so a family word
        // after the first 1500 characters has no effect.
        const auto person =
            matches(compiled(&otherPerson), subject + "\n" + text::prefixCharacters(body, kPersonCharacters));
        if (!person.empty())
          decided = Status::leftOut("may be about someone else (\u201C" + person.front() + "\u201D)");
      }
      // The List-Unsubscribe header is usual in bulk mail. Four or more medical words outweigh it,
      // so such a message stays new.
      if (!decided && message.headers.count("list-unsubscribe") && medicalFound.size() <= 3)
        decided = Status::leftOut("newsletter or bulk mail");
      m.status = decided.value_or(Status::fresh());
    }

    m.partial = files[i].filename().string().ends_with(".partial.emlx");
    m.to = message.header("to");
    // The placeholder is set only now, so the header key, the word search and the rules above
    // worked on the real, empty subject.
    m.subject = subject.empty() ? "(no subject)" : subject;
    m.medicalWords.assign(
        medicalFound.begin(),
        medicalFound.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, medicalFound.size())));
    // Counts the whole body, not just the part that was searched.
    m.bodyCharacters = text::characterCount(body);
    result.push_back(std::move(m));
  }
  if (progress) progress(files.size(), files.size());

  // Days written as YYYY-MM-DD sort correctly as text, and "0000-00-00" comes last. Within a day
  // subjects run in descending order, and equal ones keep the order of their files.
  std::stable_sort(result.begin(), result.end(), [](const Message& a, const Message& b) {
    if (a.day != b.day) return a.day > b.day;
    return a.subject > b.subject;
  });
  return result;
}

}  // namespace orvane::MailImport

// Mixes in the same fields that `operator==` compares, so equal attachments have equal hashes. A
// field excluded from the comparison must stay out of here as well.
std::size_t std::hash<orvane::MailImport::Attachment>::operator()(
    const orvane::MailImport::Attachment& a) const noexcept {
  std::size_t h = std::hash<std::string>{}(a.name);
  for (const std::size_t part :
       {std::hash<std::string>{}(a.type), std::hash<std::size_t>{}(a.bytes), std::hash<bool>{}(a.decorative),
        std::hash<bool>{}(a.isCalendar), std::hash<std::size_t>{}(a.leafIndex)})
    h = orvane::hashCombine(h, part);
  return h;
}
