#pragma once

// Launch options: "-name value" pairs of the command line. They are read from the command line
// only, never from stored settings, so an automation option can never stick to later starts.

#include <optional>
#include <set>

#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include "model/sidebar_item.h"

namespace orvane::app {

class LaunchOptions {
 public:
  LaunchOptions() = default;
  // The arguments without the program name: "-key value" pairs; anything else is passed over.
  static LaunchOptions parse(const QStringList& arguments);

  bool has(const QString& key) const { return values_.contains(key); }
  std::optional<QString> text(const QString& key) const;
  // The value as a C-locale decimal number; nothing when absent or not a number.
  std::optional<double> number(const QString& key) const;
  bool isEmpty() const { return values_.isEmpty(); }
  const QMap<QString, QString>& values() const { return values_; }

  // A start directed by automation: the shown screen is then not remembered.
  bool isDirected() const;

 private:
  QMap<QString, QString> values_;
};

// What the launch options and the remembered screen decide at start-up.
struct LaunchPlan {
  SidebarItem selection = SidebarItem::dashboard;
  bool launchedWithSection = false;
  QStringList selectedDocIDs;
  std::optional<QString> selectedMetric;
  std::optional<QString> compareMetric;
  std::optional<QString> imagingStudyID;
  std::optional<QString> imagingMode;
  bool showVisitSummary = false;
  bool showMailImport = false;
  bool showDataQuality = false;
  bool showPalette = false;
  std::optional<QString> voiceDemoFile;
  std::optional<int> welcomeStep;  // set when the welcome flow is asked for
  bool darkAppearance = false;
  std::optional<bool> appearanceGiven;

  // The first screen by the last writer: "section" (or the remembered one), "doc", "metric",
  // "study", then "chat", "voiceDemo" or "ask".
  static LaunchPlan decide(const LaunchOptions& options, const std::optional<QString>& lastSection);
};

// The window snapshot the options ask for.
struct SnapshotRequest {
  QString path;
  double delaySeconds = 5;
  std::optional<QSize> size;
  bool quit = false;

  static std::optional<SnapshotRequest> from(const LaunchOptions& options);
};

}  // namespace orvane::app
