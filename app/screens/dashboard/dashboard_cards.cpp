/*
 * Builds the dashboard's cards as widget trees. A card function creates the card, fills it from
 * what the model or the loader holds at that moment, and returns it with its click handlers
 * connected. Nothing here updates a finished card, so new data shows only once a card is built
 * again. Handlers copy the ids, names and sources they need, because the lists they come from may
 * be gone by the time of a click, but they hold the model by reference, so it must outlive the
 * widgets. The helpers at the top give rows in different cards the same margins, fonts and
 * shortening rules.
 */
#include "screens/dashboard/dashboard_cards.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/time_range.h"
#include "charts/trend_chart.h"
#include "core/error.h"
#include "core/store/imaging_study.h"
#include "kit/chip.h"
#include "kit/elided_label.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/preferences.h"
#include "kit/small_views.h"
#include "kit/std_text.h"
#include "kit/thumbnail.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/calendar_export.h"
#include "model/dashboard.h"
#include "model/dashboard_loader.h"

namespace orvane::app {

namespace {

// How a label looks relative to the font it starts with: caption scales it by 0.88, small by 0.78,
// strong only makes it bolder, and secondary only changes the colour role.
enum class Look { plain, secondary, caption, small, strong };

// One line of plain text that is cut with an ellipsis when the room runs out.
class Line : public QLabel {
 public:
  // full_ keeps the uncut text, since text() holds the shortened form after a narrow resize. A
  // later setText from outside would be overwritten at the next resize, because full_ would not
  // know of it.
  Line(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    // Titles and names come from documents: a "<" in one must show as a character, not start
    // markup.
    setTextFormat(Qt::PlainText);
    // Its natural width when there is room, down to a few letters when there is not.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // An explicit minimum replaces the one QLabel derives from its text; without it the layout
    // could not squeeze the label below the width of its words.
    setMinimumWidth(24);
    setText(text);
  }
  // Measures full_, not the text on display. If the cut text were measured, a label shortened once
  // would ask only for its shortened width and would not grow back when room returns.
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
  }

 protected:
  // Cuts afresh from full_ at each resize, so widening brings letters back. Calling setText here
  // does not change the width the label asks for, as sizeHint() depends on full_ alone. The
  // tooltip appears only while something is cut and is cleared again when the whole text fits.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    setToolTip(text() == full_ ? QString() : plainToolTip(full_));
  }

 private:
  QString full_;
};

// Plain text in up to `lines` lines, the last cut with an ellipsis; the whole text on hover when cut.
class Lines : public ElidedLabel {
 public:
  Lines(const QString& text, int lines, QWidget* parent) : ElidedLabel(text, lines, parent) {}

 protected:
  // The base class goes first so that shownLines() already reflects the new width.
  void resizeEvent(QResizeEvent* event) override {
    ElidedLabel::resizeEvent(event);
    const QStringList shown = shownLines();
    // An ellipsis at the end of the last line means a cut only if the text does not end in one
    // itself: "See report…" shown whole gets no tooltip. No visible lines at all also counts as
    // cut, so the text can still be read on hover.
    const bool cut =
        shown.isEmpty() || (shown.back().endsWith(QChar(0x2026)) && !text().endsWith(QChar(0x2026)));
    setToolTip(cut ? plainToolTip(text()) : QString());
  }
};

// Sizes are factors on the label's current font, so this must run once per label: two caption
// passes would give 0.88 × 0.88, about 0.77. Colours are set as palette roles, not fixed values,
// so they follow a change of palette.
void styled(QLabel* label, Look look) {
  QFont font = label->font();
  switch (look) {
    case Look::plain:
      break;
    case Look::secondary:
      label->setForegroundRole(QPalette::PlaceholderText);
      break;
    case Look::caption:
      font.setPointSizeF(font.pointSizeF() * 0.88);
      label->setForegroundRole(QPalette::PlaceholderText);
      break;
    case Look::small:
      font.setPointSizeF(font.pointSizeF() * 0.78);
      label->setForegroundRole(QPalette::PlaceholderText);
      break;
    case Look::strong:
      font.setWeight(QFont::DemiBold);
      break;
  }
  label->setFont(font);
}

// The single-line counterpart of para(): shortened with an ellipsis where para() wraps. A caller
// that enlarges the font afterwards must do so before keptWhole().
QLabel* line(const QString& text, QWidget* parent, Look look = Look::plain) {
  auto* label = new Line(text, parent);
  styled(label, look);
  return label;
}

// A wrapping text; clicks pass through to the row it stands in.
QLabel* para(const QString& text, QWidget* parent, Look look = Look::plain) {
  auto* label = new QLabel(text, parent);
  // Set explicitly because QLabel would otherwise guess from the content whether a text is rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  styled(label, look);
  return label;
}

// A text that keeps its whole width in a row: the row's name gives way to it.
QLabel* keptWhole(QLabel* label) {
  // The width is read once, from the font set at this moment, so any font change has to come
  // before this call. For a Line the hint covers the full text, which is why it is then not
  // shortened.
  label->setMinimumWidth(label->sizeHint().width());
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  return label;
}

