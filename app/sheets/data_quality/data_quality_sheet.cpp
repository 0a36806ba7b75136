/*
 * Shows a review of machine-read data as chips and foldable cards, and leads from a finding to its
 * document or chart. load() asks the model for the sections and shows a busy page; the callback
 * hands them to apply(), which stores them, picks the open cards, lets rebuild() make the widgets
 * and turns to the results page. inFlight_ marks a running review and pending_ a change that came
 * during it, which makes the callback start over instead. A header click runs toggle(), which
 * swaps one card in place; a finding's click runs open(), which closes the sheet before
 * navigating.
 */
#include "sheets/data_quality/data_quality_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chip.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/preferences.h"
#include "kit/rounded_panel.h"
#include "kit/spinner.h"
#include "kit/std_text.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/data_quality_view.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

// The secondary tone leaves the switch and takes the application's placeholder colour, read at the
// time of the call.
QColor toneColour(DataQualityView::Tone tone) {
  switch (tone) {
    case DataQualityView::Tone::green:
      return Palettes::green();
    case DataQualityView::Tone::orange:
      return Palettes::orange();
    case DataQualityView::Tone::secondary:
      break;
  }
  return QApplication::palette().color(QPalette::PlaceholderText);
}

QLabel* iconLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  const QIcon icon = Icons::symbol(symbol, colour);
  LivePalette::follow(label, [label, icon, size] { label->setPixmap(icon.pixmap(size, size)); });
  // The column is 22 wide whatever the pixmap size (12, 14 or 18 here), so titles line up from
  // card to card.
  label->setFixedWidth(22);
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// A label inside a button: the clicks go to the button.
QLabel* passive(QLabel* label) {
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

DataQualitySheet::DataQualitySheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(QStringLiteral("Data Quality"));
  setFixedSize(860, 660);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());
  layout->addWidget(FormWidgets::divider(this));

  // The order of the pages matters: load() and apply() pick them by index, 0 for the busy page and
  // 1 for the scrolling results.
  stack_ = new QStackedWidget(this);
  auto* reviewing = busyPage(QStringLiteral("Reviewing…"), stack_);
  stack_->addWidget(reviewing);

  auto* scroll = new QScrollArea(stack_);
  scroll->setObjectName("qualityScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so long texts wrap instead of needing the
  // horizontal bar that is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget(scroll);
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(18, 18, 18, 18);
  contentLayout_->setSpacing(10);
  scroll->setWidget(content_);
  stack_->addWidget(scroll);
  layout->addWidget(stack_, 1);

  connect(&model_, &AppModel::revisionChanged, this, &DataQualitySheet::load);
  // A library change asks for a review only when there is nothing to show and none is running;
  // with sections on screen, reloading is left to revisionChanged.
  connect(&model_, &AppModel::libraryChanged, this, [this] {
    if (sections_.empty() && !inFlight_) load();
  });
  // This comes last because load() switches pages at once and needs stack_ with both of them in
  // place.
  load();
}

QWidget* DataQualitySheet::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(18, 18, 18, 18);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* title = FormWidgets::text(QStringLiteral("Data Quality"), header, FormWidgets::Style::headline);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.35);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  column->addLayout(FormWidgets::labelled(QStringLiteral("checkmark.seal"),
                                          palette().color(QPalette::WindowText), title, header));
  column->addWidget(FormWidgets::text(
      QStringLiteral(
          "Everything here was read by a machine from scans, photos and e-mails. This review points at "
          "what is most likely to be wrong or missing — it changes nothing."),
      header, FormWidgets::Style::secondary));
  row->addLayout(column, 1);
  auto* done = new QPushButton(QStringLiteral("Done"), header);
  done->setObjectName("doneButton");
  // Push buttons in a QDialog are auto-default unless told otherwise, which would let Return press
  // Done and close the sheet.
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(done, 0, Qt::AlignTop);
  return header;
}

