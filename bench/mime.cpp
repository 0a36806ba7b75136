// MIME parsing throughput: generated .emlx messages parsed and walked (every leaf decoded, text
// parts turned into UTF-8), next to Python's email.parser.BytesParser(policy=default) walking and
// decoding the same parts of the same files in the same run (bench/mime.py).
//
// usage: bench_mime generate FOLDER COUNT MAX_ATTACHMENT_KIB
//        bench_mime parse FOLDER

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/mail/mail_store.h"
#include "core/mail/mime_part.h"
#include "tests/support/mail_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ts = orvane::fixtures;
using Clock = std::chrono::steady_clock;

// A Slovak-looking word list; accented letters are mapped per charset below.
const std::vector<std::string> kWords = {"lekár",       "výsledky",  "krvi",      "nemocnica",  "vyšetrenie",
                                         "termín",      "ďakujem",   "pozdravom", "ambulancia", "žltačka",
                                         "ťažkosti",    "očkovanie", "kontrola",  "the",        "patient",
                                         "appointment", "report"};

// The UTF-8 text in ISO 8859-2 or Windows-1250 bytes (only the letters the word list uses).
std::string encodeAs(const std::string& utf8, const std::string& charset) {
  // UTF-8 text passes through unchanged. Of the other names, "iso-8859-2" selects the latin2
  // column and anything else the cp1250 one.
  if (charset == "utf-8") return utf8;
  struct Letter {
    const char* utf8;
    unsigned char latin2;
    unsigned char cp1250;
  };
  // The two single-byte columns differ only for š, ž and ť, so those letters show whether a
  // decoder told the two charsets apart.
  static const Letter letters[] = {{"á", 0xE1, 0xE1}, {"ý", 0xFD, 0xFD}, {"š", 0xB9, 0x9A}, {"ž", 0xBE, 0x9E},
                                   {"č", 0xE8, 0xE8}, {"ď", 0xEF, 0xEF}, {"ť", 0xBB, 0x9D}, {"í", 0xED, 0xED},
                                   {"é", 0xE9, 0xE9}, {"ú", 0xFA, 0xFA}, {"ô", 0xF4, 0xF4}};
  std::string out;
  // The header has no increment because a step is as long as what was consumed: two bytes for a
  // table letter, one for any other byte. "lekár" is six bytes in UTF-8 and leaves as five, with á
  // as 0xE1.
  for (std::size_t i = 0; i < utf8.size();) {
    bool mapped = false;
    for (const auto& l : letters) {
      const std::string_view u = l.utf8;
      if (std::string_view(utf8).substr(i, u.size()) == u) {
        out.push_back(static_cast<char>(charset == "iso-8859-2" ? l.latin2 : l.cp1250));
        i += u.size();
        mapped = true;
        break;
      }
    }
    // Bytes without a table entry are copied as they are, which is right only for ASCII. An
    // accented letter added to kWords needs a row in the table too, or its UTF-8 bytes end up in
    // text labelled with another charset.
    if (!mapped) out.push_back(utf8[i++]);
  }
  return out;
}

// Appends whole words until the text has at least `bytes` bytes, so it can overshoot by a word and
// its separator. The size is counted in UTF-8, before encodeAs shrinks accented letters. Zero
// gives an empty string.
std::string words(std::mt19937& rng, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    out += kWords[rng() % kWords.size()];
    out += (rng() % 12 == 0) ? ".\n" : " ";
  }
  return out;
}

// Repeats paragraphs of about 200 bytes until the size is reached, so the result overshoots by up
// to one paragraph plus the closing tags. The markup is ASCII and č is written as a character
// reference, which keeps it valid in each charset textEntity can pick.
std::string html(std::mt19937& rng, std::size_t bytes) {
  std::string out = "<html><head><style>p{margin:0}</style></head><body>";
  while (out.size() < bytes) out += "<p>" + words(rng, 200) + " &amp; &#269;</p><br>\n";
  return out + "</body></html>";
}

// Draws the charset, then the body, then the transfer encoding, which gives nine combinations.
// With 8bit and a single-byte charset, raw high bytes go into the message. The order of the draws
// is part of what a seed produces: moving one changes all messages after it.
std::string textEntity(std::mt19937& rng, std::size_t bytes, bool asHtml) {
  static const std::vector<std::string> charsets = {"utf-8", "iso-8859-2", "windows-1250"};
  static const std::vector<std::string> encodings = {"8bit", "quoted-printable", "base64"};
  const std::string charset = charsets[rng() % charsets.size()];
  const std::string body = asHtml ? html(rng, bytes) : words(rng, bytes);
  return ts::textPart(encodeAs(body, charset), asHtml ? "html" : "plain", charset,
                      encodings[rng() % encodings.size()]);
}

