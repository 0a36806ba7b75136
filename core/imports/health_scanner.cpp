/*
 * Turns the lines of an Apple Health export into samples, day totals and a record of how far the
 * export got, then writes the samples to the database. processLine recognises the element that
 * begins a line, scanAttributes splits it into views, and a handler stores what lasts. Attribute
 * views live only until the next line, so lasting texts become ids in interned tables or copies in
 * the arena. Lines must arrive in file order: a record with a body stays pending so that the
 * metadata lines after it find their sample. The date, key and number helpers decide which records
 * count as new, repeated or unusable.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/imports/health_import.h"
#include "core/imports/health_rows.h"
#include "core/imports/health_units.h"
#include "core/store/json_convention.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

// The trailing space is part of the match: it keeps "<Workout " from also taking
// "<WorkoutStatistics ". The root tag has none, because "<HealthData>" must match too, so
// endsTheExport checks the character after it.
constexpr std::string_view tRecord = "<Record ";
constexpr std::string_view tMetadata = "<MetadataEntry ";
constexpr std::string_view tRecordEnd = "</Record>";
constexpr std::string_view tWorkout = "<Workout ";
constexpr std::string_view tWorkoutStats = "<WorkoutStatistics ";
constexpr std::string_view tWorkoutEnd = "</Workout>";
constexpr std::string_view tExportDate = "<ExportDate ";
constexpr std::string_view tMe = "<Me ";
constexpr std::string_view tRoot = "<HealthData";
constexpr std::string_view tRootEnd = "</HealthData>";

constexpr std::string_view kSleep = "HKCategoryTypeIdentifierSleepAnalysis";
constexpr std::string_view kStandHour = "HKCategoryTypeIdentifierAppleStandHour";
constexpr std::string_view kMindful = "HKCategoryTypeIdentifierMindfulSession";

bool hasHighBytes(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The sign is taken off by hand because from_chars refuses a leading plus. Empty text, leftover
// characters and values out of range give nothing.
std::optional<std::int64_t> integer(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data() + i, s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// Rounds down where plain division rounds towards zero: floorDiv(-1, 400) is -1, not 0. epoch
// needs this for years before the first 400-year era.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string_view firstBytes(std::string_view s, std::size_t n) {
  return s.substr(0, std::min(n, s.size()));
}

}  // namespace

// ---- Attributes ----

std::string_view AppleHealthImporter::Attributes::decoded(std::string_view raw, bool entities) const {
  // Without an ampersand and with valid UTF-8 the view into the line is returned as it is, with no
  // copy.
  entities = entities && raw.find('&') != std::string_view::npos;
  const bool invalid = hasHighBytes(raw) && !text::isValidUtf8(raw);
  if (!entities && !invalid) return raw;
  std::string value = invalid ? text::repairUtf8(raw) : std::string(raw);
  if (entities) {
    // Each entity once, "&amp;" last, so "&amp;lt;" stays "&lt;".
    value = health::replaceAll(value, "&lt;", "<");
    value = health::replaceAll(value, "&gt;", ">");
    value = health::replaceAll(value, "&quot;", "\"");
    value = health::replaceAll(value, "&apos;", "'");
    value = health::replaceAll(value, "&amp;", "&");
  }
  // owned_ is a deque because appending to it never moves the strings already there, so views
  // handed out earlier for the same line stay valid until clear().
  return owned_.emplace_back(std::move(value));
}

std::optional<std::string_view> AppleHealthImporter::Attributes::get(std::string_view name) const {
  // Names are compared as written: a name with invalid bytes never equals one asked for.
  for (auto it = raw_.rbegin(); it != raw_.rend(); ++it) {
    if (it->first == name) return decoded(it->second, true);
  }
  return std::nullopt;
}

// Names get their invalid bytes repaired but keep entities as written. Everything is copied, so
// the map may outlive the line.
std::map<std::string, std::string> AppleHealthImporter::Attributes::all() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : raw_)
    out[std::string(decoded(name, false))] = std::string(decoded(value, true));
  return out;
}

void AppleHealthImporter::Attributes::clear() {
  raw_.clear();
  if (!owned_.empty()) owned_.clear();
}

// The line must start at its element: the first space is taken as the end of the tag name, so
// leading blanks would make the tag part of the first attribute name. For <Record type="A"
// value="5"/> the pairs are type and A, then value and 5, and the slash ends the loop. Malformed
// input ends the scan and keeps the pairs found so far.
void AppleHealthImporter::scanAttributes(std::string_view line, Attributes& out) {
  out.clear();
  const std::size_t n = line.size();
  std::size_t i = line.find(' ');
  if (i == std::string_view::npos) return;
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) return;
    const std::size_t nameStart = i;
    while (i < n && line[i] != '=' && line[i] != '/' && line[i] != '>') ++i;
    if (i >= n || line[i] != '=') return;
    const std::string_view name = line.substr(nameStart, i - nameStart);
    if (i + 1 >= n) return;
    const char quote = line[i + 1];
    if (quote != '"' && quote != '\'') return;
    const std::size_t valueStart = i + 2;
    // Searching for the same quote that opened the value lets it contain "/", ">" and the other
    // kind of quote.
    std::size_t close = valueStart < n ? line.find(quote, valueStart) : std::string_view::npos;
    // A value whose quote does not close on this line runs to the end of the line.
    if (close == std::string_view::npos) close = n;
    const std::size_t from = std::min(valueStart, n);
    out.raw_.emplace_back(name, line.substr(from, close - from));
    i = close + 1;
    if (i >= n) return;
  }
}

std::map<std::string, std::string> AppleHealthImporter::attributes(std::string_view line) {
  Attributes scanned;
  const std::size_t start = line.find('<');
  scanAttributes(start == std::string_view::npos ? line : line.substr(start), scanned);
  return scanned.all();
}

// Looks only at the last two characters that are not blank, so a slash inside a value does not
// matter. A carriage return counts as blank, which covers files with CRLF line ends.
bool AppleHealthImporter::isSelfClosing(std::string_view line) {
  std::size_t i = line.size();
  while (i > 0) {
    const auto c = static_cast<unsigned char>(line[i - 1]);
    if (c == ' ' || c == '\t' || c == '\r') {
      --i;
      continue;
    }
    if (c < 32) return false;
    return c == '>' && i >= 2 && line[i - 2] == '/';
  }
  return false;
}

// ---- Dates, keys, numbers ----

std::optional<double> AppleHealthImporter::epoch(std::string_view text) {
  // Fields are read at fixed positions and the separators are not compared, so the export's form
  // and the normal form with "T" take the same path. Nineteen characters cover the date and the
  // time.
  if (text.size() < 19) return std::nullopt;
  const auto year = integer(text.substr(0, 4));
  const auto month = integer(text.substr(5, 2));
  const auto day = integer(text.substr(8, 2));
  const auto hour = integer(text.substr(11, 2));
  const auto minute = integer(text.substr(14, 2));
  const auto second = integer(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

  std::string rest;
  // Dropping the colon makes "+02:00" and "+0200" the same five characters. A zone of any other
  // length leaves the offset at 0, so the time is read as UTC.
  for (const char c : text::trimWhiteSpace(text.substr(19))) {
    if (c != ':') rest.push_back(c);
  }
  std::int64_t offset = 0;
  if (rest.size() == 5) {
    const auto h = integer(std::string_view(rest).substr(1, 2));
    const auto m = integer(std::string_view(rest).substr(3, 2));
    if (h && m) {
      offset = *h * 3600 + *m * 60;
      if (rest.front() == '-') offset = -offset;
    }
  }

  // Counts days with years that begin in March, so a leap day falls at the end of its year.
  // 2024-05-19 gives y 2024, era 5, yoe 24, mp 2, doy 79 and doe 8845, hence 730485 + 8845 -
  // 719468 = 19862 days since 1970.
  const std::int64_t y = *month <= 2 ? *year - 1 : *year;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = *month <= 2 ? *month + 9 : *month - 3;
  const std::int64_t doy = (153 * mp + 2) / 5 + *day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  // Subtracting the offset gives UTC: 07:36 at +0200 is 05:36, or 20160 seconds into its day.
  return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second - offset);
}

std::string AppleHealthImporter::iso(double secondsSince1970) {
  // floor rather than a bare cast, which would round an instant before 1970 up: -0.5 belongs to
  // second -1, not 0.
  const auto t = static_cast<std::time_t>(std::floor(secondsSince1970));
  ::tzset();  // the zone in force now, not the one of the first call
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(buffer, n);
}

std::string AppleHealthImporter::isoString(std::string_view t) {
  // The normal form has "T" at index 10 and fails this test, so converting a text twice changes
  // nothing.
  if (t.size() > 24 && t[10] == ' ' && t[19] == ' ') {
    std::string out;
    out.reserve(25);
    out.append(t.substr(0, 10)).push_back('T');
    out.append(t.substr(11, 8)).append(t.substr(20, 3)).push_back(':');
    out.append(t.substr(23, 2));
    return out;
  }
  return std::string(t);
}

// The "|" after each part (124) separates the parts "ab", "c" from "a", "bc". The result is stored
// as the key of a sample, so changing the constants, the parts or their order would make a later
// import add the same samples again.
std::int64_t AppleHealthImporter::fingerprint(std::initializer_list<std::string_view> parts) {
  std::uint64_t h = 14695981039346656037ull;
  constexpr std::uint64_t prime = 1099511628211ull;
  for (const std::string_view part : parts) {
    for (const char c : part) h = (h ^ static_cast<unsigned char>(c)) * prime;
    h = (h ^ 124u) * prime;
  }
  return static_cast<std::int64_t>(h);
}

// The shape is checked first, then from_chars converts from after the sign, since it refuses a
// leading plus. "-.5e2" is parsed as 50 and returned as -50; "1e999" has a valid shape but is out
// of range and gives nothing.
std::optional<double> AppleHealthImporter::number(std::string_view s) {
  // Decimal or exponent notation only: the library parser would also take "nan", "inf" and more.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const char* begin = s.data() + mantissa;
  const auto [end, error] = std::from_chars(begin, s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return mantissa > 0 && s[0] == '-' ? -value : value;
}

bool AppleHealthImporter::isNewer(std::string_view previous, std::string_view current) {
  const auto before = epoch(previous);
  const auto now = epoch(current);
  // Strictly later: the same instant written with two offsets is not newer.
  if (before && now) return *before < *now;
  return isoString(previous) < isoString(current);
}

// ---- Scan ----

std::uint32_t AppleHealthImporter::Scan::Interned::of(std::string_view text) {
  // Ids are indexes into texts, given in order of first appearance and never reused. The emptiness
  // test guards texts[last] before there is a first text.
  if (!texts.empty() && texts[last] == text) return last;
  if (const auto it = ids.find(text); it != ids.end()) return last = it->second;
  const auto id = static_cast<std::uint32_t>(texts.size());
  texts.emplace_back(text);
  ids.emplace(texts.back(), id);
  return last = id;
}

// The empty text takes id 0, the default unit of Taken and DayAgg. Category samples never set a
// unit, and writeSamples stores theirs as NULL.
AppleHealthImporter::Scan::Scan(Options options) : options_(std::move(options)) {
  // The empty unit is always known so that a fresh aggregate has one.
  units_.of("");
}

// Looks up the type's catalogue entry and unit rule once, when the type is first met; later
// records reuse the slot. Callers should hold the index rather than a reference, since a new type
// can move the vector's elements.
std::uint32_t AppleHealthImporter::Scan::typeSlot(std::string_view type) {
  if (!typeSlots_.empty() && typeSlots_[lastType_].id == type) return lastType_;
  if (const auto it = typeIds_.find(type); it != typeIds_.end()) return lastType_ = it->second;
  TypeSlot slot;
  slot.id = std::string(type);
  slot.info = info(type);
  slot.rule = static_cast<int>(health::unitRule(type));
  slot.cumulative = slot.info.kind == "cumulative";
  const auto id = static_cast<std::uint32_t>(typeSlots_.size());
  typeSlots_.push_back(std::move(slot));
  typeIds_.emplace(typeSlots_.back().id, id);
  return lastType_ = id;
}

std::string_view AppleHealthImporter::Scan::Arena::keep(std::string_view text) {
  constexpr std::size_t kBlock = 1u << 20;
  // A text that does not fit starts a new block and leaves the rest of the old one unused; one
  // larger than a block gets a block of its own size. The test for no blocks matters when the
  // first text is empty, which would otherwise fit into nothing and reach back() on an empty
  // vector.
  if (size_ - used_ < text.size() || blocks_.empty()) {
    size_ = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::copy(text.begin(), text.end(), at);
  used_ += text.size();
  return {at, text.size()};
}

AppleHealthImporter::Sample AppleHealthImporter::Scan::sampleOf(const Taken& taken) const {
  Sample out;
  out.key = taken.key;
  out.type = typeSlots_[taken.type].id;
  out.source = sources_.texts[taken.source];
  // Dates stay as written until a sample leaves the scan, because the fingerprint is taken over
  // the written text.
  out.start = isoString(taken.start);
  out.end = isoString(taken.end);
  out.num = taken.num;
  if (taken.text) out.text = std::string(*taken.text);
  out.unit = units_.texts[taken.unit];
  if (taken.meta) out.meta = *taken.meta;
  return out;
}

std::vector<AppleHealthImporter::Sample> AppleHealthImporter::Scan::samples() const {
  std::vector<Sample> out;
  out.reserve(samples_.size());
  for (const Taken& taken : samples_) out.push_back(sampleOf(taken));
  return out;
}

std::set<std::string> AppleHealthImporter::Scan::types() const {
  std::set<std::string> out;
  // Slots are made after the cutoff test but before the duplicate and number tests, so a type is
  // listed even when all its values were refused.
  for (const TypeSlot& slot : typeSlots_) out.insert(slot.id);
  return out;
}

namespace {

// Whether a line's last element, blanks trimmed, ends the export: the root's closing tag, or a
// root that is empty ("<HealthData/>", attributes allowed).
bool endsTheExport(std::string_view line) {
  // Expects trailing blanks to be gone already, as processLine sees to.
  if (line.ends_with(tRootEnd)) return true;
  const std::size_t open = line.rfind('<');
  if (!line.ends_with("/>") || open == std::string_view::npos) return false;
  const std::string_view last = line.substr(open);
  // The character after the name must end it, so a longer element name that merely begins like the
  // root does not count.
  return last.starts_with(tRoot) && last.size() > tRoot.size() &&
         (last[tRoot.size()] == '/' || last[tRoot.size()] == ' ' || last[tRoot.size()] == '\t');
}

}  // namespace

void AppleHealthImporter::Scan::processLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // The export is whole when its last bytes that are not blank close the root element (or are an
  // empty root), whatever shape its first lines have: every line that holds anything decides anew.
  std::string_view rest = line.substr(i);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
    rest.remove_suffix(1);
  if (!rest.empty()) {
    closedRoot_ = endsTheExport(rest);
    // The root may stand anywhere in its line, so this searches instead of testing the start. Once
    // found, the search is not repeated.
    if (!openedRoot_ && rest.find(tRoot) != std::string_view::npos) openedRoot_ = true;
  }
  if (i == line.size() || line[i] != '<') return;
  const std::string_view element = line.substr(i);
  // Only the element that begins the line is handled; anything after it on the same line is not
  // looked at.
  if (element.starts_with(tRecord)) {
    scanAttributes(element, attributes_);
    handleRecord(attributes_, isSelfClosing(element));
  } else if (element.starts_with(tMetadata)) {
    // Entries of a dropped record are passed over here: handleRecord clears the pending sample
    // before it decides anything, so they cannot land on the sample before.
    if (!pendingSample_) return;
    scanAttributes(element, attributes_);
    const auto key = attributes_.get("key");
    const auto value = attributes_.get("value");
    if (!key || !value) return;
    if (key->starts_with("HKMetadataKeySyncIdentifier") || key->starts_with("HKMetadataKeySyncVersion"))
      return;
    // The map is made with the first entry, so a sample without metadata costs one null pointer.
    auto& meta = samples_[*pendingSample_].meta;
    if (!meta) meta = std::make_unique<std::map<std::string, std::string>>();
    (*meta)[std::string(*key)] = std::string(*value);
  } else if (element.starts_with(tRecordEnd)) {
    pendingSample_.reset();
  } else if (element.starts_with(tWorkout)) {
    scanAttributes(element, attributes_);
    handleWorkout(attributes_, isSelfClosing(element));
  } else if (element.starts_with(tWorkoutStats)) {
    if (!openWorkout_) return;
    scanAttributes(element, attributes_);
    handleWorkoutStatistics(attributes_);
  } else if (element.starts_with(tWorkoutEnd)) {
    openWorkout_.reset();
  } else if (element.starts_with(tExportDate)) {
    scanAttributes(element, attributes_);
    handleExportDate(attributes_);
  } else if (element.starts_with(tMe)) {
    scanAttributes(element, attributes_);
    handleMe(attributes_);
  }
}

void AppleHealthImporter::Scan::handleExportDate(const Attributes& attributes) {
  rawExportDate_ = std::string(attributes.get("value").value_or(""));
  sawExportDate_ = true;
  // A delta run stops on an export of the same date as well as an older one. A missing date is
  // empty text, which is never newer, so it stops the run too. This only raises a flag; the caller
  // has to read stopped() and end the loop.
  if (!options_.full && options_.previousExportDate &&
      !isNewer(*options_.previousExportDate, rawExportDate_)) {
    stop_ = true;
  }
}

void AppleHealthImporter::Scan::handleRecord(const Attributes& attributes, bool selfClosing) {
  // Covers a previous record whose closing tag did not begin a line of its own.
  pendingSample_.reset();
  const auto type = attributes.get("type");
  const auto startDate = attributes.get("startDate");
  if (!type || !startDate) return;
  // Counted before the cutoff, duplicate and number tests, so the figure includes records that are
  // then dropped.
  ++recordsSeen_;

  // Days are the export's own local dates as written.
  const std::string_view day = firstBytes(*startDate, 10);
  const std::string_view end = attributes.get("endDate").value_or(*startDate);
  const std::string_view endDay = firstBytes(end, 10);
  if (options_.cutoff) {
    if (*type == kSleep) {
      // Sleep belongs to the day it ends. With a cutoff of 2024-05-19, a night from 23:00 on the
      // 18th to 07:00 on the 19th stays unless the sleep cutoff is later than the 18th, while
      // other types starting on the 18th are dropped. Dates in this form compare correctly as
      // text.
      if ((options_.sleepCutoff && day < *options_.sleepCutoff) || endDay < *options_.cutoff) return;
    } else if (day < *options_.cutoff) {
      return;
    }
  }

  const std::string_view source = attributes.get("sourceName").value_or("");
  const std::uint32_t slot = typeSlot(*type);

  if (type->starts_with("HKCategoryTypeIdentifier")) {
    const std::string_view value = attributes.get("value").value_or("");
    const std::int64_t key = fingerprint({*type, source, *startDate, end, value});
    // The duplicate test comes before any add, so a repeated record does not count its hours
    // twice.
    if (!keysTaken_.insert(key).second) return;
    const std::string clean = health::removeAll(value, "HKCategoryValue");
    // 23:00 to 07:00 is 28800 seconds, or 8 hours. A record that ends before it starts counts as
    // zero.
    const double hours = std::max(0.0, (epoch(end).value_or(0) - epoch(*startDate).value_or(0)) / 3600.0);

    if (*type == kSleep) {
      // A substring test, so every value containing "Asleep" adds to the same total, whatever
      // sleep stage follows the word.
      if (clean.find("Asleep") != std::string::npos) add(endDay, typeSlot("SleepAsleep"), hours, "h", source);
      if (clean.find("InBed") != std::string::npos) add(endDay, typeSlot("SleepInBed"), hours, "h", source);
    } else if (*type == kStandHour) {
      if (clean.find("Stood") != std::string::npos) add(day, typeSlot("StandHours"), 1, "h", source);
      // Stand hours end here: they feed the day total but are not stored as samples.
      return;
    } else if (*type == kMindful) {
      add(day, typeSlot("MindfulMinutes"), hours * 60, "min", source);
    }

    const std::string shortType = health::removeAll(*type, "HKCategoryTypeIdentifier");
    Taken& sample = samples_.emplace_back();
    sample.key = key;
    sample.type = slot;
    sample.source = sources_.of(source);
    // The attribute views die with the line, so the texts are copied into the arena.
    sample.start = arena_.keep(*startDate);
    sample.end = arena_.keep(end);
    // Removing the type's own name shortens the value further: "SleepAnalysisAsleepCore" becomes
    // "AsleepCore".
    sample.text = arena_.keep(health::removeAll(clean, shortType));
    // An index, not a pointer. Only a record with a body waits for metadata; a self-closing one
    // has none to come.
    if (!selfClosing) pendingSample_ = samples_.size() - 1;
    return;
  }

  const std::string_view valueText = attributes.get("value").value_or("");
  const auto value = number(valueText);
  if (!value) return;
  // Read only before add: a further typeSlot call could move the slots and leave this reference
  // dangling.
  const TypeSlot& info = typeSlots_[slot];
  const auto [num, unit] =
      health::convert(static_cast<health::UnitRule>(info.rule), *value,
                      health::cleanUnit(attributes.get("unit").value_or(""), unitScratch_));
  if (info.info.raw) {
    // Uses the value as written, not the converted one, so a change to the unit rules leaves the
    // keys as they are.
    const std::int64_t key = fingerprint({*type, source, *startDate, end, valueText});
    if (!keysTaken_.insert(key).second) return;
    Taken& sample = samples_.emplace_back();
    sample.key = key;
    sample.type = slot;
    sample.source = sources_.of(source);
    sample.start = arena_.keep(*startDate);
    sample.end = arena_.keep(end);
    sample.num = num;
    sample.unit = units_.of(unit);
    if (!selfClosing) pendingSample_ = samples_.size() - 1;
  }
  // Raw types reach this line only after passing the duplicate test above.
  add(day, slot, num, unit, source);
}

// A key already in the table keeps its row, so importing the same records again adds nothing. The
// exception is blood glucose, whose metadata is replaced when it differs; IS NOT also compares
// NULL correctly. The values appended below must keep the order of the ten columns.
void AppleHealthImporter::Scan::writeSamples(Database& db, std::int64_t importId) const {
  health::insertRows(db,
                     "INSERT INTO health_samples(key, type, source, start_at, end_at, value_num, value_text, "
                     "unit, metadata, import_id)\nVALUES (?,?,?,?,?,?,?,?,?,?)\n"
                     "ON CONFLICT(key) DO UPDATE SET metadata = excluded.metadata\n"
                     " WHERE excluded.type = 'HKQuantityTypeIdentifierBloodGlucose'\n"
                     "   AND health_samples.metadata IS NOT excluded.metadata",
                     samples_.size(), [&](std::size_t i, SQLParams& row) {
                       const Taken& s = samples_[i];
                       std::optional<std::string> metadata;
                       if (s.meta && !s.meta->empty()) {
                         try {
                           metadata = JSONConvention::encodeCompact(nlohmann::json(*s.meta));
                         } catch (const std::exception&) {
                           // A map that cannot be written leaves the row without metadata.
                         }
                       }
                       const std::string& unit = units_.texts[s.unit];
                       row.emplace_back(s.key);
                       row.emplace_back(typeSlots_[s.type].id);
                       row.emplace_back(sources_.texts[s.source]);
                       row.emplace_back(isoString(s.start));
                       row.emplace_back(isoString(s.end));
                       // Quantity samples carry a number and category samples a text; the other of
                       // the two stays empty.
                       row.emplace_back(s.num);
                       row.emplace_back(s.text);
                       if (unit.empty()) {
                         row.emplace_back();  // no unit: NULL
                       } else {
                         row.emplace_back(unit);
                       }
                       row.emplace_back(std::move(metadata));
                       row.emplace_back(importId);
                     });
}

}  // namespace orvane
