// Records library figures over generated libraries of 10,000 documents:
//   rescan      rescan of an unchanged folder next to `find ROOT -type f -printf '%s %T@\n'`
//   first-scan  first scan and index of new small documents, in documents per second
//   index-one   indexing one read document (pages, extraction) in a library of read documents
//   search      full-text queries of one to three words with snippets over that library
//   assistant-tools  the assistant's tools over that library next to their bare statements
//   make        only the library of read documents, in WORK_FOLDER/records (reused when made before)
//   make-health the same library with years of Apple Health data imported from a generated export
//               (over a million samples; reused when made before)
//
// A read document has three pages and ten clinical items; one in 40 also records a vaccination.
//
// usage: bench_library MODE WORK_FOLDER [documents]

#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/health_export.h"
#include "bench/timing.h"
#include "core/assistant/chat_tools.h"
#include "core/imports/health_import.h"
#include "core/library/library.h"
#include "core/library/search_query.h"
#include "core/platform/child_process.h"
#include "core/store/record_files.h"
#include "core/text/strings.h"
#include "tests/support/library_builder.h"

namespace {

namespace fs = std::filesystem;
using orvane::Library;
using orvane::bench::Clock;
using orvane::bench::ExportWriter;
using orvane::bench::kPhoneDevice;
using orvane::bench::kWatchDevice;
using orvane::bench::milliseconds;
using orvane::bench::percentile;

template <typename... Args>
std::string fmt(const char* format, Args... args) {
  std::string out(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, args...)), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// The syllables of the two languages of a read document: its transcription and its English
// translation share few words, as a Slovak page and its translation do.
using Syllables = std::array<const char*, 24>;
constexpr Syllables kOriginalSyllables = {"ka",  "lo",  "mi",  "ne", "ro",  "sta",  "vi",  "pre",
                                          "dol", "gen", "tri", "um", "bra", "chol", "est", "ter",
                                          "pa",  "tho", "lyn", "ma", "rie", "kar",  "dio", "sku"};
constexpr Syllables kEnglishSyllables = {"an",  "ber", "cor", "dis",  "el",  "fen", "gar", "hol",
                                         "in",  "jot", "low", "ment", "nor", "ow",  "per", "qua",
                                         "ret", "sil", "tan", "ur",   "vex", "wil", "yes", "zon"};

// Distinct words made of syllables, drawn by a Zipf law (the frequency of the word of rank r falls
// as 1/r) as the words of natural text are, so the index has a few very common words, a body of
// ordinary ones and a long tail of rare ones.
class TextGenerator {
 public:
  TextGenerator(std::uint32_t seed, const Syllables& syllables) : rng_(seed) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(syllables)) - 1);
    std::uniform_int_distribution<int> length(2, 4);
    std::set<std::string> known;
    while (vocabulary_.size() < kWords) {
      std::string word;
      for (int n = length(rng_); n > 0; --n) word += syllables[pick(rng_)];
      if (known.insert(word).second) vocabulary_.push_back(word);
    }
    double sum = 0;
    for (std::size_t rank = 1; rank <= kWords; ++rank)
      cumulative_.push_back(sum += 1.0 / static_cast<double>(rank));
  }

  // A word drawn by its frequency in text.
  const std::string& word() {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng_));
    return vocabulary_[static_cast<std::size_t>(at - cumulative_.begin())];
  }

  // A word of rank `first` to `last` (from 0), each equally likely.
  const std::string& ranked(std::size_t first, std::size_t last) {
    std::uniform_int_distribution<std::size_t> rank(first, last);
    return vocabulary_[rank(rng_)];
  }

  std::string text(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i) out += (i % 14 == 0) ? ".\n" : " ";
      out += word();
    }
    return out;
  }

  std::mt19937& rng() { return rng_; }

 private:
  static constexpr std::size_t kWords = 20000;
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
  std::vector<double> cumulative_;
};

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The fixture files are written without fsync; flushed now, their writing back does not land in
// the first measured commits.
void settle() {
  ::sync();
}

constexpr std::uint32_t kOriginalSeed = 20240501;
constexpr std::uint32_t kEnglishSeed = 20240502;

// A records folder made by an earlier run for the same number of documents is reused: its marker,
// beside the folder, holds the count and the line the run that made it printed.
fs::path readyMarker(const fs::path& root) {
  return root.parent_path() / (root.filename().string() + ".ready");
}

// The marker also names the generator's version: a folder made before the generator changed
// (before read documents held vaccinations) is made again.
constexpr int kGeneratorVersion = 2;