// A column of equal width in row after row, so that what follows it lines up. Asked for 96 with a
// text needing 110, it becomes 110 and only that row shifts.
QLabel* fixedColumn(const QString& text, int width, QWidget* parent, Look look,
                    Qt::Alignment align = Qt::AlignLeft) {
  auto* label = para(text, parent, look);
  // para() turned wrapping on; it must be off before the size hint is read, so that the hint is
  // the width of the text on one line.
  label->setWordWrap(false);
  // The column is as wide as asked, or as its text where a larger font needs more: a date is
  // never cut.
  label->setFixedWidth(std::max(width, label->sizeHint().width()));
  // Kept at the top so that a date stays level with the first line of a title that wraps beside
  // it.
  label->setAlignment(align | Qt::AlignTop);
  return label;
}

// The row is both sender and context of the connection, so the handler goes away with the row. The
// click function is stored for the row's lifetime: callers must capture loop values by copy. The
// accessible name gives the row's content as one spoken text, since that content is otherwise
// spread over child labels.
ClickableRow* rowButton(QWidget* parent, const QString& name, const QString& accessible,
                        std::function<void()> click) {
  auto* row = new ClickableRow(parent);
  row->setObjectName(name);
  row->setAccessibleName(accessible);
  row->setCursor(Qt::PointingHandCursor);
  QObject::connect(row, &ClickableRow::clicked, row, std::move(click));
  return row;
}

// Creating the layout with the row as its parent installs it, so this may be called once per row.
QHBoxLayout* rowLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(8);
  return layout;
}

// Passes on only the section. openMetric() and the imaging buttons instead first set what the
// section is to show, then select it.
void show(AppModel& model, SidebarItem item) {
  model.setSelection(item);
}

// Opens a clinical entry's source document at its page; nothing without a document.
void openSource(AppModel& model, const Clinical::Source& source) {
  // The guard matters because rows without a document are still built and connected; callers also
  // mark such rows as not active.
  if (!source.docID) return;
  // A missing page stays missing instead of becoming page 0, so the model can tell "no page known"
  // from a page number.
  model.open(fromStd(*source.docID),
             source.page ? std::optional<int>(static_cast<int>(*source.page)) : std::optional<int>());
}

// Appends to the card's content, so it has to be called after the rows it stands under.
void footnote(Card* card, const QString& text) {
  card->content()->addSpacing(4);
  card->content()->addWidget(para(text, card, Look::caption));
}

// `shown` is the caller's row limit, not the number of rows drawn: with 4 items and a limit of 6
// the callers still pass 6. Whether a line is needed is decided by moreLine(), and an empty answer
// adds no widget.
void more(Card* card, std::size_t count, std::size_t shown) {
  const QString text = Dashboard::moreLine(count, shown);
  if (!text.isEmpty()) card->content()->addWidget(para(text, card, Look::caption));
}

// The icon's colour is read from the parent's palette once, when the button is made. An icon has
// no text to read out, so the caller sets an accessible name.
QToolButton* iconButton(const QString& symbol, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(Icons::symbol(symbol, parent->palette().color(QPalette::Highlight)));
  button->setAutoRaise(true);
  button->setToolTip(plainToolTip(help));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

FilledButton::FilledButton(QWidget* parent, double radius) : ClickableRow(parent), radius_(radius) {
  setCursor(Qt::PointingHandCursor);
}

// Paints the rounded background first, then lets the base class paint over it. The inner block
// ends the painter before the base call, because Qt allows only one active painter on a widget at
// a time.
void FilledButton::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palettes::tint(palette().color(QPalette::WindowText), 0.05));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }
  ClickableRow::paintEvent(event);
}

