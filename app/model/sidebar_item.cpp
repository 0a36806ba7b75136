#include "model/sidebar_item.h"

namespace orvane::app::Sidebar {

namespace {

struct Entry {
  const char* raw;
  const char* title;
  const char* icon;
};

constexpr std::array<Entry, 10> entries = {{
    {"dashboard", "Dashboard", "square.grid.2x2"},
    {"ask", "Ask", "bubble.left.and.text.bubble.right"},
    {"timeline", "Timeline", "calendar.day.timeline.left"},
    {"documents", "Documents", "doc.text"},
    {"search", "Search", "magnifyingglass"},
    {"labs", "Labs & Vitals", "chart.xyaxis.line"},
    {"activity", "Activity", "figure.walk"},
    {"clinical", "Conditions & Meds", "cross.case"},
    {"imaging", "Imaging", "rotate.3d"},
    {"processing", "Inbox & Processing", "tray.and.arrow.down"},
}};

const Entry& entry(SidebarItem item) {
  return entries[static_cast<std::size_t>(item)];
}

}  // namespace

QString rawValue(SidebarItem item) {
  return QString::fromLatin1(entry(item).raw);
}
QString title(SidebarItem item) {
  return QString::fromLatin1(entry(item).title);
}
QString icon(SidebarItem item) {
  return QString::fromLatin1(entry(item).icon);
}

std::optional<SidebarItem> fromRawValue(const QString& raw) {
  for (SidebarItem item : allCases) {
    if (raw == QLatin1String(entry(item).raw)) return item;
  }
  return std::nullopt;
}

}  // namespace orvane::app::Sidebar