std::optional<std::string> readyLine(const fs::path& root, int documents) {
  std::ifstream in(readyMarker(root));
  int count = 0;
  int version = 0;
  std::string line;
  if (!(in >> count >> version) || count != documents || version != kGeneratorVersion) return std::nullopt;
  std::getline(in >> std::ws, line);
  return line;
}

void markReady(const fs::path& root, int documents, const std::string& line) {
  std::ofstream(readyMarker(root), std::ios::trunc) << documents << " " << kGeneratorVersion << "\n"
                                                    << line << "\n";
}

// One read document in 40 records a vaccination (250 in 10,000), on a day of its own, so that the
// vaccinations screen lists hundreds of doses in a handful of families.
constexpr int kVaccinationEvery = 40;
constexpr std::array<const char*, 7> kVaccines = {"COVID-19 vaccination given",
                                                  "Influenza vaccine given",
                                                  "Tetanus booster given",
                                                  "Twinrix (hepatitis A and B)",
                                                  "FSME-Immun (tick-borne encephalitis)",
                                                  "Yellow fever vaccine given",
                                                  "Pneumococcal vaccine given"};

std::string vaccinationDay(int k) {
  return fmt("%04d-%02d-%02d", 2000 + k % 25, 1 + (k / 25) % 12, 1 + (k * 7) % 28);
}

// A library of read documents: each file has its record, three pages and an extraction, written
// straight to disk (no fsync: this is fixture data), then indexed by one rebuild.
std::shared_ptr<Library> readLibrary(const fs::path& root, int documents) {
  if (const auto line = readyLine(root, documents)) {
    std::printf("%s (reused)\n", line->c_str());
    return Library::open(orvane::LibraryPaths(root), false);
  }
  fs::remove_all(root);
  const auto files = orvane::fixtures::generateDocumentTree(root, documents, 7);
  auto library = Library::open(orvane::LibraryPaths(root), false);
  TextGenerator original(kOriginalSeed, kOriginalSyllables);
  TextGenerator english(kEnglishSeed, kEnglishSyllables);
  std::uniform_int_distribution<int> day(1, 28);
  std::uniform_real_distribution<double> value(3.0, 9.0);
  int made = 0;
  for (const std::string& rel : files) {
    const int n = made++;
    const std::string hash = Library::sha256(root / rel);
    const std::string id = hash.substr(0, 16);
    orvane::RecordFile record = orvane::RecordFile::newFile(
        id, hash, rel, *Library::documentKind(rel), static_cast<std::int64_t>(fs::file_size(root / rel)), {});
    record.status = orvane::DocumentStatus::processed;
    record.pageCount = 3;
    orvane::ProcessingInfo info;
    info.ocrModel = "reader";
    info.processedAt = orvane::ISO::currentTimestamp();
    record.processing = info;
    const fs::path folder = library->recordDir(id);
    writeText(folder / "record.json", record.encode());
    for (int p = 1; p <= 3; ++p) {
      orvane::PageFile page = orvane::fixtures::makePage(p, original.text(250), "sk", english.text(230));
      writeText(library->pageURL(id, p), page.encode());
    }
    const std::string date = "2023-0" + std::to_string(1 + day(english.rng()) % 9) + "-1" +
                             std::to_string(day(english.rng()) % 10);
    orvane::Extraction e =
        orvane::fixtures::makeExtraction(english.text(4), english.text(40), date,
                                         {orvane::fixtures::makeDate(date, "visit", english.text(3)),
                                          orvane::fixtures::makeDate("1980-04-04", "birth", "Born")});
    e.language = "Slovak";
    for (const char* name : {"Glucose", "Cholesterol", "Hemoglobin", "Ferritin"}) {
      orvane::ExtractedObservation o;
      o.category = "lab";
      o.name = name;
      o.valueNum = value(english.rng());
      o.valueText = std::to_string(*o.valueNum);
      o.unit = "mmol/L";
      e.observations.push_back(o);
    }
    e.conditions.push_back({english.text(2), std::nullopt, "I10", "active", std::nullopt, 1});
    e.medications.push_back({english.text(1), "5 mg", "daily", std::nullopt, "current", std::nullopt, 2});
    e.events.push_back({date, english.text(3), english.text(12), 1, 3});
    if (n % kVaccinationEvery == 0) {
      const int k = n / kVaccinationEvery;
      e.dates.push_back(orvane::fixtures::makeDate(
          vaccinationDay(k), "vaccination", kVaccines[static_cast<std::size_t>(k) % kVaccines.size()]));
    }
    writeText(folder / "extraction.json", e.encode());
  }
  settle();
  // The time of each tenth of the documents shows whether the rebuild stays linear.
  std::vector<double> tenths;
  auto last = Clock::now();
  const auto start = last;
  const auto summary = library->rebuildIndex([&](std::size_t done, std::size_t total) {
    if (total < 10 || done % (total / 10) != 0 || done == 0) return;
    const auto now = Clock::now();
    tenths.push_back(milliseconds(now - last) / static_cast<double>(total / 10));
    last = now;
  });
  const double seconds = milliseconds(Clock::now() - start) / 1000;
  std::string perTenth;
  for (const double ms : tenths) perTenth += fmt(" %.2f", ms);
  const std::string line = fmt(
      "library: %d read documents, indexed by a rebuild in %.1f s (%.2f ms a document; by tenths:%s) (%s)",
      documents, seconds, seconds * 1000 / documents, perTenth.c_str(), summary.scan.description().c_str());
  std::printf("%s\n", line.c_str());
  settle();
  markReady(root, documents, line);
  return library;
}

