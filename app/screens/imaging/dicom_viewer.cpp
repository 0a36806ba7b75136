/*
 * Shows a study's series list, window controls, image, slider and details, with the viewer holding
 * the state they share. The canvas keeps no picture of its own: it reads picture, zoom and pan
 * from the viewer and turns pointer and key input into calls on it. The first show runs
 * loadSeries, which picks a series and its middle image; loadImage decodes it, and imageArrived
 * settles the window, renders and calls refresh. Actions change a field, render again if the grey
 * values change, then let refresh write the fields back to the widgets, with signals blocked where
 * a widget would call back.
 */
#include "screens/imaging/dicom_viewer.h"

#include <cmath>

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include "kit/chart_palette.h"
#include "kit/file_path.h"
#include "kit/icons.h"
#include "kit/preferences.h"
#include "model/app_model.h"
#include "model/imaging_study_view.h"
#include "screens/imaging/imaging_text.h"

namespace orvane::app {

namespace {

using ImagingText::makeSecondary;

// Compared with the number of stored values, not with width or height. With one value per pixel, a
// 512 by 512 image (262144) is windowed at once, while 1024 by 1024 (1048576) goes to the worker.
constexpr qsizetype syncRenderLimit = 600000;

// The button shows only an icon, so the title is passed on as the accessible name; without it a
// screen reader would have nothing to announce.
QToolButton* viewerButton(const QString& icon, const QString& title, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(Icons::symbol(icon));
  button->setAccessibleName(title);
  button->setToolTip(help);
  button->setAutoRaise(true);
  return button;
}

// The details of one file as label and value rows, then the file name.
QWidget* detailsContent(const DICOMFile& file, const DICOMPixels* pixels) {
  // Created without a parent: both callers hand the result to a scroll area, which takes ownership
  // and deletes it when its content is replaced. The pixels may be null while an image is still
  // being decoded or after it failed.
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);
  QLabel* heading = ImagingText::plain("Image details");
  QFont bold = heading->font();
  bold.setWeight(QFont::DemiBold);
  heading->setFont(bold);
  layout->addWidget(heading);
  for (const DicomView::Detail& row : DicomView::details(file, pixels)) {
    auto* entry = new QVBoxLayout;
    entry->setSpacing(0);
    QLabel* label = ImagingText::plain(row.label);
    makeSecondary(label, 0.85);
    QLabel* value = ImagingText::plain(row.value);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Label and value are separate widgets, so the value carries both texts for screen readers;
    // otherwise it would be read without saying what it describes.
    value->setAccessibleName(row.label + ": " + row.value);
    entry->addWidget(label);
    entry->addWidget(value);
    layout->addLayout(entry);
  }
  QLabel* name = ImagingText::plain(shownFileName(file.url));
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  makeSecondary(name, 0.75);
  name->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(name);
  layout->addStretch();
  return content;
}

}  // namespace

// ---- Image area ----

DicomCanvas::DicomCanvas(DicomViewer& viewer, QWidget* parent) : QWidget(parent), viewer_(viewer) {
  // Strong focus lets both a click and the Tab key bring the keyboard here, which the shortcuts in
  // keyPressEvent depend on. With mouse tracking off, move events arrive only while a button is
  // held.
  setObjectName("dicomCanvas");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  setMinimumSize(160, 120);
  setAttribute(Qt::WA_AcceptTouchEvents);
}

// Fits the picture into the area with its proportions kept, multiplies by the zoom, then shifts
// the centre by the pan. A 512 by 512 picture in an 800 by 600 area fits as 600 by 600; at zoom 2
// it is 1200 by 1200 with its top left corner at (-200, -300), and the widget clips the rest.
QRectF DicomCanvas::pictureRect() const {
  const QImage& picture = viewer_.picture();
  if (picture.isNull()) return {};
  const QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * viewer_.zoom();
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + viewer_.pan();
  return {centre - QPointF(fitted.width() / 2, fitted.height() / 2), fitted};
}

