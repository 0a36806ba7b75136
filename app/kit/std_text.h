#pragma once

// Small text helpers that many files share: text across the edge to the core, which takes and
// gives std::string, and a typed field's text that may be blank.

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

// A missing text stays missing.
inline std::optional<QString> fromStdOptional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}
inline QStringList fromStd(const std::vector<std::string>& texts) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) out << QString::fromStdString(text);
  return out;
}

inline std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& text : list) out.push_back(text.toStdString());
  return out;
}

// The text trimmed of blanks and line breaks, or nothing when nothing remains.
inline std::optional<QString> nilIfBlank(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}
// The same for the core.
inline std::optional<std::string> toStdUnlessBlank(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.toStdString();
}

}  // namespace orvane::app