// A library over a generated tree of new small documents, not yet scanned; a tree made by an
// earlier run is reused with what that run's scans left in the index.
std::shared_ptr<Library> newDocuments(const fs::path& root, int documents, std::uint32_t seed) {
  if (!readyLine(root, documents)) {
    fs::remove_all(root);
    orvane::fixtures::generateDocumentTree(root, documents, seed);
    settle();
    markReady(root, documents, "generated");
  }
  return Library::open(orvane::LibraryPaths(root), false);
}

// ---- Years of Apple Health data ----
//
// What a long-time wearer's export holds: ten years of a glucose sensor (a reading every five
// minutes, about 1,050,000 of them), of a scale and of a blood-pressure cuff, kept by the import as
// samples; and four years of a watch: heart rate every five minutes, steps, energy and distance,
// which the import keeps as day totals, and heart rate variability, SpO2, respiratory rate,
// resting heart rate, sleep stages and stand hours, kept as samples; a run every third day. The
// records are grouped by type, as the Health app writes them, and end the day before the library
// is made, so that the screens' recent periods hold data.

constexpr int kSensorYears = 10;
constexpr int kWatchYears = 4;
constexpr int kHealthVersion = 1;

// Today as a day of the export writer (day 0 is 2021-01-01).
int exportToday() {
  using namespace std::chrono;
  return static_cast<int>((floor<days>(system_clock::now()) - sys_days(year{2021} / January / 1)).count());
}

