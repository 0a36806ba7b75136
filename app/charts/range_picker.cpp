/*
 * Shows a row of preset period buttons beside a calendar button and keeps one raw string that says
 * which period is chosen. A click on a preset, on Show All Time or on Show ends in choose(), which
 * stores the value, brings the controls in line through refresh() and emits rawChanged if the
 * value differs. The custom dates are not kept here but in a CustomPeriod, whose changed signal
 * also leads to refresh(). The popup editor is built when first opened; after that it is only
 * hidden and shown, and its fields are refilled from the stored period at each opening.
 */
#include "charts/range_picker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/chart_tooltip.h"
#include "kit/chart_palette.h"
#include "kit/live_palette.h"
#include "kit/rounded_panel.h"

namespace orvane::app {

namespace {

// One segment of the preset control: the selected one stands out on a raised face.
class Segment : public QAbstractButton {
 public:
  Segment(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    // Tab can reach a segment but a mouse click does not move the focus to it, so clicking leaves
    // the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Short texts share a minimum width of 34: a text 10 wide would ask for 28 and gets 34, while
    // one 40 wide gets 58. The 18 of slack also leaves room for the heavier weight a checked
    // segment is painted in, which is not measured here.
    return QSize(std::max(34, metrics.horizontalAdvance(text()) + 18), metrics.height() + 9);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // The inset leaves room for the shifted shadow and for the outer half of the focus ring, which
    // would otherwise be cut off at the widget's edge.
    const QRectF face = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (isChecked()) {
      painter.setPen(Qt::NoPen);
      // The shadow goes down first; the face then covers all of it but a thin line along the
      // bottom.
      painter.setBrush(QColor(0, 0, 0, isDarkPalette(pal) ? 60 : 22));
      painter.drawRoundedRect(face.translated(0, 0.8), 5, 5);
      painter.setBrush(isDarkPalette(pal) ? pal.color(QPalette::Button).lighter(130)
                                          : pal.color(QPalette::Base));
      painter.drawRoundedRect(face, 5, 5);
    } else if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withOpacity(secondaryColor(pal), 0.12));
      painter.drawRoundedRect(face, 5, 5);
    }
    if (hasFocus() && keyboardFocus_) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(withOpacity(accentColor(pal), 0.7), 1.5));
      painter.drawRoundedRect(face, 5, 5);
    }
    QFont f = font();
    f.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    painter.setFont(f);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
  // paintEvent() reads underMouse(), so entering and leaving must each ask for a repaint or the
  // hover tint would lag behind.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent* event) override {
    // Focus that arrives in another way, such as the window becoming active, draws no ring. The
    // flag can stay true after focus is lost, which is why paintEvent() tests hasFocus() as well.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
  }

 private:
  bool keyboardFocus_ = false;
};

// Drawn at 32 by 32 and scaled down to the button's 15 by 15 icon size. The dots fall at x 10, 16
// and 22 and at y 18 and 23, inside the frame and under its header line.
QIcon calendarIcon(const QColor& color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 2.4));
  painter.drawRoundedRect(QRectF(4, 6, 24, 22), 4, 4);
  painter.drawLine(QPointF(4, 13), QPointF(28, 13));
  painter.drawLine(QPointF(10, 3), QPointF(10, 8));
  painter.drawLine(QPointF(22, 3), QPointF(22, 8));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) painter.drawEllipse(QPointF(10 + col * 6, 18 + row * 5), 1.6, 1.6);
  return QIcon(pixmap);
}

}  // namespace

// Without a period of its own the picker uses the application's shared one. The pointer is only
// borrowed, so a period passed in has to outlive the picker.
RangePicker::RangePicker(QWidget* parent, CustomPeriod* period)
    : QWidget(parent), period_(period ? period : &CustomPeriod::shared()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);

  auto* track = new RoundedPanel(
      [](const QPalette& palette) {
        return withOpacity(secondaryColor(palette), isDarkPalette(palette) ? 0.30 : 0.16);
      },
      7, this);
  track->setObjectName(QStringLiteral("rangeSegments"));
  track->setAccessibleName(QStringLiteral("Time period"));
  track->setToolTip(QStringLiteral("Time period shown in the charts"));
  auto* trackRow = new QHBoxLayout(track);
  trackRow->setContentsMargins(1, 1, 1, 1);
  trackRow->setSpacing(0);
  segments_ = new QButtonGroup(this);
  segments_->setExclusive(false);  // "Custom" leaves every segment unselected
  for (TimeRange range : TimeRange::presets()) {
    auto* segment = new Segment(range.rawValue(), track);
    // segment() finds the button again by this name, so the prefix must be the same in both
    // places.
    segment->setObjectName(QStringLiteral("range_") + range.rawValue());
    segment->setToolTip(range.label(*period_));
    segment->setAccessibleName(range.rawValue());
    segment->setAccessibleDescription(range.label(*period_));
    segments_->addButton(segment);
    trackRow->addWidget(segment);
    const QString raw = range.rawValue();
    // Listens to clicked and not toggled: refresh() calls setChecked(), which emits toggled but
    // not clicked, so it cannot call back into choose().
    connect(segment, &QAbstractButton::clicked, this, [this, raw] { choose(raw); });
  }
  row->addWidget(track, 0, Qt::AlignVCenter);

  calendar_ = new QToolButton(this);
  calendar_->setObjectName(QStringLiteral("rangeCalendar"));
  calendar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  calendar_->setAutoRaise(false);
  calendar_->setIconSize(QSize(15, 15));
  connect(calendar_, &QToolButton::clicked, this, &RangePicker::openEditor);
  row->addWidget(calendar_, 0, Qt::AlignVCenter);

  connect(period_, &CustomPeriod::changed, this, &RangePicker::refresh);
  // Gives the calendar button its first icon, text and tooltip; it reads segments_ and calendar_,
  // so it has to come after both are set.
  refresh();
}

