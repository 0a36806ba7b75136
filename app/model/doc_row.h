#pragma once

// Value types the model hands to the screens: one document as the lists show it, one line of the
// activity log, and the documents screen's sheet request.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvane {
class Row;
}

namespace orvane::app {

// A text column of a result row; nothing for NULL or a missing column.
std::optional<QString> rowText(const Row& row, std::string_view column);

// A long text of a row, or nothing, held as the UTF-8 it was stored as and made a QString where it
// is shown: a list of tens of thousands of documents holds their summaries in half the memory.
class StoredText {
 public:
  StoredText() = default;
  // The column as rowText() gives it.
  StoredText(const Row& row, std::string_view column);
  explicit operator bool() const { return present_; }
  bool has_value() const { return present_; }
  QString operator*() const { return QString::fromUtf8(utf8_); }
  bool operator==(const StoredText&) const = default;

 private:
  QByteArray utf8_;
  bool present_ = false;
};

struct DocRow {
  QString id;
  // As shown (shownText): the stored title, or the file name when it has none.
  QString title;
  QString filename;
  QString path;
  QString fileType;
  QString status;
  std::optional<QString> statusDetail;
  std::optional<QString> language;
  std::optional<QString> docDate;
  std::optional<QString> docDateSource;
  std::optional<QString> documentType;
  std::optional<QString> specialty;
  std::optional<QString> provider;
  std::optional<QString> facility;
  std::optional<std::int64_t> pageCount;
  StoredText summary;
  std::optional<QString> tags;
  std::optional<QString> duplicateOf;
  std::optional<QString> aboutOther;

  DocRow() = default;
  // One row of the documents table; missing columns become empty texts or nothing.
  explicit DocRow(const Row& row);

  // The tags split at commas, empty pieces dropped, nothing trimmed.
  QStringList tagList() const;
  // The document date, or "0000" so undated documents sort before every dated one.
  QString sortDate() const;

  bool operator==(const DocRow&) const = default;
};

// What the user can do about a file that cannot be read, by its extension; empty for other
// statuses.
QString unreadableHint(const DocRow& row);
// The stored failure of a document as a short sentence: the file's own name and "is" taken off,
// the first letter raised; the hint when nothing is stored.
QString statusDetailText(const DocRow& row);

struct LogEntry {
  std::int64_t id = 0;
  QString text;  // "HH:mm:ss  message"
  bool operator==(const LogEntry&) const = default;
};

// The rename, merge or duplicates sheet of the documents screen.
struct DocSheet {
  struct Rename {
    QString id;
  };
  struct Merge {
    QStringList ids;
  };
  struct Duplicates {};
  std::variant<Rename, Merge, Duplicates> kind;

  QString id() const;
};

}  // namespace orvane::app