// Paints from back to front: black ground, picture or message, caption, focus frame. A null
// picture means either a failure, when the viewer has an error text, or an image still on its way.
// imageArrived clears the picture on failure, which is what lets the error text appear here.
void DicomCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!viewer_.picture().isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), viewer_.picture());
  } else {
    painter.setPen(Qt::white);
    QFont font = this->font();
    if (viewer_.error()) {
      const QRect box = rect().adjusted(40, 0, -40, 0);
      font.setPointSizeF(font.pointSizeF() * 1.25);
      font.setWeight(QFont::DemiBold);
      painter.setFont(font);
      const QRect title(box.left(), height() / 2 - 44, box.width(), 28);
      painter.drawPixmap(QRect(width() / 2 - 14, title.top() - 34, 28, 28),
                         Icons::symbol("exclamationmark.triangle", Qt::white).pixmap(28, 28));
      painter.drawText(title, Qt::AlignCenter, "Can't show this image");
      painter.setFont(this->font());
      painter.drawText(QRect(box.left(), height() / 2 - 12, box.width(), 80),
                       Qt::AlignHCenter | Qt::TextWordWrap, *viewer_.error());
    } else {
      painter.setPen(QColor(255, 255, 255, 160));
      painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Loading\u2026"));
    }
  }
  // The caption capsule in the bottom left corner.
  QFont caption = font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  painter.setFont(caption);
  const QFontMetrics metrics(caption);
  // The 32 pixels are the capsule's outer margin of 8 and inner padding of 8 on both sides. The
  // lower bound of 40 keeps the wrapping width positive however narrow the widget gets.
  const int maxWidth = std::max(width() - 32, 40);
  const QRect textBox =
      metrics.boundingRect(QRect(0, 0, maxWidth, 1000), Qt::TextWordWrap, viewer_.canvasCaption());
  // Built upward from the bottom edge so that a caption wrapped over more lines grows into the
  // picture. Text of 200 by 16 gives a capsule of 216 by 24 that ends 8 pixels above the edge; the
  // inset used for drawing the text takes the same padding off again.
  const QRectF capsule(8, height() - 8 - textBox.height() - 8, textBox.width() + 16, textBox.height() + 8);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(30, 30, 30, 190));
  painter.drawRoundedRect(capsule, 9, 9);
  painter.setPen(QColor(235, 235, 235));
  painter.drawText(capsule.adjusted(8, 4, -8, -4), Qt::TextWordWrap, viewer_.canvasCaption());
  if (hasFocus()) {
    painter.setPen(QPen(accentColor(palette()), 2));
    painter.setBrush(Qt::NoBrush);
    // A pen 2 pixels wide is centred on its path, so the rectangle is pulled in by 1; drawn on the
    // edge itself, half of the frame would be clipped.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

void DicomCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // The press point stays the origin for the whole drag. Later moves report their full distance
  // from it, not the step since the last event, and dragTo relies on that.
  press_ = event->position();
  dragging_ = false;
}

void DicomCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & (Qt::LeftButton | Qt::RightButton))) return;
  const QPointF moved = event->position() - press_;
  // Ignores the small tremor of a click: a move of (1, 1) is about 1.4 pixels and does nothing,
  // (2, 0) starts the drag. Once dragging, the test is skipped, so the pointer can come back to
  // the start and restore the original values.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) < 2) return;
  dragging_ = true;
  // Shift-drag and right-drag move the picture (Alt-drag belongs to the window manager here).
  const bool moves = (event->modifiers() & Qt::ShiftModifier) || (event->buttons() & Qt::RightButton);
  viewer_.dragTo(moved, moves);
}

void DicomCanvas::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
  // Drops the window and pan saved for this drag, so that the next one starts from the values then
  // in force.
  viewer_.endDrag();
}

void DicomCanvas::mouseDoubleClickEvent(QMouseEvent*) {
  setFocus(Qt::MouseFocusReason);
  viewer_.setZoom(1);
  viewer_.setPan({});
}

void DicomCanvas::wheelEvent(QWheelEvent* event) {
  // Precise devices report pixels; a mouse wheel notch (120) counts as three lines of eight.
  const double dy = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 5.0;
  // An ignored event is passed on to the parent widget, so scrolling still works elsewhere when
  // the viewer declines it.
  if (viewer_.wheel(dy, event->modifiers() & Qt::ControlModifier))
    event->accept();
  else
    event->ignore();
}

// Handled keys are accepted even when they change nothing, such as an arrow key before a series is
// there, so they do not travel on to the parent. Other keys go to the base class, which lets the
// parent see them.
void DicomCanvas::keyPressEvent(QKeyEvent* event) {
  const bool hasSeries = viewer_.current() != nullptr;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
      if (hasSeries) viewer_.step(-1);
      break;
    case Qt::Key_Down:
    case Qt::Key_Right:
      if (hasSeries) viewer_.step(1);
      break;
    case Qt::Key_I:
      viewer_.setInvert(!viewer_.inverted());
      break;
    case Qt::Key_R:
      viewer_.reset();
      break;
    case Qt::Key_Plus:
    // Plus and equals share a key on many keyboards, as do minus and underscore, so zooming works
    // with or without Shift.
    case Qt::Key_Equal:
      viewer_.setZoom(DicomView::zoomed(viewer_.zoom(), 1.25));
      break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      viewer_.setZoom(DicomView::zoomed(viewer_.zoom(), 1 / 1.25));
      break;
    case Qt::Key_0:
      viewer_.setZoom(1);
      viewer_.setPan({});
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

bool DicomCanvas::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      if (!pinchStart_) pinchStart_ = viewer_.zoom();
      // The gesture value is the change since the last event, so the factors multiply up over the
      // pinch: at zoom 2 a value of 0.1 gives 2.2. Returning true ends the handling here.
      viewer_.setZoom(std::clamp(viewer_.zoom() * (1 + gesture->value()), 1.0, 8.0));
      return true;
    }
    if (gesture->gestureType() == Qt::EndNativeGesture) pinchStart_.reset();
  }
  return QWidget::event(event);
}

