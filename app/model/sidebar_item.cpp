/*
 * Reads a screen's texts and section from the table that the screen list expands to, and finds the
 * screen for a raw value by searching the same table.
 */
#include "model/sidebar_item.h"

namespace orvane::app::Sidebar {

namespace {

// Enum and table expand from one list in one order, so the enumerator's value is its row's index.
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
Section section(SidebarItem item) {
  return entry(item).section;
}

QString sectionTitle(Section section) {
  switch (section) {
    case Section::health:
      return QStringLiteral("Health");
    case Section::records:
      return QStringLiteral("Records");
  }
  return {};
}

std::optional<SidebarItem> fromRawValue(const QString& raw) {
  for (SidebarItem item : allCases) {
    if (raw == QLatin1String(entry(item).raw)) return item;
  }
  return std::nullopt;
}

}  // namespace orvane::app::Sidebar
