/*
 * Shows lab results as a filterable, folding list beside a detail pane for the chosen measurement.
 * The application model holds the selection, the compared measurement and the period: widgets
 * write there, and its signals lead back here, so a click in the list and a choice made elsewhere
 * take the same path. That path runs through request, which has a detail prepared, to showDetail,
 * which builds new widgets from it. Meal filters, folded sections and the selected date belong to
 * the screen. The chart and table pointers are reset with each rebuild.
 */
#include "screens/labs/labs_screen.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "charts/sparkline.h"
#include "charts/trend_chart.h"
#include "kit/chip.h"
#include "kit/elided_label.h"
#include "kit/empty_state.h"
#include "kit/focused_wheel.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/load_when_shown.h"
#include "kit/off_thread.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/preferences.h"
#include "kit/row_list.h"
#include "kit/selectable_rows.h"
#include "kit/small_views.h"
#include "kit/spinner.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/labs/metric_detail.h"
#include "shell/health_detail_view.h"
#include "shell/readings_table.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

// Code here dereferences the flag once this has returned true, so it relies on an absent flag
// giving false.
bool flagged(const std::optional<QString>& flag) {
  return FlagBadge::shows(flag);
}

// Names and units come from documents and imports, so the format is fixed to plain text: a "<" in
// a name is shown, not read as markup. Secondary labels use a palette role rather than a colour,
// and so follow a change of palette.
QLabel* labsLabel(const QString& text, QWidget* parent, bool secondary = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

using FormWidgets::scaled;

// A rounded card on the secondary fill around one part of the detail.
class DetailCard : public QWidget {
 public:
  explicit DetailCard(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
  }
  // The cast holds because the constructor installs a QVBoxLayout; a card given another kind of
  // layout would break it.
  QVBoxLayout* box() const { return static_cast<QVBoxLayout*>(layout()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at each paint, so the card needs no callback for a change of
    // palette.
    painter.setBrush(palette().color(QPalette::AlternateBase));
    painter.drawRoundedRect(rect(), 12, 12);
  }
};

// The row's parts inside its rectangle, and their fixed sizes.
constexpr int rowInsetLeft = 8;
constexpr int rowInsetRight = 10;
constexpr int rowPadding = 5;
constexpr int sparkWidth = 54;
// Also the least height of the lower line in a stacked row, in both sizeHint and paint.
constexpr int sparkHeight = 20;
constexpr int rowSpacing = 8;

// Empty means no badge. A flag that shows but is neither "high" nor "low" gets the exclamation
// mark.
QString flagBadgeText(const Analyte& a) {
  if (!flagged(a.latestFlag)) return {};
  return *a.latestFlag == QLatin1String("high")  ? QStringLiteral("↑")
         : *a.latestFlag == QLatin1String("low") ? QStringLiteral("↓")
                                                 : QStringLiteral("!");
}

int flagBadgeWidth(const Analyte& a, const QFont& font) {
  const QString badge = flagBadgeText(a);
  // Includes the 5 pixel gap between name and badge, so callers subtract one number; without a
  // badge nothing is reserved.
  return badge.isEmpty() ? 0 : Chip::sizeHint(font, badge).width() + 5;
}

// The latest value forms a right-aligned column; a few pixels of slack, as the painter's metrics
// may round differently from these.
int latestColumnWidth(const Analyte& a, const QFont& font) {
  // A text 40 wide gets the minimum of 64, one 90 wide gets 96, and one 200 wide is held at 140
  // and elided when painted. The minimum keeps short values in one column.
  return std::clamp(QFontMetrics(font).horizontalAdvance(a.latestText) + 6, 64, 140);
}

// The room left of the latest value and the sparkline, in a row whose contents are `width` wide.
int besideWidth(const Analyte& a, const QFont& font, int width) {
  // For contents 300 wide and a value column of 64, 228 remain; a sparkline takes 62 more and
  // leaves 166.
  int room = width - latestColumnWidth(a, font) - rowSpacing;
  // The same limit of three points decides in paint whether the sparkline is drawn. The two must
  // agree, or names would run under it or leave a gap.
  if (a.spark.size() >= 3) room -= sparkWidth + rowSpacing;
  return room;
}

using RowList::viewWidth;

// The list of the catalogue: rows whose names stand over the whole row are as tall as the width
// makes them, so a new width lays the rows out again.
class AnalyteList : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTreeWidget::resizeEvent(event);
    // Row heights depend on the width alone, so a change of height doesn't cost a new layout.
    if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
  }
  // The arrow keys go from measurement to measurement, over the section headers.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    return SelectableRows::step(*this, action, QTreeWidget::moveCursor(action, modifiers));
  }
  void keyPressEvent(QKeyEvent* event) override {
    // A key handled here is accepted and kept from QTreeWidget, which would otherwise act on it a
    // second time.
    if (SelectableRows::selectInPlace(*this, *event)) return event->accept();
    QTreeWidget::keyPressEvent(event);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// List rows

AnalyteRowDelegate::AnalyteRowDelegate(const AppModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Decides between the two row shapes. A name that fits beside the value, sparkline and badge stays
// on one line; any other is stacked, taking up to two lines over the full row with the figures
// below. Both sizeHint and paint call this and need the same answer, so font and width must match
// between them, or the row's height won't suit what is drawn in it.
QStringList AnalyteRowDelegate::nameLines(const Analyte& a, const QFont& font, int width, bool* stacked) {
  const int inner = width - rowInsetLeft - rowInsetRight;
  const int badge = flagBadgeWidth(a, font);
  // In a row 300 wide the contents have 282; a value column of 64 and its gap leave 210, and a
  // badge of 20 leaves 190. A name 190 wide still fits, one of 191 is stacked.
  const bool fits = QFontMetrics(font).horizontalAdvance(a.name) <= besideWidth(a, font, inner) - badge;
  if (stacked) *stacked = !fits;
  if (fits) return {a.name};
  // Stacked names don't share their lines with the value, so just the badge is taken off. A very
  // narrow list could make the width zero or less, hence the minimum of 1.
  return ElidedLabel::linesAt(a.name, font, std::max(1, inner - badge), 2);
}

QSize AnalyteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int line = QFontMetrics(option.font).height();
  const int position = index.data(analyteRole).toInt();
  // A negative position marks a section header, which has one line.
  if (position < 0) return {200, line + 12};
  // Rows store positions in the model's catalogue. If that has become shorter before the list is
  // rebuilt, the row gets the plain height and the lookup below is skipped.
  if (position >= static_cast<int>(model_.analytes().size())) return {200, 2 * line + 10};
  bool stacked = false;
  const auto lines = nameLines(model_.analytes()[static_cast<std::size_t>(position)], option.font,
                               viewWidth(option), &stacked);
  if (!stacked) return {200, 2 * line + 10};
  // With a line of 16 and a name on two lines: 32 + 1 + 20 + 10 = 63, against 42 for an unstacked
  // row.
  return {200, static_cast<int>(lines.size()) * line + 1 + std::max(line, sparkHeight) + 2 * rowPadding};
}

void AnalyteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // With text and icon removed the style draws just the row's background and selection; the rest
  // is painted here.
  opt.text.clear();
  opt.icon = QIcon();
  QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  const QColor text = selected ? option.palette.highlightedText().color() : option.palette.text().color();
  // On the selection's fill the muted colour gives way to the highlight's text colour, so that the
  // smaller texts stay readable.
  const QColor secondary =
      selected ? option.palette.highlightedText().color() : secondaryColor(option.palette);
  const QRect rect = option.rect.adjusted(rowInsetLeft, 0, -rowInsetRight, 0);
  const int position = index.data(analyteRole).toInt();
  QFont font = option.font;
  if (position < 0) {
    // Section header: chevron, icon and title; the flagged badge and the count at the right.
    const QString title = index.data(categoryRole).toString();
    // The header stores its category as text. Text that doesn't convert back falls to the "other"
    // category, which here affects just the icon.
    const auto category = fromText<LabCategory>(title).value_or(LabCategory::other);
    const bool open = option.state & QStyle::State_Open;
    const QRect chevron(rect.left(), rect.center().y() - 6, 12, 12);
    Icons::symbol(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), secondary)
        .paint(painter, chevron);
    const QRect icon(chevron.right() + 6, rect.center().y() - 8, 16, 16);
    Icons::symbol(LabCategories::icon(category), text).paint(painter, icon);
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(text);
    const QString count = Fmt::count(index.data(countRole).toInt());
    const QFontMetrics metrics(font);
    const int countWidth = metrics.horizontalAdvance(count);
    // Headers are laid out from the right: count first, then the flagged badge, and the title gets
    // what is left, so a long title is elided rather than running into the figures.
    painter->drawText(QRect(rect.right() - countWidth, rect.top(), countWidth, rect.height()),
                      Qt::AlignVCenter, count);
    int right = rect.right() - countWidth - 8;
    if (const int flaggedCount = index.data(flaggedRole).toInt(); flaggedCount > 0) {
      const QString badge = QStringLiteral("! ") + Fmt::count(flaggedCount);
      const QSize size = Chip::sizeHint(option.font, badge);
      Chip::paint(*painter, QRect(right - size.width(), rect.top(), size.width(), rect.height()), option.font,
                  badge, SeriesColor::flagged.resolve(option.palette));
      right -= size.width() + 8;
    }
    painter->drawText(QRect(icon.right() + 8, rect.top(), right - icon.right() - 8, rect.height()),
                      Qt::AlignVCenter, metrics.elidedText(title, Qt::ElideRight, right - icon.right() - 8));
    // The header branch leaves early and has to undo the save itself, or the painter's state would
    // leak into the next row.
    painter->restore();
    return;
  }
  const auto& catalogue = model_.analytes();
  // Same guard as in sizeHint for a position the catalogue no longer has; the row is left with its
  // background.
  if (position >= static_cast<int>(catalogue.size())) {
    painter->restore();
    return;
  }
  const Analyte& a = catalogue[static_cast<std::size_t>(position)];
  const QFontMetrics metrics(font);
  QFont small = scaled(font, 0.85);
  const QFontMetrics smallMetrics(small);
  const int lineHeight = metrics.height();
  bool stacked = false;
  // Takes the full row width, not the inset rectangle, because nameLines subtracts the insets
  // itself.
  const QStringList name = nameLines(a, font, option.rect.width(), &stacked);
  // The band of the latest value and the sparkline: the whole row, or the line under a name that
  // stands over the whole row.
  const int nameTop = stacked ? rect.top() + rowPadding
                              : rect.top() + (rect.height() - lineHeight - smallMetrics.height() - 1) / 2;
  const int nameBottom = nameTop + static_cast<int>(name.size()) * lineHeight;
  const QRect band =
      stacked ? QRect(rect.left(), nameBottom + 1, rect.width(), std::max(lineHeight, sparkHeight)) : rect;
  const QFont digits = font;
  const int latestWidth = latestColumnWidth(a, digits);
  const QRect latest(band.right() - latestWidth, band.top(), latestWidth, band.height());
  painter->setFont(digits);
  painter->setPen(secondary);
  // Elided on the left, so the end of the text survives when the value is wider than its column.
  painter->drawText(latest, Qt::AlignVCenter | Qt::AlignRight,
                    QFontMetrics(digits).elidedText(a.latestText, Qt::ElideLeft, latestWidth));
  int right = latest.left() - rowSpacing;
  if (a.spark.size() >= 3) {
    const QRect spark(right - sparkWidth, band.center().y() - sparkHeight / 2, sparkWidth, sparkHeight);
    // The layout is made for a box of the sparkline's size at the origin, so each point is moved
    // to the box's corner below.
    const auto points = Sparkline::layout(a.spark, spark.size());
    // On the selection's fill the series colour would vanish; the selection's text colour reads.
    const QColor colour =
        selected ? option.palette.highlightedText().color()
                 : (a.hasDocs ? SeriesColor::documents : SeriesColor::appleHealth).resolve(option.palette);
    QPainterPath path;
    for (qsizetype i = 0; i < points.size(); ++i) {
      const QPointF p = points[i] + spark.topLeft();
      // The first point starts the path; the others draw a line to it from the one before.
      i ? path.lineTo(p) : path.moveTo(p);
    }
    painter->setPen(QPen(withOpacity(colour, 0.75), 1.2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    // A dot of radius 2 marks the last point. The list isn't empty here, as the sparkline has at
    // least three values.
    painter->drawEllipse(points.back() + spark.topLeft(), 2.0, 2.0);
    right = spark.left() - rowSpacing;
  }
  const QString badge = flagBadgeText(a);
  const int badgeWidth = flagBadgeWidth(a, option.font);
  // Under a stacked name the value and sparkline have their own band, so the name may use the
  // whole width; otherwise it ends before them.
  const int nameWidth = (stacked ? rect.right() : right) - rect.left();
  painter->setFont(font);
  painter->setPen(text);
  int y = nameTop;
  for (const QString& part : name) {
    painter->drawText(QRect(rect.left(), y, nameWidth, lineHeight), Qt::AlignVCenter | Qt::AlignLeft, part);
    y += lineHeight;
  }
  if (!badge.isEmpty()) {
    // The badge follows the last line of the name, so its place is measured from that line alone.
    // The 5 is the gap already counted by flagBadgeWidth.
    const int x = rect.left() + metrics.horizontalAdvance(name.back()) + 5;
    Chip::paint(
        *painter, QRect(x, nameBottom - lineHeight, badgeWidth, lineHeight), option.font, badge,
        selected ? option.palette.highlightedText().color() : SeriesColor::flagged.resolve(option.palette));
  }
  painter->setFont(small);
  painter->setPen(secondary);
  // In a stacked row the small line shares the band with the value and sparkline; otherwise it
  // stands under the name. In both shapes it ends before those figures.
  const QRect detailRect =
      stacked ? QRect(rect.left(), band.top(), right - rect.left(), band.height())
              : QRect(rect.left(), nameBottom + 1, right - rect.left(), smallMetrics.height());
  // Keeps 14 pixels for the heart drawn below: a gap of 4 and a symbol of 9 use 13 of them.
  const QString detail = detailLine(a, smallMetrics, detailRect.width() - (a.hasHealth ? 14 : 0));
  painter->drawText(detailRect, Qt::AlignVCenter | Qt::AlignLeft, detail);
  if (a.hasHealth) {
    const int x = detailRect.left() + smallMetrics.horizontalAdvance(detail) + 4;
    Icons::symbol(QStringLiteral("heart.fill"), SeriesColor::appleHealth.resolve(option.palette))
        .paint(painter, QRect(x, detailRect.center().y() - 4, 9, 9));
  }
  painter->restore();
}

// Tries texts from long to short and takes the first that fits: with 12 results, "12 results" and
// the date, then "12" and the date, then the date alone. Just when the bare date is too wide is it
// elided. An absent date is formatted from an empty string.
QString AnalyteRowDelegate::detailLine(const Analyte& a, const QFontMetrics& metrics, int width) {
  const QString count = Fmt::count(a.count);
  const QString date = Fmt::date(a.last.value_or(QString()));
  // The date is what tells rows apart: the word, then the count, go before it is cut.
  for (const QString& text : {Fmt::counted(a.count, QStringLiteral("result")) + QStringLiteral(" · ") + date,
                              count + QStringLiteral(" · ") + date, date})
    if (metrics.horizontalAdvance(text) <= width) return text;
  return metrics.elidedText(date, Qt::ElideRight, width);
}

bool AnalyteRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  const int position = index.data(analyteRole).toInt();
  // Section headers and positions out of range have no measurement to describe and get the
  // standard handling.
  if (position < 0 || position >= static_cast<int>(model_.analytes().size()))
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const Analyte& a = model_.analytes()[static_cast<std::size_t>(position)];
  // Gives the name and the latest value in full, since the row may have cut either.
  QString tip = a.name + QStringLiteral(", latest ") + a.latestText + QStringLiteral(" on ") +
                Fmt::date(a.last.value_or(QString()));
  if (flagged(a.latestFlag)) tip += QStringLiteral(", flagged ") + *a.latestFlag;
  if (a.hasHealth) tip += QStringLiteral("\nIncludes Apple Health data");
  QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Screen

const QHash<QString, QStringList>& LabsScreen::suggestedPairs() {
  // Partners offered first in the compare menu, in this order. Names must equal the catalogue's
  // exactly; fillCompareMenu silently drops a partner it can't find there. The table works one
  // way: "Resting heart rate" suggests "VO2 max", but "VO2 max" has no entry of its own. It is
  // built at the first call and shared from then on.
  static const QHash<QString, QStringList> pairs{
      {"Weight", {"Resting heart rate", "HbA1c", "Blood pressure systolic", "Glucose"}},
      {"HbA1c", {"Glucose", "Weight"}},
      {"Glucose", {"HbA1c", "Weight"}},
      {"LDL cholesterol", {"HDL cholesterol", "Triglycerides", "Total cholesterol", "Weight"}},
      {"Blood pressure systolic", {"Blood pressure diastolic", "Weight", "Resting heart rate"}},
      {"Blood pressure diastolic", {"Blood pressure systolic", "Weight"}},
      {"Resting heart rate", {"Weight", "Heart rate variability (SDNN)", "VO2 max"}},
      {"Creatinine", {"eGFR"}},
      {"eGFR", {"Creatinine"}},
      {"ALT", {"GGT", "AST", "Weight"}},
      {"GGT", {"ALT", "Weight"}}};
  return pairs;
}

// Builds the widgets, connects the model's signals, fills the list, then asks for the first load.
// The order matters: the handlers use the list, the pane and the remembered selection, so these
// have to exist before a signal can arrive.
LabsScreen::LabsScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("labsScreen"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setChildrenCollapsible(false);
  layout->addWidget(splitter);
  // These two calls set the list and detail panes that are put into the splitter just below.
  buildList();
  buildDetailPane();
  splitter->addWidget(listPane_);
  splitter->addWidget(pane_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({310, 900});

  // Rows hold positions in the catalogue, so a changed catalogue makes them stale and the list has
  // to be built again before the selected row is scrolled to.
  connect(&model_, &AppModel::analytesChanged, this, [this] {
    refreshList();
    reveal(model_.selectedMetric());
  });
  auto* afterChange = model_.loadAfterChanges(this, [this] { revisionChanged(); });
  connect(&model_, &AppModel::selectedMetricChanged, this, &LabsScreen::selectionChanged);
  // A change of comparison is loaded as fresh data, unlike a change of period or meals, which
  // reuses what has been read.
  connect(&model_, &AppModel::compareMetricChanged, this, &LabsScreen::loadData);
  // The star and the chart's events come from the model, not from the measurement's data.
  connect(&model_, &AppModel::trendNamesChanged, this, &LabsScreen::showDetail);
  connect(&model_, &AppModel::chartEventsChanged, this, &LabsScreen::showDetail);
  // The assistant's button comes and goes with the API key; other settings leave the pane alone.
  connect(&model_, &AppModel::settingsChanged, this, [this] {
    if (model_.settings().hasAPIKey() == hadAPIKey_) return;
    hadAPIKey_ = model_.settings().hasAPIKey();
    showDetail();
  });
  // The signal covers the periods of other screens too; the key picks out this one's.
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    if (key == Preferences::rangeLabs.key) refreshDetail();
  });
  connect(&CustomPeriod::shared(), &CustomPeriod::changed, this, &LabsScreen::refreshDetail);
  // Seeded before the first change of selection, because selectionChanged compares the new name
  // with this one to decide whether the meal filter survives.
  lastSelected_ = model_.selectedMetric();
  hadAPIKey_ = model_.settings().hasAPIKey();
  refreshList();
  // Starts the first pass through revisionChanged, which also picks a measurement if none is
  // selected. It comes last, with the connections already in place.
  afterChange->request();
}

