/*
 * Turns one database result row into the value the document lists show, and derives from it the
 * texts a screen needs. The DocRow constructor reads its columns through rowText, either keeping
 * an absent value apart from an empty one or turning both into an empty text, as each field's type
 * requires. The other functions work on finished values without going back to the row;
 * statusDetailText falls back on unreadableHint when no failure text is stored.
 */
#include "model/doc_row.h"

#include <QFileInfo>

#include "core/store/database.h"
#include "kit/shown_text.h"

namespace orvane::app {

std::optional<QString> rowText(const Row& row, std::string_view column) {
  if (auto value = row.string(column)) return QString::fromStdString(*value);
  return std::nullopt;
}

StoredText::StoredText(const Row& row, std::string_view column) {
  if (auto value = row.string(column)) {
    // The explicit size keeps the whole value, even with a zero byte inside. A stored empty text
    // still sets present_, so it compares unequal to an absent one.
    utf8_ = QByteArray(value->data(), static_cast<qsizetype>(value->size()));
    present_ = true;
  }
}

namespace {

std::optional<QString> text(const Row& row, std::string_view column) {
  return rowText(row, column);
}

QString textOrEmpty(const Row& row, std::string_view column) {
  return text(row, column).value_or(QString());
}

}  // namespace

// Members are initialised in declaration order, title before filename, so the title's fallback
// reads the column again instead of using the member, which does not exist yet.
DocRow::DocRow(const Row& row)
    : id(textOrEmpty(row, "id")),
      title(text(row, "title").value_or(textOrEmpty(row, "filename"))),
      filename(textOrEmpty(row, "filename")),
      path(textOrEmpty(row, "path")),
      fileType(textOrEmpty(row, "file_type")),
      status(textOrEmpty(row, "status")),
      statusDetail(text(row, "status_detail")),
      language(text(row, "language")),
      docDate(text(row, "doc_date")),
      docDateSource(text(row, "doc_date_source")),
      documentType(text(row, "document_type")),
      specialty(text(row, "specialty")),
      provider(text(row, "provider")),
      facility(text(row, "facility")),
      pageCount(row.int64("page_count")),
      summary(row, "summary_en"),
      tags(text(row, "tags")),
      duplicateOf(text(row, "duplicate_of")),
      aboutOther(text(row, "about_other")) {
  // Until it has a title of its own (none, or an empty one another program wrote) a document is
  // shown by its file name. Both came from outside: shown in the one form that cannot break or
  // reorder the row.
  if (title.isEmpty()) title = filename;
  title = shownText(title);
}

QStringList DocRow::tagList() const {
  // Absent tags give an empty list; "a,, b" gives "a" and " b".
  return tags.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString DocRow::sortDate() const {
  return docDate.value_or(QStringLiteral("0000"));
}

// The id carries what the sheet is about, so a sheet for other documents gets another id: merging
// a and b gives "merge-a,b", and the same two in reverse order give "merge-b,a".
QString DocSheet::id() const {
  if (const auto* rename = std::get_if<Rename>(&kind)) return QStringLiteral("rename-") + rename->id;
  if (const auto* merge = std::get_if<Merge>(&kind)) return QStringLiteral("merge-") + merge->ids.join(',');
  return QStringLiteral("duplicates");
}

QString unreadableHint(const DocRow& row) {
  if (row.status != QLatin1String("unsupported")) return {};
  // Only the part after the last dot counts, in lower case, so "Labs.XLSX" is matched as "xlsx". A
  // name without a dot gives an empty suffix and ends at the general hint.
  const QString extension = QFileInfo(row.filename).suffix().toLower();
  if (extension == QLatin1String("numbers") || extension == QLatin1String("xlsx")) {
    return QStringLiteral(
        "Spreadsheet — if it is a log of readings (date + blood pressure, weight, glucose…), choose Import.");
  }
  if (extension == QLatin1String("xls")) {
    return QStringLiteral(
        "Old Excel format — save it as .xlsx or CSV into your records folder to import it.");
  }
  if (extension == QLatin1String("ppt") || extension == QLatin1String("pptx") ||
      extension == QLatin1String("key")) {
    return QStringLiteral("Presentation — export it as PDF into your records folder to import it.");
  }
  if (extension == QLatin1String("pages")) {
    return QStringLiteral("Pages document — export it as PDF or Word to import it.");
  }
  return QStringLiteral("This file type can't be read. Export it as PDF to import it, or ignore it.");
}

QString statusDetailText(const DocRow& row) {
  if (!row.statusDetail || row.statusDetail->isEmpty()) return unreadableHint(row);
  if (row.status == QLatin1String("locked")) return QStringLiteral("Needs its password — choose Unlock…");
  const QString& stored = *row.statusDetail;
  if (!stored.startsWith(row.filename)) return stored;
  // For "scan.pdf", the stored "scan.pdf is damaged" leaves " is damaged", then "is damaged", then
  // "damaged", and is returned as "Damaged". A text that holds nothing but the name comes out
  // empty.
  QString rest = stored.mid(row.filename.size());
  auto trimmed = [](QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char(':') || c == QChar(0x2014) || c == QLatin1Char('-');
  };
  qsizetype start = 0;
  qsizetype end = rest.size();
  while (start < end && trimmed(rest[start])) ++start;
  while (end > start && trimmed(rest[end - 1])) --end;
  rest = rest.mid(start, end - start);
  if (rest.startsWith(QLatin1String("is "))) rest.remove(0, 3);
  if (!rest.isEmpty()) rest[0] = rest[0].toUpper();
  return rest;
}

}  // namespace orvane::app
