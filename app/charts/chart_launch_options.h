#pragma once
// Launch options that drive a chart's hover, selection and key presses without a person:
// "-testHover 0.5", "-testSelect 0.5", "-testChartKeys 3".
#include <QStringList>
#include <optional>

namespace orvane::app {

struct ChartLaunchOptions {
  std::optional<double> testHover;
  std::optional<double> testSelect;
  std::optional<int> testKeys;
  bool testKeysUsed = false;
  // Delays before the selection and key hooks act, so a screen has settled first.
  int selectDelayMs = 800;
  int keysDelayMs = 1000;

  static ChartLaunchOptions parse(const QStringList& arguments);
  // Read once from the application's arguments on first use, then kept for the process.
  static ChartLaunchOptions& current();
};

}  // namespace orvane::app