void LabsScreen::buildList() {
  auto* pane = new QWidget(this);
  listPane_ = pane;
  pane->setMinimumWidth(270);
  pane->setMaximumWidth(380);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 8, 8, 8);
  header->setSpacing(6);
  search_ = new SearchField(model_, QStringLiteral("Search results"), pane);
  search_->setObjectName(QStringLiteral("labsSearch"));
  show_ = new QComboBox(pane);
  show_->setObjectName(QStringLiteral("labsShow"));
  // The second argument is the key that visible compares with; the first is just the label. A new
  // entry needs a matching case there, or it would show an empty list.
  show_->addItem(QStringLiteral("All"), QStringLiteral("all"));
  show_->addItem(QStringLiteral("Flagged"), QStringLiteral("flagged"));
  show_->addItem(QStringLiteral("With a trend"), QStringLiteral("charted"));
  show_->setFixedWidth(118);
  show_->setToolTip(
      QStringLiteral("Show all results, only those flagged in the latest document, or only those with enough "
                     "values to chart"));
  header->addWidget(search_, 1);
  header->addWidget(show_);
  layout->addLayout(header);
  auto* line = new QFrame(pane);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  auto* stack = new QStackedWidget(pane);
  // The list has to remain a direct page of this stack: refreshList reaches the stack through the
  // list's parent widget.
  list_ = new AnalyteList(stack);
  list_->setObjectName(QStringLiteral("labsList"));
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setIndentation(0);
  list_->setFrameShape(QFrame::NoFrame);
  // Names that stand over the whole row make rows of different heights, so the tree can't take the
  // first row's height for the rest.
  list_->setUniformRowHeights(false);
  list_->setMouseTracking(true);
  list_->setItemDelegate(new AnalyteRowDelegate(model_, list_));
  // Folding by mouse goes through toggleSection, which remembers it. A double click that expanded
  // the tree directly would bypass that memory.
  list_->setExpandsOnDoubleClick(false);
  stack->addWidget(list_);
  listEmpty_ = new EmptyState(QStringLiteral("line.3.horizontal.decrease.circle"),
                              QStringLiteral("No charted results"),
                              QStringLiteral("Choose “All” above to see every measurement."), stack);
  listEmpty_->setObjectName(QStringLiteral("labsListEmpty"));
  stack->addWidget(listEmpty_);
  layout->addWidget(stack, 1);

  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    filter_ = text;
    refreshList();
  });
  connect(show_, &QComboBox::currentIndexChanged, this, [this] {
    listFilter_ = show_->currentData().toString();
    refreshList();
  });
  // Handles clicks on section headers only. Measurement rows are dealt with by the change of
  // current item below, which the keyboard causes as well.
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, AnalyteRowDelegate::analyteRole).toInt() < 0)
      toggleSection(item->data(0, AnalyteRowDelegate::categoryRole).toString());
  });
  // Writes the choice to the model and does nothing else. The model's signal then brings it to
  // selectionChanged, which loads the data.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!item) return;
    const int position = item->data(0, AnalyteRowDelegate::analyteRole).toInt();
    // Headers have position -1, and a position past the end would come from an older catalogue;
    // neither selects anything.
    if (position < 0 || position >= static_cast<int>(model_.analytes().size())) return;
    model_.setSelectedMetric(model_.analytes()[static_cast<std::size_t>(position)].name);
  });
}

