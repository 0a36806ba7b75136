/*
 * Saves the ECG recordings of a Health export as files in the library and reads them back.
 * extractECGs() copies them from the archive into ecgFolder(), then lists that folder and has
 * readECGHeader() turn its CSV files into ECG records, which writeECGs() stores as rows. Since the
 * folder is listed and not the archive, recordings saved by earlier imports are returned as well.
 * ecgSamples() stands apart and reads the numbers and the sample rate of one file.
 */
#include <system_error>

#include "core/imports/health_archive.h"
#include "core/imports/health_import.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr std::string_view kRecordingsFolder = "apple_health_export/electrocardiograms/";
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kHeaderLines = 20;

// The pieces of a text between separators, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // For "512 hertz" split at spaces, `from` goes 0, 4, 10 and yields "512" and "hertz"; 10 is past
  // the size of 9, which ends the loop. The results are views into `text`, which must outlive
  // them.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) at = text.size();
    if (at > from) out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  // Keeps empty lines, since a blank line ends a recording's header, and gives one empty line for
  // empty text. A carriage return stays on its line for the caller to trim.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find('\n', from);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// The name a recording is stored under: the archive name's last component, and only a plain one.
std::optional<std::string> storedName(std::string_view member) {
  // Folders are dropped, so "electrocardiograms/a/b.csv" is stored as "b.csv". Of two members with
  // the same last component, the later one replaces the earlier.
  const std::size_t slash = member.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? member : member.substr(slash + 1);
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string_view::npos ||
      base.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(base);
}

