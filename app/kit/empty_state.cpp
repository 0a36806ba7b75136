#include "kit/empty_state.h"

#include <algorithm>

#include <QEvent>
#include <QVBoxLayout>

#include "kit/icons.h"

namespace orvane::app {

namespace {

// The widest the texts grow on a wide page; narrower pages wrap them to their own width.
constexpr int readableWidth = 480;
constexpr int sideMargin = 12;

}  // namespace

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& description,
                       QWidget* parent)
    : QWidget(parent),
      symbol_(symbol),
      icon_(new QLabel(this)),
      title_(new QLabel(title, this)),
      description_(new QLabel(description, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  layout->addStretch(1);
  layout->addWidget(icon_, 0, Qt::AlignHCenter);
  // The texts take the column's whole width (no alignment in the layout), so the layout gives
  // them the height their wrapped lines need; they are centred within their labels.
  layout->addWidget(title_);
  layout->addWidget(description_);
  layout->addStretch(1);
  for (QLabel* label : {title_, description_}) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setMinimumWidth(0);
  }
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setObjectName("emptyStateTitle");
  description_->setObjectName("emptyStateDescription");
  description_->setForegroundRole(QPalette::PlaceholderText);
  title_->setVisible(!title.isEmpty());
  description_->setVisible(!description.isEmpty());
  fitColumn();
  Icons::show(
      icon_, symbol_, [](const QPalette& palette) { return palette.color(QPalette::PlaceholderText); },
      QSize(48, 48));
}

void EmptyState::setDescription(const QString& description) {
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
}

void EmptyState::setTitle(const QString& title) {
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
}

QString EmptyState::description() const {
  return description_->text();
}

QString EmptyState::title() const {
  return title_->text();
}

void EmptyState::resizeEvent(QResizeEvent* event) {
  fitColumn();
  QWidget::resizeEvent(event);
}

void EmptyState::fitColumn() {
  // Side margins centre a column of at most the readable width.
  const int side = std::max(sideMargin, (width() - readableWidth) / 2);
  QMargins margins = layout()->contentsMargins();
  if (margins.left() == side && margins.right() == side) return;
  margins.setLeft(side);
  margins.setRight(side);
  layout()->setContentsMargins(margins);
  // Laid out at once, so the first paint at a new width already shows every wrapped line.
  layout()->setGeometry(rect());
}

}  // namespace orvane::app