namespace DashboardCards {

// The section is selected last, so that the labs screen finds the metric already set when it comes
// up. The comparison is cleared because one left over from an earlier metric would otherwise stay
// beside the new one.
void openMetric(AppModel& model, const QString& name) {
  model.setSelectedMetric(name);
  model.setCompareMetric(std::nullopt);
  model.setSelection(SidebarItem::labs);
}

// Returns the exporter's own answer, or false after an error has been put into the model's alert
// message. Only Error is handled here; other exceptions pass through to the caller.
bool addToCalendar(AppModel& model, const QString& date, const std::optional<QString>& title,
                   const std::optional<QString>& docID, QWidget* parent) {
  // The fallback applies only to an absent title; an empty string would go through as an empty
  // event title. That is why upcoming() turns an empty title into no title before calling.
  const QString eventTitle = title.value_or(QStringLiteral("Appointment"));
  std::optional<QString> docTitle;
  // With no matching document docTitle stays unset, and the event is still offered, with notes
  // made without a title.
  if (auto doc = model.document(docID)) docTitle = doc->title;
  try {
    return CalendarExport::add(eventTitle, date, Dashboard::calendarNotes(docTitle), parent);
  } catch (const Error& error) {
    // Unlike a silent failure, the user learns why the event did not reach the calendar.
    model.setAlertMessage(QString::fromUtf8(error.what()));
    return false;
  }
}

// One line per appointment the loader lists, without a limit of its own. An empty list gives a
// card with a single explaining sentence.
QWidget* upcoming(AppModel& model, const DashboardLoader& loader, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Upcoming"), QStringLiteral("calendar.badge.clock"), QStringLiteral("Timeline"),
      [&model] { show(model, SidebarItem::timeline); }, true, parent);
  card->setObjectName(QStringLiteral("upcomingCard"));
  const auto& items = loader.data().upcoming;
  if (items.empty()) {
    card->content()->addWidget(
        para(QStringLiteral("No future appointments found in your documents."), card, Look::secondary));
    return card;
  }
  for (const auto& item : items) {
    // The row and the calendar button sit side by side in a holder rather than the button inside
    // the row, so that the two have separate click areas.
    auto* holder = new QWidget(card);
    auto* outer = new QHBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto* row = rowButton(holder, QStringLiteral("upcomingRow"),
                          Fmt::date(item.date) + QStringLiteral(", ") + item.title,
                          [&model, docID = item.docID, page = item.page] {
                            if (docID) model.open(*docID, page);
                          });
    row->setToolTip(QStringLiteral("Opens the document that mentions it"));
    // An appointment with no document keeps its row for reading, but the row is not active, and
    // its handler checks docID again before opening anything.
    row->setActive(item.docID.has_value());
    auto* layout = rowLayout(row);
    layout->addWidget(fixedColumn(Fmt::date(item.date), 96, row, Look::plain), 0, Qt::AlignTop);
    layout->addWidget(para(item.title, row), 1, Qt::AlignTop);
    outer->addWidget(row, 1);
    // Only a date of ten characters, such as 2025-03-14, gets the button. A shorter one, such as
    // 2025-03, names no day to put an event on.
    if (item.date.size() == 10) {
      const QString spoken = item.title.isEmpty() ? QStringLiteral("appointment") : item.title;
      auto* add = iconButton(QStringLiteral("calendar.badge.plus"),
                             QStringLiteral("Add to Calendar (Calendar asks before adding)"), holder);
      add->setObjectName(QStringLiteral("addToCalendar"));
      add->setAccessibleName(QStringLiteral("Add \u201C") + spoken + QStringLiteral("\u201D to Calendar"));
      const std::optional<QString> title = item.title.isEmpty() ? std::nullopt : std::optional(item.title);
      // Date, title and document id are copied, as `item` belongs to the loader's data. The button
      // serves as the connection's context and as the parent passed to the exporter, so the
      // handler cannot run after the button is gone.
      QObject::connect(add, &QToolButton::clicked, add,
                       [&model, date = item.date, title, docID = item.docID, add] {
                         addToCalendar(model, date, title, docID, add);
                       });
      outer->addWidget(add, 0, Qt::AlignTop);
    }
    card->content()->addWidget(holder);
  }
  return card;
}

// Takes documents in the order the model gives them and does no sorting here, so the card relies
// on that order for "recent".
QWidget* recentDocuments(AppModel& model, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Recent documents"), QStringLiteral("clock"), QStringLiteral("All documents"),
      [&model] { show(model, SidebarItem::documents); }, true, parent);
  card->setObjectName(QStringLiteral("recentCard"));
  const auto& docs = model.activeDocuments();
  if (docs.isEmpty()) {
    card->content()->addWidget(
        para(QStringLiteral("Documents you add to your records folder appear here."), card, Look::secondary));
    return card;
  }
  int shown = 0;
  for (const DocRow& doc : docs) {
    // Skipped before counting, so undated documents do not use up any of the six places.
    if (!doc.docDate) continue;
    // Compares the count before raising it: six dated documents pass with 0 to 5, and the seventh
    // meets 6 and ends the loop before a row is made.
    if (shown++ == 6) break;
    QString spoken = Fmt::date(*doc.docDate) + QStringLiteral(", ") + doc.title;
    // Says in words what the orange mark further down shows only as a picture.
    if (doc.aboutOther) spoken += QStringLiteral(", someone else's record");
    auto* row =
        rowButton(card, QStringLiteral("recentRow"), spoken, [&model, id = doc.id] { model.open(id); });
    row->setToolTip(QStringLiteral("Opens the document"));
    auto* layout = rowLayout(row);
    layout->addWidget(fixedColumn(Fmt::date(*doc.docDate), 96, row, Look::secondary));
    layout->addWidget(line(doc.title, row), 1);
    // Someone else's record stays visible here but is marked, as in the documents list.
    if (doc.aboutOther) {
      auto* mark = FormWidgets::symbol(QStringLiteral("person.2.fill"), Palettes::orange(), 14, row);
      mark->setObjectName(QStringLiteral("aboutOtherMark"));
      mark->setToolTip(QStringLiteral("Looks like someone else's record — left out of your data"));
      layout->addWidget(mark);
    }
    // The usual state gets no chip, so a chip marks only documents whose status is something else.
    if (doc.status != QLatin1String("processed")) {
      auto* chip = new ChipLabel(row);
      chip->setStatus(doc.status);
      layout->addWidget(chip);
    }
    card->content()->addWidget(row);
  }
  return card;
}

