#include "model/doc_row.h"

#include "core/store/database.h"

namespace orvane::app {

namespace {

std::optional<QString> text(const Row& row, std::string_view column) {
  if (auto value = row.string(column)) return QString::fromStdString(*value);
  return std::nullopt;
}

QString textOrEmpty(const Row& row, std::string_view column) {
  return text(row, column).value_or(QString());
}

}  // namespace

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
      summary(text(row, "summary_en")),
      tags(text(row, "tags")),
      duplicateOf(text(row, "duplicate_of")),
      aboutOther(text(row, "about_other")) {}

QStringList DocRow::tagList() const {
  return tags.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString DocRow::sortDate() const {
  return docDate.value_or(QStringLiteral("0000"));
}

QString DocSheet::id() const {
  if (const auto* rename = std::get_if<Rename>(&kind)) return QStringLiteral("rename-") + rename->id;
  if (const auto* merge = std::get_if<Merge>(&kind)) return QStringLiteral("merge-") + merge->ids.join(',');
  return QStringLiteral("duplicates");
}

}  // namespace orvane::app