// The type-major body of the export: each kind of record for all its days, then the next kind.
void writeHealthYears(ExportWriter& w, int today) {
  const int sensorFirst = today - kSensorYears * 365;
  const int watchFirst = today - kWatchYears * 365;
  const char* watchSource = "Someone\u2019s Apple Watch";
  const char* phoneSource = "Someone\u2019s iPhone";
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  auto& rng = w.rng();
  const auto num = [](double v, const char* format = "%.0f") { return ExportWriter::number(v, format); };
  // A daily rhythm: low at night, highest in the afternoon, from -1 to 1.
  const auto rhythm = [](int second) { return -std::cos(2 * 3.14159265 * (second - 3 * 3600) / 86400.0); };

  for (int d = sensorFirst; d < today; ++d) {
    for (int i = 0; i < 288; ++i) {
      const int second = i * 300;
      // Meals at 7, 12 and 19 o'clock raise the level for about two hours.
      double meals = 0;
      for (const int meal : {7, 12, 19}) {
        const double hours = (second - meal * 3600) / 3600.0;
        if (hours > 0 && hours < 4) meals += 60 * hours * std::exp(1 - hours);
      }
      const double value = std::clamp(100 + 8 * rhythm(second) + meals + 6 * noise(rng), 45.0, 320.0);
      w.record("HKQuantityTypeIdentifierBloodGlucose", "Glucose Sensor", nullptr, "mg/dL", d, second, 0,
               num(value));
    }
  }
  for (int d = sensorFirst; d < today; ++d)
    w.record("HKQuantityTypeIdentifierBodyMass", "Scale", nullptr, "kg", d, 7 * 3600, 0,
             num(72 + 3 * std::sin(d / 200.0) + 0.4 * noise(rng), "%.1f"));
  for (const char* type :
       {"HKQuantityTypeIdentifierBloodPressureSystolic", "HKQuantityTypeIdentifierBloodPressureDiastolic"}) {
    const bool systolic = std::strstr(type, "Systolic") != nullptr;
    for (int d = sensorFirst; d < today; ++d)
      for (const int at : {8 * 3600, 20 * 3600})
        w.record(type, "Cuff", nullptr, "mmHg", d, at, 0, num((systolic ? 124 : 80) + 7 * noise(rng)));
  }

  // The watch's and the phone's quantity records: how many a day, how far apart and how long each
  // (seconds), and their values by their place in the day.
  enum class Recorder { watch, phone, both };
  struct Series {
    const char* type;
    const char* unit;
    Recorder recorder;
    int perDay, first, every, length;
    std::function<std::string(int)> value;
  };
  const Series watchSeries[] = {
      {"HKQuantityTypeIdentifierHeartRate", "count/min", Recorder::watch, 288, 0, 300, 0,
       [&](int i) { return num(72 + 14 * rhythm(i * 300) + 6 * noise(rng)); }},
      {"HKQuantityTypeIdentifierStepCount", "count", Recorder::both, 48, 0, 1800, 600,
       [&](int i) { return num((i > 14 && i < 44 ? 500 : 20) * unit(rng)); }},
      {"HKQuantityTypeIdentifierActiveEnergyBurned", "kcal", Recorder::watch, 96, 0, 900, 60,
       [&](int) { return num(8 * unit(rng), "%.3f"); }},
      {"HKQuantityTypeIdentifierBasalEnergyBurned", "kcal", Recorder::watch, 24, 0, 3600, 3000,
       [&](int) { return num(65 + 5 * unit(rng), "%.3f"); }},
      {"HKQuantityTypeIdentifierDistanceWalkingRunning", "km", Recorder::phone, 24, 0, 3600, 600,
       [&](int) { return num(0.5 * unit(rng), "%.5f"); }},
      {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "ms", Recorder::watch, 6, 0, 14000, 60,
       [&](int) { return num(45 + 12 * noise(rng), "%.4f"); }},
      {"HKQuantityTypeIdentifierOxygenSaturation", "%", Recorder::watch, 8, 0, 10000, 0,
       [&](int) { return num(0.93 + 0.06 * unit(rng), "%.2f"); }},
      {"HKQuantityTypeIdentifierRespiratoryRate", "count/min", Recorder::watch, 10, 0, 2000, 0,
       [&](int) { return num(14 + 2 * noise(rng), "%.1f"); }},
      {"HKQuantityTypeIdentifierRestingHeartRate", "count/min", Recorder::watch, 1, 80000, 0, 0,
       [&](int) { return num(58 + 3 * noise(rng)); }},
  };
  for (const Series& series : watchSeries) {
    for (int d = watchFirst; d < today; ++d) {
      for (int i = 0; i < series.perDay; ++i) {
        const bool phone = series.recorder == Recorder::phone || (series.recorder == Recorder::both && i % 2);
        w.record(series.type, phone ? phoneSource : watchSource, phone ? kPhoneDevice : kWatchDevice,
                 series.unit, d, series.first + i * series.every, series.length, series.value(i));
      }
    }
  }
  static constexpr std::array<const char*, 6> kStages = {
      "HKCategoryValueSleepAnalysisInBed",      "HKCategoryValueSleepAnalysisAsleepCore",
      "HKCategoryValueSleepAnalysisAsleepDeep", "HKCategoryValueSleepAnalysisAsleepREM",
      "HKCategoryValueSleepAnalysisAwake",      "HKCategoryValueSleepAnalysisAsleepCore"};
  for (int d = watchFirst; d < today; ++d)
    for (std::size_t i = 0; i < kStages.size(); ++i)
      w.record("HKCategoryTypeIdentifierSleepAnalysis", watchSource, kWatchDevice, nullptr, d,
               static_cast<int>(i) * 4000, 3600, kStages[i]);
  for (int d = watchFirst; d < today; ++d)
    for (int i = 0; i < 12; ++i)
      w.record("HKCategoryTypeIdentifierAppleStandHour", watchSource, kWatchDevice, nullptr, d,
               8 * 3600 + i * 3600, 3600,
               i % 3 ? "HKCategoryValueAppleStandHourStood" : "HKCategoryValueAppleStandHourIdle");
  for (int d = watchFirst; d < today; d += 3) w.run(d);
}

// The marker of the Health data beside the records folder: its version and the documents' line,
// so that documents made again get their Health data again too.
fs::path healthMarker(const fs::path& root) {
  return root.parent_path() / (root.filename().string() + ".health-ready");
}

