#pragma once

// Counts shown with their word: the one place that picks singular or plural, so that no text
// reads "1 rows" or "1 entries".

#include <QString>

namespace Fmt {

// The word for a count: `singular` for exactly one, else the plural (the word and "s" unless
// given). For texts whose count stands apart from its word ("%1 of %2 entries").
QString noun(qint64 n, const QString& singular, const QString& plural = {});
// "1 page", "3 pages": the count in plain digits, a space and its word.
QString counted(qint64 n, const QString& singular, const QString& plural = {});
// "1 result", "1 234 results": the count with a narrow no-break space between thousands.
QString countedGrouped(qint64 n, const QString& singular, const QString& plural = {});

}  // namespace Fmt
