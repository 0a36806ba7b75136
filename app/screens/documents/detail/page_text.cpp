/*
 * Splits a page's text into prose and pipe-table blocks and lays them out as labels and grids.
 * blocks() goes through the lines once, gathers runs of lines that begin with a pipe and hands
 * each run to parseTable(), which relies on cells() and isSeparator(); a run it turns down goes
 * back into the prose. PageTextView parses in its constructor, keeps the blocks and makes one
 * child widget per block, in order. Tables sit in a scroll area whose height follows its grid, so
 * a wide table scrolls sideways by itself.
 */
#include "screens/documents/detail/page_text.h"

#include <algorithm>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/palette.h"
#include "kit/rounded_panel.h"

namespace orvane::app {

namespace PageText {

namespace {

// Separator_Space takes in the no-break space as well as the ordinary one. Tab is a control
// character in Unicode, so it needs its own test.
bool isSpaceOrTab(QChar c) {
  return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmed(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isSpaceOrTab(text.at(start))) ++start;
  while (end > start && isSpaceOrTab(text.at(end - 1))) --end;
  // For text of nothing but spaces, start has reached end by now and the result is empty, which is
  // what isBlank() tests.
  return text.mid(start, end - start);
}

bool isBlank(const QString& line) {
  return trimmed(line).isEmpty();
}

bool isTableLine(const QString& line) {
  return trimmed(line).startsWith(QLatin1Char('|'));
}

}  // namespace

// Walks the line once with a flag for the character after a backslash. "| a \| b | c |" loses its
// outer pipes and gives "a | b" and "c".
QStringList cells(const QString& line) {
  QString text = trimmed(line);
  if (text.startsWith(QLatin1Char('|'))) text.remove(0, 1);
  // A closing pipe with a backslash before it belongs to the cell's text, so it stays: "| a \|"
  // gives the one cell "a |".
  if (text.endsWith(QLatin1Char('|')) && !(text.size() >= 2 && text.at(text.size() - 2) == QLatin1Char('\\')))
    text.chop(1);
  QStringList result;
  QString cell;
  bool escaped = false;
  for (const QChar c : text) {
    if (escaped) {
      cell.append(c);
      escaped = false;
    } else if (c == QLatin1Char('\\')) {
      escaped = true;
    } else if (c == QLatin1Char('|')) {
      result.append(trimmed(cell));
      cell.clear();
    } else {
      cell.append(c);
    }
  }
  // The last cell has no pipe after it to end it, so it is added here. The result therefore holds
  // at least one cell, an empty one for a bare "|".
  result.append(trimmed(cell));
  return result;
}

bool isSeparator(const QStringList& row) {
  // std::all_of is true for an empty range, so a row without cells has to be turned down first.
  if (row.isEmpty()) return false;
  return std::all_of(row.begin(), row.end(), [](const QString& cell) {
    QString bare = cell;
    bare.remove(QLatin1Char(' '));
    // At least one hyphen is required in each cell: ":---" and "- -" pass, while ":" or an empty
    // cell makes the whole row ordinary content.
    if (bare.isEmpty() || !bare.contains(QLatin1Char('-'))) return false;
    return std::all_of(bare.begin(), bare.end(),
                       [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char(':'); });
  });
}

// The lines "| A | B |", "|---|---|" and "| 1 |" give the header A, B and one row, "1" and an
// empty cell. On success the header, if there is one, and the rows have the same number of cells.
std::optional<Table> parseTable(const QStringList& lines) {
  QList<QStringList> rows;
  for (const QString& line : lines) rows.append(cells(line));
  if (rows.size() < 2) return std::nullopt;
  if (std::none_of(rows.begin(), rows.end(), [](const QStringList& row) { return row.size() > 1; }))
    return std::nullopt;
  Table table;
  // Only a separator on the second line makes the first line a header. Both then leave the rows,
  // so the header is not shown twice.
  if (isSeparator(rows.at(1))) {
    table.header = rows.at(0);
    rows.remove(0, 2);
  }
  rows.removeIf([](const QStringList& row) { return isSeparator(row); });
  // A header of empty cells counts as none. This comes before the width is worked out, so such a
  // header does not widen the table.
  if (table.header &&
      std::all_of(table.header->begin(), table.header->end(), [](const QString& c) { return c.isEmpty(); }))
    table.header.reset();
  qsizetype columns = table.header ? table.header->size() : 0;
  for (const QStringList& row : rows) columns = std::max(columns, row.size());
  if (rows.isEmpty() && !table.header) return std::nullopt;
  auto pad = [columns](QStringList& row) {
    while (row.size() < columns) row.append(QString());
  };
  if (table.header) pad(*table.header);
  for (QStringList& row : rows) pad(row);
  table.rows = std::move(rows);
  return table;
}

QList<Block> blocks(const QString& text) {
  QList<Block> out;
  QStringList prose;
  QStringList tableLines;
  auto flushProse = [&] {
    while (!prose.isEmpty() && isBlank(prose.last())) prose.removeLast();
    while (!prose.isEmpty() && isBlank(prose.first())) prose.removeFirst();
    if (!prose.isEmpty()) out.append(Prose{prose.join(QLatin1Char('\n'))});
    prose.clear();
  };
  // A run that is turned down starts a new prose block, since the prose before it was flushed when
  // the run began: "text", "| note", "more" gives "text" and then "| note" joined with "more".
  auto takeTable = [&] {
    if (auto table = parseTable(tableLines)) {
      out.append(*table);
    } else {
      prose.append(tableLines);
    }
    tableLines.clear();
  };
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (isTableLine(line)) {
      if (tableLines.isEmpty()) flushProse();
      tableLines.append(line);
    } else {
      if (!tableLines.isEmpty()) takeTable();
      prose.append(line);
    }
  }
  // The text may end inside a run. The run is taken before the last flush because its lines may
  // still end up in the prose.
  if (!tableLines.isEmpty()) takeTable();
  flushProse();
  return out;
}

}  // namespace PageText

