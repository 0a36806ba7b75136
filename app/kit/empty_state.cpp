#include "kit/empty_state.h"

#include <QEvent>
#include <QVBoxLayout>

#include "kit/icons.h"

namespace orvane::app {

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
  layout->addWidget(title_, 0, Qt::AlignHCenter);
  layout->addWidget(description_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  for (QLabel* label : {title_, description_}) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
  }
  // A long description wraps at a readable width; the title stays on one line.
  description_->setWordWrap(true);
  description_->setFixedWidth(480);
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setObjectName("emptyStateTitle");
  description_->setForegroundRole(QPalette::PlaceholderText);
  description_->setVisible(!description.isEmpty());
  refreshIcon();
}

void EmptyState::setDescription(const QString& description) {
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
}

void EmptyState::setTitle(const QString& title) {
  title_->setText(title);
}

void EmptyState::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) refreshIcon();
  QWidget::changeEvent(event);
}

void EmptyState::refreshIcon() {
  QColor colour = palette().color(QPalette::PlaceholderText);
  icon_->setPixmap(Icons::symbol(symbol_, colour).pixmap(QSize(48, 48)));
}

}  // namespace orvane::app