RangePicker::~RangePicker() = default;

void RangePicker::setRaw(const QString& raw) {
  // A host may hand back the value it has just received from rawChanged: an equal value stops
  // here, and this path emits nothing in any case, so the two cannot loop.
  if (raw == raw_) return;
  raw_ = raw;
  refresh();
}

void RangePicker::choose(const QString& raw) {
  const bool changed = raw != raw_;
  raw_ = raw;
  // Needed even when the value is the same: clicking the selected segment has just toggled it off,
  // and this checks it again.
  refresh();
  if (changed) emit rawChanged(raw_);
}

// The segments are children of the track, not of the picker, and are found because findChild()
// searches the whole subtree. Gives null when no preset has this raw value.
QAbstractButton* RangePicker::segment(const QString& raw) const {
  return findChild<QAbstractButton*>(QStringLiteral("range_") + raw);
}

bool RangePicker::editing() const {
  // The frame outlives its closing, so the pointer alone does not tell whether the editor is open.
  return editor_ && editor_->isVisible();
}

void RangePicker::refresh() {
  // Each button's text is its range's raw value, so comparing texts is enough. A custom period
  // matches no segment and leaves them all unchecked.
  for (QAbstractButton* button : segments_->buttons()) button->setChecked(button->text() == raw_);
  const bool custom = raw_ == TimeRange(TimeRange::custom).rawValue();
  const QString text = period_->text();
  // The tint of the appearance, from the application's palette (the picker's own may not have
  // caught up when the switch is announced): the button's own ButtonText is the tint.
  const auto tint = [custom](const QPalette& base) {
    return custom ? accentColor(base) : base.color(QPalette::ButtonText);
  };
  LivePalette::follow(calendar_, QStringLiteral("icon"),
                      [this, tint] { calendar_->setIcon(calendarIcon(tint(QApplication::palette()))); });
  calendar_->setText(custom ? text : QString());
  calendar_->setToolButtonStyle(custom ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
  LivePalette::setRole(calendar_, QPalette::ButtonText, tint);
  calendar_->setToolTip(custom ? QStringLiteral("Showing %1 — click to change the dates").arg(text)
                               : QStringLiteral("Show a period between two dates"));
  calendar_->setAccessibleName(custom ? QStringLiteral("Custom period, ") + text
                                      : QStringLiteral("Choose a custom period"));
  // Null until the editor is built; openEditor() therefore calls refresh() again before showing
  // it.
  if (showAll_) showAll_->setVisible(custom);
}

void RangePicker::buildEditor() {
  // As a popup it also closes on a click outside. That hides it without passing through show(), so
  // the dates are dropped just as with Cancel.
  editor_ = new QFrame(this, Qt::Popup);
  // A popup is a window of its own and would not follow the picker's appearance by itself.
  LivePalette::follow(editor_, [this] {
    QPalette own = palette();
    own.setResolveMask(~QPalette::ResolveMask(0));  // every role counts as set, inherited or not
    editor_->setPalette(own);
  });
  editor_->setObjectName(QStringLiteral("rangeEditor"));
  editor_->setFrameShape(QFrame::StyledPanel);
  editor_->setFixedWidth(300 + 2 * 16);  // the content is 300 wide inside its margins
  // Keys that the focused child leaves unhandled travel up to this frame, where eventFilter() sees
  // them.
  editor_->installEventFilter(this);
  auto* column = new QVBoxLayout(editor_);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* title = new QLabel(QStringLiteral("Show results between"), editor_);
  title->setFont(chartFont(font(), 13, QFont::DemiBold));
  column->addWidget(title);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  auto dateField = [&](const QString& label, int rowIndex, const QString& name) {
    auto* caption = new ChartLabel(editor_, 13);
    caption->setText(label);
    auto* field = new QDateEdit(editor_);
    field->setObjectName(name);
    field->setCalendarPopup(true);
    field->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    field->setAccessibleName(label);
    connect(field, &QDateEdit::dateChanged, this, &RangePicker::updateWarning);
    grid->addWidget(caption, rowIndex, 0);
    grid->addWidget(field, rowIndex, 1);
    return field;
  };
  from_ = dateField(QStringLiteral("From"), 0, QStringLiteral("rangeFrom"));
  to_ = dateField(QStringLiteral("To"), 1, QStringLiteral("rangeTo"));
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  auto* quick = new QHBoxLayout;
  quick->setSpacing(6);
  auto* thisYear = new QPushButton(QStringLiteral("This year"), editor_);
  auto* lastYear = new QPushButton(QStringLiteral("Last year"), editor_);
  thisYear->setObjectName(QStringLiteral("rangeThisYear"));
  lastYear->setObjectName(QStringLiteral("rangeLastYear"));
  for (QPushButton* b : {thisYear, lastYear}) {
    b->setAutoDefault(false);
    b->setFont(chartFont(font(), kCaptionSize));
    quick->addWidget(b);
  }
  quick->addStretch();
  // The two shortcuts only fill the fields; nothing is stored until Show. With today at 10 March
  // 2025, this one gives 1 January to 10 March 2025 and the next one the whole of 2024.
  connect(thisYear, &QPushButton::clicked, this, [this] {
    const QDate today = period_->today();
    from_->setDate(QDate(today.year(), 1, 1));
    to_->setDate(today);
  });
  connect(lastYear, &QPushButton::clicked, this, [this] {
    const int year = period_->today().year() - 1;
    from_->setDate(QDate(year, 1, 1));
    to_->setDate(QDate(year, 12, 31));
  });
  column->addLayout(quick);

  warning_ = new ChartLabel(editor_, kCaptionSize);
  warning_->setText(QStringLiteral("The start is after the end; the two dates will be swapped."));
  warning_->setObjectName(QStringLiteral("rangeWarning"));
  warning_->setWordWrap(true);
  column->addWidget(warning_);

  auto* actions = new QHBoxLayout;
  showAll_ = new QPushButton(QStringLiteral("Show All Time"), editor_);
  showAll_->setObjectName(QStringLiteral("rangeShowAll"));
  showAll_->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), editor_);
  cancel->setObjectName(QStringLiteral("rangeCancel"));
  cancel->setAutoDefault(false);
  auto* show = new QPushButton(QStringLiteral("Show"), editor_);
  show->setObjectName(QStringLiteral("rangeShow"));
  show->setDefault(true);
  actions->addWidget(showAll_);
  actions->addStretch();
  actions->addWidget(cancel);
  actions->addWidget(show);
  column->addLayout(actions);
  // Leaves the stored custom dates alone and only changes which period is chosen.
  connect(showAll_, &QPushButton::clicked, this, [this] {
    editor_->hide();
    choose(TimeRange(TimeRange::all).rawValue());
  });
  // The local button named show hides the method inside these lambdas, hence the explicit this.
  connect(cancel, &QPushButton::clicked, this, [this] { this->show(false); });
  connect(show, &QPushButton::clicked, this, [this] { this->show(true); });
}