// The whole member; nothing, with what is wrong, when it is damaged, larger than the cap (whatever
// it claims) or not the size the archive states.
std::optional<std::string> readWhole(health::Archive& archive, std::uint64_t index, const std::string& name,
                                     std::uint64_t cap, std::string& problem) {
  auto member = archive.openMember(index);
  if (!member) {
    problem = name + " can't be read (" + archive.problem() + ")";
    return std::nullopt;
  }
  std::string data;
  char buffer[65536];
  std::optional<std::string> failure;
  while (true) {
    const ssize_t n = member->read(buffer, sizeof buffer);
    if (n < 0) failure = member->problem();
    if (n <= 0) break;
    // Tested before the append, so `data` never grows beyond the cap, and on the bytes really
    // read. Exactly `cap` bytes still pass. The shift by 20 shows whole megabytes: 5242880 as 5.
    if (data.size() + static_cast<std::size_t>(n) > cap) {
      problem = name + " is larger than any ECG recording (over " + std::to_string(cap >> 20) + " MB)";
      return std::nullopt;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (auto wrong = health::memberProblem(name, failure, data.size(), archive.size(index))) {
    problem = std::move(*wrong);
    return std::nullopt;
  }
  return data;
}

}  // namespace

std::filesystem::path AppleHealthImporter::ecgFolder() const {
  return library_.paths().dataDir() / "apple-health" / "ecg";
}

std::vector<AppleHealthImporter::ECG> AppleHealthImporter::extractECGs(
    const std::filesystem::path& zip) const {
  const std::filesystem::path folder = ecgFolder();
  std::error_code error;
  text::createPrivateFolders(folder, error);
  // symlink_status() doesn't follow links, so a link standing in the folder's place is refused
  // even when it leads to a folder.
  if (error || !std::filesystem::is_directory(std::filesystem::symlink_status(folder))) {
    throw AppleHealthError(3, "Could not create the ECG folder " + folder.string() + ": " +
                                  (error ? error.message() : "it is not a folder") + ".");
  }

  std::string problem;
  bool damaged = false;
  auto archive = health::Archive::open(zip, &problem, &damaged);
  if (!archive && damaged) throw AppleHealthError(4, health::damagedExport(zip, {problem}));
  if (!archive) throw AppleHealthError(3, "Could not read " + zip.filename().string() + ": " + problem + ".");
  // Every recording that cannot be read is named: none is lost without a word.
  std::vector<std::string> unreadable;
  for (std::uint64_t i = 0; i < archive->entryCount(); ++i) {
    const std::string member = archive->name(i);
    // Names that would lead elsewhere, and links, are no recordings the Health app writes.
    if (!member.starts_with(kRecordingsFolder) || member.ends_with('/') || archive->isLink(i)) continue;
    const auto name = storedName(member);
    if (!name) continue;
    const auto data = readWhole(*archive, i, member, kMaxECGBytes, problem);
    if (!data) {
      // The loop goes on, so that the error after it can name several members at once. run() calls
      // this before its transaction, so that error leaves the tables as they were.
      unreadable.push_back(problem);
      continue;
    }
    // A temporary file renamed into place: a link planted under the name is replaced, never
    // followed. A recording that cannot be saved ends the import with the reason.
    text::writeFileAtomically(folder / *name, *data);
  }
  if (!unreadable.empty()) throw AppleHealthError(4, health::damagedExport(zip, unreadable));

  std::vector<ECG> out;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return out;
  for (const auto& entry : it) {
    const std::filesystem::path& file = entry.path();
    if (text::asciiLowercase(file.extension().string()) != ".csv") continue;
    if (auto ecg = readECGHeader(file)) out.push_back(std::move(*ecg));
  }
  return out;
}

std::optional<AppleHealthImporter::ECG> AppleHealthImporter::readECGHeader(
    const std::filesystem::path& file) const {
  const auto bytes = text::readFilePrefix(file, kHeaderBytes);
  if (!bytes) return std::nullopt;
  // The prefix can end in the middle of a multi-byte character, hence the repair. The lines below
  // are views into `decoded`, which has to stay alive with them.
  const std::string decoded = text::repairUtf8(*bytes);
  std::map<std::string, std::string, std::less<>> header;
  const auto all = lines(decoded);
  for (std::size_t n = 0; n < all.size() && n < kHeaderLines; ++n) {
    const std::string_view line = text::trimWhiteSpace(all[n]);
    if (line.empty()) break;
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    // Only the first comma separates, so Symptoms,"Dizziness, Fatigue" keeps its inner comma and
    // loses its quotes. A repeated name keeps its last value.
    header[std::string(line.substr(0, comma))] = std::string(text::trimAny(line.substr(comma + 1), "\" "));
  }
  const auto field = [&header](std::string_view name) -> std::optional<std::string> {
    const auto it = header.find(name);
    if (it == header.end()) return std::nullopt;
    return it->second;
  };
  const auto nonEmpty = [&field](std::string_view name) {
    auto value = field(name);
    // Treats an empty field like a missing one.
    if (value && value->empty()) value.reset();
    return value;
  };

  ECG ecg;
  ecg.file = file.filename().string();
  if (const auto recorded = field("Recorded Date")) ecg.recorded = isoString(*recorded);
  ecg.classification = nonEmpty("Classification");
  ecg.symptoms = nonEmpty("Symptoms");
  if (const auto rate = field("Sample Rate")) {
    const auto words = pieces(*rate, ' ');
    // Takes the word before the unit: "512 hertz" gives 512.
    if (!words.empty()) ecg.sampleRate = number(words.front());
  }
  ecg.device = field("Device");
  ecg.path = library_.paths().relative(file);
  return ecg;
}

std::pair<std::vector<double>, double> AppleHealthImporter::ecgSamples(const std::filesystem::path& file) {
  std::vector<double> values;
  // Stands when the file states no readable rate, and is returned without values when the file
  // can't be read or isn't valid UTF-8.
  double rate = 512;
  const auto content = text::readFile(file);
  if (!content || !text::isValidUtf8(*content)) return {values, rate};
  bool data = false;
  for (const std::string_view raw : lines(*content)) {
    const std::string_view line = text::trimWhiteSpace(raw);
    if (!data && line.starts_with("Sample Rate")) {
      const auto parts = pieces(line, ',');
      if (!parts.empty()) {
        // Not trimmed of quotes: a quoted rate is no number and leaves the default.
        const auto words = pieces(parts.back(), ' ');
        if (!words.empty()) {
          if (const auto value = number(words.front())) rate = *value;
        }
      }
    }
    // The first number ends the header, after which a Sample Rate line is no longer looked for.
    // Lines that are no number are passed over without ending the data.
    if (const auto value = number(line)) {
      values.push_back(*value);
      data = true;
    }
  }
  return {values, rate};
}

void AppleHealthImporter::writeECGs(Database& db, const std::vector<ECG>& ecgs) {
  for (const ECG& e : ecgs) {
    // A recording already known by its file name keeps its stored values and only takes the new
    // path, so importing it again adds no row and doesn't raise run()'s count of new ECGs.
    db.run(
        "INSERT INTO health_ecg(file, recorded_at, classification, symptoms, sample_rate, device, path)\n"
        "VALUES (?,?,?,?,?,?,?)\nON CONFLICT(file) DO UPDATE SET path = excluded.path",
        {e.file, e.recorded, e.classification, e.symptoms, e.sampleRate, e.device, e.path});
  }
}

}  // namespace orvane