// Sets up the three lasting pages: placeholder, loading sign and scrolled detail. The page for
// Apple Health records is added and removed on demand. Which page is current is also what
// detailState reports.
void LabsScreen::buildDetailPane() {
  pane_ = new QStackedWidget(this);
  pane_->setObjectName(QStringLiteral("labsDetailPane"));
  pane_->setMinimumWidth(480);
  placeholder_ = new EmptyState(QStringLiteral("chart.xyaxis.line"), QStringLiteral("Select a result"),
                                QStringLiteral("Lab values appear after documents are processed."), pane_);
  placeholder_->setObjectName(QStringLiteral("labsPlaceholder"));
  pane_->addWidget(placeholder_);
  loading_ = new QWidget(pane_);
  auto* loadingLayout = new QVBoxLayout(loading_);
  loadingLayout->addStretch();
  loadingLayout->addWidget(new Spinner(24, loading_), 0, Qt::AlignCenter);
  loadingLayout->addStretch();
  pane_->addWidget(loading_);
  scroll_ = new QScrollArea(pane_);
  scroll_->setObjectName(QStringLiteral("labsDetail"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Without a horizontal bar, anything wider than the pane would be out of reach, which is why
  // long labels in the detail wrap or are elided.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pane_->addWidget(scroll_);
}

// Copies the measurements that pass both filters, in catalogue order. The typed text may match
// either the name or the category, ignoring case, so the name of a category brings up its whole
// section.
std::vector<Analyte> LabsScreen::visible() const {
  std::vector<Analyte> out;
  for (const Analyte& a : model_.analytes()) {
    if (!filter_.isEmpty() && !a.name.contains(filter_, Qt::CaseInsensitive) &&
        !textOf(a.category).contains(filter_, Qt::CaseInsensitive))
      continue;
    // "With a trend" needs at least two numeric values and leaves out Apple Health records, the
    // same test as for the compare menu. An unknown key lets nothing through.
    const bool passes = listFilter_ == QLatin1String("all")       ? true
                        : listFilter_ == QLatin1String("flagged") ? flagged(a.latestFlag)
                        : listFilter_ == QLatin1String("charted") ? !a.record && a.numericCount > 1
                                                                  : false;
    if (passes) out.push_back(a);
  }
  return out;
}

void LabsScreen::refreshList() {
  // Clearing the tree and setting the current item would emit currentItemChanged, and its handler
  // would write a selection into the model in the middle of the rebuild.
  const QSignalBlocker block(list_);
  list_->clear();
  shown_ = visible();
  const auto& catalogue = model_.analytes();
  // Finds the place in the model's full catalogue, not in the filtered copy, because the delegate
  // and the click handlers look the measurement up there.
  auto positionOf = [&catalogue](const QString& name) {
    for (std::size_t i = 0; i < catalogue.size(); ++i)
      if (catalogue[i].name == name) return static_cast<int>(i);
    return -1;
  };
  // While a filter is on, sections are opened so that matches aren't hidden. The folded set is
  // left as it is and counts again once the filter is cleared.
  const bool unfoldAll = !filter_.isEmpty() || listFilter_ != QLatin1String("all");
  for (LabCategory category : LabCategories::allCases()) {
    std::vector<Analyte> entries;
    for (const Analyte& a : shown_)
      if (a.category == category) entries.push_back(a);
    if (entries.empty()) continue;
    // More numeric values come first, then more results in total: 5 numeric of 9 stands before 5
    // of 7, and both before 3 of 20. The sort is stable, so ties keep the catalogue's order.
    std::stable_sort(entries.begin(), entries.end(), [](const Analyte& a, const Analyte& b) {
      return a.numericCount != b.numericCount ? a.numericCount > b.numericCount : a.count > b.count;
    });
    const QString title = textOf(category);
    auto* section = new QTreeWidgetItem(list_);
    // The -1 is what tells a header from a measurement in the delegate and in both click handlers.
    section->setData(0, AnalyteRowDelegate::analyteRole, -1);
    section->setData(0, AnalyteRowDelegate::categoryRole, title);
    section->setData(0, AnalyteRowDelegate::countRole, static_cast<int>(entries.size()));
    section->setData(0, AnalyteRowDelegate::flaggedRole,
                     static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                                    [](const Analyte& a) { return flagged(a.latestFlag); })));
    // Enabled but not selectable: a header takes clicks for folding and can't become the chosen
    // row.
    section->setFlags(Qt::ItemIsEnabled);
    const bool folded = collapsed_.contains(title) && !unfoldAll;
    section->setData(0, Qt::AccessibleTextRole,
                     title + QStringLiteral(", ") +
                         Fmt::counted(static_cast<qint64>(entries.size()), QStringLiteral("result")) +
                         (folded ? QStringLiteral(", collapsed") : QStringLiteral(", expanded")));
    for (const Analyte& a : entries) {
      auto* item = new QTreeWidgetItem(section);
      item->setData(0, AnalyteRowDelegate::analyteRole, positionOf(a.name));
      item->setData(0, Qt::DisplayRole, a.name);
      item->setData(0, Qt::AccessibleTextRole,
                    a.name + QStringLiteral(", latest ") + a.latestText + QStringLiteral(" on ") +
                        Fmt::date(a.last.value_or(QString())) +
                        (flagged(a.latestFlag) ? QStringLiteral(", flagged ") + *a.latestFlag : QString()));
    }
    section->setExpanded(!folded);
  }
  // If a filter hides the selected measurement, no row is marked, but the model's selection and
  // the detail stay as they are.
  if (auto* item = itemFor(model_.selectedMetric().value_or(QString()))) list_->setCurrentItem(item);
  auto* stack = static_cast<QStackedWidget*>(list_->parentWidget());
  // The message is for filters that leave nothing. With an empty catalogue the bare list stays,
  // and the placeholder beside it explains that no values exist yet.
  const bool empty = shown_.empty() && !catalogue.empty();
  if (empty) {
    if (!filter_.isEmpty()) {
      listEmpty_->setTitle(QStringLiteral("No Results for “%1”").arg(filter_));
      listEmpty_->setDescription(QStringLiteral("Check the spelling or try a new search."));
    } else {
      listEmpty_->setTitle(listFilter_ == QLatin1String("flagged") ? QStringLiteral("No flagged results")
                                                                   : QStringLiteral("No charted results"));
      listEmpty_->setDescription(QStringLiteral("Choose “All” above to see every measurement."));
    }
  }
  stack->setCurrentWidget(empty ? static_cast<QWidget*>(listEmpty_) : list_);
}

