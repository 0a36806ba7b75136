/*
 * Lists imaging studies beside a stacked pane that holds either the chosen study's detail or an
 * explanatory empty page. A choice in the list only writes the study's id to the model; the
 * model's change signal then leads to showSelection(), which brings the list's row and the pane in
 * line with that id. While filling_ is set, row changes made by the code are not taken for a
 * choice. selectionStep() falls back to the first study when the model's id is absent or names no
 * listed study.
 */
#include "screens/imaging/imaging_screen.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>

#include "kit/chart_palette.h"
#include "kit/empty_state.h"
#include "kit/live_palette.h"
#include "model/app_model.h"
#include "screens/imaging/study_detail.h"
#include "screens/imaging/study_list.h"
#include "shell/registry.h"

namespace orvane::app {

ORVANE_REGISTER_SCREEN(SidebarItem::imaging,
                       [](AppModel& model, QWidget* parent) { return new ImagingScreen(model, parent); });

ImagingScreen::ImagingScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("imagingScreen");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter->setChildrenCollapsible(false);
  rows_ = new StudyListModel(model_, this);
  list_ = new QListView(splitter);
  list_->setObjectName("studyList");
  list_->setModel(rows_);
  list_->setItemDelegate(new StudyDelegate(*rows_, list_));
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  // A light selection keeps the row's chips and dates readable.
  LivePalette::setRole(list_, QPalette::Highlight,
                       [](const QPalette& palette) { return withOpacity(accentColor(palette), 0.2); });
  LivePalette::setRole(list_, QPalette::HighlightedText,
                       [](const QPalette& palette) { return palette.color(QPalette::Text); });
  pane_ = new QStackedWidget(splitter);
  pane_->setMinimumWidth(560);
  empty_ = new EmptyState("rotate.3d", {}, {}, pane_);
  empty_->setObjectName("imagingEmpty");
  pane_->addWidget(empty_);
  splitter->addWidget(list_);
  splitter->addWidget(pane_);
  // Index 1 is the pane, so extra window width goes to the pane and not to the list.
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter);

  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (filling_ || !current.isValid()) return;
            model_.setImagingStudyID(current.data(StudyListModel::idRole).toString());
          });
  connect(&model_, &AppModel::studiesChanged, this, [this] {
    rebuildList();
    showSelection();
  });
  connect(&model_, &AppModel::imagingStudyIDChanged, this, &ImagingScreen::showSelection);
  connect(&model_, &AppModel::imagingCompactChanged, this, [this] {
    applyCompact();
    // Rows change height and layout; the studies are the same.
    emit rows_->layoutChanged();
  });
  connect(&model_, &AppModel::revisionChanged, this, &ImagingScreen::selectionStep);
  connect(&model_, &AppModel::libraryChanged, this, &ImagingScreen::rebuildList);
  applyCompact();
  rebuildList();
  showSelection();
}

// Only the first show looks for a default study; later shows leave the model's choice alone.
void ImagingScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  selectionStep();
}

void ImagingScreen::applyCompact() {
  const bool compact = model_.imagingCompact();
  list_->setMinimumWidth(compact ? 150 : 210);
  list_->setMaximumWidth(compact ? 176 : 300);
  // The list takes its ideal width; the detail pane the rest.
  const int list = compact ? 170 : 240;
  // The pane's share never goes below its minimum of 560. Without compact, a splitter 1000 wide
  // gives 240 and 760; at 700 the remainder would be 460, so 560 is asked for instead.
  splitter_->setSizes({list, std::max(splitter_->width() - list, 560)});
}

// The selection is taken from the model again after the reload. filling_ is a plain flag, not a
// counter, and showSelection() clears it at its end, so that call has to stay outside the guarded
// stretch.
void ImagingScreen::rebuildList() {
  filling_ = true;
  rows_->reload();
  filling_ = false;
  showSelection();
}

// With no studies the id is left as it is, so it can still match once studies arrive. With studies
// "a" and "b", an id of "b" is kept, while "c" or no id becomes "a".
void ImagingScreen::selectionStep() {
  const auto& studies = model_.studies();
  if (studies.empty()) return;
  const auto& id = model_.imagingStudyID();
  const bool present = id && std::any_of(studies.begin(), studies.end(), [&](const ImagingStudy& s) {
                         return QString::fromStdString(s.id) == *id;
                       });
  if (!present) model_.setImagingStudyID(QString::fromStdString(studies.front().id));
}

void ImagingScreen::showSelection() {
  const auto& id = model_.imagingStudyID();
  const ImagingStudy* study = nullptr;
  for (const ImagingStudy& s : model_.studies()) {
    if (id && QString::fromStdString(s.id) == *id) {
      study = &s;
      break;
    }
  }
  filling_ = true;
  const int row = study ? rows_->rowOf(*id) : -1;
  if (row < 0) {
    list_->selectionModel()->clear();
  } else {
    list_->selectionModel()->setCurrentIndex(rows_->index(row), QItemSelectionModel::ClearAndSelect);
  }
  filling_ = false;

  if (!study) {
    // Deletion waits for the event loop, so a detail whose own code led here is not destroyed
    // while that code still runs.
    if (detail_) detail_->deleteLater();
    detail_ = nullptr;
    if (model_.studies().empty()) {
      empty_->setTitle("No imaging studies yet");
      empty_->setDescription(
          "Put a radiology CD folder (one containing a DICOMDIR file) in your records folder, then press "
          "Ctrl+R. MRI series, X-rays and 3D views appear here.");
    } else {
      empty_->setTitle("Select an imaging study");
      empty_->setDescription(
          "Choose a study from the list to view images, slices, DICOM files, or 3D models.");
    }
    pane_->setCurrentWidget(empty_);
    return;
  }
  // The same study keeps its detail (and its mode); another one gets a fresh detail.
  if (detail_ && detail_->studyID() == *id) {
    detail_->setStudy(*study);
  } else {
    if (detail_) {
      pane_->removeWidget(detail_);
      detail_->deleteLater();
    }
    detail_ = new StudyDetail(model_, *study, pane_);
    pane_->addWidget(detail_);
  }
  pane_->setCurrentWidget(detail_);
}

}  // namespace orvane::app
