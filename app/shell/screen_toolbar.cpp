#include "shell/screen_toolbar.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>

#include "charts/range_picker.h"
#include "kit/icons.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// One row of items, centred vertically, 8 apart.
QWidget* itemRow(QWidget* item, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(item, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

ScreenToolbar::ScreenToolbar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("screenToolbar"));
  // The toolbar would share its spare room with the items; they take only what they need.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);

  // The other screens keep the toolbar's place with an empty item, hidden from assistive tools.
  empty_ = new QWidget(pages_);
  empty_->setObjectName(QStringLiteral("toolbarPlaceholder"));
  empty_->setFixedSize(1, 1);
  empty_->setAccessibleName(QString());
  pages_->addWidget(empty_);

  visitSummary_ = new QToolButton(this);
  visitSummary_->setObjectName(QStringLiteral("visitSummaryButton"));
  visitSummary_->setText(QStringLiteral("Visit Summary"));
  visitSummary_->setIcon(Icons::symbol(QStringLiteral("doc.richtext")));
  visitSummary_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  visitSummary_->setToolTip(
      QStringLiteral("One-page summary to print or save as PDF for a doctor's visit (Ctrl+Shift+D)"));
  connect(visitSummary_, &QToolButton::clicked, this, [this] { model_.setShowVisitSummary(true); });
  pages_->addWidget(itemRow(visitSummary_, pages_));

  range_ = new RangePicker(this);
  range_->setObjectName(QStringLiteral("toolbarRangePicker"));
  connect(range_, &RangePicker::rawChanged, this, [this](const QString& raw) {
    if (rangeScreen_) model_.setRange(AppModel::rangeSetting(*rangeScreen_)->key, raw);
  });
  pages_->addWidget(itemRow(range_, pages_));

  connect(&model_, &AppModel::selectionChanged, this, &ScreenToolbar::refresh);
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    if (rangeScreen_ && key == AppModel::rangeSetting(*rangeScreen_)->key) refresh();
  });
  refresh();
}

QWidget* ScreenToolbar::currentItems() const {
  return pages_->currentWidget();
}

void ScreenToolbar::refresh() {
  const SidebarItem screen = model_.selection().value_or(SidebarItem::dashboard);
  rangeScreen_.reset();
  switch (screen) {
    case SidebarItem::dashboard:
      pages_->setCurrentWidget(visitSummary_->parentWidget());
      break;
    case SidebarItem::labs:
    case SidebarItem::activity: {
      rangeScreen_ = screen;
      const auto setting = AppModel::rangeSetting(screen);
      range_->setRaw(model_.range(setting->key, setting->fallback));
      pages_->setCurrentWidget(range_->parentWidget());
      break;
    }
    default:
      // The conversation controls come with the Ask screen; until then it shows none.
      pages_->setCurrentWidget(empty_);
      break;
  }
  // The stack is as large as its largest page unless told otherwise.
  pages_->setFixedSize(pages_->currentWidget()->sizeHint().expandedTo(QSize(1, 1)));
  updateGeometry();
}

}  // namespace orvane::app