void DicomCanvas::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // paintEvent draws the frame from hasFocus(), so gaining or losing the focus needs a repaint.
  update();
}

void DicomCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// ---- Viewer ----

DicomViewer::DicomViewer(AppModel& model, std::filesystem::path folder, QWidget* parent)
    : QWidget(parent), model_(model), folder_(std::move(folder)) {
  setObjectName("dicomViewer");
  // Read before buildControls, because the details toggle takes its first checked state from this
  // field.
  showInfo_ = Preferences::read(model_.defaults(), Preferences::dicomShowInfo).toBool();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* listBox = new QWidget(this);
  auto* listLayout = new QVBoxLayout(listBox);
  listLayout->setContentsMargins(0, 8, 0, 0);
  listLayout->setSpacing(4);
  QLabel* header = ImagingText::plain("Series on the disc", listBox);
  header->setContentsMargins(10, 0, 10, 0);
  makeSecondary(header, 0.9);
  listLayout->addWidget(header);
  list_ = new QListWidget(listBox);
  list_->setObjectName("seriesList");
  list_->setFrameShape(QFrame::NoFrame);
  listLayout->addWidget(list_, 1);
  // A child of the list that sits in no layout, so that it can lie over the empty list;
  // resizeEvent gives it its size.
  reading_ = ImagingText::plain(QStringLiteral("Reading the disc\u2026"), list_);
  reading_->setObjectName("readingDisc");
  reading_->setAlignment(Qt::AlignCenter);
  makeSecondary(reading_);
  listBox->setObjectName("seriesPane");
  row->addWidget(listBox);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::VLine);
  row->addWidget(line);

  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  buildControls(column);
  canvas_ = new DicomCanvas(*this, this);
  column->addWidget(canvas_, 1);
  buildSlider(column);
  row->addLayout(column, 1);

  infoLine_ = new QFrame(this);
  static_cast<QFrame*>(infoLine_)->setFrameShape(QFrame::VLine);
  row->addWidget(infoLine_);
  info_ = new QScrollArea(this);
  info_->setObjectName("dicomDetails");
  info_->setFixedWidth(215);
  info_->setWidgetResizable(true);
  info_->setFrameShape(QFrame::NoFrame);
  row->addWidget(info_);

  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Applied on the next turn of the event loop, not inside the list's own callback.
    if (row < 0 || row == seriesPosition_) return;
    // The row is captured by value and may be out of date when the queued call runs. chooseSeries
    // therefore checks the range and the current position again.
    QMetaObject::invokeMethod(
        this, [this, row] { chooseSeries(row); }, Qt::QueuedConnection);
  });
  decodes_.setOnIdle({});
  // Must come last: refresh writes to the list, controls, canvas, slider and details panel, and
  // all of them have to exist by then.
  refresh();
}

// Returns a shared empty list until loading has finished, so callers can ask for the size or loop
// without testing for null. The reference to that empty list stays valid for the life of the
// program.
const std::vector<DICOMFile::Series>& DicomViewer::series() const {
  static const std::vector<DICOMFile::Series> none;
  return series_ ? *series_ : none;
}

// Null until a series has been chosen, since the position starts at -1, and also for a position
// outside the list. The pointer refers into the loaded list and is not owned by the caller.
const DICOMFile::Series* DicomViewer::current() const {
  if (seriesPosition_ < 0 || seriesPosition_ >= static_cast<int>(series().size())) return nullptr;
  return &series()[static_cast<std::size_t>(seriesPosition_)];
}

// Null without a series or with an index outside it. Callbacks that run later ask again through
// this method instead of keeping the pointer, as the user may have moved on in the meantime.
const DICOMFile* DicomViewer::file() const {
  const DICOMFile::Series* s = current();
  if (!s || index_ < 0 || index_ >= static_cast<int>(s->files.size())) return nullptr;
  return &s->files[static_cast<std::size_t>(index_)];
}