// Shows the first three studies in the model's order. `columns` must be at least 1, since each
// cell's place is found by dividing by it. Without studies the card still appears, with an empty
// grid.
QWidget* imaging(AppModel& model, int columns, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Imaging"), QStringLiteral("rotate.3d"), QStringLiteral("All imaging"),
      [&model] { model.openImaging(std::nullopt, std::nullopt); }, false, parent);
  card->setObjectName(QStringLiteral("imagingCard"));
  auto* grid = new QWidget(card);
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(12);
  // Every column gets the same stretch, used or not, so a single study in a three-column grid
  // takes one share and does not spread over the card.
  for (int c = 0; c < columns; ++c) cells->setColumnStretch(c, 1);
  const auto& studies = model.studies();
  for (std::size_t i = 0; i < studies.size() && i < 3; ++i) {
    const ImagingStudy& study = studies[i];
    const QString id = fromStd(study.id);
    const QString title = fromStd(study.displayTitle());
    auto* cell = new QWidget(grid);
    cell->setObjectName(QStringLiteral("studyCell"));
    cell->setMinimumWidth(280);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Clicking the picture opens the study with no mode chosen, while the buttons beside it ask
    // for a particular one. The mode is reset explicitly, or the one last set would carry over to
    // this study.
    auto* preview =
        rowButton(cell, QStringLiteral("studyPreview"), QStringLiteral("Open ") + title, [&model, id] {
          model.setImagingStudyID(id);
          model.setImagingMode(std::nullopt);
          model.setSelection(SidebarItem::imaging);
        });
    preview->setFixedSize(96, 96);
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    auto* thumb = new Thumbnail(preview);
    thumb->setObjectName(QStringLiteral("studyThumbnail"));
    thumb->setCornerRadius(8);
    // The thumbnail fills the whole preview; it has to let the mouse through, or the clickable row
    // beneath would not get the click.
    thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
    thumb->setSource(model.thumbnailURL(study), 400);
    previewLayout->addWidget(thumb);
    layout->addWidget(preview, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(5);
    auto* name = para(title, cell, Look::strong);
    // Caps a wrapping title at about two lines plus 4 pixels: a line spacing of 16 gives 36. It
    // uses the bold font that para() has already set.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 4);
    text->addWidget(name);
    text->addWidget(
        line(Fmt::date(fromStd(study.studyDate)) + QStringLiteral(" · ") + Dashboard::imageSummary(study),
             cell, Look::caption));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    // Captures the id by value because the function is copied into each button's connection and
    // runs long after this loop step. The section is again selected last, after study and mode.
    auto open = [&model, id](const QString& mode) {
      model.setImagingStudyID(id);
      model.setImagingMode(mode);
      model.setSelection(SidebarItem::imaging);
    };
    // May capture by reference, as it is called only within this loop step; what the click needs
    // is copied into the inner handler.
    auto button = [&](const QString& label, const QString& symbol, const QString& mode, bool prominent) {
      auto* b = prominent ? FormWidgets::primaryButton(label, symbol, cell) : new QPushButton(label, cell);
      if (!prominent) b->setIcon(Icons::symbol(symbol));
      b->setObjectName(QStringLiteral("studyMode-") + mode);
      QObject::connect(b, &QPushButton::clicked, b, [open, mode] { open(mode); });
      buttons->addWidget(b);
    };
    // Independent of the choice below: a study with 3D data gets this highlighted button first and
    // then one of the other two, so a cell has one or two buttons.
    if (study.has3D())
      button(QStringLiteral("Open 3D view"), QStringLiteral("rotate.3d"), QStringLiteral("3d"), true);
    if (!study.pictureFiles().empty())
      button(QStringLiteral("View images"), QStringLiteral("photo.on.rectangle"), QStringLiteral("pictures"),
             false);
    else
      button(QStringLiteral("Slices"), QStringLiteral("square.stack.3d.down.right"), QStringLiteral("slices"),
             false);
    buttons->addStretch(1);
    text->addSpacing(2);
    text->addLayout(buttons);
    text->addStretch(1);
    layout->addLayout(text, 1);
    // Fills row by row: with two columns, study 2 (the third) lands in row 2 / 2 = 1, column 2 % 2
    // = 0.
    cells->addWidget(cell, static_cast<int>(i) / columns, static_cast<int>(i) % columns, Qt::AlignTop);
  }
  card->content()->addWidget(grid);
  return card;
}

QWidget* flagged(AppModel& model, const DashboardLoader& loader, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Flagged in recent results"), QStringLiteral("exclamationmark.triangle"),
      QStringLiteral("Labs & Vitals"), [&model] { show(model, SidebarItem::labs); }, true, parent);
  card->setObjectName(QStringLiteral("flaggedCard"));
  // A local copy that ends with this function, which is why the handlers below copy the analyte's
  // name instead of referring to it.
  const auto list = loader.flagged();
  for (std::size_t i = 0; i < list.size() && i < 6; ++i) {
    const Analyte& a = list[i];
    const QString date = Fmt::date(a.last.value_or(QString()));
    auto* row = rowButton(card, QStringLiteral("flaggedRow"),
                          a.name + QStringLiteral(", ") + a.latestText + QStringLiteral(", flagged ") +
                              a.latestFlag.value_or(QString()) + QStringLiteral(" on ") + date,
                          [&model, name = a.name] { openMetric(model, name); });
    auto* layout = rowLayout(row);
    // Two lines: names of one family that differ only at their end ("… (sitting, left arm)",
    // "… (standing, left arm)") would read alike cut to one. The rest keeps to the first line.
    auto* name = new Lines(a.name, 2, row);
    name->setObjectName(QStringLiteral("flaggedName"));
    // No stretch for the name; the empty stretch after the badge takes the spare width. The badge
    // thus stays next to the name while value and date move to the right edge.
    layout->addWidget(name, 0);
    auto* badge = new FlagBadge(a.latestFlag, false, row);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(keptWhole(line(a.latestText, row, Look::secondary)), 0, Qt::AlignTop);
    layout->addWidget(fixedColumn(date, 84, row, Look::caption, Qt::AlignRight), 0, Qt::AlignTop);
    card->content()->addWidget(row);
  }
  // The 6 here must match the limit in the loop above, or the line would miscount what is left
  // out. The same holds for the 10 in the conditions and medications cards.
  more(card, list.size(), 6);
  footnote(card, QStringLiteral(
                     "Latest value of each result from the past three years; flags are the ones printed in "
                     "your documents."));
  return card;
}