// Looks through the sections' children, folded ones included. Returns null when the name isn't in
// the list, for instance because a filter hides it.
QTreeWidgetItem* LabsScreen::itemFor(const QString& name) const {
  for (int s = 0; s < list_->topLevelItemCount(); ++s) {
    QTreeWidgetItem* section = list_->topLevelItem(s);
    for (int i = 0; i < section->childCount(); ++i)
      if (section->child(i)->data(0, Qt::DisplayRole).toString() == name) return section->child(i);
  }
  return nullptr;
}

void LabsScreen::toggleSection(const QString& title) {
  if (collapsed_.contains(title))
    collapsed_.remove(title);
  else
    collapsed_.insert(title);
  // The rebuild applies the new state and renews the spoken "collapsed" or "expanded" text along
  // with it.
  refreshList();
}

// Opens the section of a measurement if it was folded and scrolls to its row a little later. A
// name that the catalogue doesn't have is ignored.
void LabsScreen::reveal(const std::optional<QString>& name) {
  if (!name || !model_.analyte(*name)) return;
  const QString title = textOf(model_.analyte(*name)->category);
  // The removal reports whether the section was folded, so the list is rebuilt just in that case.
  if (collapsed_.remove(title)) refreshList();
  // Only while it is still the one selected: a reveal left over from a quick run of choices would
  // scroll the list away from the current one.
  auto scroll = [this, name] {
    if (model_.selectedMetric() == name) scrollToSelected();
  };
  // Scrolls twice, since the position is worked out from the list's layout at that moment and the
  // second run corrects a layout that has changed since the first. The screen is the timers'
  // context, so they don't fire after it is gone.
  QTimer::singleShot(150, this, scroll);
  QTimer::singleShot(600, this, scroll);
}

void LabsScreen::scrollToSelected() {
  // A list not on screen has no height of its own yet: centring in it would scroll the row to the
  // top, its section's header out of view. The screen scrolls when it is shown.
  if (!list_->isVisible()) {
    scrollWhenShown_ = true;
    return;
  }
  scrollWhenShown_ = false;
  QTreeWidgetItem* item = itemFor(model_.selectedMetric().value_or(QString()));
  if (!item) return;
  // Centres the row first, then checks whether that has pushed its section header above the top
  // edge.
  list_->scrollToItem(item, QAbstractItemView::PositionAtCenter);
  QTreeWidgetItem* section = item->parent();
  if (!section) return;
  const QRect header = list_->visualItemRect(section);
  const QRect row = list_->visualItemRect(item);
  // Goes to the header only if the row stays in view with it: a header at -40 and a row ending at
  // 200 span 240, which fits a viewport of 300. In one 220 high the row stays centred.
  if (header.top() < 0 && row.bottom() - header.top() < list_->viewport()->height())
    list_->scrollToItem(section, QAbstractItemView::PositionAtTop);
}

void LabsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the layout has given the list its height.
  if (scrollWhenShown_) QTimer::singleShot(0, this, &LabsScreen::scrollToSelected);
}

// Runs for the first load and after changes to the data. With nothing selected it chooses HbA1c if
// the catalogue has it, else the first entry; with an empty catalogue the selection stays empty
// and the pane shows its placeholder.
void LabsScreen::revisionChanged() {
  if (!model_.selectedMetric()) {
    if (model_.analyte(QStringLiteral("HbA1c")))
      model_.setSelectedMetric(QStringLiteral("HbA1c"));
    else if (!model_.analytes().empty())
      model_.setSelectedMetric(model_.analytes().front().name);
    if (model_.selectedMetric()) return;  // the change of selection loads
  }
  // A redirect changes the selection, and that change does the loading; loading here as well would
  // do the work twice.
  if (!redirectToFamily()) loadData();
}

// Brings the screen in line with a new selection: the date mark is dropped, a family member is
// exchanged for its family, the meal filter is kept or cleared, the row is marked, and the data is
// loaded.
void LabsScreen::selectionChanged() {
  const std::optional<QString> old = lastSelected_;
  const std::optional<QString> now = model_.selectedMetric();
  // Stored before the redirect, because that changes the selection again and the follow-up call
  // must see the family member as the previous name.
  lastSelected_ = now;
  selectedDate_.setValue(std::nullopt);
  // The redirect has set another selection, whose own change does the remaining steps.
  if (redirectToFamily()) return;
  // A measurement can't be compared with itself, so choosing the compared one ends the comparison.
  if (model_.compareMetric() == now) model_.setCompareMetric(std::nullopt);
  // True just after a redirect: the old name belongs to the family now selected. The meal that
  // redirectToFamily has put into the filter then survives; any other change of measurement starts
  // without one.
  const bool keep = now && old != now && MetricFamily::of(old.value_or(QString())) == now;
  if (!keep) meals_.clear();
  if (auto* item = itemFor(now.value_or(QString()))) {
    // The row is marked without a signal, as the model already has this selection.
    const QSignalBlocker block(list_);
    list_->setCurrentItem(item);
  }
  reveal(now);
  loadData();
}

