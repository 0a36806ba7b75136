#pragma once

// The screens of the main window.

#include <array>
#include <cstddef>
#include <optional>

#include <QHash>
#include <QString>

// Every screen, one line each, in the order of the command palette: its name (also its raw value),
// title, icon, the sidebar section it stands in, its place in the sidebar (which the Ctrl+1 …
// Ctrl+0 commands follow) and its place in the order screens are built ahead of use after opening
// (the costliest first). A new screen is a line here plus its own files, which register its view;
// the sidebar, the palette, the shortcuts, the prewarming and the scale tour follow from this list.
// Only the first ten places in the sidebar have a Ctrl+number command.
#define ORVANE_SIDEBAR_ITEMS(X)                                       \
  X(dashboard, "Dashboard", "square.grid.2x2", health, 1, 10)         \
  X(ask, "Ask", "bubble.left.and.text.bubble.right", health, 2, 7)    \
  X(timeline, "Timeline", "calendar.day.timeline.left", health, 3, 4) \
  X(documents, "Documents", "doc.text", records, 7, 3)                \
  X(search, "Search", "magnifyingglass", records, 8, 6)               \
  X(labs, "Labs & Vitals", "chart.xyaxis.line", health, 4, 1)         \
  X(activity, "Activity", "figure.walk", health, 5, 2)                \
  X(clinical, "Conditions & Meds", "cross.case", health, 6, 5)        \
  X(imaging, "Imaging", "rotate.3d", records, 9, 8)                   \
  X(processing, "Inbox & Processing", "tray.and.arrow.down", records, 10, 9)

namespace orvane::app {

// Declaration order is the order of the command palette.
enum class SidebarItem {
#define ORVANE_SIDEBAR_ENUM(name, ...) name,
  ORVANE_SIDEBAR_ITEMS(ORVANE_SIDEBAR_ENUM)
#undef ORVANE_SIDEBAR_ENUM
};

namespace Sidebar {

// The sidebar's groups of screens, top to bottom.
enum class Section { health, records };

struct Entry {
  SidebarItem item;
  const char* raw;
  const char* title;
  const char* icon;
  Section section;
  int sidebarPlace;  // from 1, top to bottom
  int prewarmPlace;  // from 1, first built first
};

inline constexpr std::array entries = {
#define ORVANE_SIDEBAR_ENTRY(name, title, icon, section, sidebarPlace, prewarmPlace) \
  Entry{SidebarItem::name, #name, title, icon, Section::section, sidebarPlace, prewarmPlace},
    ORVANE_SIDEBAR_ITEMS(ORVANE_SIDEBAR_ENTRY)
#undef ORVANE_SIDEBAR_ENTRY
};

inline constexpr std::size_t count = entries.size();
using Order = std::array<SidebarItem, count>;

namespace detail {

// The screens by one of their places; fails to compile when the places are not 1 … count, each
// once, so that no screen is left out of an order.
template <int Entry::*place>
constexpr Order byPlace() {
  Order order{};
  std::array<bool, count> taken{};
  for (const Entry& entry : entries) {
    const int at = entry.*place - 1;
    if (at < 0 || at >= static_cast<int>(count) || taken[static_cast<std::size_t>(at)])
      throw "the places of the sidebar's screens are not 1 to count, each once";
    taken[static_cast<std::size_t>(at)] = true;
    order[static_cast<std::size_t>(at)] = entry.item;
  }
  return order;
}

constexpr Order declared() {
  Order order{};
  for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].item;
  return order;
}

// Whether each section's screens stand together in the sidebar.
constexpr bool sectionsTogether(const Order& order) {
  for (std::size_t i = 1; i < count; ++i) {
    const Section before = entries[static_cast<std::size_t>(order[i - 1])].section;
    const Section here = entries[static_cast<std::size_t>(order[i])].section;
    if (here == before) continue;
    for (std::size_t j = 0; j < i; ++j)
      if (entries[static_cast<std::size_t>(order[j])].section == here) return false;
  }
  return true;
}

}  // namespace detail

inline constexpr Order allCases = detail::declared();
// The sidebar's top-to-bottom order, which the Ctrl+1 … Ctrl+0 commands follow (shortcutDigit).
inline constexpr Order sidebarOrder = detail::byPlace<&Entry::sidebarPlace>();
// The order in which screens are built ahead of use after opening.
inline constexpr Order prewarmOrder = detail::byPlace<&Entry::prewarmPlace>();
static_assert(detail::sectionsTogether(sidebarOrder), "a sidebar section's screens must stand together");

// The digit of the Ctrl+number command of the screen at this index of sidebarOrder: 1 … 9, then 0
// for the tenth. A screen below the tenth has none; the sidebar and the palette reach it.
constexpr std::optional<int> shortcutDigit(std::size_t sidebarIndex) {
  if (sidebarIndex >= 10) return std::nullopt;
  return static_cast<int>((sidebarIndex + 1) % 10);
}

QString rawValue(SidebarItem item);
QString title(SidebarItem item);
// The symbol name of the screen's icon.
QString icon(SidebarItem item);
Section section(SidebarItem item);
QString sectionTitle(Section section);
// Exactly the raw values, case-sensitive.
std::optional<SidebarItem> fromRawValue(const QString& raw);

}  // namespace Sidebar

inline size_t qHash(SidebarItem item, size_t seed = 0) {
  return ::qHash(static_cast<int>(item), seed);
}

}  // namespace orvane::app