void DataQualitySheet::load() {
  // One review in flight; changes meanwhile ask for one more when it lands.
  if (inFlight_) {
    pending_ = true;
    return;
  }
  // The callback must arrive after this call has returned: inFlight_ is set to true further down
  // and would overwrite the false written here.
  const bool started = model_.loadDataQuality(this, [this](std::vector<DataQuality::Section> sections) {
    inFlight_ = false;
    // The data changed while this review ran, so its result is dropped and a fresh one is asked
    // for. Three changes during one review set the same flag three times and lead to one rerun.
    if (pending_) {
      pending_ = false;
      load();
      return;
    }
    apply(std::move(sections));
  });
  // No review was started, so no callback is awaited. The results page comes up with whatever it
  // held before, and loaded() is not emitted.
  if (!started) {
    loading_ = false;
    stack_->setCurrentIndex(1);
    return;
  }
  inFlight_ = true;
  loading_ = true;
  stack_->setCurrentIndex(0);
}

// The launch option wins over the stored preference, which counts only when it holds a string;
// otherwise defaultExpansion() gets no wish at all. The set of open cards is worked out anew on
// each call and replaces what toggle() had changed.
void DataQualitySheet::apply(std::vector<DataQuality::Section> sections) {
  sections_ = std::move(sections);
  std::optional<QString> launch = model_.launchOptions().text(QStringLiteral("dataQuality"));
  if (!launch &&
      Preferences::read(model_.defaults(), Preferences::dataQuality).typeId() == QMetaType::QString) {
    launch = Preferences::read(model_.defaults(), Preferences::dataQuality).toString();
  }
  expanded_ = DataQualityView::defaultExpansion(sections_, launch);
  loading_ = false;
  // The widgets are made before the page is turned and before loaded() goes out, so a listener
  // finds the sections, the open cards and the visible page in agreement.
  rebuild();
  stack_->setCurrentIndex(1);
  emit loaded();
}