// Exchanges a measurement that belongs to a family for the family itself, with the member's meal
// time as filter. Returns true if the selection was changed, in which case the caller should stop,
// as the new selection loads on its own.
bool LabsScreen::redirectToFamily() {
  const auto selected = model_.selectedMetric();
  if (!selected) return false;
  const auto family = MetricFamily::of(*selected);
  // A family's own name maps to itself. Stopping here ends the redirect after one step.
  if (!family || *family == *selected) return false;
  const MealTime meal = Meals::of(*selected, QStringLiteral("document"), QString());
  // The filter is set before the selection, because the change of selection starts the load that
  // uses it. A member without a stated meal time leaves the filter empty, which shows all
  // readings.
  meals_.clear();
  if (meal != MealTime::notStated) meals_.insert(meal);
  model_.setSelectedMetric(*family);
  return true;
}

// For a new measurement, a new comparison or changed documents: the data already held is not
// reused.
void LabsScreen::loadData() {
  request(true);
}

// For a new choice over the same data, such as period, meals, smoothing or colouring. Falls back
// to reading again if the data held is for another measurement.
void LabsScreen::refreshDetail() {
  request(false);
}

// Starts the work for the current selection and returns; showDetail runs again when the result is
// in. What the detail depends on is collected here first, so the work has a fixed set of choices.
void LabsScreen::request(bool fresh) {
  const auto selected = model_.selectedMetric();
  const auto compared = model_.compareMetric();
  const Analyte* entry = selected ? model_.analyte(*selected) : nullptr;
  // Three cases have no data to load: nothing selected, an Apple Health record with its own pane,
  // and a library that can't be read. The load is stopped and showDetail picks the page. A
  // selected name without a catalogue entry still goes on to load.
  if (!selected || (entry && entry->record) || !model_.canRead()) {
    stopLoadingMetricDetail(model_);
    showDetail();
    return;
  }
  // The data already read serves a new choice of meals, period or colouring; a new measurement or
  // a reload reads it again.
  std::shared_ptr<const MetricData> data = !fresh && data_ && data_->name == *selected ? data_ : nullptr;
  const bool wantsCompare = compared && compared != selected;
  std::shared_ptr<const MetricData> other =
      data && wantsCompare && compareData_ && compareData_->name == *compared ? compareData_ : nullptr;
  // Data is reused as a set. If the comparison's data is missing, the main data is read again with
  // it, even though it was at hand.
  if (data && wantsCompare && !other) data.reset();
  // A stored text that doesn't convert falls back to colouring by meal, and below to automatic
  // smoothing; the pickers in controls use the same fallbacks, so they show what is drawn.
  const auto colorBy =
      fromText<MetricData::ColorBy>(Preferences::read(model_.defaults(), Preferences::labsColorBy).toString())
          .value_or(MetricData::ColorBy::meal);
  const Smoothing smoothing =
      smoothingFromRaw(Preferences::read(model_.defaults(), Preferences::labsSmoothing).toString())
          .value_or(Smoothing::automatic);
  const MetricDetail::Choice choice =
      MetricDetail::Choice::of(meals_, range(), colorBy, smoothing, CustomPeriod::shared());
  // The GUI thread only makes the widgets.
  loadMetricDetail(model_, this, *selected, wantsCompare ? compared : std::nullopt, {data, other, nullptr},
                   choice, [this, selected, compared](MetricDetailLoad loaded) {
                     // The selection or comparison may have moved on while this was being loaded.
                     // Such a late result is dropped, so it can't replace the data of the newer
                     // choice.
                     if (model_.selectedMetric() != selected || model_.compareMetric() != compared) return;
                     // The old data is swapped out and released on another thread, so that freeing
                     // many readings doesn't hold up the interface.
                     releaseOffThread(std::exchange(data_, std::move(loaded.data)));
                     releaseOffThread(std::exchange(compareData_, std::move(loaded.compare)));
                     detail_ = std::move(loaded.detail);
                     showDetail();
                   });
  // Until the new measurement's data arrives the pane shows that it is loading; a new choice over
  // the same data keeps the current detail in view. Back from an Apple Health record to the
  // measurement shown before, the record's pane gives way to the loading sign at once.
  if (!data_ || data_->name != *selected) {
    showDetail();
  } else if (health_ && pane_->currentWidget() == health_) {
    dropHealthDetail();
    pane_->setCurrentWidget(loading_);
  }
}

QString LabsScreen::rangeRaw() const {
  return model_.range(Preferences::rangeLabs);
}

TimeRange LabsScreen::range() const {
  // A stored period that can't be read counts as the whole time.
  return TimeRange::fromRaw(rangeRaw()).value_or(TimeRange::all);
}

// An empty set means no filter. The readings are filtered again from the data already held.
void LabsScreen::setMeals(const QSet<MealTime>& meals) {
  meals_ = meals;
  refreshDetail();
}

QString LabsScreen::detailState() const {
  if (pane_->currentWidget() == loading_) return QStringLiteral("loading");
  if (pane_->currentWidget() == placeholder_) return QStringLiteral("placeholder");
  if (health_ && pane_->currentWidget() == health_) return QStringLiteral("health");
  return QStringLiteral("detail");
}

// Chooses the page for the current state, in this order: Apple Health record, finished detail,
// loading sign, placeholder. A detail is rebuilt from scratch each time, so handlers for stars,
// events and settings can call this without tracking what has changed.
void LabsScreen::showDetail() {
  const auto selected = model_.selectedMetric();
  const Analyte* entry = selected ? model_.analyte(*selected) : nullptr;
  // Both point into the widgets about to be replaced. chartCard and readingsCard set them again if
  // a new detail is built; otherwise they stay null.
  chart_ = nullptr;
  table_ = nullptr;
  if (entry && entry->record) {
    showHealthDetail(*entry->record);
    return;
  }
  dropHealthDetail();
  // The names must match the selection, as data_ and detail_ still hold the previous measurement
  // until a new load is done. Without the test the old values would appear under the new choice.
  if (detail_ && data_ && selected && data_->name == *selected && detail_->name == *selected) {
    // The rebuild makes new widgets, so the scroll position and the focused control are noted
    // first and put back afterwards; otherwise each change of a filter would jump to the top.
    const int position = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
    const QString focused = FocusedWheel::focusedName(scroll_->widget());
    // Taken out first, because setWidget would delete the old content at once.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(detail(*detail_));
    FocusedWheel::refocus(scroll_->widget(), focused);
    if (old) {
      // The old widgets share the rows of the detail they were made from. QObject::destroyed comes
      // before the children are deleted, so the detail is let go of a turn later, when no widget
      // holds its rows, on a pool thread.
      connect(old, &QObject::destroyed, [kept = std::move(shownDetail_)]() mutable {
        QTimer::singleShot(0, [kept = std::move(kept)]() mutable { releaseOffThread(std::move(kept)); });
      });
      // Deleted later, since the rebuild may have been started by a signal from one of these very
      // widgets.
      old->deleteLater();
    }
    // Kept apart from detail_, which a later load replaces while these widgets are still on
    // screen.
    shownDetail_ = detail_;
    pane_->setCurrentWidget(scroll_);
    // Set a turn later: before the new content is laid out the bar has the wrong range and would
    // cut the value down.
    QTimer::singleShot(0, this, [this, position] { scroll_->verticalScrollBar()->setValue(position); });
    return;
  }
  // The loading sign is for a state in which data can be expected. With an empty catalogue or an
  // unreadable library it would stay up for good, so those get the placeholder.
  if (selected && !model_.analytes().empty() && model_.canRead()) {
    pane_->setCurrentWidget(loading_);
    return;
  }
  placeholder_->setTitle(QStringLiteral("Select a result"));
  placeholder_->setDescription(model_.analytes().empty()
                                   ? QStringLiteral("Lab values appear after documents are processed.")
                                   : Fmt::counted(static_cast<qint64>(model_.analytes().size()),
                                                  QStringLiteral("different measurement")) +
                                         QStringLiteral(" found in your documents and Apple Health."));
  pane_->setCurrentWidget(placeholder_);
}

// ECG recordings and heart notifications are Apple Health records, not values to chart: they get
// the Apple Health detail, on this screen's period and without its link back here.
void LabsScreen::showHealthDetail(const QString& type) {
  // The view is kept while the type stays the same, so a repeated showDetail doesn't reset it.
  if (!health_ || health_->type() != type) {
    dropHealthDetail();
    health_ = new HealthDetailView(model_, type, Preferences::rangeLabs, false, pane_);
    pane_->addWidget(health_);
  }
  pane_->setCurrentWidget(health_);
}

void LabsScreen::dropHealthDetail() {
  if (!health_) return;
  // Removing a page doesn't delete it, and it remains a child of the stack, so it is hidden at
  // once and deleted when control returns to the event loop. The pointer is cleared because
  // showHealthDetail and detailState test it.
  pane_->removeWidget(health_);
  health_->hide();
  health_->deleteLater();
  health_ = nullptr;
}

