// Delete-and-rewrite of one document's full-text rows in a library of 10,000 documents: the
// indexed delete next to the plain "DELETE FROM search WHERE doc_id = ?".
//
// usage: bench_search_delete WORK_FOLDER [documents]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/store/database.h"
#include "core/store/schema.h"

namespace {

using orvane::Database;
using orvane::bench::Clock;
using orvane::bench::medianOf;
using orvane::bench::milliseconds;

// A document has 15 rows in `search`: one for its metadata and two for each page. 10,000 documents
// make 150,000 rows.
constexpr int kPagesPerDocument = 7;

// Words from syllables, drawn with a skewed distribution so that the index has common and rare
// terms as real page texts do.
class TextGenerator {
 public:
  // Builds 6,000 words of one to four syllables. Repeats are kept, and with 24 syllables the
  // one-syllable words repeat often, so there are fewer distinct terms than entries.
  explicit TextGenerator(uint32_t seed) : rng_(seed) {
    const char* syllables[] = {"ka",  "lo",  "mi",  "ne", "ro",  "sta",  "vi",  "pre",
                               "dol", "gen", "tri", "um", "bra", "chol", "est", "ter",
                               "pa",  "tho", "lyn", "ma", "rie", "kar",  "dio", "sku"};
    std::uniform_int_distribution<int> pick(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> length(1, 4);
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      // The length is drawn once, in the loop's initialiser. Drawing it in the condition would
      // change the lengths and the random sequence.
      for (int n = length(rng_); n > 0; --n) word += syllables[pick(rng_)];
      vocabulary_.push_back(word);
    }
  }

  std::string text(int words) {
    std::string out;
    // Low ranks are the most likely and the mean is about 499, so words near the front of the
    // vocabulary become the common terms.
    std::geometric_distribution<int> rank(0.002);
    for (int i = 0; i < words; ++i) {
      if (i) out += (i % 14 == 0) ? ".\n" : " ";
      // The distribution has no upper limit, so the modulo folds the rare rank past the end back
      // into the vocabulary.
      out += vocabulary_[static_cast<std::size_t>(rank(rng_)) % vocabulary_.size()];
    }
    return out;
  }