std::optional<std::string> healthReadyLine(const fs::path& root, const std::string& documentsLine) {
  std::ifstream in(healthMarker(root));
  int version = 0;
  std::string documents, line;
  if (!(in >> version) || version != kHealthVersion) return std::nullopt;
  std::getline(in >> std::ws, documents);
  std::getline(in, line);
  if (documents != documentsLine) return std::nullopt;
  return line;
}

// The library of read documents with the Health data above imported into it, through an
// export.zip left in the records folder as the user leaves it.
int makeWithHealth(const fs::path& work, int documents) {
  const fs::path root = work / "records";
  auto library = readLibrary(root, documents);
  const std::string documentsLine = readyLine(root, documents).value_or("");
  if (const auto line = healthReadyLine(root, documentsLine)) {
    std::printf("%s (reused)\n", line->c_str());
    return 0;
  }
  fs::remove(healthMarker(root));
  const fs::path zip = root / "export.zip";
  const fs::path xml = work / "export.xml";
  auto start = Clock::now();
  {
    std::FILE* out = std::fopen(xml.c_str(), "w");
    if (!out) return 1;
    ExportWriter writer(out);
    const int today = exportToday();
    writer.begin(today);
    writeHealthYears(writer, today);
    writer.end();
    std::fclose(out);
    std::printf("Health export: %.0f MiB of export.xml written",
                static_cast<double>(writer.bytes()) / 1048576);
  }
  if (!orvane::bench::packHealthExport(zip, xml, 20)) {
    std::fprintf(stderr, "could not write %s\n", zip.c_str());
    return 1;
  }
  std::printf(" and packed in %.1f s\n", milliseconds(Clock::now() - start) / 1000);
  start = Clock::now();
  const auto result = orvane::AppleHealthImporter(*library).run(zip, true);
  const double seconds = milliseconds(Clock::now() - start) / 1000;
  auto& db = library->db();
  const std::string line = fmt(
      "Health: %lld samples (%lld of them Apple Health rows of the measurements view), %lld day values, "
      "imported from %lld records in %.1f s",
      static_cast<long long>(db.scalar("SELECT COUNT(*) FROM health_samples")),
      static_cast<long long>(db.scalar("SELECT COUNT(*) FROM measurements WHERE source = 'apple_health'")),
      static_cast<long long>(db.scalar("SELECT COUNT(*) FROM health_daily")),
      static_cast<long long>(result.recordsSeen), seconds);
  std::printf("%s\n", line.c_str());
  settle();
  std::ofstream(healthMarker(root), std::ios::trunc) << kHealthVersion << "\n"
                                                     << documentsLine << "\n"
                                                     << line << "\n";
  return 0;
}

int rescan(const fs::path& work, int documents) {
  const fs::path root = work / "records";
  auto library = newDocuments(root, documents, 3);
  const auto firstStart = Clock::now();
  const auto first = library->scan();
  std::printf("first scan: %s in %.1f s\n", first.description().c_str(),
              milliseconds(Clock::now() - firstStart) / 1000);

  const std::vector<std::string> find{"find", root.string(), "-type", "f", "-printf", "%s %T@\\n"};
  const std::vector<std::string> findDocuments{"find",    root.string(), "-path", (root / "Orvane").string(),
                                               "-prune",  "-o",          "-type", "f",
                                               "-printf", "%s %T@\\n"};
  std::vector<double> scanMs, findMs, findDocumentsMs;
  const int rounds = std::getenv("RESCAN_ROUNDS") ? std::atoi(std::getenv("RESCAN_ROUNDS")) : 7;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const auto again = library->scan();
    scanMs.push_back(milliseconds(Clock::now() - start));
    if (again.added + again.moved + again.missing + again.skippedErrors != 0) {
      std::fprintf(stderr, "the rescan changed something: %s\n", again.description().c_str());
      return 1;
    }
    start = Clock::now();
    orvane::platform::runChildProcess(find);
    findMs.push_back(milliseconds(Clock::now() - start));
    start = Clock::now();
    orvane::platform::runChildProcess(findDocuments);
    findDocumentsMs.push_back(milliseconds(Clock::now() - start));
  }
  const double scanMedian = percentile(scanMs, 0.5);
  const double findMedian = percentile(findMs, 0.5);
  std::printf("rescan of %d unchanged files: median %.1f ms\n", documents, scanMedian);
  std::printf("find over the records folder (with its Orvane folder): median %.1f ms\n", findMedian);
  std::printf("find over the document files only (Orvane pruned): median %.1f ms, ratio %.2f\n",
              percentile(findDocumentsMs, 0.5), scanMedian / percentile(findDocumentsMs, 0.5));
  std::printf("RESULT rescan_vs_find %.2f ratio\n", scanMedian / findMedian);
  return 0;
}

