#pragma once

// One page's text as the reading stored it: prose and Markdown pipe tables, split into blocks
// once when the view is made, prose shown as plain text and each table as a grid.

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace orvane::app {

namespace PageText {

struct Prose {
  QString text;
  bool operator==(const Prose&) const = default;
};

struct Table {
  std::optional<QStringList> header;
  QList<QStringList> rows;
  bool operator==(const Table&) const = default;
};

using Block = std::variant<Prose, Table>;

// The blocks of a page text, in order.
QList<Block> blocks(const QString& text);
// The cells of one table line: outer pipes removed, "\|" kept as a pipe, each cell trimmed.
QStringList cells(const QString& line);
// A row of hyphens and colons such as the one under a table's header.
bool isSeparator(const QStringList& row);
// A table from a run of table lines, or nothing when the run is not one.
std::optional<Table> parseTable(const QStringList& lines);

}  // namespace PageText

class PageTextView : public QWidget {
  Q_OBJECT

 public:
  explicit PageTextView(const QString& text, QWidget* parent = nullptr);
  const QList<PageText::Block>& parsedBlocks() const { return blocks_; }

 private:
  QWidget* tableView(const PageText::Table& table);

  QList<PageText::Block> blocks_;
};

}  // namespace orvane::app