  // Adds eight values from 1 to 400 with their unit after the words, so numbers recur across
  // documents as search terms.
  std::string numberWords(int words) {
    std::uniform_int_distribution<int> n(1, 400);
    std::string out = text(words);
    for (int i = 0; i < 8; ++i) {
      out += ' ';
      out += std::to_string(n(rng_));
      out += " mmol/L";
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
};

// Multiplying by an odd number modulo 2^32 maps different n to different results, so ids don't
// collide, and it scatters them instead of letting them ascend. n = 1 gives "000000009e3779b1".
// The buffer holds the 16 digits and the terminator.
std::string docId(int n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016x", static_cast<unsigned>(n) * 2654435761u);
  return buf;
}

// Entry p of both lists belongs to page p + 1. writeRows reads kPagesPerDocument entries from
// each, so neither may be shorter.
struct DocumentRows {
  std::string meta;
  std::vector<std::string> original;
  std::vector<std::string> english;
};

// Takes its text from the shared generator, so calling it again for the same n gives the same id
// but new wording.
DocumentRows makeDocument(TextGenerator& gen, int n) {
  DocumentRows rows;
  rows.meta = "scan-" + std::to_string(n) + ".pdf\nLaboratory report\n" + gen.text(60) + "\n";
  for (int p = 0; p < kPagesPerDocument; ++p) {
    rows.original.push_back(gen.numberWords(260));
    rows.english.push_back(gen.numberWords(240));
  }
  return rows;
}

// Page 0 is the metadata row, and the real pages count from 1. It opens no transaction itself;
// both callers wrap it in one.
void writeRows(Database& db, const std::string& id, const DocumentRows& rows) {
  constexpr const char* insert = "INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)";
  db.run(insert, {id, 0, "meta", rows.meta});
  for (int p = 0; p < kPagesPerDocument; ++p) {
    db.run(insert, {id, p + 1, "sk", rows.original[static_cast<std::size_t>(p)]});
    db.run(insert, {id, p + 1, "en", rows.english[static_cast<std::size_t>(p)]});
  }
}

// Entry i of both lists comes from the same round, and the total includes the delete.
struct Timing {
  std::vector<double> deleteMs;
  std::vector<double> totalMs;
};

// Each round is what indexing one document does to `search`: one transaction that deletes the
// document's rows and writes them anew.
Timing measure(Database& db, TextGenerator& gen, const std::vector<int>& docs,
               const std::function<void(const std::string&)>& remove) {
  Timing t;
  for (int n : docs) {
    const std::string id = docId(n);
    // Generated before the clock starts, so making the text isn't part of the timing.
    const DocumentRows rows = makeDocument(gen, n);
    const auto start = Clock::now();
    Clock::time_point deleted;
    db.transaction([&] {
      remove(id);
      // The delete time runs from before the transaction opens to this point. The commit counts
      // only in the total.
      deleted = Clock::now();
      writeRows(db, id, rows);
    });
    const auto end = Clock::now();
    t.deleteMs.push_back(milliseconds(deleted - start));
    t.totalMs.push_back(milliseconds(end - start));
    // Outside the timed span, this expects 15 rows. More would mean that old rows survived the
    // delete, fewer that a write was lost. It finds them through the content table, where c0 holds
    // doc_id, the first column.
    if (db.scalar("SELECT count(*) FROM search WHERE rowid IN (SELECT id FROM search_content WHERE c0 = ?)",
                  {id}) != 1 + 2 * kPagesPerDocument) {
      std::fprintf(stderr, "wrong row count for %s\n", id.c_str());
      std::exit(1);
    }
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER [documents]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int documents = argc > 2 ? std::atoi(argv[2]) : 10'000;
  const auto file = work / "health.sqlite";
  std::filesystem::remove(file);

  auto db = Database::open(file, false);
  // The tables must exist before the first insert below.
  orvane::Schema::migrate(*db);

  TextGenerator gen(20240501);
  const auto fillStart = Clock::now();
  constexpr int kBatch = 250;
  for (int first = 0; first < documents; first += kBatch) {
    db->transaction([&] {
      // The min shortens the last batch: 600 documents go in as 250, 250 and 100.
      for (int n = first; n < std::min(documents, first + kBatch); ++n)
        writeRows(*db, docId(n), makeDocument(gen, n));
    });
  }
  const double fillSeconds = milliseconds(Clock::now() - fillStart) / 1000;
  const int64_t rowCount = db->scalar("SELECT count(*) FROM search");
  std::printf("library: %d documents, %lld search rows, %.0f MB, filled in %.1f s\n", documents,
              static_cast<long long>(rowCount), std::filesystem::file_size(file) / 1e6, fillSeconds);

  // A separate engine, so the choice of documents doesn't depend on how much text has been
  // generated.
  std::mt19937 pick(7);
  // Needs at least one document, since the upper bound must not be below zero.
  std::uniform_int_distribution<int> anyDoc(0, documents - 1);
  // Draws with replacement, so a document can come up twice. That works because each round writes
  // back the rows it deleted.
  auto sample = [&](int count) {
    std::vector<int> docs;
    for (int i = 0; i < count; ++i) docs.push_back(anyDoc(pick));
    return docs;
  };

  // The rounds leave the number of rows unchanged, so the plain delete below meets a table of the
  // same size.
  const Timing fast = measure(*db, gen, sample(100),
                              [&](const std::string& id) { orvane::Schema::deleteSearchRows(*db, id); });
  // An equality test on a column of a full-text table has no index to use, so this delete scans
  // the whole table and its cost grows with the library.
  const Timing naive = measure(*db, gen, sample(7), [&](const std::string& id) {
    db->run("DELETE FROM search WHERE doc_id = ?", {id});
  });

  std::printf("indexed delete (rowid IN search_content lookup), 100 documents:\n");
  std::printf("  delete only     median %8.2f ms\n", medianOf(fast.deleteMs));
  std::printf("  delete+rewrite  median %8.2f ms   mean %8.2f ms\n", medianOf(fast.totalMs),
              std::accumulate(fast.totalMs.begin(), fast.totalMs.end(), 0.0) / fast.totalMs.size());
  std::printf("plain \"DELETE FROM search WHERE doc_id = ?\", 7 documents:\n");
  std::printf("  delete only     median %8.2f ms\n", medianOf(naive.deleteMs));
  std::printf("  delete+rewrite  median %8.2f ms   mean %8.2f ms\n", medianOf(naive.totalMs),
              std::accumulate(naive.totalMs.begin(), naive.totalMs.end(), 0.0) / naive.totalMs.size());
  std::printf("speed-up of delete+rewrite: %.0fx\n", medianOf(naive.totalMs) / medianOf(fast.totalMs));
  // Asks the full-text index to compare itself with the stored rows, after all deletes and
  // rewrites of both kinds. A mismatch is an SQL error.
  db->execute("INSERT INTO search(search) VALUES ('integrity-check');");
  std::printf("RESULT search_delete_ms %.2f ms\n", medianOf(fast.totalMs));
  return 0;
}
