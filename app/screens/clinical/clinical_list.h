#pragma once

// The list of the Conditions & Meds screen as model and view: one model row per section header and
// per visible entry, a delegate that paints them, and heights worked out from text metrics. A
// reload with the same entries changes nothing; a filter keystroke rebuilds only the rows, which
// index into the entries held.

#include <memory>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>

#include "model/clinical_items.h"

namespace orvane::app {

// The measures of a painted row: margins, gaps and fonts, from the list's font.
struct ClinicalRowMetrics {
  static constexpr int marginX = 10;
  static constexpr int marginY = 4;
  static constexpr int spacing = 8;
  static constexpr int lineGap = 2;
  static constexpr int headerHeight = 28;

  QFont name;
  QFont caption;
  QFont header;
  QFont chipBase;
  // The widest advance of a printable ASCII character in the name's font.
  double widestAscii = 0;

  explicit ClinicalRowMetrics(const QFont& base = QFont());
};

class ClinicalListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { idRole = Qt::UserRole + 1, headerRole };

  explicit ClinicalListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The tab's entries; nothing happens when they equal those held.
  void setEntries(std::shared_ptr<const ClinicalView::Entries> entries, const QString& tab);
  void setItems(std::vector<ClinicalView::Item> items, const QString& tab);
  void setFilter(const QString& filter, const QString& scope);
  const ClinicalView::Entries& entries() const { return *entries_; }
  const std::vector<ClinicalView::Item>& items() const { return entries_->items; }
  std::vector<ClinicalView::Item> visible() const;
  std::size_t visibleCount() const { return rows_.size() - sections_.size(); }
  // The first listed entry, or none.
  const ClinicalView::Item* firstVisible() const;
  const ClinicalView::Item* item(int row) const;
  const ClinicalView::Item* find(const QString& id) const;
  bool isHeader(int row) const;
  int rowOf(const QString& id) const;

  // The fonts the rows are measured and painted with; heights follow the list's width.
  void setFont(const QFont& base);
  const ClinicalRowMetrics& metrics() const { return metrics_; }
  int rowHeight(int row, int width) const;
  // How many lines the entry's name takes at a row width, one or two.
  int nameLines(int itemIndex, int width) const;
  int chipWidth(int itemIndex) const;

 private:
  struct Row {
    int item = -1;  // index into the entries' items, or -1 for a section header
    int section = 0;
  };
  struct Section {
    QString header;
    std::vector<int> items;
    mutable int measuredWidth = -1;
    mutable int height = 0;
  };
  void rebuild();
  int entryHeight(int lines) const;

  std::shared_ptr<const ClinicalView::Entries> entries_ = std::make_shared<const ClinicalView::Entries>();
  QString tab_;
  QString filter_;
  QString scope_ = QStringLiteral("all");
  std::vector<Row> rows_;
  std::vector<Section> sections_;
  ClinicalRowMetrics metrics_;
  // Per entry, measured once per change of entries or font: the name's width on one line, and
  // the width of its status chip (0: none).
  mutable std::vector<double> nameAdvance_;
  mutable std::vector<int> chipWidth_;
  mutable QHash<QString, int> chipOfStatus_;
};

class ClinicalDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ClinicalDelegate(const ClinicalListModel& model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const ClinicalListModel& model_;
};

// The list view: rows as wide as the viewport, measured again when its width changes.
class ClinicalListView : public QListView {
  Q_OBJECT

 public:
  explicit ClinicalListView(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orvane::app
