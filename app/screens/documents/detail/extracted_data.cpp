/*
 * Lays out the data extracted from a document as a scrolling column of titled sections. For most
 * kinds of item a small function reduces the item to the same set of texts, a page and a flag, and
 * row() turns that into widgets, so the look of a row is defined in one place. Encounters have a
 * layout of their own and are clickable as a whole. A click on a page link or an encounter emits
 * pageRequested, and the owner decides what to do with it. Everything is built in the constructor,
 * so a changed extraction needs a new view.
 */
#include "screens/documents/detail/extracted_data.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/empty_state.h"
#include "kit/format.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/small_views.h"
#include "kit/std_text.h"
#include "screens/documents/chips.h"

namespace orvane::app {

namespace {

QString date(const std::optional<std::string>& value) {
  // An absent date is passed on as an empty text, which leaves it to Fmt::date what to show for
  // it.
  return Fmt::date(value ? fromStd(*value) : QString());
}

// The present values joined by " · "; a present empty text keeps its place.
QString joined(std::initializer_list<const std::optional<std::string>*> values) {
  QStringList parts;
  // An absent value adds no separator either: dose "5 mg", no frequency and route "oral" give "5
  // mg · oral". The list holds pointers so that the optionals are not copied.
  for (const auto* value : values) {
    if (*value) parts.append(fromStd(**value));
  }
  return parts.join(QStringLiteral(" \u00B7 "));
}

// One encounter: a plain button over the whole row, its two lines drawn by labels that let the
// click through.
class EncounterRow : public QAbstractButton {
 public:
  EncounterRow(const ExtractedEvent& event, QWidget* parent) : QAbstractButton(parent) {
    setObjectName("encounterRow");
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* when = plainLabel(date(event.date), this);
    when->setForegroundRole(QPalette::PlaceholderText);
    first->addWidget(when);
    auto* title = plainLabel(fromStd(event.title), this);
    QFont bold = font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    first->addWidget(title, 1);
    column->addLayout(first);
    auto* summary = plainLabel(fromStd(event.summary), this);
    summary->setObjectName("encounterSummary");
    summary->setFont(scaledFont(font(), 0.92));
    summary->setForegroundRole(QPalette::PlaceholderText);
    summary->setWordWrap(true);
    column->addWidget(summary);
    // Has to come after the last label is made, as it reaches only labels that exist at this
    // point.
    for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a first page there is nowhere to go, so the row cannot be clicked and paintEvent()
    // gives it no hover tint.
    setEnabled(event.pageStart.has_value());
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  // Title and summary wrap, so a narrower pane needs a taller row. These overrides rely on the
  // layout set in the constructor.
  int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

 protected:
  // QAbstractButton leaves painting to its subclasses. Only the hover tint is drawn here; the
  // labels are child widgets and paint themselves on top of it.
  void paintEvent(QPaintEvent*) override {
    if (!underMouse() || !isEnabled()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palettes::tint(palette().color(QPalette::Highlight), 0.06));
    painter.drawRoundedRect(QRectF(rect()).adjusted(-4, 0, 4, 0), 4, 4);
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    // paintEvent() looks at underMouse(), so the row is repainted on entering and on leaving for
    // the tint to come and go.
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }
};

}  // namespace

ExtractedDataView::RowTexts ExtractedDataView::observationRow(const ExtractedObservation& item) {
  RowTexts row;
  row.left = fromStd(item.name);
  row.middle = fromStd(item.valueText) + QLatin1Char(' ') + (item.unit ? fromStd(*item.unit) : QString());
  if (item.refRange) row.middle += QStringLiteral("  (ref ") + fromStd(*item.refRange) + QLatin1Char(')');
  row.right = item.flag ? fromStd(*item.flag) : QString();
  // Only these three exact, lower-case words mark the row. Any other flag is still shown on the
  // right, but without the red.
  row.flagged = item.flag && (*item.flag == "high" || *item.flag == "low" || *item.flag == "abnormal");
  row.page = item.page;
  return row;
}

ExtractedDataView::RowTexts ExtractedDataView::conditionRow(const ExtractedCondition& item) {
  // The values are positional: left, middle, right, page, flagged. Conditions, medications, dates
  // and procedures are never flagged.
  return {fromStd(item.name), joined({&item.icd10, &item.nameOriginal}), fromStd(item.status), item.page,
          false};
}

ExtractedDataView::RowTexts ExtractedDataView::medicationRow(const ExtractedMedication& item) {
  return {fromStd(item.name), joined({&item.dose, &item.frequency, &item.route}), fromStd(item.status),
          item.page, false};
}

ExtractedDataView::RowTexts ExtractedDataView::dateRow(const ExtractedDate& item) {
  // Underscores in the kind become spaces for display, so "follow_up" reads "follow up".
  return {Fmt::date(fromStd(item.date)), fromStd(item.description),
          fromStd(item.kind).replace(QLatin1Char('_'), QLatin1Char(' ')), item.page, false};
}

ExtractedDataView::RowTexts ExtractedDataView::procedureRow(const ExtractedProcedure& item) {
  return {fromStd(item.name), date(item.date), QString(), item.page, false};
}

ExtractedDataView::ExtractedDataView(QString docID, const std::optional<Extraction>& extraction,
                                     QWidget* parent)
    : QScrollArea(parent), docID_(std::move(docID)) {
  setObjectName("extractedData");
  setFrameShape(QFrame::NoFrame);
  // The content takes the width of the viewport, so long texts wrap instead of running off to the
  // side, where no scroll bar would reach them.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Only a missing extraction gets this message. One that is present but has empty lists goes on
  // below and yields no sections.
  if (!extraction) {
    setWidget(new EmptyState(
        QStringLiteral("list.bullet.rectangle"), QStringLiteral("No extracted data yet"),
        QStringLiteral("Dates, lab values, diagnoses and medications appear here after processing."), this));
    widget()->setObjectName("extractedEmpty");
    return;
  }
  auto* content = new QWidget(this);
  content->setObjectName("extractedSections");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(14, 10, 14, 14);
  layout->setSpacing(14);
  auto add = [&](const QString& title, const auto& items, auto make) {
    // An empty list gets no section, so no title stands without rows under it.
    if (items.empty()) return;
    QWidget* box = section(title, content);
    for (const auto& item : items) box->layout()->addWidget(row(make(item), box));
    layout->addWidget(box);
  };
  add(QStringLiteral("Dates"), extraction->dates, &ExtractedDataView::dateRow);
  add(QStringLiteral("Results & measurements"), extraction->observations, &ExtractedDataView::observationRow);
  add(QStringLiteral("Conditions"), extraction->conditions, &ExtractedDataView::conditionRow);
  add(QStringLiteral("Medications"), extraction->medications, &ExtractedDataView::medicationRow);
  add(QStringLiteral("Procedures"), extraction->procedures, &ExtractedDataView::procedureRow);
  if (!extraction->events.empty()) {
    // Built apart from add(), because an encounter becomes a clickable row and does not pass
    // through RowTexts and row().
    QWidget* box = section(QStringLiteral("Encounters in this file"), content);
    for (const ExtractedEvent& event : extraction->events) box->layout()->addWidget(encounter(event, box));
    layout->addWidget(box);
  }
  // Takes up the spare height, so a few short sections stay at the top instead of being spread
  // over the pane.
  layout->addStretch(1);
  // Handed over once its layout is filled; the scroll area then owns the content.
  setWidget(content);
}

// Returns a box that holds only its title. Callers add their rows through box->layout(), so the
// box must keep a layout that takes widgets one below the other.
QWidget* ExtractedDataView::section(const QString& title, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("extractedSection");
  box->setProperty("title", title);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = plainLabel(title, box);
  heading->setObjectName("sectionTitle");
  heading->setFont(scaledFont(font(), 0.92, QFont::DemiBold));
  heading->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(heading);
  return box;
}

QWidget* ExtractedDataView::row(const RowTexts& texts, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("extractedRow");
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* left = plainLabel(texts.left, line);
  left->setObjectName("rowLeft");
  left->setFont(scaledFont(font(), 1.0, QFont::Medium));
  left->setMinimumWidth(120);
  left->setWordWrap(true);
  left->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(left, 0, Qt::AlignTop);
  auto* middle = plainLabel(texts.middle, line);
  middle->setObjectName("rowMiddle");
  middle->setWordWrap(true);
  // Lets the user copy a value by mouse or keyboard.
  middle->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(middle, 1, Qt::AlignTop);
  auto* right = plainLabel(texts.right, line);
  right->setObjectName("rowRight");
  right->setFont(scaledFont(font(), 0.85));
  right->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(right, 0, Qt::AlignTop);
  if (texts.flagged) {
    const auto red = [](const QPalette&) { return Palettes::red(); };
    LivePalette::setRole(middle, QPalette::WindowText, red);
    // The red has to go to the role each label draws its text with: the right label was switched
    // to PlaceholderText above, while the middle one still uses the default WindowText.
    LivePalette::setRole(right, QPalette::PlaceholderText, red);
    line->setProperty("flagged", true);
  }
  if (texts.page) {
    // Copied out because the click comes long after this call, when the texts passed by reference
    // no longer exist.
    const int page = static_cast<int>(*texts.page);
    auto* link = new QPushButton(QStringLiteral("p.") + QString::number(page), line);
    link->setObjectName("pageLink");
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(scaledFont(font(), 0.85));
    link->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 2px; color: palette(link); }"));
    connect(link, &QPushButton::clicked, this, [this, page] { emit pageRequested(page); });
    layout->addWidget(link, 0, Qt::AlignTop);
  }
  return line;
}

QWidget* ExtractedDataView::encounter(const ExtractedEvent& event, QWidget* parent) {
  auto* button = new EncounterRow(event, parent);
  // The same condition that enables the row in EncounterRow, so a row that can be clicked also has
  // a page to send.
  if (event.pageStart) {
    const int page = static_cast<int>(*event.pageStart);
    connect(button, &QAbstractButton::clicked, this, [this, page] { emit pageRequested(page); });
  }
  return button;
}

}  // namespace orvane::app
