#pragma once

// Counts shown with their word: the one place that writes a count and picks singular or plural,
// so that no text reads "1 rows" or "1 entries", and no count is written two ways.

#include <QString>

namespace Fmt {

// The word for a count: `singular` for exactly one, else the plural (the word and "s" unless
// given). For texts whose count stands apart from its word ("%1 of %2 entries").
QString noun(qint64 n, const QString& singular, const QString& plural = {});
// A count as every text shows one: "12", "1 234", with a narrow no-break space between thousands,
// so that a count reads the same in a list row and in the detail beside it.
QString count(qint64 n);
// "1 page", "1 234 results": the count as count() writes it, a space and its word.
QString counted(qint64 n, const QString& singular, const QString& plural = {});

}  // namespace Fmt
