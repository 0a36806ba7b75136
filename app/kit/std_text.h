#pragma once

// Text across the edge to the core, which takes and gives std::string.

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace orvane::app {

inline QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
}
// A missing text gives a null QString.
inline QString fromStd(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

inline std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& text : list) out.push_back(text.toStdString());
  return out;
}

// A typed field's text for the core: trimmed, and nothing where it is blank.
inline std::optional<std::string> nilIfBlank(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.toStdString();
}

}  // namespace orvane::app
