#pragma once

// The vaccinations tab: one card per vaccine family, doses recorded as given told apart from
// doses only planned or due, and a hint when locked certificates from e-mails may hide earlier
// doses. The cards are painted rows of one list: hundreds of doses cost no widget each.

#include <QAbstractListModel>
#include <QScrollArea>
#include <QStyledItemDelegate>

#include "model/clinical_items.h"

class QLabel;
class QListView;
class QStackedWidget;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class InlineListView;

// The cards' rows: each family's header, then its doses.
class VaccinationRows : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Row {
    int family = 0;
    int entry = -1;     // -1: the family's header
    bool last = false;  // the family's last row, where its card ends
  };
  using QAbstractListModel::QAbstractListModel;
  void setFamilies(std::vector<ClinicalView::Family> families);
  const std::vector<ClinicalView::Family>& families() const { return families_; }
  const Row& row(int at) const { return rows_[static_cast<std::size_t>(at)]; }
  const ClinicalView::Family& family(const Row& row) const {
    return families_[static_cast<std::size_t>(row.family)];
  }
  const Clinical::Vaccination& entry(const Row& row) const {
    return family(row).entries[static_cast<std::size_t>(row.entry)];
  }
  int rowCount(const QModelIndex& parent = {}) const override;
  // Display: the family or the detail; AccessibleTextRole: the whole row; ToolTipRole: what a
  // click does, for a dose whose document can be opened.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<ClinicalView::Family> families_;
  std::vector<Row> rows_;
};

class VaccinationDelegate : public QStyledItemDelegate {
 public:
  VaccinationDelegate(QListView* view, QObject* parent);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QListView* view_;
};

class VaccinationsView : public QScrollArea {
  Q_OBJECT

 public:
  explicit VaccinationsView(AppModel& model, QWidget* parent = nullptr);
  void load();
  bool isLoaded() const { return loaded_; }
  const ClinicalView::Vaccinations& data() const { return data_; }
  // The list of cards, for tests and the tour.
  InlineListView* list() const { return list_; }

 signals:
  void loadedChanged();

 private:
  void render();
  void open(const QModelIndex& index);

  AppModel& model_;
  ClinicalView::Vaccinations data_;
  bool loaded_ = false;
  QLabel* counts_ = nullptr;
  QWidget* hint_ = nullptr;
  QLabel* hintText_ = nullptr;
  QWidget* loading_ = nullptr;
  EmptyState* empty_ = nullptr;
  VaccinationRows* rows_ = nullptr;
  InlineListView* list_ = nullptr;
};

}  // namespace orvane::app
