#pragma once

// Counts shown with their word, singular for one.

#include <QString>

namespace Fmt {

// "1 page", "3 pages": the plural is the word and "s" unless given.
QString counted(qint64 n, const QString& singular, const QString& plural = {});

}  // namespace Fmt