namespace {

// The results in units other than the chart's: listed in the table, not charted.
QLabel* otherUnitsNote(const MetricDetail& data, QWidget* parent) {
  // Adds up the results of all other units for one sentence: 3 in one unit and 2 in another give 5
  // results, with both units named and the verb matched to the total.
  int n = 0;
  QStringList units;
  for (const auto& [unit, count] : data.otherUnits) {
    n += count;
    units.append(unit);
  }
  auto* note =
      labsLabel(QStringLiteral("ⓘ ") + Fmt::counted(n, QStringLiteral("result")) +
                    QStringLiteral(" in other units (%1) %2 listed below but not charted with the %3 values.")
                        .arg(units.join(QStringLiteral(", ")),
                             Fmt::noun(n, QStringLiteral("is"), QStringLiteral("are")),
                             data.unit.isEmpty() ? QStringLiteral("unitless") : data.unit),
                parent, true);
  note->setObjectName(QStringLiteral("labsOtherUnits"));
  note->setWordWrap(true);
  return note;
}

}  // namespace

// Stacks the parts of the detail from title to explanatory notes. Parts made without a parent get
// one when they are added to the column. The meal row and the glucose note appear just for a
// family, the comparison and the note on units just when there is something to show.
QWidget* LabsScreen::detail(const MetricDetail& data) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("labsDetailContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(14);
  column->addWidget(header(data));
  column->addWidget(controls(data, data.dense));
  if (data.isFamily) column->addWidget(mealFilters(data));
  column->addWidget(statistics(data.tiles));
  // This call and the one for the readings also set the chart and table pointers that showDetail
  // has cleared.
  column->addWidget(chartCard(data, content));
  if (compareData_) addComparison(data, content, column);
  if (!data.otherUnits.isEmpty()) column->addWidget(otherUnitsNote(data, content));
  column->addWidget(readingsCard(data, content));

  if (data.isFamily) {
    auto* note = labsLabel(QStringLiteral("Glucose combines lab tests, home diary readings and meter "
                                          "readings from Apple Health. To correct a "
                                          "meal time for an Apple Health reading, right-click the reading "
                                          "and choose Meal Time. Orvane keeps "
                                          "the correction when you import again."),
                           content, true);
    note->setWordWrap(true);
    column->addWidget(note);
  }
  auto* about = labsLabel(
      QStringLiteral(
          "Combines values machine-extracted from your documents with Apple Health. The same result found in "
          "several documents is shown once with every source. Units are converted (US mg/dL → mmol/L, lb → "
          "kg) "
          "so everything charts together; the value as printed in the document is in the Context column. "
          "Reference ranges and flags are the ones printed in the documents."),
      content, true);
  about->setWordWrap(true);
  column->addWidget(about);
  // A pane taller than the detail leaves the room below it, not inside the cards.
  column->addStretch(1);
  return content;
}

// Builds the main chart in its card and connects what can be done in it: opening a document or
// imaging study, and going back to the whole period.
QWidget* LabsScreen::chartCard(const MetricDetail& data, QWidget* parent) {
  const bool showEvents = Preferences::read(model_.defaults(), Preferences::labsShowEvents).toBool();
  const bool comparing = compareData_ != nullptr;
  auto* card = new DetailCard(parent);
  chart_ = new TrendChart(card, &CustomPeriod::shared());
  chart_->setObjectName(QStringLiteral("labsChart"));
  TrendChart::Inputs inputs;
  // Smoothed on the worker already: drawn as they are.
  inputs.series = data.series;
  // Raw tells the chart to leave the points alone; another setting would smooth them a second
  // time.
  inputs.smoothing = Smoothing::raw;
  inputs.range = data.range;
  // Lower while comparing, to match the second chart's 220 and keep the two close together.
  inputs.height = comparing ? 220 : 300;
  if (data.reference.band) inputs.band = data.reference.band;
  if (showEvents) inputs.annotations = model_.chartEvents();
  if (data.latestDate)
    inputs.emptyHint =
        QStringLiteral("The most recent result is from ") + Fmt::date(*data.latestDate) + QLatin1Char('.');
  // Both charts get the same time span, so a date stands at the same place in each even if one
  // measurement starts years later.
  if (comparing) inputs.xDomainOverride = data.sharedDomain;
  chart_->setInputs(inputs);
  // The chart and the readings table are given the same date object, so a date selected in one can
  // be shown in the other. It belongs to the screen and outlives the rebuilt widgets.
  chart_->setSelectedDate(&selectedDate_);
  if (comparing) chart_->setLinkedDate(&linked_);
  connect(chart_, &TrendChart::openRequested, this, [this](const ChartPoint& p) {
    if (p.docID) model_.open(*p.docID, p.page);
  });
  connect(chart_, &TrendChart::annotationActivated, this, [this](const ChartAnnotation& a) {
    if (a.docID)
      model_.open(*a.docID, a.page);
    else if (a.studyID)
      model_.openImaging(a.studyID);
  });
  // Goes through the model: its change of period comes back and refreshes the detail.
  connect(chart_, &TrendChart::showAllRequested, this,
          [this] { model_.setRange(Preferences::rangeLabs, QStringLiteral("All")); });
  card->box()->addWidget(chart_);
  return card;
}

// Adds the second chart with a title row and a note. It is called only when compareData_ is set,
// which it relies on for the name.
void LabsScreen::addComparison(const MetricDetail& data, QWidget* content, QVBoxLayout* column) {
  auto* card = new DetailCard(content);
  auto* titleRow = new QHBoxLayout;
  auto* title = labsLabel(compareData_->name, card);
  title->setObjectName(QStringLiteral("compareTitle"));
  title->setFont(scaled(title->font(), 1.05, QFont::DemiBold));
  title->setWordWrap(true);
  title->setMinimumWidth(120);
  title->setToolTip(plainToolTip(compareData_->name));
  titleRow->addWidget(title, 1);
  auto* close = new QToolButton(card);
  close->setObjectName(QStringLiteral("stopComparing"));
  close->setIcon(Icons::symbol(QStringLiteral("xmark.circle.fill"), secondaryColor(palette())));
  close->setAutoRaise(true);
  close->setToolTip(QStringLiteral("Stop comparing"));
  close->setAccessibleName(QStringLiteral("Stop comparing"));
  // Clearing the comparison in the model leads to a new load and a detail without this card;
  // nothing is removed by hand here.
  connect(close, &QToolButton::clicked, this, [this] { model_.setCompareMetric(std::nullopt); });
  titleRow->addWidget(close);
  card->box()->addLayout(titleRow);
  auto* second = new TrendChart(card, &CustomPeriod::shared());
  second->setObjectName(QStringLiteral("labsCompareChart"));
  TrendChart::Inputs other;
  other.series = data.compared;
  other.range = data.range;
  other.height = 220;
  other.band = data.comparedBand;
  other.smoothing = Smoothing::raw;
  // The same time axis as the metric's chart.
  other.xDomainOverride = data.sharedDomain;
  second->setInputs(other);
  // The same linked date as the main chart's, which is how hovering one reaches the other.
  second->setLinkedDate(&linked_);
  connect(second, &TrendChart::openRequested, this, [this](const ChartPoint& p) {
    if (p.docID) model_.open(*p.docID, p.page);
  });
  card->box()->addWidget(second);
  column->addWidget(card);
  auto* note = labsLabel(
      QStringLiteral("Each measurement keeps its own scale; the two charts share the time axis, and "
                     "hovering one shows the nearest value in the other."),
      content, true);
  note->setWordWrap(true);
  column->addWidget(note);
}

QWidget* LabsScreen::readingsCard(const MetricDetail& data, QWidget* parent) {
  auto* card = new DetailCard(parent);
  table_ = new ReadingsTable(model_, SidebarItem::labs, card);
  ReadingsTable::Inputs table;
  table.readings = data.readings;
  table.coverage = data.coverage;
  QString name = data.name;
  if (!meals_.isEmpty()) {
    QStringList titles;
    for (MealTime meal : meals_) titles.append(textOf(meal));
    // A QSet has no fixed order, so without sorting the same filter could give the table a
    // different name from one time to the next.
    titles.sort();
    name += QStringLiteral(" (") + titles.join(QStringLiteral(", ")) + QLatin1Char(')');
  }
  table.name = name;
  table.period = data.phrase;
  table.note = healthNote(data);
  table.offerShowAll = true;
  // The date object the chart uses too, see chartCard.
  table_->setSelectedDate(&selectedDate_);
  table_->setInputs(table);
  connect(table_, &ReadingsTable::showAllRequested, this,
          [this] { model_.setRange(Preferences::rangeLabs, QStringLiteral("All")); });
  card->box()->addWidget(table_);
  return card;
}