// One tile for each activity entry from the loader, three to a row.
QWidget* activity(AppModel& model, const DashboardLoader& loader, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Activity — last 30 days"), QStringLiteral("figure.walk"), QStringLiteral("Activity"),
      [&model] { show(model, SidebarItem::activity); }, true, parent);
  card->setObjectName(QStringLiteral("activityCard"));
  auto* grid = new QWidget(card);
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(14);
  layout->setVerticalSpacing(12);
  const auto& rows = loader.data().activity;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& entry = rows[i];
    auto* tile =
        rowButton(grid, QStringLiteral("activityTile"),
                  entry.label + QStringLiteral(": ") + entry.value + QStringLiteral(". ") + entry.change,
                  [&model, type = entry.type] {
                    // Stored before the switch, so that the activity section can start on the
                    // metric of the clicked tile. The type is copied because `entry` refers to the
                    // loader's data.
                    Preferences::write(model.defaults(), Preferences::healthMetric, type);
                    show(model, SidebarItem::activity);
                  });
    tile->setMinimumWidth(130);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(2);
    // The title may take two lines where three tiles share a narrow card; every tile keeps room
    // for two so that the figures stay level.
    auto* label = new Lines(entry.label, 2, tile);
    label->setObjectName(QStringLiteral("activityLabel"));
    QFont captionFont = label->font();
    // The same 0.88 and colour role as the caption look in styled(); change them together to keep
    // the texts alike.
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.88);
    label->setFont(captionFont);
    label->setForegroundRole(QPalette::PlaceholderText);
    // Must follow setFont(): the room for two lines is computed from the smaller font, not from
    // the default one.
    label->setMinimumHeight(2 * label->fontMetrics().lineSpacing());
    column->addWidget(label);
    auto* value = line(entry.value, tile, Look::strong);
    QFont big = value->font();
    big.setPointSizeF(big.pointSizeF() * 1.45);
    value->setFont(big);
    column->addWidget(value);
    // An empty change keeps its line so the tiles stay one height.
    auto* change = line(entry.change.isEmpty() ? QStringLiteral(" ") : entry.change, tile, Look::small);
    change->setObjectName(QStringLiteral("activityChange"));
    column->addWidget(change);
    // The fifth tile, i = 4, goes to row 4 / 3 = 1 and column 4 % 3 = 1.
    layout->addWidget(tile, static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  card->content()->addWidget(grid);
  return card;
}

// Rows for up to ten conditions, each opening the document named by its source. The list holds
// pointers, so entries are only read while the card is built and the source is copied for the
// click.
QWidget* conditions(AppModel& model, const DashboardLoader& loader, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Conditions"), QStringLiteral("cross.case"), QStringLiteral("All"),
      [&model] { show(model, SidebarItem::clinical); }, true, parent);
  card->setObjectName(QStringLiteral("conditionsCard"));
  const auto list = loader.conditions();
  // An empty list means two things: before loading has finished it says so, and only afterwards
  // does the card claim that nothing was found.
  if (list.empty()) {
    card->content()->addWidget(
        para(loader.loaded() ? QStringLiteral("No active conditions mentioned in the past three years.")
                             : QStringLiteral("Loading…"),
             card, Look::secondary));
  }
  for (std::size_t i = 0; i < list.size() && i < 10; ++i) {
    const auto& c = *list[i];
    auto* row = rowButton(card, QStringLiteral("conditionRow"), fromStd(c.name),
                          [&model, source = c.source] { openSource(model, source); });
    row->setToolTip(plainToolTip(fromStd(c.source.title)));
    row->setActive(c.source.docID.has_value());
    auto* layout = rowLayout(row);
    layout->addWidget(line(fromStd(c.name), row), 0);
    // Only a suspicion is marked; other statuses get no chip, which the footnote's wording covers.
    if (c.status == "suspected") {
      auto* chip = new ChipLabel(row);
      chip->setChip(QStringLiteral("suspected"), row->palette().color(QPalette::PlaceholderText));
      layout->addWidget(chip);
    }
    layout->addStretch(1);
    // Keeps its full width, so in a narrow card the condition's name is shortened and the date is
    // not.
    layout->addWidget(keptWhole(line(Fmt::date(fromStd(c.lastDate)), row, Look::caption)));
    card->content()->addWidget(row);
  }
  more(card, list.size(), 10);
  footnote(card,
           QStringLiteral("Active or suspected at the most recent mention; similar wordings are merged."));
  return card;
}