// The index fixes the headers and the boundary names, while `rng` picks the structure, the sizes
// and the wording. Odd indexes ask for a Q-encoded subject and even ones for B.
std::string generateMessage(std::mt19937& rng, int index, std::size_t maxAttachment) {
  const ts::Headers headers = {
      {"From",
       ts::encodedWord("Ordinácia MUDr. Nováková") + " <doc" + std::to_string(index % 50) + "@clinic.sk>"},
      {"To", "jana@example.sk"},
      {"Date", "Tue, " + std::to_string(1 + index % 28) + " Mar 2024 10:20:00 +0100"},
      {"Subject", ts::encodedWord("Výsledky " + std::to_string(index), index % 2 ? 'Q' : 'B')},
      {"Message-ID", std::string("<") + std::to_string(index) + "@bench>"}};
  // Of 100 values, 0 to 69 give text alone, 70 to 89 text with a PDF attachment, and 90 to 99 the
  // nested form.
  const int kind = static_cast<int>(rng() % 100);
  // Between 2,048 and 51,199 bytes. The branches below divide it when a message has more than one
  // text part.
  const std::size_t textBytes = 2048 + rng() % (48 * 1024);
  std::string entity;
  if (kind < 70) {
    // Text or HTML alone, or both as alternatives.
    const int shape = static_cast<int>(rng() % 3);
    if (shape == 0)
      entity = textEntity(rng, textBytes, false);
    else if (shape == 1)
      entity = textEntity(rng, textBytes, true);
    else
      entity = ts::multipart("alternative", "alt" + std::to_string(index),
                             {textEntity(rng, textBytes / 2, false), textEntity(rng, textBytes / 2, true)});
  } else if (kind < 90) {
    // The lower bound of 1 keeps the modulo defined when the limit is 0. With a limit of 64 KiB
    // the size runs from 1,024 to 66,559 bytes, so the limit is exceeded by up to 1,023.
    const std::size_t attachmentBytes = 1024 + rng() % std::max<std::size_t>(1, maxAttachment);
    entity = ts::multipart(
        "mixed", "mix" + std::to_string(index),
        {textEntity(rng, textBytes / 4, false),
         ts::attachmentPart("správa " + std::to_string(index) + ".pdf", "application/pdf",
                            ts::pseudoRandomBytes(attachmentBytes, static_cast<unsigned>(index)),
                            index % 2 == 0)});
  } else {
    // Nested: a forwarded message inside a mixed part inside a related part.
    const std::string inner =
        ts::multipart("alternative", "in" + std::to_string(index),
                      {textEntity(rng, textBytes / 3, false), textEntity(rng, textBytes / 3, true)});
    // The prefixes "in", "mid" and "out" give the three levels different boundaries. If two levels
    // shared one, the inner delimiter would end the outer part early.
    const std::string middle = ts::multipart(
        "related", "mid" + std::to_string(index),
        {inner,
         ts::attachmentPart("logo.png", "image/png", ts::pseudoRandomBytes(3000, 1), false, "logo@x")});
    // The calendar part is a text type as well, so parse() sends it through text() and not
    // decoded().
    entity = ts::multipart("mixed", "out" + std::to_string(index),
                           {middle, ts::mimeEntity({{"Content-Type", "text/calendar; method=REQUEST"}},
                                                   "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")});
  }
  return ts::message(headers, entity);
}

// The second field of statm is the resident size in pages, and the factor 4 takes a page as 4 KiB:
// 25,600 pages become 102,400 KiB. If the file can't be read the result is 0.
long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

int generate(const fs::path& folder, int count, std::size_t maxAttachment) {
  // A fixed seed makes the files repeatable. Message i depends only on the draws before it, so a
  // larger count leaves the earlier messages as they were and adds new ones.
  std::mt19937 rng(20240305);
  fs::create_directories(folder);
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    const std::string file = ts::emlx(generateMessage(rng, i, maxAttachment));
    total += file.size();
    char name[32];
    // Zero padding makes the order by name the order by index, up to 99999, which the sort in
    // parse() relies on. A run overwrites files of the same name and leaves others in the folder.
    std::snprintf(name, sizeof name, "%05d.emlx", i);
    std::ofstream(folder / name, std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  std::printf("generated %d messages, %.1f MiB\n", count, static_cast<double>(total) / (1 << 20));
  return 0;
}

int parse(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".emlx") files.push_back(e.path());
  // A directory is listed in no particular order. Sorting puts the early memory reading after the
  // same message in each run.
  std::sort(files.begin(), files.end());
  std::size_t bytes = 0, leaves = 0, decoded = 0;
  long residentEarly = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Counted before the message is read, so a file that fails to parse still adds to the bytes
    // and to the message count printed below, though not to the leaves.
    bytes += fs::file_size(files[i]);
    const auto message = orvane::MailImport::read(files[i]);
    if (!message) continue;
    for (const orvane::MIMEPart* leaf : message->leaves()) {
      ++leaves;
      // Adding up the sizes makes use of each decoded result. For text leaves it is the size after
      // conversion to UTF-8, so the total differs from the raw decoded bytes.
      if (leaf->contentType().starts_with("text/"))
        decoded += leaf->text().size();
      else
        decoded += leaf->decoded().size();
    }
    // With 1,000 files this reads memory after the message at index 100, and with fewer than ten
    // after the first. Comparing it with the figure at the end shows whether memory grows with the
    // number of messages.
    if (i == files.size() / 10) residentEarly = residentKiB();
  }
  // The time includes reading the files from disk, and the MiB/s figure divides the file bytes,
  // not the decoded ones, by it.
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("ours: %zu messages, %zu leaves, %.1f MiB read, %.1f MiB decoded in %.3f s: %.1f MiB/s\n",
              files.size(), leaves, static_cast<double>(bytes) / (1 << 20),
              static_cast<double>(decoded) / (1 << 20), s, static_cast<double>(bytes) / (1 << 20) / s);
  std::printf("ours: resident memory %ld KiB after 10%% of the messages, %ld KiB at the end\n", residentEarly,
              residentKiB());
  std::printf("OURS_SECONDS %.6f\n", s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The limit is given in KiB and passed on in bytes. Text that isn't a number becomes 0, which
  // for COUNT writes no messages.
  if (argc == 5 && std::string(argv[1]) == "generate")
    return generate(argv[2], std::atoi(argv[3]), static_cast<std::size_t>(std::atol(argv[4])) * 1024);
  if (argc == 3 && std::string(argv[1]) == "parse") return parse(argv[2]);
  std::fprintf(stderr, "usage: bench_mime generate FOLDER COUNT MAX_ATTACHMENT_KIB | parse FOLDER\n");
  return 2;
}