void RangePicker::openEditor() {
  if (!editor_) buildEditor();
  // The fields start from the stored period every time, so a cancelled edit leaves no trace.
  const CustomPeriod::Days days = period_->days();
  const QDate today = period_->today();
  // The limits go first: a field still limited to the day of an earlier opening would not accept a
  // stored date that is later than that.
  from_->setMaximumDate(today);
  to_->setMaximumDate(today);
  from_->setDate(days.from);
  to_->setDate(days.to);
  refresh();
  // setDate() emits dateChanged only on a real change, so the warning has to be settled here for
  // dates that stayed the same.
  updateWarning();
  // Comes after the two calls above, which show or hide parts of the editor and so change its
  // height.
  editor_->adjustSize();
  // Centres the editor 4 below the button: for a button 30 wide and the editor's 332, the left
  // edge lies at 15 - 166 = -151 from the button's own.
  editor_->move(
      calendar_->mapToGlobal(QPoint(calendar_->width() / 2 - editor_->width() / 2, calendar_->height() + 4)));
  editor_->show();
  to_->setFocus();
}

void RangePicker::updateWarning() {
  // The date fields are connected before the warning label is created, so a change in between
  // would find it null.
  if (warning_) warning_->setVisible(from_->date() > to_->date());
}

void RangePicker::show(bool accept) {
  if (accept) {
    // The period is stored before choose(), so whoever hears rawChanged already reads the new
    // dates. If the custom period was chosen before, rawChanged stays silent and only the
    // CustomPeriod can tell of new dates.
    period_->set(from_->date(), to_->date());
    choose(TimeRange(TimeRange::custom).rawValue());
  }
  editor_->hide();
}

bool RangePicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The editor is a plain frame, not a QDialog, so Return and Escape have no built-in meaning
    // and are mapped here. Returning true stops the key from going further.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      show(true);
      return true;
    }
    if (key == Qt::Key_Escape) {
      show(false);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvane::app
