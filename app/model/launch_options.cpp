/*
 * Turns the argument list into a map of keys and values, then derives two results from it: the
 * start-up plan and an optional snapshot request. Both read the map through text, number and has,
 * so a missing key comes back as nothing or false and the default stands. In the plan, later
 * blocks overwrite the selection set by earlier ones, so their order is the precedence.
 */
#include "model/launch_options.h"

#include <charconv>
#include <cmath>

namespace orvane::app {

namespace {

std::optional<double> parseNumber(const QString& text) {
  const QByteArray bytes = text.trimmed().toLatin1();
  double value = 0;
  const char* end = bytes.constData() + bytes.size();
  // from_chars ignores the locale and stops at the first character it can't use, so the end check
  // rejects trailing text such as "12px". It also accepts "inf" and "nan", which the isfinite test
  // drops.
  auto [ptr, ec] = std::from_chars(bytes.constData(), end, value);
  if (ec != std::errc() || ptr != end || bytes.isEmpty() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<SidebarItem> screenNamed(const QString& raw) {
  return Sidebar::fromRawValue(raw == QLatin1String("health") ? QStringLiteral("activity") : raw);
}

}  // namespace

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
  LaunchOptions options;
  // A value is taken as it stands, even with a leading dash, so "-a -b c" gives a the value "-b"
  // and passes over c. A key in last place has no value and is dropped; a repeated key keeps its
  // last value.
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
    const QString& key = arguments[i];
    if (key.size() < 2 || !key.startsWith(QLatin1Char('-'))) continue;
    options.values_.insert(key.mid(1), arguments[i + 1]);
    ++i;
  }
  return options;
}

std::optional<QString> LaunchOptions::text(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<double> LaunchOptions::number(const QString& key) const {
  auto value = text(key);
  return value ? parseNumber(*value) : std::nullopt;
}

bool LaunchOptions::isDirected() const {
  static const char* const markers[] = {"section",    "doc",           "ask",      "metric",
                                        "study",      "summary",       "palette",  "exportSummary",
                                        "voiceDemo",  "chat",          "perfLog",  "testHover",
                                        "testSelect", "testExportCSV", "snapshot", "showFullDiskAccessSheet",
                                        "testRestart"};
  for (const char* key : markers) {
    if (has(QLatin1String(key))) return true;
  }
  return false;
}

LaunchPlan LaunchPlan::decide(const LaunchOptions& options, const std::optional<QString>& lastSection) {
  LaunchPlan plan;
  plan.launchedWithSection = options.isDirected();
  std::optional<SidebarItem> first;
  if (auto section = options.text("section")) first = screenNamed(*section);
  // A section name that isn't recognised counts as absent, so the remembered screen still gets its
  // turn.
  if (!first && lastSection) first = screenNamed(*lastSection);
  if (first) plan.selection = *first;
  if (auto doc = options.text("doc")) {
    plan.selectedDocIDs = {*doc};
    plan.selection = SidebarItem::documents;
  }
  if (auto metric = options.text("metric")) {
    plan.selectedMetric = *metric;
    plan.selection = SidebarItem::labs;
  }
  plan.compareMetric = options.text("compare");
  if (auto study = options.text("study")) {
    plan.imagingStudyID = *study;
    plan.selection = SidebarItem::imaging;
  }
  plan.imagingMode = options.text("imagingMode");
  plan.showVisitSummary = options.has("summary");
  plan.showMailImport = options.has("mailImport");
  plan.showDataQuality = options.has("dataQuality");
  plan.showPalette = options.has("palette");
  if (auto appearance = options.text("appearance")) {
    plan.appearanceGiven = true;
    plan.darkAppearance = *appearance != QLatin1String("light");
  }
  const auto ask = options.text("ask");
  // An empty "ask" leaves the selection alone, while "chat" and "voiceDemo" count by presence,
  // whatever their value.
  if (options.has("chat") || options.has("voiceDemo") || (ask && !ask->isEmpty())) {
    plan.selection = SidebarItem::ask;
  }
  plan.voiceDemoFile = options.text("voiceDemo");
  if (auto welcome = options.text("welcome")) {
    bool ok = false;
    const int step = welcome->trimmed().toInt(&ok);
    // A value that isn't a whole number still sets the step, to 0.
    plan.welcomeStep = ok ? step : 0;
  }
  return plan;
}

std::optional<SnapshotRequest> SnapshotRequest::from(const LaunchOptions& options) {
  auto path = options.text("snapshot");
  if (!path) return std::nullopt;
  SnapshotRequest request;
  request.path = *path;
  request.delaySeconds = options.number("snapshotDelay").value_or(5.0);
  if (auto size = options.text("snapshotSize")) {
    QList<double> numbers;
    for (const QString& piece : size->split(QLatin1Char('x'), Qt::SkipEmptyParts)) {
      if (auto n = parseNumber(piece)) numbers.append(*n);
    }
    // "1200x800" gives two numbers and so a size; "1200x" gives one, and the size stays unset.
    if (numbers.size() == 2 && numbers[0] > 0 && numbers[1] > 0) {
      request.size = QSize(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]));
    }
  }
  request.quit = options.has("snapshotQuit");
  return request;
}

}  // namespace orvane::app
