#include "screens/imaging/imaging_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/chip.h"
#include "kit/empty_state.h"
#include "kit/format.h"
#include "kit/thumbnail.h"
#include "model/app_model.h"
#include "screens/imaging/imaging_text.h"
#include "screens/imaging/study_detail.h"
#include "shell/registry.h"

namespace orvane::app {

ORVANE_REGISTER_SCREEN(SidebarItem::imaging,
                       [](AppModel& model, QWidget* parent) { return new ImagingScreen(model, parent); });

namespace {

using ImagingText::makeSecondary;
using ImagingText::plain;

// One study of the list: thumbnail, title, and the modality, 3-D and date line.
QWidget* studyRow(const AppModel& model, const ImagingStudy& study, bool compact) {
  auto* row = new QWidget;
  row->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(10);
  const int side = compact ? 34 : 54;
  auto* thumbnail = new Thumbnail(row);
  thumbnail->setFixedSize(side, side);
  thumbnail->setCornerRadius(6);
  thumbnail->setSource(model.thumbnailURL(study), 160);
  layout->addWidget(thumbnail, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  QLabel* title = plain(QString::fromStdString(study.displayTitle()));
  title->setWordWrap(true);
  QFont font = title->font();
  font.setWeight(QFont::Medium);
  if (compact) font.setPointSizeF(font.pointSizeF() * 0.92);
  title->setFont(font);
  title->setMaximumHeight(QFontMetrics(font).lineSpacing() * (compact ? 3 : 2) + 2);
  column->addWidget(title);
  const QString date = Fmt::date(QString::fromStdString(study.studyDate.value_or("")));
  QLabel* dateLabel = plain(date);
  makeSecondary(dateLabel, 0.85);
  if (compact) {
    column->addWidget(dateLabel);
  } else {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(5);
    auto* modality = new ChipLabel;
    modality->setChip(QString::fromStdString(study.modalityName()), QColor(0xAF52DE));
    chips->addWidget(modality);
    if (study.has3D()) {
      auto* three = new ChipLabel;
      three->setChip("3D", accentColor(row->palette()));
      chips->addWidget(three);
    }
    chips->addWidget(dateLabel);
    chips->addStretch();
    column->addLayout(chips);
  }
  layout->addLayout(column, 1);
  row->setAccessibleName(QString::fromStdString(study.displayTitle()) + ", " + date +
                         (study.has3D() ? ", has 3D views" : ""));
  return row;
}

}  // namespace

ImagingScreen::ImagingScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("imagingScreen");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter->setChildrenCollapsible(false);
  list_ = new QListWidget(splitter);
  list_->setObjectName("studyList");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  // A light selection keeps the row's chips and dates readable.
  QPalette selection = list_->palette();
  selection.setColor(QPalette::Highlight, withOpacity(accentColor(selection), 0.2));
  selection.setColor(QPalette::HighlightedText, selection.color(QPalette::Text));
  list_->setPalette(selection);
  pane_ = new QStackedWidget(splitter);
  pane_->setMinimumWidth(560);
  empty_ = new EmptyState("rotate.3d", {}, {}, pane_);
  empty_->setObjectName("imagingEmpty");
  pane_->addWidget(empty_);
  splitter->addWidget(list_);
  splitter->addWidget(pane_);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter);

  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (filling_ || !item) return;
    model_.setImagingStudyID(item->data(Qt::UserRole).toString());
  });
  connect(&model_, &AppModel::studiesChanged, this, [this] {
    rebuildList();
    showSelection();
  });
  connect(&model_, &AppModel::imagingStudyIDChanged, this, &ImagingScreen::showSelection);
  connect(&model_, &AppModel::imagingCompactChanged, this, [this] {
    applyCompact();
    rebuildList();
  });
  connect(&model_, &AppModel::revisionChanged, this, &ImagingScreen::selectionStep);
  connect(&model_, &AppModel::libraryChanged, this, &ImagingScreen::rebuildList);
  applyCompact();
  rebuildList();
  showSelection();
}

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
  splitter_->setSizes({list, std::max(splitter_->width() - list, 560)});
}

void ImagingScreen::rebuildList() {
  filling_ = true;
  list_->clear();
  const bool compact = model_.imagingCompact();
  for (const ImagingStudy& study : model_.studies()) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, QString::fromStdString(study.id));
    QWidget* row = studyRow(model_, study, compact);
    item->setData(Qt::AccessibleTextRole, row->accessibleName());
    // Room for the title's most lines (the wrapped labels cannot know their width yet).
    const int line = QFontMetrics(font()).lineSpacing();
    item->setSizeHint(QSize(0, compact ? line * 4 + 14 : line * 2 + 36));
    list_->setItemWidget(item, row);
  }
  filling_ = false;
  showSelection();
}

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
  list_->setCurrentRow(-1);
  for (int i = 0; study && i < list_->count(); ++i) {
    if (list_->item(i)->data(Qt::UserRole).toString() == *id) list_->setCurrentRow(i);
  }
  filling_ = false;

  if (!study) {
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