void DataQualitySheet::rebuild() {
  // takeAt() hands over the layout item but leaves the widget alive, so both are deleted. The
  // closing stretch has no widget, and deleting its null pointer does nothing.
  while (QLayoutItem* item = contentLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  lists_.clear();
  auto* chips = new QWidget(content_);
  chips->setObjectName("qualityChips");
  auto* flow = new FlowLayout(chips, 8, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const auto& section : sections_) {
    auto* chip = new ChipLabel(chips);
    chip->setObjectName(QStringLiteral("chip-") + fromStd(section.id));
    chip->setChip(DataQualityView::chipText(section), toneColour(DataQualityView::tone(section)));
    flow->addWidget(chip);
  }
  contentLayout_->addWidget(chips);
  for (const auto& section : sections_) contentLayout_->addWidget(card(section));
  // The stretch takes up spare height, so a few folded cards stay at the top instead of spreading
  // over the page.
  contentLayout_->addStretch(1);
}

// Builds one card from the section and the current expanded_ set. Nothing in it is updated later;
// toggle() replaces the whole card to show a new state. The object name "card-" plus the id is
// what toggle() looks it up by, so the two must match.
QWidget* DataQualitySheet::card(const DataQuality::Section& section) {
  const QString id = fromStd(section.id);
  auto* panel = new RoundedPanel(
      [](const QPalette& palette) { return Palettes::tint(palette.color(QPalette::PlaceholderText), 0.06); },
      12, content_);
  panel->setObjectName(QStringLiteral("card-") + id);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);

  const bool any = !section.findings.empty();
  const bool open = expanded_.contains(id);
  auto* header = new QPushButton(panel);
  header->setObjectName(QStringLiteral("header-") + id);
  header->setFlat(true);
  // A section without findings has nothing to open; its header stays readable rather than greyed.
  header->setAttribute(Qt::WA_TransparentForMouseEvents, !any);
  // Without findings the header also drops out of the Tab order, as pressing it by keyboard would
  // do nothing.
  header->setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
  header->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
  header->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
  // The button has no text of its own, since its title and count are child labels, so a screen
  // reader needs the name given here.
  header->setAccessibleName(DataQualityView::accessibleLabel(section));
  header->setAccessibleDescription(
      any ? (open ? QStringLiteral("Collapses the list") : QStringLiteral("Shows the list")) : QString());
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(any ? iconLabel(fromStd(section.icon), Palettes::orange(), 18, header)
                     : iconLabel(QStringLiteral("checkmark.circle"), Palettes::green(), 18, header));
  auto* title = passive(FormWidgets::text(fromStd(section.title), header, FormWidgets::Style::headline));
  title->setWordWrap(false);
  row->addWidget(title);
  auto* count =
      passive(FormWidgets::text(DataQualityView::countText(section), header, FormWidgets::Style::secondary));
  count->setObjectName(QStringLiteral("count-") + id);
  count->setWordWrap(false);
  row->addWidget(count);
  row->addStretch(1);
  if (any) {
    auto* chevron = iconLabel(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                              palette().color(QPalette::PlaceholderText), 14, header);
    chevron->setObjectName(QStringLiteral("chevron-") + id);
    row->addWidget(chevron);
  }
  // A QPushButton takes its size hint from its own text and icon, not from a layout placed inside
  // it, so the height has to come from the title.
  header->setMinimumHeight(title->sizeHint().height() + 4);
  // The id is captured by value because the section reference does not outlive the next load,
  // which replaces sections_.
  connect(header, &QPushButton::clicked, this, [this, id] { toggle(id); });
  column->addWidget(header);

  auto* explanation = FormWidgets::text(fromStd(section.explanation), panel, FormWidgets::Style::caption);
  // The indent of 30 is the 22 of the icon column plus the row spacing of 8, which puts the
  // explanation under the title. The findings list uses the same indent.
  explanation->setContentsMargins(30, 0, 0, 0);
  column->addWidget(explanation);
  // Both tests are needed: the expanded set may name a section that has no findings.
  if (open && any) column->addWidget(findingsList(section));
  return panel;
}

// Returns a holder that indents the rounded panel by 30, since the panel's own margins would move
// the rows but not its background. Rows stop at shownFindings, while moreLine() gets the full
// count and may add a closing line about the rest.
QWidget* DataQualitySheet::findingsList(const DataQuality::Section& section) {
  auto* panel =
      new RoundedPanel([](const QPalette& palette) { return palette.color(QPalette::Base); }, 10, content_);
  panel->setObjectName(QStringLiteral("findings-") + fromStd(section.id));
  auto* outer = new QHBoxLayout;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const std::size_t shown = std::min<std::size_t>(section.findings.size(), DataQualityView::shownFindings);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& finding = section.findings[i];
    auto* button = new QPushButton(panel);
    button->setObjectName(QStringLiteral("finding-") + fromStd(section.id) + QLatin1Char('-') +
                          fromStd(finding.id));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"));
    const auto link = DataQualityView::linkOf(finding);
    // A finding that leads nowhere gets a disabled button, an arrow cursor and no chevron, so it
    // reads as plain text.
    button->setEnabled(link != DataQualityView::Link::none);
    button->setCursor(link != DataQualityView::Link::none ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Finding texts quote documents: the tooltip shows them as written.
    const QString help = DataQualityView::helpText(finding);
    if (!help.isEmpty()) button->setToolTip(plainToolTip(help));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = passive(FormWidgets::text(fromStd(finding.title), button, FormWidgets::Style::plain));
    // The colour comes from the sheet rather than from the button, which may be disabled.
    FormWidgets::setColour(title, palette().color(QPalette::WindowText));
    // Room for two lines of text and one spare pixel: a line spacing of 16 gives 33. Longer titles
    // are cut off there, and the detail below follows the same rule.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 1);
    texts->addWidget(title);
    if (!finding.detail.empty()) {
      auto* detail = passive(FormWidgets::text(fromStd(finding.detail), button, FormWidgets::Style::caption));
      detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 1);
      texts->addWidget(detail);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
    row->addSpacing(4);
    if (link != DataQualityView::Link::none) {
      row->addWidget(
          iconLabel(QStringLiteral("chevron.right"), palette().color(QPalette::PlaceholderText), 12, button));
    }
    // As with the card header, the button ignores its inner layout when sizing, so the height is
    // taken from the row once its labels are in.
    button->setMinimumHeight(row->sizeHint().height());
    // The lambda keeps its own copy of the finding, which stays valid when a reload replaces
    // sections_.
    connect(button, &QPushButton::clicked, this, [this, finding] { open(finding); });
    column->addWidget(button);
    // Dividers go between rows and not after the last: with three rows they follow the first and
    // the second.
    if (i + 1 < shown) {
      auto* divider = new QFrame(panel);
      divider->setFrameShape(QFrame::HLine);
      divider->setForegroundRole(QPalette::Midlight);
      column->addWidget(divider);
    }
  }
  if (const QString more = DataQualityView::moreLine(section.findings.size()); !more.isEmpty()) {
    auto* line = FormWidgets::text(more, panel, FormWidgets::Style::caption);
    line->setObjectName(QStringLiteral("more-") + fromStd(section.id));
    line->setContentsMargins(6, 6, 6, 6);
    column->addWidget(line);
  }
  auto* holder = new QWidget(content_);
  holder->setLayout(outer);
  outer->setContentsMargins(30, 0, 0, 0);
  outer->addWidget(panel);
  return holder;
}

