/*
 * Shows a document's pages as a scrolling column, or an empty state with a button to process it
 * when there are no pages. showPages() rebuilds the column with one light PageEntry per page, and
 * an entry gets its real content when it comes near the view, through buildVisible(), or when the
 * list jumps to a page, through scrollToCurrent(). A built entry rarely has exactly the height
 * that was estimated for it, so both methods lay the column out again before they set the scroll
 * position. Work that needs finished positions is put off with a zero timer.
 */
#include "screens/documents/detail/text_pane.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/store/settings.h"
#include "kit/chip.h"
#include "kit/empty_state.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/documents/chips.h"
#include "screens/documents/detail/page_text.h"

namespace orvane::app {

// One page of the column: a cheap stand-in of about the page's height until it comes into view,
// then its page button, marks and text.
class PageEntry : public QWidget {
 public:
  // Keeps what build() will need and makes no child widgets, so a long document opens quickly.
  PageEntry(const PageFile& page, QString text, QWidget* parent)
      : QWidget(parent), number_(static_cast<int>(page.page)), text_(std::move(text)) {
    setObjectName("pageEntry");
    setProperty("page", number_);
    handwriting_ = page.handwriting;
    if (page.legibilityNotes) notes_ = QString::fromStdString(*page.legibilityNotes);
    const int lines = static_cast<int>(text_.count(QLatin1Char('\n'))) + 1;
    // 20 is the margin above and below, 24 allows for the line with the page button. With 41 lines
    // of text at a spacing of 17 the estimate is 20 + 24 + 697 = 741 pixels; without text it is
    // 44. Wrapped lines are not counted, so the real height can differ.
    estimate_ = 20 + 24 + (text_.isEmpty() ? 0 : lines * fontMetrics().lineSpacing());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  int number() const { return number_; }
  // The layout doubles as the flag, so nothing but build() may set one on an entry.
  bool isBuilt() const { return layout() != nullptr; }

  void build(const std::function<void(int)>& request) {
    if (isBuilt()) return;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* button = new QPushButton(QStringLiteral("Page ") + QString::number(number_), this);
    button->setObjectName("pageButton");
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont caption = scaledFont(font(), 0.85, QFont::DemiBold);
    button->setFont(caption);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
    // The handler keeps its own copy of the function, because the callers pass a local one that
    // ends with their call.
    connect(button, &QPushButton::clicked, this, [request, n = number_] { request(n); });
    line->addWidget(button);
    if (handwriting_) {
      auto* chip = new ChipLabel(this);
      chip->setObjectName("handwritingChip");
      chip->setChip(QStringLiteral("handwriting"), palette().color(QPalette::PlaceholderText));
      line->addWidget(chip);
    }
    if (!notes_.isEmpty()) {
      auto* note = new QLabel(this);
      note->setObjectName("legibilityNote");
      note->setTextFormat(Qt::PlainText);
      note->setFont(scaledFont(font(), 0.82));
      LivePalette::setRole(note, QPalette::WindowText, [](const QPalette&) { return Palettes::orange(); });
      note->setToolTip(plainToolTip(notes_));
      // Measured after the smaller font is set, or the cut would be made for the wrong text width.
      // Beyond 360 pixels the note ends in an ellipsis, and the tooltip has all of it.
      note->setText(note->fontMetrics().elidedText(notes_, Qt::ElideRight, 360));
      line->addWidget(note, 1);
    }
    line->addStretch(1);
    column->addLayout(line);
    if (!text_.isEmpty()) column->addWidget(new PageTextView(text_, this));
    // From here on the hints come from the layout and not from the estimate, so the column has to
    // ask for them again.
    updateGeometry();
  }

  void setCurrent(bool current) {
    if (current_ == current) return;
    current_ = current;
    update();
  }

  QSize sizeHint() const override { return isBuilt() ? QWidget::sizeHint() : QSize(200, estimate_); }
  QSize minimumSizeHint() const override {
    return isBuilt() ? QWidget::minimumSizeHint() : QSize(0, estimate_);
  }
  bool hasHeightForWidth() const override { return isBuilt() && QWidget::hasHeightForWidth(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!current_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palettes::tint(palette().color(QPalette::Highlight), 0.06));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  int number_;
  QString text_;
  bool handwriting_ = false;
  QString notes_;
  int estimate_ = 0;
  bool current_ = false;
};

DocumentTextPane::DocumentTextPane(AppModel& model, QWidget* parent) : QStackedWidget(parent), model_(model) {
  setObjectName("textPane");
  auto* emptyPage = new QWidget(this);
  auto* emptyLayout = new QVBoxLayout(emptyPage);
  processNow_ = new QPushButton(QStringLiteral("Process Now"), emptyPage);
  processNow_->setObjectName("processNow");
  connect(processNow_, &QPushButton::clicked, this, [this] { model_.process({doc_.id}); });
  // The empty state goes in above the button (refreshEmptyState); the pair sits centred together.
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(processNow_, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(1);
  // Added first, so it is widget(0), which refreshEmptyState() relies on.
  addWidget(emptyPage);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("pageList");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  // Prose wraps and wide tables scroll on their own, so the column itself has no sideways bar.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  addWidget(scroll_);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &DocumentTextPane::buildVisible);

  auto refreshButton = [this] {
    // Processing needs an API key and can't be started while a run is going on. Both signals below
    // lead here, and the direct call sets the first state.
    processNow_->setEnabled(!model_.isProcessing() && model_.settings().hasAPIKey());
  };
  connect(&model_, &AppModel::isProcessingChanged, this, refreshButton);
  connect(&model_, &AppModel::settingsChanged, this, refreshButton);
  refreshButton();
}

void DocumentTextPane::showPages(const DocRow& doc, const std::vector<PageFile>& pages, const QString& tab) {
  // With the same pages and tab the column stays as it is, which keeps the scroll position and the
  // entries already built.
  const bool changed = !built_ || pages != pages_ || tab != tab_;
  doc_ = doc;
  tab_ = tab;
  if (changed) {
    pages_ = pages;
    built_ = true;
    rebuild();
  } else {
    // The document's status may have changed while it still has no pages, for instance from locked
    // to not transcribed, so the empty state is checked again.
    refreshEmptyState();
  }
}

void DocumentTextPane::refreshEmptyState() {
  // Pages win over the status: a document that has some shows them, whatever its status says.
  if (!pages_.empty()) {
    setCurrentWidget(scroll_);
    return;
  }
  QString symbol;
  QString title;
  QString description;
  if (doc_.status == QLatin1String("locked")) {
    symbol = QStringLiteral("lock.doc");
    title = QStringLiteral("Password-protected");
    description = QStringLiteral(
        "Enter the PDF's password above to read it. The password is kept in your keyring and tried on other "
        "protected PDFs too.");
  } else if (doc_.fileType == QLatin1String("unsupported")) {
    symbol = QStringLiteral("questionmark.folder");
    title = QStringLiteral("This file type is not read");
    description = unreadableHint(doc_);
  } else {
    symbol = QStringLiteral("text.viewfinder");
    title = QStringLiteral("Not transcribed yet");
    description = QStringLiteral("Run OCR + translation to get searchable text for this document.");
  }
  // Only the "not transcribed" state offers the button; the symbol tells the three states apart.
  processNow_->setVisible(symbol == QLatin1String("text.viewfinder"));
  QWidget* page = widget(0);
  if (!empty_ || emptySymbol_ != symbol || emptyTitle_ != title) {
    delete empty_;
    empty_ = new EmptyState(symbol, title, description, page);
    empty_->setObjectName("textPaneEmpty");
    empty_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Index 1 lies between the upper stretch and the button. Deleting the old empty state took it
    // out of the layout, so the index is the same each time.
    static_cast<QVBoxLayout*>(page->layout())->insertWidget(1, empty_);
    emptySymbol_ = symbol;
    emptyTitle_ = title;
  } else {
    empty_->setDescription(description);
  }
  setCurrentWidget(page);
}

void DocumentTextPane::rebuild() {
  // The entries are children of the old column, so the list is emptied before the column goes.
  entries_.clear();
  if (column_) column_->deleteLater();
  column_ = nullptr;
  if (pages_.empty()) {
    refreshEmptyState();
    return;
  }
  auto* column = new QWidget(scroll_);
  column->setObjectName("pageColumn");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(18);
  const bool english = tab_ == QLatin1String("en");
  // The note appears only when no page has a translation. If one page of three has one, there is
  // no note, and the other two show their transcription.
  if (english && std::none_of(pages_.begin(), pages_.end(),
                              [](const PageFile& p) { return p.translationEn.has_value(); })) {
    auto* note = new QWidget(column);
    note->setObjectName("englishNote");
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* icon = new QLabel(note);
    icon->setPixmap(Icons::symbol(QStringLiteral("info.circle"), palette().color(QPalette::PlaceholderText))
                        .pixmap(12, 12));
    row->addWidget(icon);
    auto* text = new QLabel(QStringLiteral("Original is in English — showing the transcription."), note);
    text->setFont(scaledFont(font(), 0.85));
    text->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(text);
    row->addStretch(1);
    layout->addWidget(note);
  }
  entries_.reserve(pages_.size());
  for (const PageFile& page : pages_) {
    const std::string& text = english && page.translationEn ? *page.translationEn : page.transcription;
    auto* entry = new PageEntry(page, QString::fromStdString(text), column);
    // current_ outlives the rebuild, so the mark is put on the new entry with the same number.
    entry->setCurrent(entry->number() == current_);
    layout->addWidget(entry);
    entries_.push_back(entry);
  }
  // Takes up the spare height when the pages don't fill the view, so they stay together at the
  // top.
  layout->addStretch(1);
  scroll_->setWidget(column);
  column_ = column;
  setCurrentWidget(scroll_);
  scroll_->verticalScrollBar()->setValue(0);
  // Where the list first appears at a later page, it starts there without animation.
  scrollPending_ = current_ > 1;
  // The new entries have no positions until the event loop has laid the column out. If
  // setCurrentPage() scrolls in the meantime, it clears the pending flag and this only builds what
  // is in view.
  QTimer::singleShot(0, this, [this] {
    if (scrollPending_) {
      scrollToCurrent();
    } else {
      buildVisible();
    }
  });
}

void DocumentTextPane::setCurrentPage(int page) {
  // Being told the same page again must not pull the reader back to its top.
  if (page == current_) return;
  current_ = page;
  for (PageEntry* entry : entries_) entry->setCurrent(entry->number() == current_);
  scrollToCurrent();
}

void DocumentTextPane::scrollToCurrent() {
  scrollPending_ = false;
  // Looks for the page's number, not its place in the list. For a number that is not there, the
  // scroll position stays as it is.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [this](PageEntry* e) { return e->number() == current_; });
  if (it == entries_.end() || !column_) return;
  PageEntry* target = *it;
  // Build the target and what follows it in view first, so its place no longer moves.
  const auto request = [this](int n) { emit pageRequested(n); };
  const int viewport = scroll_->viewport()->height();
  int height = 0;
  // Goes on until the built entries fill two viewport heights: for a viewport of 600, until their
  // hints add up to 1200 or the pages end.
  for (auto next = it; next != entries_.end() && height < viewport * 2; ++next) {
    (*next)->build(request);
    height += (*next)->sizeHint().height();
  }
  // Applies the new heights at once; without it target->y() would still be the place from before
  // the entries were built.
  column_->layout()->activate();
  // 12 is the column's top margin, so the same gap stays above the page: an entry at 812 asks for
  // a scroll value of 800.
  scroll_->verticalScrollBar()->setValue(target->y() - 12);
  // Called directly because the scroll bar sends no signal when its value does not change.
  buildVisible();
}

void DocumentTextPane::buildVisible() {
  if (!column_ || entries_.empty()) return;
  const int top = scroll_->verticalScrollBar()->value();
  // The lower limit of 200 lets a pane that has hardly any height yet build its first entries.
  const int viewport = std::max(scroll_->viewport()->height(), 200);
  // Half a viewport is built ahead on either side: with top 1000 and a height of 600, entries that
  // touch 700 to 1900.
  const int from = top - viewport / 2;
  const int to = top + viewport + viewport / 2;
  // The first entry at or below the top keeps its place on screen while others grow.
  PageEntry* anchor = nullptr;
  int anchorOffset = 0;
  bool builtAny = false;
  const auto request = [this](int n) { emit pageRequested(n); };
  for (PageEntry* entry : entries_) {
    const int y = entry->y();
    const int bottom = y + entry->height();
    if (!anchor && bottom > top) {
      anchor = entry;
      // Negative when the entry starts above the view. At 900 with top 1000 the offset is -100; if
      // the entry then moves to 950, the scroll value is set to 950 + 100 = 1050.
      anchorOffset = y - top;
    }
    if (bottom < from || y > to || entry->isBuilt()) continue;
    entry->build(request);
    builtAny = true;
  }
  // This ends the chain of passes: one that builds something asks for another below, and since an
  // entry is built once, the chain runs out.
  if (!builtAny) return;
  column_->layout()->activate();
  // At the very top there is nothing to make up for: the list stays at 0 and grows downwards.
  if (anchor && top > 0) {
    const QSignalBlocker block(scroll_->verticalScrollBar());
    scroll_->verticalScrollBar()->setValue(anchor->y() - anchorOffset);
  }
  // Newly built entries may have been shorter than guessed: fill what came into view.
  QTimer::singleShot(0, this, &DocumentTextPane::buildVisible);
}

int DocumentTextPane::builtEntries() const {
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(), [](PageEntry* e) { return e->isBuilt(); }));
}

// A taller pane brings more entries into view and a new width moves them. The building waits for
// the event loop so that it sees the positions after the resize.
void DocumentTextPane::resizeEvent(QResizeEvent* event) {
  QStackedWidget::resizeEvent(event);
  QTimer::singleShot(0, this, &DocumentTextPane::buildVisible);
}

// A pane that was filled while hidden may not have been laid out, so the visible range is worked
// out again once it is shown.
void DocumentTextPane::showEvent(QShowEvent* event) {
  QStackedWidget::showEvent(event);
  QTimer::singleShot(0, this, &DocumentTextPane::buildVisible);
}

}  // namespace orvane::app
