/*
 * Keeps one slice on screen in step with the picker, the previous and next buttons, the slider,
 * the arrow keys and drags. These lead to chooseStack or setPosition, which store the new index
 * first, then refresh the controls and ask for a decode. The decoded picture comes back through a
 * watcher and is drawn only if stack and position are still those it was started for. The first
 * show picks the opening stack; the constructor itself starts no decode.
 */
#include "screens/imaging/slice_browser.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/icons.h"
#include "kit/image_canvas.h"
#include "model/app_model.h"
#include "model/imaging_study_view.h"
#include "model/imaging_viewers.h"
#include "screens/imaging/imaging_text.h"

namespace orvane::app {

using ImagingText::makeSecondary;
using ImagingText::plain;

SliceArea::SliceArea(QWidget* parent) : QWidget(parent) {
  setObjectName("sliceArea");
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(200, 160);
}

void SliceArea::setImage(const QImage& image) {
  image_ = image;
  update();
}

void SliceArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // The clip comes before the fill, so the black and the picture both end at the rounded corners.
  clip.addRoundedRect(QRectF(rect()), 6, 6);
  painter.setClipPath(clip);
  painter.fillRect(rect(), Qt::black);
  if (!image_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits the whole slice without distortion, enlarging small ones: 512 x 512 in an area of 800 x
    // 600 becomes 600 x 600, centred with its left edge at 100 and its top at 0.
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image_);
  }
}

void SliceArea::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
      emit stepRequested(-1);
      return;
    case Qt::Key_Down:
    case Qt::Key_Right:
      emit stepRequested(1);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void SliceArea::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  press_ = event->position();
  dragging_ = false;
}

void SliceArea::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPointF moved = event->position() - press_;
  // A slight tremor during a click must not change the slice: a move of (2, 3) is about 3.6 pixels
  // and is ignored. Once a drag has begun the test no longer applies, so moving back to the press
  // point is still reported.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) < 4) return;
  dragging_ = true;
  // The distance runs from the press, not from the previous move, so a receiver must add it to the
  // slice the drag began on.
  emit dragged(moved.y());
}

void SliceArea::mouseReleaseEvent(QMouseEvent*) {
  if (dragging_) emit dragEnded();
  dragging_ = false;
}

SliceBrowser::SliceBrowser(AppModel& model, std::vector<ImageStack> stacks, QWidget* parent)
    : QWidget(parent), model_(model), stacks_(std::move(stacks)) {
  setObjectName("sliceBrowser");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);

  auto* bar = new QHBoxLayout;
  picker_ = new QComboBox(this);
  picker_->setObjectName("stackPicker");
  picker_->setAccessibleName("Series");
  picker_->setMaximumWidth(440);
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const ImageStack& stack : stacks_) picker_->addItem(Imaging::stackLabel(stack));
  bar->addWidget(picker_);
  bar->addStretch();
  auto tool = [this](const QString& icon, const QString& tip, const QString& name) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(Icons::symbol(icon));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
  };
  previous_ = tool("chevron.left", QStringLiteral("Previous slice (\u2190)"), "previousSlice");
  // tool() used the tooltip as the accessible name; this one leaves out the arrow sign.
  previous_->setAccessibleName("Previous slice");
  next_ = tool("chevron.right", QStringLiteral("Next slice (\u2192)"), "nextSlice");
  next_->setAccessibleName("Next slice");
  open_ = tool("arrow.up.forward.app", "Open this slice in the default image viewer", "openSlice");
  counter_ = new QLabel(this);
  counter_->setObjectName("sliceCounter");
  counter_->setMinimumWidth(60);
  counter_->setAlignment(Qt::AlignCenter);
  makeSecondary(counter_);
  for (QWidget* w : std::initializer_list<QWidget*>{previous_, counter_, next_, open_}) bar->addWidget(w);
  layout->addLayout(bar);

  area_ = new SliceArea(this);
  layout->addWidget(area_, 1);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName("sliceSlider");
  slider_->setAccessibleName("Slice");
  layout->addWidget(slider_);
  QLabel* hint = plain(
      "Viewing copies exported from the DICOM CD. Use the arrow keys, drag up/down, or the slider to move "
      "through slices.",
      this);
  hint->setWordWrap(true);
  makeSecondary(hint, 0.85);
  layout->addWidget(hint);

  // activated fires for a user's choice only, so refreshControls can set the index without ending
  // up in chooseStack again.
  connect(picker_, &QComboBox::activated, this, &SliceBrowser::chooseStack);
  connect(previous_, &QToolButton::clicked, this, [this] { step(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { step(1); });
  connect(slider_, &QSlider::valueChanged, this, &SliceBrowser::setPosition);
  connect(area_, &SliceArea::stepRequested, this, &SliceBrowser::step);
  connect(area_, &SliceArea::dragged, this, [this](double dy) {
    if (count() < 2) return;
    // The slice at the drag's first signal is kept as the base. Applying the total distance to
    // position_ each time would count the same stretch repeatedly.
    if (!dragStart_) dragStart_ = position_;
    setPosition(Imaging::dragSlice(*dragStart_, dy, count()));
  });
  connect(area_, &SliceArea::dragEnded, this, [this] { dragStart_.reset(); });
  connect(open_, &QToolButton::clicked, this, [this] {
    if (position_ < 0 || position_ >= count()) return;
    Imaging::openOnDesktop(Imaging::desktopFile(model_.libraryRoot(), stacks_[stack_].files[position_]));
  });
  loads_.setOnIdle([this] { readAhead(); });
  refreshControls();
}

void SliceBrowser::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows keep the stack and slice the user left.
  if (shownOnce_) return;
  shownOnce_ = true;
  const int first = Imaging::firstStack(stacks_);
  if (first >= 0) chooseStack(first);
  area_->setFocus(Qt::OtherFocusReason);
}