void DicomViewer::buildControls(QVBoxLayout* column) {
  auto* bar = new QWidget(this);
  bar->setObjectName("dicomControls");
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(10, 7, 10, 7);
  layout->setSpacing(8);
  windowMenu_ = new QComboBox(bar);
  windowMenu_->setObjectName("windowMenu");
  windowMenu_->setToolTip("Window: which range of values is shown from black to white");
  windowMenu_->setAccessibleName("Window");
  windowMenu_->setMinimumWidth(90);
  windowMenu_->setMaximumWidth(240);
  // The activated signal is sent for a choice by the user, not for changes made in code, so
  // rebuilding the menu in refresh does not choose a preset.
  connect(windowMenu_, &QComboBox::activated, this,
          [this](int i) { choosePreset(windowMenu_->itemData(i).toString()); });
  layout->addWidget(windowMenu_);
  readout_ = ImagingText::plain({}, bar);
  readout_->setObjectName("windowReadout");
  readout_->setToolTip(
      QStringLiteral("Level (centre) sets brightness, width sets contrast. Drag on the image: "
                     "left\u2013right changes width, up\u2013down changes level."));
  makeSecondary(readout_);
  layout->addWidget(readout_);
  invertButton_ = viewerButton("circle.lefthalf.filled", "Invert", "Swap black and white (I)", bar);
  invertButton_->setObjectName("invert");
  invertButton_->setCheckable(true);
  connect(invertButton_, &QToolButton::toggled, this, &DicomViewer::setInvert);
  layout->addWidget(invertButton_);
  resetButton_ = viewerButton("arrow.counterclockwise", "Reset",
                              "Back to the stored window, normal colours and the whole image (R)", bar);
  resetButton_->setObjectName("reset");
  connect(resetButton_, &QToolButton::clicked, this, &DicomViewer::reset);
  layout->addWidget(resetButton_);
  layout->addStretch();

  const QString zoomHelp = QStringLiteral(
      "Zoom (+ / \u2212, pinch, or Ctrl-scroll); hold Shift (or use the right button) and drag to "
      "move the picture; 0 fits it again");
  zoomOut_ = viewerButton("minus.magnifyingglass", "Zoom Out", zoomHelp, bar);
  zoomOut_->setObjectName("zoomOut");
  fit_ = viewerButton("arrow.up.left.and.arrow.down.right", "Fit", zoomHelp, bar);
  fit_->setObjectName("fit");
  zoomIn_ = viewerButton("plus.magnifyingglass", "Zoom In", zoomHelp, bar);
  zoomIn_->setObjectName("zoomIn");
  connect(zoomOut_, &QToolButton::clicked, this, [this] { setZoom(DicomView::zoomed(zoom_, 1 / 1.25)); });
  connect(zoomIn_, &QToolButton::clicked, this, [this] { setZoom(DicomView::zoomed(zoom_, 1.25)); });
  connect(fit_, &QToolButton::clicked, this, [this] {
    setZoom(1);
    setPan({});
  });
  zoomMenu_ = viewerButton("magnifyingglass", "Zoom", zoomHelp, bar);
  zoomMenu_->setObjectName("zoomMenu");
  zoomMenu_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(zoomMenu_);
  // The menu entries click the real buttons, which in the compact layout are hidden but still
  // work. Clicking a disabled button does nothing, so the limits set in refresh hold here too.
  connect(menu->addAction("Zoom In"), &QAction::triggered, zoomIn_, &QToolButton::click);
  connect(menu->addAction("Zoom Out"), &QAction::triggered, zoomOut_, &QToolButton::click);
  connect(menu->addAction("Fit the Whole Image"), &QAction::triggered, fit_, &QToolButton::click);
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    const auto actions = menu->actions();
    // The entries are addressed by the order in which they were added: in, out, fit. Keep both in
    // step when adding one. The conditions match those refresh uses for the buttons.
    actions[0]->setEnabled(zoom_ < 8);
    actions[1]->setEnabled(zoom_ > 1);
    actions[2]->setEnabled(zoom_ != 1 || !pan_.isNull());
  });
  zoomMenu_->setMenu(menu);
  for (QToolButton* b : {zoomOut_, fit_, zoomIn_, zoomMenu_}) layout->addWidget(b);

  details_ = viewerButton("sidebar.right", "Details", "Show or hide the image's DICOM details", bar);
  details_->setObjectName("detailsToggle");
  details_->setCheckable(true);
  details_->setChecked(showInfo_);
  connect(details_, &QToolButton::toggled, this, &DicomViewer::setShowInfo);
  detailsPopup_ = viewerButton("info.circle", "Details", "The image's DICOM details", bar);
  detailsPopup_->setObjectName("detailsPopup");
  detailsPopup_->setPopupMode(QToolButton::InstantPopup);
  auto* popup = new QMenu(detailsPopup_);
  connect(popup, &QMenu::aboutToShow, this, [this, popup] {
    // The content is built anew on each opening, so it belongs to the image shown at that moment.
    // Clearing deletes the previous action, which the menu owns, together with its scroll area.
    // Without a file the menu stays empty.
    popup->clear();
    if (!file()) return;
    auto* area = new QScrollArea;
    area->setFixedSize(260, 420);
    area->setWidgetResizable(true);
    area->setWidget(detailsContent(*file(), pixels()));
    auto* action = new QWidgetAction(popup);
    action->setDefaultWidget(area);
    popup->addAction(action);
  });
  detailsPopup_->setMenu(popup);
  layout->addWidget(details_);
  layout->addWidget(detailsPopup_);
  column->addWidget(bar);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  column->addWidget(line);
}