// Built like the conditions card, with the dose as a third text competing for the row's width,
// which is why name, dose and date have different rules for giving way.
QWidget* medications(AppModel& model, const DashboardLoader& loader, QWidget* parent) {
  auto* card = new Card(
      QStringLiteral("Medications"), QStringLiteral("pills"), QStringLiteral("All"),
      [&model] { show(model, SidebarItem::clinical); }, true, parent);
  card->setObjectName(QStringLiteral("medicationsCard"));
  const auto list = loader.medications();
  if (list.empty()) {
    card->content()->addWidget(
        para(loader.loaded() ? QStringLiteral("No current medications mentioned in the past two years.")
                             : QStringLiteral("Loading…"),
             card, Look::secondary));
  }
  for (std::size_t i = 0; i < list.size() && i < 10; ++i) {
    const auto& m = *list[i];
    auto* row = rowButton(card, QStringLiteral("medicationRow"), fromStd(m.name),
                          [&model, source = m.source] { openSource(model, source); });
    row->setToolTip(plainToolTip(fromStd(m.source.title)));
    row->setActive(m.source.docID.has_value());
    auto* layout = rowLayout(row);
    // The name gives way first, onto a second line; the dose keeps its room up to a point, the
    // date all of it. Both stay level with the name's first line.
    auto* name = new Lines(fromStd(m.name), 2, row);
    name->setObjectName(QStringLiteral("medicationName"));
    layout->addWidget(name, 0);
    auto* dose =
        line(m.detail.empty() ? QStringLiteral("dose not stated") : fromStd(m.detail), row, Look::secondary);
    // A dose needing 90 pixels keeps all 90; one needing 220 is guaranteed only 140 and may be cut
    // with an ellipsis, its whole text then on hover.
    dose->setMinimumWidth(std::min(dose->sizeHint().width(), 140));
    layout->addWidget(dose, 1, Qt::AlignTop);
    if (m.status != "current") {
      auto* chip = new ChipLabel(row);
      chip->setChip(fromStd(m.status), row->palette().color(QPalette::PlaceholderText));
      layout->addWidget(chip, 0, Qt::AlignTop);
    }
    layout->addWidget(keptWhole(line(Fmt::date(fromStd(m.lastDate)), row, Look::caption)), 0, Qt::AlignTop);
    card->content()->addWidget(row);
  }
  more(card, list.size(), 10);
  footnote(card, QStringLiteral("As last mentioned in documents from the past two years."));
  return card;
}

