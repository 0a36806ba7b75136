#pragma once

// Where screens and sheets come from. Each screen family registers the view of its sidebar item,
// and each sheet its factory under the sheet's name, from its own source file:
//
//   ORVANE_REGISTER_SCREEN(SidebarItem::labs, [](AppModel& model, QWidget* parent) {
//     return new LabsScreen(model, parent);
//   });
//
// The shell builds what is registered and shows a titled empty page (or sheet) for the rest, so
// adding a screen or a sheet never touches the shell. The application library is linked whole,
// so these registrations are never dropped by the linker.

#include <functional>

#include <QString>

#include "model/sidebar_item.h"

class QDialog;
class QWidget;

namespace orvane::app {

class AppModel;

using ScreenFactory = std::function<QWidget*(AppModel& model, QWidget* parent)>;
// A sheet is a dialog the shell opens window-modal with open(); closing it (accepted or not)
// writes the model's flag back.
using SheetFactory = std::function<QDialog*(AppModel& model, QWidget* parent)>;

namespace Registry {

void addScreen(SidebarItem item, ScreenFactory factory);
// The registered screen, or nothing (null) when the screen is not built yet.
QWidget* buildScreen(SidebarItem item, AppModel& model, QWidget* parent);

// Names of the sheets the shell presents from model state.
inline const QString visitSummary = QStringLiteral("visitSummary");
inline const QString mailImport = QStringLiteral("mailImport");
inline const QString dataQuality = QStringLiteral("dataQuality");
inline const QString tableImport = QStringLiteral("tableImport");
inline const QString backup = QStringLiteral("backup");
inline const QString settings = QStringLiteral("settings");
// Full-window content and overlays, built as widgets.
inline const QString welcome = QStringLiteral("welcome");
inline const QString palette = QStringLiteral("palette");

void addSheet(const QString& name, SheetFactory factory);
QDialog* buildSheet(const QString& name, AppModel& model, QWidget* parent);
void addView(const QString& name, ScreenFactory factory);
QWidget* buildView(const QString& name, AppModel& model, QWidget* parent);

}  // namespace Registry

struct ScreenRegistration {
  ScreenRegistration(SidebarItem item, ScreenFactory factory) {
    Registry::addScreen(item, std::move(factory));
  }
};
struct SheetRegistration {
  SheetRegistration(const QString& name, SheetFactory factory) {
    Registry::addSheet(name, std::move(factory));
  }
};
struct ViewRegistration {
  ViewRegistration(const QString& name, ScreenFactory factory) {
    Registry::addView(name, std::move(factory));
  }
};

}  // namespace orvane::app

#define ORVANE_REGISTRY_JOIN2(a, b) a##b
#define ORVANE_REGISTRY_JOIN(a, b) ORVANE_REGISTRY_JOIN2(a, b)
#define ORVANE_REGISTER_SCREEN(item, factory)                                                          \
  static const ::orvane::app::ScreenRegistration ORVANE_REGISTRY_JOIN(orvaneScreen, __COUNTER__)(item, \
                                                                                                 factory)
#define ORVANE_REGISTER_SHEET(name, factory) \
  static const ::orvane::app::SheetRegistration ORVANE_REGISTRY_JOIN(orvaneSheet, __COUNTER__)(name, factory)
#define ORVANE_REGISTER_VIEW(name, factory) \
  static const ::orvane::app::ViewRegistration ORVANE_REGISTRY_JOIN(orvaneView, __COUNTER__)(name, factory)