int firstScan(const fs::path& work, int documents) {
  auto library = newDocuments(work / "records", documents, 5);
  const auto start = Clock::now();
  const auto summary = library->scan();
  const double seconds = milliseconds(Clock::now() - start) / 1000;
  std::printf("first scan and index: %s in %.1f s\n", summary.description().c_str(), seconds);
  std::printf("RESULT first_scan_index %.0f documents/s\n", static_cast<double>(summary.added) / seconds);
  return 0;
}

int indexOne(const fs::path& work, int documents) {
  auto library = readLibrary(work / "records", documents);
  const auto ids = library->allRecordIDs();
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    const std::string& id = ids[pick(rng)];
    const auto start = Clock::now();
    library->index(id);
    times.push_back(milliseconds(Clock::now() - start));
  }
  std::printf(
      "index one read document (3 pages, 10 clinical items), 200 documents: median %.2f ms, p95 %.2f ms\n",
      percentile(times, 0.5), percentile(times, 0.95));
  std::printf("RESULT index_one_doc_ms %.2f ms\n", percentile(times, 0.5));
  return 0;
}

struct QueryTimes {
  std::vector<double> ms;
  std::size_t rows = 0;
  // Where the time goes, for the same queries: finding every matching row, and ranking every
  // match in the index without documents or snippets; and how many rows matched.
  std::vector<double> matchingMs, rankingMs;
  std::size_t matches = 0;

  QueryTimes& operator+=(const QueryTimes& more) {
    ms.insert(ms.end(), more.ms.begin(), more.ms.end());
    matchingMs.insert(matchingMs.end(), more.matchingMs.begin(), more.matchingMs.end());
    rankingMs.insert(rankingMs.end(), more.rankingMs.begin(), more.rankingMs.end());
    rows += more.rows;
    matches += more.matches;
    return *this;
  }

  void printParts(const char* what) const {
    std::printf(
        "  where the time goes (%s): finding the matching rows p95 %.2f ms, ranking every match "
        "p95 %.2f ms, %.0f matching rows each\n",
        what, percentile(matchingMs, 0.95), percentile(rankingMs, 0.95),
        static_cast<double>(matches) / static_cast<double>(ms.size()));
  }
};

QueryTimes runQueries(Library& library, TextGenerator& gen, std::size_t firstRank, std::size_t lastRank,
                      int count) {
  std::uniform_int_distribution<int> words(1, 3);
  QueryTimes t;
  for (int i = 0; i < count; ++i) {
    std::string typed;
    for (int n = words(gen.rng()); n > 0; --n) typed += gen.ranked(firstRank, lastRank) + " ";
    const std::string match = orvane::SearchQuery::fts(typed);
    auto start = Clock::now();
    t.rows += library.db().query(orvane::SearchQuery::screenStatement, {match}).size();
    t.ms.push_back(milliseconds(Clock::now() - start));
    start = Clock::now();
    t.matches += static_cast<std::size_t>(
        library.db().scalar("SELECT count(*) FROM search WHERE search MATCH ?", {match}));
    t.matchingMs.push_back(milliseconds(Clock::now() - start));
    start = Clock::now();
    library.db().query("SELECT rowid FROM search WHERE search MATCH ? ORDER BY rank LIMIT 200", {match});
    t.rankingMs.push_back(milliseconds(Clock::now() - start));
  }
  return t;
}

int search(const fs::path& work, int documents) {
  auto library = readLibrary(work / "records", documents);
  // The same vocabularies as the pages; each query is in one of the two languages.
  TextGenerator original(kOriginalSeed, kOriginalSyllables);
  TextGenerator english(kEnglishSeed, kEnglishSyllables);
  // Searches are for the words that name things (ranks 100 to 5,000); the hundred most common
  // words play the part of "the" and "and", which nobody searches for, and are measured apart.
  QueryTimes typical = runQueries(*library, original, 100, 5000, 250);
  typical += runQueries(*library, english, 100, 5000, 250);
  QueryTimes common = runQueries(*library, original, 0, 99, 50);
  common += runQueries(*library, english, 0, 99, 50);
  std::printf(
      "500 queries of 1-3 words of rank 100-5000 (ranked, up to 200 rows with snippets): median %.2f ms, "
      "p95 %.2f ms, %.1f rows each\n",
      percentile(typical.ms, 0.5), percentile(typical.ms, 0.95), static_cast<double>(typical.rows) / 500);
  typical.printParts("these queries");
  std::printf(
      "100 queries of 1-3 of the 100 most common words: median %.2f ms, p95 %.2f ms, %.1f rows each\n",
      percentile(common.ms, 0.5), percentile(common.ms, 0.95), static_cast<double>(common.rows) / 100);
  common.printParts("common words");
  std::printf("RESULT search_p95_ms %.2f ms\n", percentile(typical.ms, 0.95));
  return 0;
}