void DicomViewer::buildSlider(QVBoxLayout* column) {
  sliderRow_ = new QWidget(this);
  auto* layout = new QHBoxLayout(sliderRow_);
  layout->setContentsMargins(12, 7, 12, 7);
  layout->setSpacing(10);
  previous_ = viewerButton("chevron.left", "Previous image", "Previous image", sliderRow_);
  previous_->setObjectName("previousImage");
  slider_ = new QSlider(Qt::Horizontal, sliderRow_);
  slider_->setObjectName("imageSlider");
  slider_->setAccessibleName("Image in the series");
  next_ = viewerButton("chevron.right", "Next image", "Next image", sliderRow_);
  next_->setObjectName("nextImage");
  position_ = ImagingText::plain({}, sliderRow_);
  position_->setObjectName("imagePosition");
  // A fixed width keeps the slider from changing length as the text goes from "9 / 120" to "10 /
  // 120".
  position_->setFixedWidth(62);
  position_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  makeSecondary(position_);
  for (QWidget* w : std::initializer_list<QWidget*>{previous_, slider_, next_, position_})
    layout->addWidget(w);
  layout->setStretchFactor(slider_, 1);
  connect(previous_, &QToolButton::clicked, this, [this] { step(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { step(1); });
  // Moving the slider calls setIndex, which calls refresh, which sets the slider again. The signal
  // blocker in refresh is what stops that circle.
  connect(slider_, &QSlider::valueChanged, this, &DicomViewer::setIndex);
  column->addWidget(sliderRow_);
}

// The disc is read on the first show, not in the constructor, and started_ keeps later shows from
// reading it again. The focus goes to the canvas on each show so that the keys work at once.
void DicomViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  canvas_->setFocus(Qt::OtherFocusReason);
  if (started_) return;
  started_ = true;
  loadSeries();
}

void DicomViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reading_->setGeometry(list_->rect());
  const bool compact = width() < 820;
  // Resizing sends many events, but the widgets need a refresh only when the width crosses 820:
  // going from 900 to 800 triggers one, going on to 700 does not.
  if (compact != compact_) {
    compact_ = compact;
    refresh();
  }
}

void DicomViewer::loadSeries() {
  loading_ = true;
  // Called while loading_ is set and the list is empty, which is what makes the reading message
  // visible.
  refresh();
  model_.imagingSeries().load(folder_, model_.revision(), this, [this](ImagingSeries::SeriesList list) {
    series_ = std::move(list);
    loading_ = false;
    // The rows must exist before refresh selects the current one, so the list is filled first. An
    // empty result leaves the position at -1 and thus current() and file() null.
    fillSeriesList();
    if (series().empty()) {
      error_ = "No DICOM images were found in this study's folder.";
      refresh();
      emit seriesLoaded();
      return;
    }
    const int chosen = DicomView::initialSeries(
        series(), DicomView::seriesOption(model_.launchOptions().text("dicomSeries")));
    seriesPosition_ = chosen;
    // Starts in the middle of the series: with 5 files this is index 2, the third image, and with
    // 1 file it is index 0.
    index_ = static_cast<int>(series()[static_cast<std::size_t>(chosen)].files.size()) / 2;
    refresh();
    emit seriesLoaded();
    loadImage();
  });
}

void DicomViewer::fillSeriesList() {
  // Clearing and filling can change the list's current row; the blocker keeps those changes from
  // being taken for a choice by the user.
  const QSignalBlocker block(list_);
  list_->clear();
  for (std::size_t i = 0; i < series().size(); ++i) {
    auto* item = new QListWidgetItem(list_);
    auto* row = new QWidget;
    // The row widget covers its item, so clicks must pass through it to the list, or the series
    // could not be selected with the mouse.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(1);
    QLabel* title = ImagingText::plain(DicomView::seriesLabel(series(), i));
    title->setWordWrap(true);
    QLabel* detail = ImagingText::plain(DicomView::seriesDetail(series()[i]));
    makeSecondary(detail, 0.85);
    layout->addWidget(title);
    layout->addWidget(detail);
    // The visible texts live in the row's labels and the item itself has none, so a screen reader
    // gets them through this role.
    item->setData(Qt::AccessibleTextRole, title->text() + ", " + detail->text());
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
  }
}

