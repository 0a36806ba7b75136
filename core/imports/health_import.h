#pragma once

// The Apple Health import: an export.zip read as a stream straight out of the archive, line by
// line, into the Apple Health tables of the library database in one write transaction. The
// catalogue of types lives in health_types.cpp, the line scanner in health_scanner.cpp, the day
// aggregates, workouts and profile in health_aggregates.cpp, the ECG recordings in
// health_ecg.cpp and the driver in health_import.cpp.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/library/library.h"
#include "core/store/database.h"

namespace orvane {

// Failures of the Apple Health import that are not database errors: code 1 for an archive that
// holds no export, 2 for a glucose reading that is gone, 3 for an archive or file that cannot be
// read at all, 4 for a damaged archive (a member that cannot be read whole).
class AppleHealthError : public Error {
 public:
  AppleHealthError(int code, const std::string& text) : Error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class AppleHealthImporter {
 public:
  // What the importer knows of one type identifier.
  struct TypeInfo {
    std::string name;
    std::string kind;                        // "cumulative", "discrete" or "category"
    std::optional<std::string> measurement;  // "sample", "daily" or absent
    bool raw = false;                        // each quantity record becomes a stored sample
    bool operator==(const TypeInfo&) const = default;
  };

  // The outcome of one run.
  struct Result {
    std::string mode = "full";
    std::string exportDate;
    std::optional<std::string> cutoff;
    std::int64_t recordsSeen = 0;
    std::int64_t samplesAdded = 0;
    std::int64_t daysUpdated = 0;
    std::int64_t workoutsAdded = 0;
    std::int64_t ecgAdded = 0;
    double seconds = 0;
    bool alreadyImported = false;
    // When the export is older than the one the tables hold: that one's export date. Nothing of
    // it was added (a full import would replace the newer data).
    std::optional<std::string> newerImported;
    // Lines longer than the line limit, passed over rather than held in memory.
    std::int64_t longLinesSkipped = 0;

    std::string description() const;
  };

  // One day × type aggregate.
  struct Agg {
    double sum = 0;
    double min = 1.0 / 0.0;
    double max = -1.0 / 0.0;
    std::int64_t count = 0;
    std::string unit;
    std::map<std::string, double> bySource;
  };

  // One ECG recording's header facts.
  struct ECG {
    std::string file;
    std::optional<std::string> recorded;
    std::optional<std::string> classification;
    std::optional<std::string> symptoms;
    std::optional<double> sampleRate;
    std::optional<std::string> device;
    std::string path;
  };

  // One record that becomes a health_samples row.
  struct Sample {
    std::int64_t key = 0;
    std::string type;
    std::string source;
    std::string start;
    std::string end;
    std::optional<double> num;
    std::optional<std::string> text;
    std::string unit;
    std::map<std::string, std::string> meta;
  };

  // One workout with its statistics.
  struct Workout {
    std::int64_t key = 0;
    std::string activity;
    std::string start;
    std::string end;
    std::optional<double> durationMin;
    std::optional<double> distanceKm;
    std::optional<double> energyKcal;
    std::optional<double> avgHR;
    std::optional<double> maxHR;
    std::string source;
  };

  // The attributes of the element that starts a line, in line order. Values are decoded (entities,
  // invalid UTF-8) only when asked for, since a line is mostly read for a few of its attributes.
  // Views point into the line or into the list's own storage, so the list must not outlive the line.
  class Attributes {
   public:
    // The decoded value of a name (a repeated name gives its later value).
    std::optional<std::string_view> get(std::string_view name) const;
    // Every attribute, decoded, by name (a repeated name keeps its later value).
    std::map<std::string, std::string> all() const;
    void clear();

   private:
    friend class AppleHealthImporter;
    std::string_view decoded(std::string_view raw, bool entities) const;
    std::vector<std::pair<std::string_view, std::string_view>> raw_;
    mutable std::deque<std::string> owned_;
  };

  // The working state of one run, filled line by line.
  class Scan {
   public:
    struct Options {
      bool full = true;
      std::optional<std::string> previousExportDate;
      std::optional<std::string> cutoff;
      std::optional<std::string> sleepCutoff;
    };

    explicit Scan(Options options);

    // Handles one line of export.xml (without its line feed).
    void processLine(std::string_view line);
    // Handles the attributes of one Record element.
    void handleRecord(const Attributes& attributes, bool selfClosing);

    const Options& options() const { return options_; }
    const std::string& rawExportDate() const { return rawExportDate_; }
    bool sawExportDate() const { return sawExportDate_; }
    std::int64_t recordsSeen() const { return recordsSeen_; }
    bool stopped() const { return stop_; }
    // Whether the file holds an export (its root element or a record) whose last bytes that are
    // not blank do not close it: it ends part of the way through, however whole the archive
    // around it is.
    bool cutShort() const { return (openedRoot_ || recordsSeen_ > 0) && !closedRoot_; }
    // The samples taken, in file order.
    std::vector<Sample> samples() const;
    const std::vector<Workout>& workouts() const { return workouts_; }
    const std::map<std::string, std::string>& profile() const { return profile_; }
    // Every type identifier met, derived types included.
    std::set<std::string> types() const;
    // The day aggregates by "YYYY-MM-DD|type".
    std::map<std::string, Agg> aggregates() const;

    // Writers of the write phase (inside the caller's transaction).
    void writeSamples(Database& db, std::int64_t importId) const;
    // Returns the number of aggregates on or after the cutoff (all without one).
    std::int64_t writeAggregates(Database& db) const;
    void writeWorkouts(Database& db) const;
    void writeProfile(Database& db, std::string_view exportDate) const;

   private:
    struct TypeSlot {
      std::string id;
      TypeInfo info;
      int rule = 0;  // the unit conversion of the type
      bool cumulative = false;
    };
    struct DayAgg {
      double sum = 0;
      double min = 1.0 / 0.0;
      double max = -1.0 / 0.0;
      std::int64_t count = 0;
      std::uint32_t unit = 0;
      std::vector<std::pair<std::uint32_t, double>> bySource;
    };
    struct TextHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using TextIds = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;
    struct Interned {
      TextIds ids;
      std::vector<std::string> texts;
      std::uint32_t last = 0;  // consecutive lines mostly repeat a text
      std::uint32_t of(std::string_view text);
    };

    std::uint32_t typeSlot(std::string_view type);
    void add(std::string_view day, std::uint32_t type, double value, std::string_view unit,
             std::string_view source);
    void handleWorkout(const Attributes& attributes, bool selfClosing);
    void handleWorkoutStatistics(const Attributes& attributes);
    void handleMe(const Attributes& attributes);
    void handleExportDate(const Attributes& attributes);
    Agg publicAgg(const DayAgg& agg) const;

    Options options_;
    std::string rawExportDate_;
    bool sawExportDate_ = false;
    std::int64_t recordsSeen_ = 0;
    bool stop_ = false;
    bool openedRoot_ = false;
    bool closedRoot_ = false;
    // A sample as kept while scanning: its texts are ids into the interned tables or views into
    // the arena, so a sample costs a fraction of its Sample form.
    struct Taken {
      std::int64_t key = 0;
      std::uint32_t type = 0;
      std::uint32_t source = 0;
      std::uint32_t unit = 0;
      std::string_view start;  // as written in the export
      std::string_view end;
      std::optional<double> num;
      std::optional<std::string_view> text;
      std::unique_ptr<std::map<std::string, std::string>> meta;
    };
    // Append-only text storage in large blocks; views into it stay valid for the run.
    class Arena {
     public:
      std::string_view keep(std::string_view text);

     private:
      std::vector<std::unique_ptr<char[]>> blocks_;
      std::size_t used_ = 0;
      std::size_t size_ = 0;
    };
    Sample sampleOf(const Taken& taken) const;
    // A deque: growing never moves the samples already taken.
    std::deque<Taken> samples_;
    Arena arena_;
    std::unordered_set<std::int64_t> keysTaken_;
    std::optional<std::size_t> pendingSample_;
    std::vector<Workout> workouts_;
    std::optional<std::size_t> openWorkout_;
    std::map<std::string, std::string> profile_;

    TextIds typeIds_;
    std::vector<TypeSlot> typeSlots_;
    std::uint32_t lastType_ = 0;
    Interned days_;
    Interned sources_;
    Interned units_;
    std::unordered_map<std::uint64_t, DayAgg> aggregates_;
    Attributes attributes_;
    std::string unitScratch_;
  };

  explicit AppleHealthImporter(Library& library) : library_(library) {}

  // The export archives in the records folder: "export.zip" (any letter case) at the top and
  // "export.zip" directly inside a top-level folder that is not the program's. Never fails.
  std::vector<std::filesystem::path> findExports() const;
  // Those not imported yet (no import row of the same size and modification time).
  std::vector<std::filesystem::path> pendingExports() const;
  // The newest health_imports row, if any.
  std::optional<Row> lastImport() const;

  // Imports one archive, in full or as a delta since the last import. Progress texts may come
  // from this thread; a stop request ends the run before anything is written (Cancelled).
  Result run(const std::filesystem::path& zip, bool full,
             const std::function<void(std::string_view)>& progress = {}, std::stop_token stop = {});

  // ---- Type catalogue ----
  static const std::unordered_map<std::string, TypeInfo>& catalogue();
  // The catalogue entry, or one made from the identifier.
  static TypeInfo info(std::string_view type);
  // The value and unit to store.
  static std::pair<double, std::string> normalize(std::string_view type, double value, std::string_view unit);
  // Writes the types met and refreshes the statistics of every type row.
  static void writeTypes(Database& db, const std::set<std::string>& types);

  // ---- Scanner pieces ----
  static std::map<std::string, std::string> attributes(std::string_view line);
  static bool isSelfClosing(std::string_view line);
  // Seconds since 1970 of an export date-time ("2024-05-19 07:36:00 +0200" or the normal form).
  static std::optional<double> epoch(std::string_view text);
  // An instant in the export's form, in the computer's current time zone.
  static std::string iso(double secondsSince1970);
  // "2024-05-19 07:36:00 +0200" as "2024-05-19T07:36:00+02:00"; any other text unchanged.
  static std::string isoString(std::string_view text);
  // 64-bit FNV-1a over the parts, each followed by "|", as a signed integer.
  static std::int64_t fingerprint(std::initializer_list<std::string_view> parts);
  // A number written in decimal or exponent form, nothing else ("nan", "inf", hex are refused).
  static std::optional<double> number(std::string_view text);
  // Whether the export dated `current` is newer than the one dated `previous`: as instants when
  // both parse (offsets may differ), else as normal-form texts.
  static bool isNewer(std::string_view previous, std::string_view current);
  // The export date of the latest run that imported (full or delta): the export the tables hold.
  // Nothing when there is none or the query fails.
  static std::optional<std::string> currentExportDate(Database& db);

  // ---- ECG recordings ----
  // The ECG folder of the library: Data/apple-health/ecg.
  std::filesystem::path ecgFolder() const;
  // Takes the recordings out of the archive into the ECG folder and reads the headers of every
  // recording there. Throws AppleHealthError (code 4 naming every recording that cannot be read
  // whole, after the others are in place) and the error of a recording that cannot be saved.
  std::vector<ECG> extractECGs(const std::filesystem::path& zip) const;
  // The header facts of one stored recording; nothing when it cannot be read.
  std::optional<ECG> readECGHeader(const std::filesystem::path& file) const;
  // The samples and sample rate of a stored recording. Never fails.
  static std::pair<std::vector<double>, double> ecgSamples(const std::filesystem::path& file);
  static void writeECGs(Database& db, const std::vector<ECG>& ecgs);

  // Longest line held in memory; longer lines are skipped.
  static constexpr std::size_t kMaxLineBytes = 64u << 20;
  // A smaller line limit, so that tests need no huge lines.
  void setLineLimit(std::size_t bytes) { lineLimit_ = bytes; }
  // Largest ECG file taken from an archive.
  static constexpr std::uint64_t kMaxECGBytes = 64u << 20;

 private:
  friend class Scan;
  static void scanAttributes(std::string_view line, Attributes& out);

  Library& library_;
  std::size_t lineLimit_ = kMaxLineBytes;
};

// The meal time a user gives one glucose reading.
enum class GlucoseMealCorrection { fasting, beforeMeal, afterMeal };

namespace GlucoseMeal {
// The three cases in their listing order.
const std::vector<GlucoseMealCorrection>& allCases();
std::string_view rawValue(GlucoseMealCorrection meal);
// Exactly "fasting", "before_meal" or "after_meal"; anything else gives nothing.
std::optional<GlucoseMealCorrection> fromRawValue(std::string_view raw);
}  // namespace GlucoseMeal

// Sets (or, with nothing, removes) the meal time of one Apple Health glucose reading. Throws
// AppleHealthError code 2 when the reading is gone, and database errors.
void setGlucoseMealTime(Library& library, std::optional<GlucoseMealCorrection> meal, std::int64_t sampleKey);

}  // namespace orvane