namespace {

QLabel* selectableLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Page texts are what a document says: never markup, never a followed link.
  label->setTextFormat(Qt::PlainText);
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setCursor(Qt::IBeamCursor);
  return label;
}

// A horizontally scrolling area as tall as its grid (and its scroll bar when one is needed).
class TableScroll : public QScrollArea {
 public:
  explicit TableScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
  }
  // Adds the scroll bar's height only when the grid is wider than the viewport, as the bar would
  // otherwise cover the last row. A viewport without a width has not been laid out, so nothing is
  // added for it.
  QSize sizeHint() const override {
    const QSize content = widget() ? widget()->sizeHint() : QSize();
    const bool bar = content.width() > viewport()->width() && viewport()->width() > 0;
    return {content.width(), content.height() + (bar ? horizontalScrollBar()->sizeHint().height() : 0)};
  }
  // A minimum width of 0 lets the view become narrower than its widest table.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    const int height = sizeHint().height();
    // Whether the bar is needed depends on the new width, so the height is settled here. Setting
    // it causes another resize, and the comparison ends that loop.
    if (this->height() != height) setFixedHeight(height);
  }
};

}  // namespace

PageTextView::PageTextView(const QString& text, QWidget* parent)
    : QWidget(parent), blocks_(PageText::blocks(text)) {
  setObjectName("pageText");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  for (const PageText::Block& block : blocks_) {
    if (const auto* prose = std::get_if<PageText::Prose>(&block)) {
      auto* label = selectableLabel(prose->text, this);
      label->setObjectName("pageProse");
      label->setWordWrap(true);
      layout->addWidget(label);
    } else {
      layout->addWidget(tableView(std::get<PageText::Table>(block)));
    }
  }
}

QWidget* PageTextView::tableView(const PageText::Table& table) {
  auto* scroll = new TableScroll(this);
  scroll->setObjectName("pageTable");
  auto* grid = new RoundedPanel(
      [](const QPalette& palette) { return Palettes::tint(palette.color(QPalette::PlaceholderText), 0.06); },
      6, scroll);
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setHorizontalSpacing(14);
  layout->setVerticalSpacing(5);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  int row = 0;
  if (table.header) {
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    for (int column = 0; column < table.header->size(); ++column) {
      auto* cell = selectableLabel(table.header->at(column), grid);
      cell->setObjectName("tableHeaderCell");
      cell->setFont(bold);
      layout->addWidget(cell, row, column);
    }
    ++row;
    auto* divider = new QFrame(grid);
    divider->setFrameShape(QFrame::HLine);
    divider->setForegroundRole(QPalette::Mid);
    // Ignored lets the line stretch over the columns without its own hint widening them.
    divider->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(divider, row, 0, 1, static_cast<int>(table.header->size()));
    // The divider takes a grid row of its own, so with a header the first data row is grid row 2.
    ++row;
  }
  for (const QStringList& cells : table.rows) {
    for (int column = 0; column < cells.size(); ++column) {
      auto* cell = selectableLabel(cells.at(column), grid);
      cell->setObjectName("tableCell");
      // Without a header the first column is muted, so it reads as the labels of the values beside
      // it.
      if (!table.header && column == 0) cell->setForegroundRole(QPalette::PlaceholderText);
      layout->addWidget(cell, row, column);
    }
    ++row;
  }
  // The grid is handed over once its layout and cells exist; the scroll area owns it from here on.
  scroll->setWidget(grid);
  return scroll;
}

}  // namespace orvane::app