// ---- The assistant's tools next to their bare statements ----

// One statement through the sqlite3 C API: prepared, bound, stepped to the end (or `cap` rows)
// with every column read as the tools read it, finalized. Returns the number of rows.
std::size_t bareStatement(sqlite3* db, const char* sql, const std::vector<std::string>& texts,
                          std::optional<std::int64_t> integer = std::nullopt, int cap = -1) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return 0;
  int i = 1;
  for (const std::string& text : texts) sqlite3_bind_text(stmt, i++, text.c_str(), -1, SQLITE_TRANSIENT);
  if (integer) sqlite3_bind_int64(stmt, i, *integer);
  std::size_t rows = 0;
  while ((cap < 0 || static_cast<int>(rows) < cap) && sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) sqlite3_column_text(stmt, c);
    }
    ++rows;
  }
  sqlite3_finalize(stmt);
  return rows;
}

struct Pair {
  const char* name;
  std::vector<double> tool;
  std::vector<double> bareMs;
};

// Times a tool and its bare statements on the same inputs, alternating which runs first, so that
// neither finds the data already cached by the other more often.
template <class T, class B>
Pair timedPair(const char* name, int runs, T&& tool, B&& bare) {
  Pair pair{name, {}, {}};
  const auto once = [](auto& body, int i, std::vector<double>& into) {
    const auto start = Clock::now();
    body(i);
    into.push_back(milliseconds(Clock::now() - start));
  };
  for (int i = 0; i < runs; ++i) {
    if (i % 2) {
      once(tool, i, pair.tool);
      once(bare, i, pair.bareMs);
    } else {
      once(bare, i, pair.bareMs);
      once(tool, i, pair.tool);
    }
  }
  return pair;
}

