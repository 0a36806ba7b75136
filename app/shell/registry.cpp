/*
 * Holds factory functions in three maps, one for screens by sidebar item and two for sheets and
 * views by name, and runs the matching one on request. The registration objects fill the maps
 * through the add functions. The build functions pass on the model and parent, and give null when
 * nothing is registered, which leaves the fallback to the caller.
 */
#include "shell/registry.h"

#include <map>

#include <QDialog>
#include <QWidget>

namespace orvane::app::Registry {

namespace {

// Function-local so registrations from other files' static initialisers find them constructed.
std::map<SidebarItem, ScreenFactory>& screens() {
  static std::map<SidebarItem, ScreenFactory> factories;
  return factories;
}
std::map<QString, SheetFactory>& sheets() {
  static std::map<QString, SheetFactory> factories;
  return factories;
}
std::map<QString, ScreenFactory>& views() {
  static std::map<QString, ScreenFactory> factories;
  return factories;
}

}  // namespace

void addScreen(SidebarItem item, ScreenFactory factory) {
  // Assigning through operator[] means a second registration for the same item silently replaces
  // the first.
  screens()[item] = std::move(factory);
}

QWidget* buildScreen(SidebarItem item, AppModel& model, QWidget* parent) {
  auto it = screens().find(item);
  return it == screens().end() ? nullptr : it->second(model, parent);
}

void addSheet(const QString& name, SheetFactory factory) {
  sheets()[name] = std::move(factory);
}

QDialog* buildSheet(const QString& name, AppModel& model, QWidget* parent) {
  auto it = sheets().find(name);
  return it == sheets().end() ? nullptr : it->second(model, parent);
}

void addView(const QString& name, ScreenFactory factory) {
  views()[name] = std::move(factory);
}

QWidget* buildView(const QString& name, AppModel& model, QWidget* parent) {
  auto it = views().find(name);
  return it == views().end() ? nullptr : it->second(model, parent);
}

}  // namespace orvane::app::Registry