int SliceBrowser::count() const {
  // The cast to int lets callers get -1 from count() - 1 when there is nothing to show; an
  // unsigned size would wrap round to a huge number.
  return stacks_.empty() ? 0 : static_cast<int>(stacks_[stack_].files.size());
}

// Gives nothing for a position outside the stack, so readAhead can ask for the neighbours of the
// first and last slice without a check of its own.
std::optional<QString> SliceBrowser::fileAt(int position) const {
  if (position < 0 || position >= count()) return std::nullopt;
  return Imaging::resolve(model_.libraryRoot(), stacks_[stack_].files[position]);
}

void SliceBrowser::chooseStack(int index) {
  if (index < 0 || index >= static_cast<int>(stacks_.size())) return;
  // Must be set before count() is called, which measures the stack that stack_ names.
  stack_ = index;
  position_ = Imaging::middleSlice(count());
  refreshControls();
  load();
}

void SliceBrowser::setPosition(int position) {
  if (stacks_.empty() || position == position_) return;
  // In a stack of 20, a request for 99 gives 19. The inner max keeps the upper bound at 0 for an
  // empty stack, since std::clamp needs its bounds in order.
  position_ = std::clamp(position, 0, std::max(count() - 1, 0));
  refreshControls();
  load();
}

void SliceBrowser::step(int delta) {
  if (stacks_.empty()) return;
  setPosition(Imaging::stepSlice(position_, delta, count()));
}

void SliceBrowser::refreshControls() {
  const bool hasStack = !stacks_.empty();
  picker_->setCurrentIndex(hasStack ? stack_ : -1);
  for (QWidget* w : std::initializer_list<QWidget*>{previous_, counter_, next_, open_})
    w->setVisible(hasStack);
  previous_->setEnabled(position_ > 0);
  next_->setEnabled(position_ < count() - 1);
  counter_->setText(QString::number(position_ + 1) + " / " + QString::number(count()));
  slider_->setVisible(count() >= 2);
  {
    // Both calls below can emit valueChanged, which is tied to setPosition. Going from slice 30 to
    // a stack of 10, setRange alone would pull the slider to 9, and the signal would overwrite the
    // position just chosen. The range goes first because setValue is cut to the range in force.
    const QSignalBlocker block(slider_);
    slider_->setRange(0, std::max(count() - 1, 0));
    slider_->setValue(position_);
  }
  if (hasStack) {
    area_->setAccessibleName("Slice " + QString::number(position_ + 1) + " of " + QString::number(count()) +
                             ", " + QString::fromStdString(stacks_[stack_].displayName()));
  }
}

void SliceBrowser::load() {
  const auto file = fileAt(position_);
  if (!file) {
    area_->setImage({});
    return;
  }
  // The picture on show stays until the asked-for one replaces it.
  loads_.request([this, path = *file](std::function<void()> finished) {
    // Noted as the decode starts, for comparison when it ends: a picture begun for position 5 is
    // dropped if position_ is 8 by then.
    const int position = position_, stack = stack_;
    auto* watcher = new QFutureWatcher<ImageDecoder::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, position, stack, finished] {
      // Deletion waits for the event loop, so reading the result below is still valid.
      watcher->deleteLater();
      if (position == position_ && stack == stack_) {
        area_->setImage(watcher->result().image);
        emit shown(position);
      }
      // Needed for a dropped picture too, or the request waiting in loads_ would not get its turn.
      finished();
    });
    // Set after the connection, so that a future which is already finished still reaches the
    // handler.
    watcher->setFuture(ImageDecoder::load(path));
  });
}

// Tries the next slice before the previous one. The futures are not kept: the picture is fetched
// again through load() when the user gets there, and a neighbour already cached is skipped.
void SliceBrowser::readAhead() {
  for (const int neighbour : {position_ + 1, position_ - 1}) {
    const auto file = fileAt(neighbour);
    if (file && !ImageDecoder::isCached(*file)) ImageDecoder::load(*file);
  }
}

}  // namespace orvane::app