int assistantTools(const fs::path& work, int documents) {
  auto library = readLibrary(work / "records", documents);
  const orvane::ChatTools tools(*library);
  sqlite3* bare = nullptr;
  sqlite3_open_v2(library->paths().databaseURL().c_str(), &bare, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                  nullptr);

  constexpr int kRuns = 100;
  TextGenerator original(kOriginalSeed + 7, kOriginalSyllables);
  TextGenerator english(kEnglishSeed + 7, kEnglishSyllables);
  std::uniform_int_distribution<int> words(1, 3);
  std::vector<std::string> queries;
  for (int i = 0; i < kRuns; ++i) {
    TextGenerator& gen = i % 2 ? english : original;
    std::string typed;
    for (int n = words(gen.rng()); n > 0; --n) typed += (typed.empty() ? "" : " ") + gen.ranked(100, 5000);
    queries.push_back(typed);
  }
  std::vector<std::string> ids;
  {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(bare, "SELECT id FROM documents ORDER BY id", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  std::mt19937 pick(11);
  std::vector<std::string> pageIds;
  for (int i = 0; i < kRuns; ++i) pageIds.push_back(ids[pick() % ids.size()]);

  const char* searchSql =
      "SELECT s.doc_id, d.doc_date, d.title, d.about_other, s.page, s.lang, snippet(search, 3, '[', ']', "
      "'\u2026', 24) AS snip\n  FROM search s JOIN documents d ON d.id = s.doc_id\n WHERE search MATCH ? AND "
      "d.status NOT IN ('missing', 'ignored', 'duplicate') ORDER BY rank LIMIT ?";
  const char* chartSql =
      "SELECT date, value, unit, source, detail, doc_id, page, at FROM measurements WHERE name = ? COLLATE "
      "NOCASE "
      "AND value IS NOT NULL AND date IS NOT NULL ORDER BY date, (value IS NOT NULL), COALESCE(at, date || "
      "'T99'), "
      "(source = 'document')";
  const std::string sql = "SELECT id, path, title, doc_date, page_count FROM documents ORDER BY id LIMIT 250";

  std::vector<Pair> pairs;
  std::size_t hits = 0;

  pairs.push_back(timedPair(
      "search_records (1-3 words, limit 20)", kRuns,
      [&](int i) {
        tools.dispatch("search_records", {{"query", queries[i]}, {"limit", 20}});
      },
      [&](int i) {
        // The same attempts the tool makes: as written, every word as a prefix, any word.
        const auto terms = orvane::SearchQuery::prefixTerms(queries[i]);
        std::size_t n = bareStatement(bare, searchSql, {queries[i]}, 20);
        if (n == 0) n = bareStatement(bare, searchSql, {orvane::text::joined(terms, " ")}, 20);
        if (n == 0) n = bareStatement(bare, searchSql, {orvane::text::joined(terms, " OR ")}, 20);
        hits += n;
      }));
  pairs.push_back(timedPair(
      "read_pages (all pages of one document)", kRuns,
      [&](int i) {
        tools.dispatch("read_pages",
                       {{"doc_id", pageIds[i]}, {"pages", nlohmann::json::array()}, {"language", "both"}});
      },
      [&](int i) {
        bareStatement(bare,
                      "SELECT title, path, doc_date, page_count, about_other FROM documents WHERE id = ?",
                      {pageIds[i]});
        bareStatement(
            bare, "SELECT page, language, text_original, text_en FROM pages WHERE doc_id = ? ORDER BY page",
            {pageIds[i]});
        bareStatement(bare, "SELECT title FROM documents WHERE id = ?", {pageIds[i]});
      }));
  pairs.push_back(timedPair(
      "make_chart (measurements: Glucose)", kRuns,
      [&](int) {
        tools.dispatch("make_chart",
                       {{"title", "Glucose"}, {"series", {{{"label", "Glucose"}, {"metric", "Glucose"}}}}});
      },
      [&](int) { bareStatement(bare, chartSql, {"Glucose"}, std::nullopt, 5000); }));
  pairs.push_back(timedPair(
      "sql_query (201 rows read)", kRuns,
      [&](int) {
        tools.dispatch("sql_query", {{"sql", sql}});
      },
      [&](int) { bareStatement(bare, sql.c_str(), {}, std::nullopt, 201); }));
  if (std::getenv("ASSISTANT_BENCH_PARTS")) {
    // Where the time goes: the row reading of the database wrapper against the C API.
    pairs.push_back(timedPair(
        "parts: database wrapper, 201 rows", kRuns, [&](int) { tools.db().query(sql, {}, 201); },
        [&](int) { bareStatement(bare, sql.c_str(), {}, std::nullopt, 201); }));
    // The sql_query text made in this process, with no worker between.
    pairs.push_back(timedPair(
        "parts: sql_query text in this process", kRuns,
        [&](int) { orvane::SQLResultText::text(tools.db(), sql, 5); },
        [&](int) { bareStatement(bare, sql.c_str(), {}, std::nullopt, 201); }));
    // One round trip to the worker with next to nothing to run or send.
    pairs.push_back(timedPair(
        "parts: worker round trip (SELECT 1)", kRuns, [&](int) { tools.runSQL("SELECT 1"); },
        [&](int) { bareStatement(bare, "SELECT 1", {}); }));
  }
  sqlite3_close(bare);

  double worst = 0;
  for (const Pair& pair : pairs) {
    const double tool = percentile(pair.tool, 0.95);
    const double anchor = percentile(pair.bareMs, 0.95);
    const double ratio = tool / anchor;
    if (!std::string_view(pair.name).starts_with("parts:")) worst = std::max(worst, ratio);
    std::printf("%-42s tool p95 %.3f ms, bare statements p95 %.3f ms, ratio %.2f (median %.3f vs %.3f ms)\n",
                pair.name, tool, anchor, ratio, percentile(pair.tool, 0.5), percentile(pair.bareMs, 0.5));
  }
  std::printf("(%d runs each over %d documents; the search anchor found %.1f hits per query)\n", kRuns,
              documents, static_cast<double>(hits) / kRuns);
  std::printf("RESULT assistant_tools_vs_sql %.2f ratio\n", worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s rescan|first-scan|index-one|search|assistant-tools|make|make-health WORK_FOLDER "
                 "[documents]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path work = argv[2];
  const int documents = argc > 3 ? std::atoi(argv[3]) : 10'000;
  if (mode == "rescan") return rescan(work, documents);
  if (mode == "first-scan") return firstScan(work, documents);
  if (mode == "index-one") return indexOne(work, documents);
  if (mode == "make") return readLibrary(work / "records", documents) ? 0 : 1;
  if (mode == "make-health") return makeWithHealth(work, documents);
  if (mode == "search") return search(work, documents);
  if (mode == "assistant-tools") return assistantTools(work, documents);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