// The loader is not const here because choosing another visit changes it. The handler only passes
// on the chosen visit's key; the rows already in this card stay as they are.
QWidget* sinceVisit(AppModel& model, DashboardLoader& loader, QWidget* parent) {
  auto* card = new Card(QStringLiteral("Since your visit"), QStringLiteral("arrow.triangle.2.circlepath"),
                        std::nullopt, {}, false, parent);
  card->setObjectName(QStringLiteral("sinceVisitCard"));
  // No visit means nothing to compare with, so the card ends with a sentence and neither picker
  // nor columns are made.
  const auto visit = loader.visit();
  if (!visit) {
    card->content()->addWidget(
        para(QStringLiteral("Appears once your documents contain a dated visit."), card, Look::secondary));
    return card;
  }
  auto label = [](const SinceVisit::Visit& v) { return Fmt::date(v.date) + QStringLiteral(" — ") + v.title; };
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(keptWhole(line(QStringLiteral("Compared with"), card, Look::secondary)));
  // A push button leaves room for its menu arrow (a tool button draws the arrow over the text); a
  // long title is elided in the middle and is whole in the menu and on hover.
  auto* picker = new QPushButton(card);
  picker->setObjectName(QStringLiteral("visitPicker"));
  // Shortened first and escaped second, so that the width is measured on the text as seen and the
  // cut cannot split a pair. Buttons and menus take a single "&" as a shortcut mark: "Smith &
  // Sons" must be passed as "Smith && Sons".
  picker->setText(picker->fontMetrics()
                      .elidedText(label(*visit), Qt::ElideMiddle, 460)
                      .replace(u'&', QStringLiteral("&&")));
  picker->setToolTip(plainToolTip(label(*visit) + QStringLiteral("\nChoose the visit to compare with")));
  auto* menu = new QMenu(picker);
  for (const auto& v : loader.visits()) {
    QAction* action = menu->addAction(QString(label(v)).replace(u'&', QStringLiteral("&&")));
    // The loader is the context object, so the connection also ends if the loader goes first. The
    // key is copied since `v` lasts only for this loop step.
    QObject::connect(action, &QAction::triggered, &loader,
                     [&loader, key = v.key()] { loader.pickVisit(key); });
  }
  picker->setMenu(menu);
  header->addWidget(picker);
  header->addStretch(1);
  card->content()->addLayout(header);

  const auto& computed = loader.sinceVisit();
  const auto meds = loader.newMedications();
  // All four lists must be empty for this sentence. In that case neither column below is made, and
  // the card goes straight on to its footnote.
  if (computed.results.empty() && computed.health.empty() && computed.newDocs.empty() && meds.empty()) {
    card->content()->addWidget(
        para(QStringLiteral("Nothing new has been recorded since this visit."), card, Look::secondary));
  }
  auto heading = [card](const QString& text, QVBoxLayout* column, bool gap) {
    if (gap) column->addSpacing(4);
    auto* h = para(text, card, Look::caption);
    QFont f = h->font();
    f.setWeight(QFont::DemiBold);
    h->setFont(f);
    column->addWidget(h);
  };
  // A recorded change as "name, before → after, difference". Only a change tied to a metric opens
  // anything: others keep an inactive row, and the handler tests the metric again before reading
  // it.
  auto changeRow = [&](const SinceVisit::Change& c, QVBoxLayout* column) {
    auto* row = rowButton(card, QStringLiteral("changeRow"),
                          c.name + QStringLiteral(": ") + c.before + QStringLiteral(" to ") + c.after +
                              QStringLiteral(", ") + c.delta,
                          [&model, metric = c.metric] {
                            if (metric) openMetric(model, *metric);
                          });
    row->setActive(c.metric.has_value());
    auto* layout = rowLayout(row);
    layout->addWidget(line(c.name, row), 1);
    layout->addSpacing(4);
    auto* before = line(c.before, row, Look::secondary);
    before->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(before);
    layout->addWidget(FormWidgets::symbol(QStringLiteral("arrow.right"),
                                          row->palette().color(QPalette::PlaceholderText), 10, row));
    auto* after = line(c.after, row);
    after->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(after);
    layout->addWidget(fixedColumn(c.delta, 64, row, Look::caption, Qt::AlignRight));
    column->addWidget(row);
  };
  auto* columns = new QHBoxLayout;
  columns->setSpacing(18);
  // Each column exists only if it has content, so when one side is empty the other gets the full
  // width instead of half.
  if (!computed.results.empty() || !computed.health.empty()) {
    auto* left = new QVBoxLayout;
    left->setSpacing(5);
    if (!computed.results.empty()) heading(QStringLiteral("Results with a newer value"), left, false);
    // The results are limited by a constant that belongs to SinceVisit, while the health changes
    // below are all shown.
    for (std::size_t i = 0; i < computed.results.size() && i < SinceVisit::shownResults; ++i)
      changeRow(computed.results[i], left);
    if (!computed.health.empty())
      heading(QStringLiteral("Apple Health, 30 days before the visit → last 30 days"), left, true);
    for (const auto& c : computed.health) changeRow(c, left);
    left->addStretch(1);
    columns->addLayout(left, 1);
  }
  if (!computed.newDocs.empty() || !meds.empty()) {
    auto* right = new QVBoxLayout;
    right->setSpacing(5);
    if (!computed.newDocs.empty()) {
      const auto n = computed.newDocs.size();
      heading(Fmt::counted(static_cast<qint64>(n), QStringLiteral("document")) +
                  QStringLiteral(" dated after it"),
              right, false);
    }
    for (std::size_t i = 0; i < computed.newDocs.size() && i < SinceVisit::shownDocuments; ++i) {
      const auto& d = computed.newDocs[i];
      auto* row = rowButton(card, QStringLiteral("newDocumentRow"),
                            Fmt::date(d.docDate) + QStringLiteral(", ") + d.title,
                            [&model, id = d.id] { model.open(id); });
      auto* layout = rowLayout(row);
      layout->addWidget(fixedColumn(Fmt::date(d.docDate), 84, row, Look::secondary));
      layout->addWidget(line(d.title, row), 1);
      right->addWidget(row);
    }
    // The gap is asked for only when documents stand above this heading; as the first entry it
    // starts level with the left column.
    if (!meds.empty())
      heading(QStringLiteral("Medications first taken since"), right, !computed.newDocs.empty());
    for (std::size_t i = 0; i < meds.size() && i < SinceVisit::shownMedications; ++i) {
      const auto& m = meds[i];
      // Prefers the source that records the medication being taken and falls back to its first
      // mention. The row is active only if the source chosen here has a document.
      const Clinical::Source source = m.takenSource.value_or(m.firstSource);
      auto* row = rowButton(card, QStringLiteral("newMedicationRow"), fromStd(m.name),
                            [&model, source] { openSource(model, source); });
      row->setActive(source.docID.has_value());
      auto* layout = rowLayout(row);
      layout->addWidget(fixedColumn(Fmt::date(fromStd(m.takenFrom)), 84, row, Look::secondary));
      layout->addWidget(line(fromStd(m.name), row), 1);
      right->addWidget(row);
    }
    right->addStretch(1);
    columns->addLayout(right, 1);
  }
  card->content()->addLayout(columns);
  footnote(card, QStringLiteral(
                     "Differences between recorded values — not an assessment of whether a change matters."));
  return card;
}

