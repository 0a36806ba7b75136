#pragma once

// The Imaging screen's list of studies as model and view: one row per study of the model, painted
// by a delegate (thumbnail, title, modality and 3-D chips, date), so a list that grows over the
// years costs no widgets per row. Thumbnails come from the shared loader as rows are painted.

#include <vector>

#include <QAbstractListModel>
#include <QSet>
#include <QStyledItemDelegate>

#include "core/store/imaging_study.h"

namespace orvane::app {

class AppModel;

class StudyListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { idRole = Qt::UserRole + 1 };

  explicit StudyListModel(AppModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Takes the model's studies again.
  void reload();
  const ImagingStudy& study(int row) const { return studies_[static_cast<std::size_t>(row)]; }
  int rowOf(const QString& id) const;
  AppModel& app() const { return model_; }

 private:
  AppModel& model_;
  std::vector<ImagingStudy> studies_;
};

class StudyDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit StudyDelegate(const StudyListModel& model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The picture of a study's thumbnail when decoded; else asks for it once and repaints the view
  // when it comes.
  QImage thumbnail(const ImagingStudy& study, const QWidget* view) const;

  const StudyListModel& model_;
  mutable QSet<QString> asked_;
};

}  // namespace orvane::app