QWidget* LabsScreen::header(const MetricDetail& data) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* name = labsLabel(data.name, row);
  name->setObjectName(QStringLiteral("labsTitle"));
  name->setFont(scaled(name->font(), 1.5, QFont::DemiBold));
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long name wraps rather than widening the pane past its viewport (which would push the star,
  // the chart's value axis and the table's buttons out of reach); a word longer than a line is
  // cut, so the whole name is also on hover.
  name->setWordWrap(true);
  // It takes the room the row has, but no more than one line of it needs: a short name keeps the
  // category beside it.
  const int oneLine = name->fontMetrics().horizontalAdvance(data.name) + 8;
  // A name 90 wide gets 98 as both least and greatest width and stays on one line. One 400 wide
  // may shrink to 120 and wrap, and grows to 408 at most.
  name->setMinimumWidth(std::min(120, oneLine));
  name->setMaximumWidth(oneLine);
  name->setToolTip(plainToolTip(data.name));
  layout->addWidget(name, 1, Qt::AlignTop);
  auto* chip = new ChipLabel(row);
  chip->setChip(textOf(LabCategories::of(data.name)), secondaryColor(palette()));
  layout->addWidget(chip);
  if (data.isFamily) {
    QStringList titles;
    // Goes through the fixed list of meal times rather than the set, so the titles keep the order
    // of the day list whatever order they were chosen in.
    for (MealTime meal : Meals::allTimes())
      if (meals_.contains(meal)) titles.append(textOf(meal));
    auto* meals = labsLabel(
        titles.isEmpty() ? QStringLiteral("All readings") : titles.join(QStringLiteral(", ")), row, true);
    meals->setObjectName(QStringLiteral("labsMealsText"));
    layout->addWidget(meals);
  }
  const bool pinned = model_.trendNames().contains(data.name);
  auto* star = new QToolButton(row);
  star->setObjectName(QStringLiteral("labsStar"));
  star->setAutoRaise(true);
  star->setIcon(pinned ? Icons::symbol(QStringLiteral("star.fill"), QColor(0xF2B705))
                       : Icons::symbol(QStringLiteral("star"), secondaryColor(palette())));
  star->setToolTip(pinned ? QStringLiteral("Remove from the Dashboard trends")
                          : QStringLiteral("Show on the Dashboard trends"));
  star->setAccessibleName(pinned ? QStringLiteral("Remove from Dashboard")
                                 : QStringLiteral("Show on Dashboard"));
  const QString pinnedName = data.name;
  // The handler changes only the model. Its signal calls showDetail, which draws the star in its
  // new state.
  connect(star, &QToolButton::clicked, this, [this, pinnedName] { model_.toggleFavorite(pinnedName); });
  layout->addWidget(star);
  layout->addStretch();
  return row;
}

QMenu* LabsScreen::compareMenu(const QString& current, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("labsCompareMenu"));
  // Filled when it first opens: a library's hundreds of measurements would otherwise be made into
  // actions, and deleted again, with every detail shown. A change of what it offers makes a new
  // detail, and with it a new menu.
  connect(menu, &QMenu::aboutToShow, this, [this, menu, current] {
    // The menu is filled once; later openings find the actions there.
    if (menu->isEmpty()) fillCompareMenu(menu, current);
  });
  return menu;
}

// Builds the menu in three parts: ending the comparison, suggested partners, and submenus by
// category. The pointers to candidates refer to the model's catalogue and are used only within
// this call; the actions hold copies of the names.
void LabsScreen::fillCompareMenu(QMenu* menu, const QString& current) {
  std::vector<const Analyte*> candidates;
  for (const Analyte& a : model_.analytes())
    if (!a.record && a.numericCount > 1 && a.name != current) candidates.push_back(&a);
  auto add = [this](QMenu* into, const QString& name) {
    // Qt reads a single "&" in an action's text as a shortcut mark, so it is doubled for display.
    // The handler keeps the name as it is, since that is what the model looks up.
    into->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                    [this, name] { model_.setCompareMetric(name); });
  };
  if (model_.compareMetric()) {
    menu->addAction(QStringLiteral("Stop Comparing"), this,
                    [this] { model_.setCompareMetric(std::nullopt); });
    menu->addSeparator();
  }
  QStringList suggested;
  // A measurement without an entry in the table gives an empty list, and the section is left out.
  // Partners without enough values to chart are dropped by the search in the candidates.
  for (const QString& name : suggestedPairs().value(current))
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&name](const Analyte* a) { return a->name == name; }))
      suggested.append(name);
  if (!suggested.isEmpty()) {
    menu->addSection(QStringLiteral("Suggested"));
    for (const QString& name : suggested) add(menu, name);
    menu->addSeparator();
  }
  for (LabCategory category : LabCategories::allCases()) {
    // These two categories get no submenu; their measurements can be reached here just as a
    // suggestion.
    if (category == LabCategory::urine || category == LabCategory::other) continue;
    QStringList names;
    for (const Analyte* a : candidates)
      if (a->category == category) names.append(a->name);
    if (names.isEmpty()) continue;
    QMenu* sub = menu->addMenu(textOf(category).replace(QLatin1Char('&'), QStringLiteral("&&")));
    for (const QString& name : names) add(sub, name);
  }
}

QWidget* LabsScreen::controls(const MetricDetail& data, bool dense) {
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  auto* compare = new QToolButton(row);
  compare->setObjectName(QStringLiteral("labsCompare"));
  compare->setPopupMode(QToolButton::InstantPopup);
  compare->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  compare->setIcon(Icons::symbol(QStringLiteral("square.split.1x2")));
  if (model_.compareMetric()) {
    // The button keeps its natural size up to a point: a long name is elided, whole on hover.
    const QString label = QStringLiteral("vs ") + *model_.compareMetric();
    // Shortened first and escaped afterwards: the other way round, the doubled signs would count
    // towards the 320 pixels and the cut could split a pair.
    compare->setText(compare->fontMetrics()
                         .elidedText(label, Qt::ElideMiddle, 320)
                         .replace(QLatin1Char('&'), QStringLiteral("&&")));
    compare->setToolTip(
        plainToolTip(label + QStringLiteral(" — show another measurement on the same time axis")));
  } else {
    compare->setText(QStringLiteral("Compare"));
  }
  if (!model_.compareMetric())
    compare->setToolTip(QStringLiteral("Show another measurement on the same time axis"));
  // The button is the menu's parent, so the menu goes when the detail is rebuilt.
  compare->setMenu(compareMenu(data.name, compare));
  flow->addWidget(compare);
  // The choice of smoothing is offered for dense data only; the stored setting stays in force when
  // the picker isn't shown.
  if (dense) {
    auto* grouping = new QComboBox(row);
    grouping->setObjectName(QStringLiteral("labsGrouping"));
    grouping->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (Smoothing s : allSmoothings()) grouping->addItem(rawValue(s), rawValue(s));
    const auto current =
        smoothingFromRaw(Preferences::read(model_.defaults(), Preferences::labsSmoothing).toString())
            .value_or(Smoothing::automatic);
    // Set before the signal is connected. Otherwise filling the picker would write the preference
    // and start a refresh with each new detail, and so go round in a circle.
    grouping->setCurrentIndex(grouping->findData(rawValue(current)));
    grouping->setToolTip(QStringLiteral("How dense Apple Health readings are drawn"));
    connect(grouping, &QComboBox::currentIndexChanged, this, [this, grouping] {
      Preferences::write(model_.defaults(), Preferences::labsSmoothing, grouping->currentData());
      // The refresh leads to a rebuild that discards this picker, so it waits until the picker's
      // signal has been dealt with.
      QTimer::singleShot(0, this, &LabsScreen::refreshDetail);
    });
    flow->addWidget(grouping);
  }
  if (data.isFamily) {
    auto* colour = new QComboBox(row);
    colour->setObjectName(QStringLiteral("labsColorBy"));
    colour->addItem(textOf(MetricData::ColorBy::source));
    colour->addItem(textOf(MetricData::ColorBy::meal));
    // Here the visible text is also the stored value, unlike the picker above, which stores its
    // item data. Changing a label would make stored choices unreadable, and they would fall back
    // to meal.
    colour->setCurrentText(
        textOf(fromText<MetricData::ColorBy>(
                   Preferences::read(model_.defaults(), Preferences::labsColorBy).toString())
                   .value_or(MetricData::ColorBy::meal)));
    colour->setToolTip(
        QStringLiteral("Colour the chart by meal time (fasting, after a meal, time not stated) or by where "
                       "each reading comes from (documents, Apple Health)"));
    connect(colour, &QComboBox::currentIndexChanged, this, [this, colour] {
      Preferences::write(model_.defaults(), Preferences::labsColorBy, colour->currentText());
      QTimer::singleShot(0, this, &LabsScreen::refreshDetail);
    });
    flow->addWidget(colour);
  }
  auto* events = new QPushButton(Icons::symbol(QStringLiteral("flag")), QStringLiteral("Events"), row);
  events->setObjectName(QStringLiteral("labsEvents"));
  events->setCheckable(true);
  // Checked before the signal is connected, so showing the stored state doesn't count as a click.
  events->setChecked(Preferences::read(model_.defaults(), Preferences::labsShowEvents).toBool());
  events->setToolTip(QStringLiteral("Mark medication first mentions and imaging dates on the chart"));
  connect(events, &QPushButton::toggled, this, [this](bool on) {
    Preferences::write(model_.defaults(), Preferences::labsShowEvents, on);
    // Events are read from the model while the chart is built, so new widgets are enough and no
    // data is prepared again. Delayed a turn, as the button itself is replaced.
    QTimer::singleShot(0, this, &LabsScreen::showDetail);
  });
  flow->addWidget(events);
  // Present only with an API key; the handler for changed settings rebuilds the detail when the
  // key comes or goes.
  if (model_.settings().hasAPIKey()) {
    auto* ask = new QPushButton(Icons::symbol(QStringLiteral("bubble.left.and.text.bubble.right")),
                                QStringLiteral("Ask about this"), row);
    ask->setObjectName(QStringLiteral("labsAskAboutThis"));
    ask->setToolTip(QStringLiteral("Ask the assistant about this measurement"));
    // The name is copied, because the detail it comes from may be released before the click. The
    // screen is switched first, then the question is sent.
    connect(ask, &QPushButton::clicked, this, [this, name = data.name] {
      model_.setSelection(SidebarItem::ask);
      model_.conversations().send(
          QStringLiteral("Explain the trend of my ") + name +
          QStringLiteral(" results over time and chart it. What do the documents say about it?"));
    });
    flow->addWidget(ask);
  }
  // The row stands in the scrolled detail: its pickers take the wheel only once chosen.
  FocusedWheel::guardAll(row);
  return row;
}