// One metric's card: name, latest value, then a chart or a sentence in its place. All of it sits
// inside a clickable frame that opens the metric.
QWidget* trend(AppModel& model, const Dashboard::TrendCard& data, TimeRange range, QWidget* parent) {
  CustomPeriod& period = CustomPeriod::shared();
  auto* card = new QWidget(parent);
  card->setObjectName(QStringLiteral("trendCard"));
  card->setMinimumWidth(300);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* frame = new FilledButton(card);
  frame->setObjectName(QStringLiteral("trendHeader"));
  frame->setAccessibleName(data.name);
  frame->setToolTip(
      plainToolTip(QStringLiteral("Opens ") + data.name + QStringLiteral(" in Labs and Vitals")));
  QObject::connect(frame, &ClickableRow::clicked, frame,
                   [&model, name = data.name] { openMetric(model, name); });
  auto* inner = new QVBoxLayout(frame);
  inner->setContentsMargins(14, 14, 14, 14);
  inner->setSpacing(8);

  auto* title = new QHBoxLayout;
  auto* name = line(data.name, frame, Look::strong);
  title->addWidget(name, 1);
  title->addWidget(FormWidgets::symbol(QStringLiteral("chevron.right"),
                                       frame->palette().color(QPalette::PlaceholderText), 12, frame));
  inner->addLayout(title);

  // Without a latest value the whole line is left out, its date included, rather than showing a
  // zero.
  if (data.latest) {
    auto* values = new QHBoxLayout;
    values->setSpacing(5);
    // Rounded to at most two decimals for display: 5.678 appears as 5.68.
    auto* figure = line(Fmt::number(roundedTo(*data.latest, 2)), frame, Look::strong);
    figure->setObjectName(QStringLiteral("trendValue"));
    QFont big = figure->font();
    // The larger font has to be set before keptWhole() below, which fixes the minimum width from
    // the font it finds; otherwise the figure could be cut.
    big.setPointSizeF(big.pointSizeF() * 1.45);
    figure->setFont(big);
    values->addWidget(keptWhole(figure), 0, Qt::AlignBaseline);
    auto* unit = line(data.unit, frame, Look::secondary);
    unit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    values->addWidget(unit, 0, Qt::AlignBaseline);
    values->addWidget(new FlagBadge(data.latestFlag, true, frame), 0, Qt::AlignVCenter);
    values->addStretch(1);
    if (!data.change.isEmpty()) {
      // Wraps onto a second line in a narrow card rather than losing its date.
      auto* change = para(data.change, frame, Look::caption);
      change->setObjectName(QStringLiteral("trendChange"));
      change->setAlignment(Qt::AlignRight | Qt::AlignBottom);
      values->addWidget(change, 1, Qt::AlignBottom);
    }
    inner->addLayout(values);
    inner->addWidget(line(data.latestWhen, frame, Look::caption));
  }

  // Counts points, not series, because a series may be present but empty. An older latest value
  // can still stand above while the chosen range has none to draw.
  qsizetype points = 0;
  for (const auto& s : data.series) points += s.points.size();
  if (points > 0) {
    auto* chart = new TrendChart(frame, &period);
    chart->setObjectName(QStringLiteral("trendChart"));
    TrendChart::Inputs inputs;
    inputs.series = data.series;
    inputs.range = range;
    // The same 118 is the minimum height of the empty state below, which keeps cards with and
    // without a chart at a similar height.
    inputs.height = 118;
    inputs.compact = true;
    // Smoothed on the worker already: drawn as they are.
    inputs.smoothing = Smoothing::raw;
    inputs.band = data.band;
    chart->setInputs(inputs);
    // The chart reports its own request to open, separate from the frame's click, and both lead to
    // the same metric. The chosen point is ignored.
    QObject::connect(chart, &TrendChart::openRequested, chart,
                     [&model, name = data.name](const ChartPoint&) { openMetric(model, name); });
    inner->addWidget(chart);
  } else {
    auto* empty = new QWidget(frame);
    empty->setObjectName(QStringLiteral("trendEmpty"));
    empty->setMinimumHeight(118);
    auto* lines = new QVBoxLayout(empty);
    lines->setSpacing(4);
    lines->addStretch(1);
    // A range phrase such as "last 3 months" becomes "No results in the past 3 months." When the
    // range is everything, the sentence names no period.
    QString text = range.value() == TimeRange::all
                       ? QStringLiteral("No numeric results to chart.")
                       : QStringLiteral("No results in the ") +
                             range.phrase(period).replace(QStringLiteral("last "), QStringLiteral("past ")) +
                             QStringLiteral(".");
    auto* first = para(text, empty, Look::secondary);
    first->setAlignment(Qt::AlignHCenter);
    lines->addWidget(first);
    // Tells the reader that results exist outside the chosen range, and from when.
    if (!data.latestDate.isEmpty()) {
      auto* when = para(QStringLiteral("Latest: ") + Fmt::date(data.latestDate), empty, Look::caption);
      when->setAlignment(Qt::AlignHCenter);
      lines->addWidget(when);
    }
    lines->addStretch(1);
    inner->addWidget(empty);
  }
  // Takes up spare height at the bottom, so the content stays at the top when the card is
  // stretched to match a taller neighbour.
  inner->addStretch(1);
  column->addWidget(frame);
  return card;
}

}  // namespace DashboardCards

}  // namespace orvane::app