// Zoom and pan start afresh with a new series, but the window is left alone here: imageArrived
// notices the change of series through windowSeries_ and sets it once the pixels are there.
// Choosing the current series again does nothing and keeps the image index.
void DicomViewer::chooseSeries(int position) {
  if (position < 0 || position >= static_cast<int>(series().size()) || position == seriesPosition_) return;
  index_ = static_cast<int>(series()[static_cast<std::size_t>(position)].files.size()) / 2;
  zoom_ = 1;
  pan_ = {};
  seriesPosition_ = position;
  refresh();
  loadImage();
}

void DicomViewer::setIndex(int index) {
  const DICOMFile::Series* s = current();
  if (!s) return;
  // Clamping makes stepping past an end harmless: at index 0 a step of -1 gives -1, is clamped to
  // 0, equals the current index and returns without decoding again.
  index = std::clamp(index, 0, static_cast<int>(s->files.size()) - 1);
  if (index == index_) return;
  index_ = index;
  // Refreshing before the decode moves the slider and the position text at once, so paging feels
  // immediate even when the image takes time.
  refresh();
  loadImage();
}

void DicomViewer::step(int delta) {
  if (!current()) return;
  setIndex(index_ + delta);
}

void DicomViewer::loadImage() {
  if (!file()) return;
  decodes_.request([this](std::function<void()> finished) {
    // The file is looked up when the request runs, not when it was made, so after fast paging the
    // image that is current by then gets decoded. Each way through must call finished, including
    // the one without a file, because that call reports the request as done.
    const DICOMFile* f = file();
    if (!f) {
      finished();
      return;
    }
    // The path identifies the result: imageArrived compares it with the current file, because the
    // user may page on during the decode.
    const QString path = fromPath(f->url);
    model_.imagingSeries().decode(
        *f, this,
        [this, path, finished](ImagingSeries::Pixels pixels) {
          imageArrived(std::move(pixels), std::nullopt, path);
          finished();
        },
        [this, path, finished](const QString& text) {
          imageArrived(nullptr, text, path);
          finished();
        });
  });
}

void DicomViewer::imageArrived(ImagingSeries::Pixels pixels, std::optional<QString> error,
                               const QString& path) {
  // A result for an image the user has moved on from is dropped.
  if (!file() || fromPath(file()->url) != path) return;
  if (error) {
    // The old pixels go as well as the picture, so that dragging, presets and rendering do nothing
    // until an image decodes. windowSeries_ stays unchanged, so the first good image of a new
    // series still gets its stored window.
    pixels_.reset();
    picture_ = QImage();
    error_ = error;
    refresh();
    emit imageShown();
    return;
  }
  pixels_ = std::move(pixels);
  error_.reset();
  // Within a series a window set by dragging is kept: level 40 and width 400 on image 5 also apply
  // to image 6. A preset is worked out again for each image, since its values can depend on the
  // file and the pixels.
  if (windowSeries_ == seriesPosition_) {
    if (preset_ != DicomView::customPreset) applyPreset(false);
  } else {
    windowSeries_ = seriesPosition_;
    preset_ = "stored";
    applyPreset(false);
    // A window given at launch replaces the stored one whenever a series is entered. Marking it as
    // custom keeps it for the following images of that series.
    if (const auto window = DicomView::windowOption(model_.launchOptions().text("dicomWindow"))) {
      center_ = window->first;
      width_ = window->second;
      preset_ = DicomView::customPreset;
    }
  }
  render();
  refresh();
  emit imageShown();
}

// Turns the preset's id into level and width for the current image. The result also names the
// preset that was applied, which may differ from the one asked for; without a result the window
// stays as it was. Pass false when the caller renders afterwards, as imageArrived does, to avoid
// rendering twice.
void DicomViewer::applyPreset(bool render) {
  if (!pixels_ || !file()) return;
  if (const auto window = DicomView::applyPreset(preset_, *file(), *pixels_)) {
    center_ = window->center;
    width_ = window->width;
    preset_ = window->preset;
  }
  if (render) {
    this->render();
    refresh();
  }
}

