#pragma once

// How the data-quality sheet presents the review: chip texts and tones, which sections start
// open, the findings a card lists, each finding's link and help text. Pure, for case tables.

#include <optional>
#include <vector>

#include <QSet>
#include <QString>

#include "core/clinical/data_quality.h"

namespace orvane::app::DataQualityView {

enum class Tone { green, orange, secondary };

// "3 · Dates that cannot be right".
QString chipText(const DataQuality::Section& section);
// Green with no findings, orange for findings of the sections most likely wrong, else secondary.
Tone tone(const DataQuality::Section& section);
// The count beside a card's title, "nothing found" for none.
QString countText(const DataQuality::Section& section);
// "Dates that cannot be right, 2 items".
QString accessibleLabel(const DataQuality::Section& section);

// The sections open after a load: those with 1 to 6 findings, or only the one a launch option
// names (a value of at least two characters).
QSet<QString> defaultExpansion(const std::vector<DataQuality::Section>& sections,
                               const std::optional<QString>& launchValue);

inline constexpr int shownFindings = 60;
// "and n more" below the listed findings; empty when all are listed.
QString moreLine(std::size_t findings);

enum class Link { none, document, metric };
// A document wins over a chart.
Link linkOf(const DataQuality::Finding& finding);
// "Open the document" (" at page n"); empty without a document.
QString helpText(const DataQuality::Finding& finding);

}  // namespace orvane::app::DataQualityView
