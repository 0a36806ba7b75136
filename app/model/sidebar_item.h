#pragma once

// The ten screens of the main window.

#include <array>
#include <optional>

#include <QHash>
#include <QString>

namespace orvane::app {

// Declaration order is the order of the command palette.
enum class SidebarItem {
  dashboard,
  ask,
  timeline,
  documents,
  search,
  labs,
  activity,
  clinical,
  imaging,
  processing
};

namespace Sidebar {

inline constexpr std::array<SidebarItem, 10> allCases = {
    SidebarItem::dashboard, SidebarItem::ask,       SidebarItem::timeline, SidebarItem::documents,
    SidebarItem::search,    SidebarItem::labs,      SidebarItem::activity, SidebarItem::clinical,
    SidebarItem::imaging,   SidebarItem::processing};

// The sidebar's top-to-bottom order, which the Ctrl+1 … Ctrl+0 commands follow.
inline constexpr std::array<SidebarItem, 10> sidebarOrder = {
    SidebarItem::dashboard, SidebarItem::ask,       SidebarItem::timeline,  SidebarItem::labs,
    SidebarItem::activity,  SidebarItem::clinical,  SidebarItem::documents, SidebarItem::search,
    SidebarItem::imaging,   SidebarItem::processing};

QString rawValue(SidebarItem item);
QString title(SidebarItem item);
// The symbol name of the screen's icon.
QString icon(SidebarItem item);
// Exactly the ten raw values, case-sensitive.
std::optional<SidebarItem> fromRawValue(const QString& raw);

}  // namespace Sidebar

inline size_t qHash(SidebarItem item, size_t seed = 0) {
  return ::qHash(static_cast<int>(item), seed);
}

}  // namespace orvane::app
