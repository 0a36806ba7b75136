#pragma once

// The Search screen's hits: group headers and hit rows as rows of one flat model, drawn by a
// delegate. Only the rows on view are painted, so applying 200 hits costs a model reset rather than
// a widget tree per row. Each hit's snippet is measured and cut once for a width, however often
// its row is laid out or painted again.

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QList>
#include <QPair>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include "model/search_results.h"

class QListView;

namespace orvane::app {

namespace SearchSnippet {

constexpr int maxLines = 3;

// A snippet as drawn: its text without markers and the hit stretches as (start, length).
struct Text {
  QString plain;
  QList<QPair<int, int>> hits;
  bool operator==(const Text&) const = default;
};
Text from(const QString& snip);

// The text cut to at most `maxLines` lines at `width` in `font`, hits drawn bold: when it does not
// fit, the last line ends in "…" and the hits are clipped to what is left.
Text fitted(const Text& text, const QFont& font, int width, int lines = maxLines);

// The formats that draw the hits: bold on a translucent yellow.
QList<QTextLayout::FormatRange> formats(const Text& text);

// Gives the layout the text, its hit formats and wrapping inside words too long for a line.
void prepare(QTextLayout& layout, const Text& text, const QFont& font);

// Lays the text out at a width; the height of at most `lines` lines.
qreal layOut(QTextLayout& layout, int width, int lines = maxLines);

}  // namespace SearchSnippet

// A value made for a width, kept for the last two widths asked.
template <class T>
class PerWidth {
 public:
  template <class Make>
  const T& at(int width, Make&& make) {
    if (widths_[0] == width) return values_[0];
    if (widths_[1] != width) {
      widths_[1] = width;
      values_[1] = make();
    }
    std::swap(widths_[0], widths_[1]);
    std::swap(values_[0], values_[1]);
    return values_[0];
  }

 private:
  std::array<int, 2> widths_{-1, -1};
  std::array<T, 2> values_{};
};

class SearchListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Line {
    int group = 0;
    int hit = -1;  // -1 for the group's header
    bool notYours = false;
    SearchSnippet::Text snippet;
    // The snippet's height and the snippet as drawn (cut to its lines), kept for the last two
    // widths: the list's with and without its scroll bar.
    mutable PerWidth<int> height;
    mutable PerWidth<SearchSnippet::Text> fitted;
  };
  static constexpr int docIDRole = Qt::UserRole + 1;
  // The page a click opens: the hit's page when 1 or more, else nothing.
  static constexpr int pageRole = Qt::UserRole + 2;
  static constexpr int isHeaderRole = Qt::UserRole + 3;

  using QAbstractListModel::QAbstractListModel;
  // The rows of the groups: each group's header, then its hits with their snippets read.
  static std::vector<Line> linesOf(const std::vector<Search::Group>& groups);
  // One reset for the whole list. `aboutOther` tells whether a document is someone else's.
  void setGroups(std::vector<Search::Group> groups, const std::function<bool(const QString&)>& aboutOther);
  // The same with the rows made beforehand (off the GUI thread) by `linesOf`.
  void setGroups(std::vector<Search::Group> groups, std::vector<Line> lines,
                 const std::function<bool(const QString&)>& aboutOther);
  const Line& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }
  const Search::Group& group(const Line& line) const { return groups_[static_cast<std::size_t>(line.group)]; }
  const Search::Hit* hit(const Line& line) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Search::Group> groups_;
  std::vector<Line> lines_;
};

class SearchDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit SearchDelegate(QListView* view, QObject* parent = nullptr);

  struct Geometry {
    QRect icon;      // header: doc.text
    QRect title;     // header
    QRect notYours;  // header, when marked
    QRect filename;  // header
    QRect date;      // header
    QRect page;      // hit
    QRect chip;      // hit
    QRect snippet;   // hit
    QRect chevron;   // hit
    int height = 0;
  };
  Geometry geometry(const QStyleOptionViewItem& option, const SearchListModel& model,
                    const SearchListModel::Line& line) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  int width(const QStyleOptionViewItem& option) const;

  QListView* view_;
};

}  // namespace orvane::app
