/*
 * Turns the sections and findings of a data-quality review into the texts, tones, links and
 * initial expansion state shown for them. Each function depends on its arguments alone and changes
 * nothing, so there is no call order to keep. Sections are matched by id and shown by title.
 */
#include "model/data_quality_view.h"
#include "kit/plural.h"

namespace orvane::app::DataQualityView {

QString chipText(const DataQuality::Section& section) {
  return Fmt::count(static_cast<qint64>(section.findings.size())) + QStringLiteral(" · ") +
         QString::fromStdString(section.title);
}

Tone tone(const DataQuality::Section& section) {
  if (section.findings.empty()) return Tone::green;
  // An id not named here falls through to secondary, so a new section stays neutral until it is
  // added.
  if (section.id == "impossible" || section.id == "other" || section.id == "dates") return Tone::orange;
  return Tone::secondary;
}

QString countText(const DataQuality::Section& section) {
  return section.findings.empty() ? QStringLiteral("nothing found")
                                  : Fmt::count(static_cast<qint64>(section.findings.size()));
}

QString accessibleLabel(const DataQuality::Section& section) {
  const auto n = section.findings.size();
  return QString::fromStdString(section.title) + QStringLiteral(", ") +
         Fmt::counted(static_cast<qint64>(n), QStringLiteral("item"));
}

QSet<QString> defaultExpansion(const std::vector<DataQuality::Section>& sections,
                               const std::optional<QString>& launchValue) {
  // The launch value is not checked against the sections; an unknown id leaves every section
  // closed.
  if (launchValue && launchValue->size() >= 2) return {*launchValue};
  QSet<QString> open;
  for (const auto& section : sections) {
    if (!section.findings.empty() && section.findings.size() <= 6)
      open.insert(QString::fromStdString(section.id));
  }
  return open;
}

QString moreLine(std::size_t findings) {
  // The early return also keeps the unsigned subtraction below from wrapping. 75 findings give
  // "and 15 more".
  if (findings <= static_cast<std::size_t>(shownFindings)) return {};
  return QStringLiteral("and %1 more").arg(Fmt::count(static_cast<qint64>(findings - shownFindings)));
}

Link linkOf(const DataQuality::Finding& finding) {
  if (finding.docID) return Link::document;
  if (finding.metric) return Link::metric;
  return Link::none;
}

QString helpText(const DataQuality::Finding& finding) {
  if (!finding.docID) return {};
  QString text = QStringLiteral("Open the document");
  if (finding.page) text += QStringLiteral(" at page %1").arg(*finding.page);
  return text;
}

}  // namespace orvane::app::DataQualityView