// Builds the row of meal time chips. The filter is a set of meal times, and an empty set means all
// readings. The chips don't track their own state: a click computes a new set, and the rebuilt
// detail draws the chips to match it.
QWidget* LabsScreen::mealFilters(const MetricDetail& data) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("labsMealFilters"));
  auto* flow = new FlowLayout(row, 6, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  const auto& counts = data.mealCounts;
  QList<MealTime> shown;
  // Meal times without readings get no chip, so no chip leads to an empty result by itself.
  for (MealTime meal : Meals::allTimes())
    if (counts.value(meal) > 0) shown.append(meal);
  auto chip = [this, row, flow](const QString& title, int count, std::optional<AppearanceColor> colour,
                                bool on, std::function<void()> action) {
    auto* button = new QPushButton(row);
    button->setObjectName(QStringLiteral("mealChip:") + title);
    button->setCheckable(true);
    button->setChecked(on);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (colour) button->setIconSize(QSize(8, 8));
    button->setText(title + QStringLiteral("  ") + Fmt::count(count));
    button->setAccessibleName(title + QStringLiteral(", ") + Fmt::counted(count, QStringLiteral("reading")));
    // The dot and the style sheet hold colours: made again after a switch.
    LivePalette::follow(button, [button, colour, on] {
      const QPalette palette = QApplication::palette();
      if (colour) {
        QPixmap dot(8, 8);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour->resolve(palette));
        p.drawEllipse(0, 0, 8, 8);
        button->setIcon(QIcon(dot));
      }
      const QColor accent = accentColor(palette);
      // A chosen chip has an accent border over a 22 percent accent fill; the others have a 10
      // percent grey fill. The transparent border keeps both the same size.
      button->setStyleSheet(
          QStringLiteral(
              "QPushButton { padding: 4px 10px; border-radius: 11px; border: 1px solid %1; background: %2; }")
              .arg(on ? accent.name() : QStringLiteral("transparent"),
                   on ? withOpacity(accent, 0.22).name(QColor::HexArgb)
                      : withOpacity(secondaryColor(palette), 0.10).name(QColor::HexArgb)));
    });
    connect(button, &QPushButton::clicked, this, [action] { action(); });
    flow->addWidget(button);
  };
  chip(QStringLiteral("All"), data.groupCount, std::nullopt, meals_.isEmpty(), [this] { setMeals({}); });
  for (MealTime meal : shown) {
    chip(textOf(meal), counts.value(meal), Meals::color(Meals::group(meal)), meals_.contains(meal),
         [this, meal, shown] {
           // Starts from the filter as it is at the click. With four chips and three chosen, the
           // fourth makes the set as large as the row, so it is emptied and "All" lights up;
           // clicking a chosen chip takes it out.
           QSet<MealTime> next = meals_;
           if (next.contains(meal))
             next.remove(meal);
           else
             next.insert(meal);
           if (next.size() == shown.size()) next.clear();  // every meal time chosen is no filter
           // The selected date may belong to a reading that the new filter hides, so the mark is
           // dropped first.
           selectedDate_.setValue(std::nullopt);
           setMeals(next);
         });
  }
  QSet<MealTime> after;
  // Collects the after-meal times that have readings; with none, the link is left out.
  for (MealTime meal : shown)
    if (Meals::isAfterMeal(meal)) after.insert(meal);
  if (!after.isEmpty()) {
    auto* link = new QPushButton(QStringLiteral("All after meals"), row);
    link->setObjectName(QStringLiteral("allAfterMeals"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); border: none; margin-left: 4px; }"));
    link->setToolTip(QStringLiteral("Show after-breakfast, after-lunch and after-dinner readings together"));
    connect(link, &QPushButton::clicked, this, [this, after] {
      selectedDate_.setValue(std::nullopt);
      // Replaces the filter instead of adding to it, so meal times chosen before are dropped.
      setMeals(after);
    });
    flow->addWidget(link);
  }
  return row;
}

// Makes one tile per entry: a figure with an optional flag, then caption and explanation in small
// type. The texts come ready made; what is decided here is how they are set.
QWidget* LabsScreen::statistics(const QList<StatTileText>& tiles) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("labsStats"));
  auto* flow = new FlowLayout(row, 10, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const StatTileText& tile : tiles) {
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    if (!tile.figure.isEmpty()) {
      auto* line = new QHBoxLayout;
      line->setSpacing(5);
      auto* figure = labsLabel(tile.figure, content);
      figure->setObjectName(QStringLiteral("statFigure"));
      // A sentence in place of a number wraps at 520 pixels and can be copied. Numbers are set
      // larger instead, with the tile titled "Latest" standing out most.
      if (tile.figureIsProse) {
        figure->setWordWrap(true);
        figure->setMaximumWidth(520);
        figure->setTextInteractionFlags(Qt::TextSelectableByMouse);
      } else {
        figure->setFont(scaled(figure->font(), tile.title == QLatin1String("Latest") ? 1.45 : 1.25,
                               tile.title == QLatin1String("Latest") ? QFont::DemiBold : QFont::Medium));
      }
      line->addWidget(figure);
      if (FlagBadge::shows(tile.flag))
        line->addWidget(new FlagBadge(tile.flag, false, content), 0, Qt::AlignVCenter);
      line->addStretch();
      box->addLayout(line);
    }
    for (const QString& text : {tile.caption, tile.explanation}) {
      if (text.isEmpty()) continue;
      auto* caption = labsLabel(text, content, true);
      caption->setFont(scaled(caption->font(), 0.85));
      // With an explanation, both small texts may wrap and are held to 520 pixels. A caption alone
      // stays on one line, so the tile is as wide as its text.
      caption->setWordWrap(!tile.explanation.isEmpty());
      if (!tile.explanation.isEmpty()) caption->setMaximumWidth(520);
      box->addWidget(caption);
    }
    auto* statTile = new StatTile(tile.title, tile.figure.isEmpty() ? nullptr : content, row);
    statTile->setObjectName(QStringLiteral("stat:") + tile.title);
    // Without a figure the tile is given no content, so the widget made above, captions included,
    // still has no parent and has to be deleted here.
    if (tile.figure.isEmpty()) delete content;
    flow->addWidget(statTile);
  }
  return row;
}

// Gives a note just when the detail contains Apple Health data and the end of the last export is
// known; otherwise the table gets none.
std::optional<QString> LabsScreen::healthNote(const MetricDetail& data) const {
  if (!data.hasAppleHealth || !model_.healthDataThrough()) return std::nullopt;
  return QStringLiteral("Apple Health data through ") + *model_.healthDataThrough() +
         QStringLiteral(" (the last export). Newer readings arrive with the next export.");
}

// Ties this screen to its sidebar entry through a factory, so a new screen is made with the model
// and parent given at that time.
ORVANE_REGISTER_SCREEN(SidebarItem::labs,
                       [](AppModel& model, QWidget* parent) { return new LabsScreen(model, parent); });

}  // namespace orvane::app