// Ignores an unknown id and a section without findings. QSet::remove() returns false when the id
// was not there, and then it is inserted, so one line flips the state.
void DataQualitySheet::toggle(const QString& sectionID) {
  const auto it = std::find_if(sections_.begin(), sections_.end(),
                               [&](const auto& section) { return fromStd(section.id) == sectionID; });
  if (it == sections_.end() || it->findings.empty()) return;
  if (!expanded_.remove(sectionID)) expanded_.insert(sectionID);
  // Only this card changes; the others and the scroll position stay.
  const int index =
      contentLayout_->indexOf(content_->findChild<QWidget*>(QStringLiteral("card-") + sectionID));
  if (index < 0) return;
  QLayoutItem* old = contentLayout_->takeAt(index);
  // The click that led here may come from the header button inside this very card, so the widget
  // must live until control is back in the event loop. The layout item is not involved in the
  // event and can go at once.
  old->widget()->deleteLater();
  delete old;
  contentLayout_->insertWidget(index, card(*it));
}

// The sheet closes before the model is told where to go. The optionals docID and metric are read
// without a check, so linkOf() must name a link only when the matching field is set; the page may
// be absent and is then passed on as empty.
void DataQualitySheet::open(const DataQuality::Finding& finding) {
  switch (DataQualityView::linkOf(finding)) {
    case DataQualityView::Link::document: {
      reject();
      std::optional<int> page;
      if (finding.page) page = static_cast<int>(*finding.page);
      model_.open(fromStd(*finding.docID), page);
      break;
    }
    case DataQualityView::Link::metric:
      reject();
      model_.setSelectedMetric(fromStd(*finding.metric));
      // A comparison left from earlier is cleared, so the chart is not opened with a second
      // measurement beside the one in question.
      model_.setCompareMetric(std::nullopt);
      model_.setSelection(SidebarItem::labs);
      break;
    // Without a link the sheet stays open.
    case DataQualityView::Link::none:
      break;
  }
}

ORVANE_REGISTER_SHEET(Registry::dataQuality,
                      [](AppModel& model, QWidget* parent) { return new DataQualitySheet(model, parent); });

}  // namespace orvane::app
