/*
 * Turns command-line arguments into the settings for a chart's test hooks. Each value is the
 * argument right after its dashed name; one that is missing or unreadable leaves its own field
 * empty and the other fields untouched.
 */
#include "charts/chart_launch_options.h"

#include <QCoreApplication>
#include <cmath>

namespace orvane::app {

namespace {

std::optional<QString> argumentValue(const QStringList& arguments, const QString& name) {
  const qsizetype at = arguments.indexOf(QLatin1Char('-') + name);
  // A name that comes last has no value after it and counts as absent.
  if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
  return arguments[at + 1];
}

std::optional<double> decimal(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

ChartLaunchOptions ChartLaunchOptions::parse(const QStringList& arguments) {
  ChartLaunchOptions options;
  options.testHover = decimal(argumentValue(arguments, QStringLiteral("testHover")));
  options.testSelect = decimal(argumentValue(arguments, QStringLiteral("testSelect")));
  if (auto keys = argumentValue(arguments, QStringLiteral("testChartKeys"))) {
    bool ok = false;
    const int count = keys->toInt(&ok, 10);
    if (ok) options.testKeys = count;
  }
  return options;
}

// The reference is writable, so a field one caller changes stays changed for every later caller.
ChartLaunchOptions& ChartLaunchOptions::current() {
  static ChartLaunchOptions options = parse(QCoreApplication::arguments());
  return options;
}

}  // namespace orvane::app