// Makes the picture from the pixels, level, width and inversion; zoom and pan play no part, since
// the canvas applies them when painting. On the direct way picture_ is ready on return, on the
// worker's way the old picture stays until the result arrives.
void DicomViewer::render() {
  if (!pixels_) return;
  const ImagingSeries::Pixels pixels = pixels_;
  if (static_cast<qsizetype>(pixels->values.size()) <= syncRenderLimit) {
    picture_ = ImagingSeries::image(*pixels, center_, width_, invert_);
    canvas_->update();
    return;
  }
  // Large images are windowed on a worker: one render at a time, the newest state after it.
  renders_.request([this](std::function<void()> finished) {
    if (!pixels_) {
      finished();
      return;
    }
    const QString path = file() ? fromPath(file()->url) : QString();
    // Level, width and inversion are read when the request starts, so a request that waited during
    // a drag uses the latest values, not those from when it was made.
    model_.imagingSeries().render(pixels_, center_, width_, invert_, this,
                                  [this, path, finished](QImage image) {
                                    const QString now = file() ? fromPath(file()->url) : QString();
                                    // The picture is taken over only if the same file is still
                                    // current and the worker delivered one; otherwise the present
                                    // picture stays.
                                    if (now == path && !image.isNull()) {
                                      picture_ = image;
                                      canvas_->update();
                                    }
                                    finished();
                                  });
  });
}

void DicomViewer::reset() {
  const auto list = DicomView::presets(file());
  // The first preset in the file's list serves as the default; "auto" stands in when the list is
  // empty.
  preset_ = list.empty() ? QStringLiteral("auto") : list.front().id;
  invert_ = false;
  zoom_ = 1;
  pan_ = {};
  applyPreset(true);
  // Needed although applyPreset refreshes too: without pixels it returns early, and the cleared
  // zoom, pan and inversion still have to reach the widgets.
  refresh();
}

void DicomViewer::choosePreset(const QString& id) {
  preset_ = id;
  applyPreset(true);
  refresh();
}

void DicomViewer::setInvert(bool invert) {
  // Stops here when nothing changes, which spares a full render of the same picture.
  if (invert == invert_) return;
  invert_ = invert;
  render();
  refresh();
}

void DicomViewer::setWindow(double center, double width) {
  center_ = center;
  width_ = width;
  // Marks the window as custom, so that refresh adds the matching menu entry and imageArrived
  // keeps these values for the next image of the series.
  preset_ = DicomView::customPreset;
  render();
  refresh();
}

void DicomViewer::setZoom(double zoom) {
  zoom_ = std::clamp(zoom, 1.0, 8.0);
  // At zoom 1 the whole picture is fitted and centred, so a leftover pan would only push it out of
  // place.
  if (zoom_ == 1) pan_ = {};
  refresh();
}

void DicomViewer::setPan(QPointF pan) {
  // Stores the value as given; dragTo limits it before calling.
  pan_ = pan;
  refresh();
}

void DicomViewer::setShowInfo(bool show) {
  if (show == showInfo_) return;
  showInfo_ = show;
  Preferences::write(model_.defaults(), Preferences::dicomShowInfo, show);
  refresh();
}

void DicomViewer::dragTo(QPointF translation, bool moves) {
  if (!pixels_) return;
  // Saved at the first move of a drag and kept until endDrag. Since the translation is measured
  // from the press point, adding it to the current values instead would count earlier movement
  // again: moves of 10 and then 20 would shift the picture by 30.
  if (!dragStart_) dragStart_ = DragStart{center_, width_, pan_};
  const QSizeF area = canvas_->size();
  if (moves) {
    const QSizeF limit = DicomView::panLimit(area, zoom_);
    // Each axis is limited on its own, so a picture held at its side limit can still be moved up
    // and down.
    setPan({std::clamp(dragStart_->pan.x() + translation.x(), -limit.width(), limit.width()),
            std::clamp(dragStart_->pan.y() + translation.y(), -limit.height(), limit.height())});
    return;
  }
  const auto [center, width] = DicomView::dragWindow(dragStart_->center, dragStart_->width, translation.x(),
                                                     translation.y(), area, *pixels_, invert_);
  setWindow(center, width);
}

bool DicomViewer::wheel(double dy, bool command) {
  // Wheel events are declined while another section is selected or one of these sheets or panels
  // is open, so that scrolling there does not page through the images.
  if (model_.selection() != SidebarItem::imaging || model_.showPalette() || model_.showBackupSheet() ||
      model_.showVisitSummary() || model_.showMailImport() || model_.showDataQuality())
    return false;
  const DICOMFile::Series* s = current();
  const DicomView::Wheel w = DicomView::wheel(scrollRest_, dy, command, s && s->files.size() > 1);
  if (w.zooms) {
    setZoom(DicomView::zoomed(zoom_, w.factor));
  } else {
    // Small movements of a precise device may not amount to a whole step, so the remainder is kept
    // and passed in with the next event. Zooming leaves it untouched.
    scrollRest_ = w.rest;
    // The sign is turned round: a positive count of steps goes back towards the start of the
    // series, so 2 becomes step(-2).
    if (w.steps != 0) step(-w.steps);
  }
  return true;
}

QString DicomViewer::canvasCaption() const {
  return compact_ ? QStringLiteral(
                        "Original image \u00B7 drag \u2194 contrast, \u2195 brightness \u00B7 not for "
                        "diagnosis")
                  : QStringLiteral(
                        "Original image data. Drag to adjust: \u2194 contrast, \u2195 brightness. Scroll "
                        "to page, pinch or Ctrl-scroll to zoom. For viewing only \u2014 not for "
                        "diagnosis.");
}

// Writes the current state into the widgets and can be called at any time after construction, also
// without a series or pixels. It decodes and renders nothing, so a change to the window or
// inversion needs render as well.
void DicomViewer::refresh() {
  // Series list and its overlay.
  reading_->setVisible(loading_ && series().empty());
  if (list_->currentRow() != seriesPosition_) {
    const QSignalBlocker block(list_);
    list_->setCurrentRow(seriesPosition_);
  }
  // The list's parent is the pane that also holds its heading, so both change width together.
  qobject_cast<QWidget*>(list_->parent())->setFixedWidth(compact_ ? 168 : 200);

  // Window menu.
  {
    const QSignalBlocker block(windowMenu_);
    windowMenu_->clear();
    for (const DicomView::Preset& p : DicomView::presets(file())) windowMenu_->addItem(p.title, p.id);
    if (preset_ == DicomView::customPreset)
      windowMenu_->addItem(DicomView::customTitle, DicomView::customPreset);
    // When the list has no entry for the preset, findData returns -1 and the box shows no
    // selection.
    windowMenu_->setCurrentIndex(windowMenu_->findData(preset_));
    windowMenu_->setMaximumWidth(compact_ ? 150 : 240);
  }
  readout_->setText(DicomView::readout(center_, width_));
  readout_->setAccessibleName("Window level " + DicomView::wholeNumber(center_) + ", width " +
                              DicomView::wholeNumber(width_));
  {
    const QSignalBlocker block(invertButton_);
    invertButton_->setChecked(invert_);
  }
  zoomIn_->setEnabled(zoom_ < 8);
  zoomOut_->setEnabled(zoom_ > 1);
  fit_->setEnabled(zoom_ != 1 || !pan_.isNull());
  for (QToolButton* b : {zoomOut_, fit_, zoomIn_}) b->setVisible(!compact_);
  zoomMenu_->setVisible(compact_);
  details_->setVisible(!compact_);
  detailsPopup_->setVisible(compact_);
  detailsPopup_->setEnabled(file() != nullptr);

  // Slider row.
  const DICOMFile::Series* s = current();
  const int n = s ? static_cast<int>(s->files.size()) : 0;
  sliderRow_->setVisible(n > 1);
  if (n > 1) {
    const QSignalBlocker block(slider_);
    // The range comes before the value, as a slider clamps its value to the range. Going from a
    // series of 10 to one of 40 at index 20, the opposite order would leave it at 9. Both calls
    // can report a new value, hence the blocker.
    slider_->setRange(0, n - 1);
    slider_->setValue(index_);
    previous_->setEnabled(index_ >= 1);
    next_->setEnabled(index_ < n - 1);
    position_->setText(QString::number(index_ + 1) + " / " + QString::number(n));
  }
  canvas_->setAccessibleName(
      "DICOM image " + QString::number(index_ + 1) + " of " + QString::number(s ? n : 1) + ", " +
      (s ? DicomView::seriesLabel(series(), static_cast<std::size_t>(seriesPosition_)) : "") +
      ", window level " + DicomView::wholeNumber(center_) + " width " + DicomView::wholeNumber(width_));
  refreshInfo();
  canvas_->update();
}

void DicomViewer::refreshInfo() {
  const bool visible = showInfo_ && !compact_ && file();
  info_->setVisible(visible);
  infoLine_->setVisible(visible);
  if (!visible) return;
  // refresh runs for each step of a drag, so the panel is rebuilt only when the file or its pixels
  // change. The pixel pointer is part of the key because the details are first shown without
  // pixels and need building again once these arrive. While hidden, the panel is not built at all.
  const QString key =
      fromPath(file()->url) + '|' + QString::number(reinterpret_cast<quintptr>(pixels_.get()));
  if (info_->property("shownKey").toString() == key) return;
  info_->setProperty("shownKey", key);
  info_->setWidget(detailsContent(*file(), pixels()));
}

}  // namespace orvane::app
