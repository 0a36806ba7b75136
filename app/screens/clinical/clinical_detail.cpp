#include "screens/clinical/clinical_detail.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chart_palette.h"
#include "kit/clickable_row.h"
#include "kit/elided_label.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_widgets.h"

namespace orvane::app {

using ClinicalWidgets::label;

namespace {

QString fromStd(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// A row's date column, 92 wide.
QLabel* dateColumn(const QString& text, QWidget* parent) {
  auto* date = new QLabel(text, parent);
  date->setTextFormat(Qt::PlainText);
  date->setFixedWidth(92);
  date->setForegroundRole(QPalette::PlaceholderText);
  return date;
}

// The small round mark before a mention's source, painted: a style sheet per row would cost a
// style of its own for every one of hundreds of rows.
class SourceDot : public QWidget {
 public:
  explicit SourceDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SeriesColor::documents.resolve(palette()));
    painter.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

ClinicalDetail::ClinicalDetail(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  setObjectName("clinicalDetail");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  show(std::nullopt, QString(), std::make_shared<const std::vector<ClinicalView::MentionRow>>());
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildReachableMentions(); });
}

void ClinicalDetail::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  buildReachableMentions();
}

void ClinicalDetail::buildReachableMentions() {
  // No mention row is shorter than this, so the row at a given depth is never beyond this count:
  // reckoned without waiting for the layout.
  constexpr int shortestRow = 30;
  if (!mentionRows_ || builtMentions_ >= mentions_->size()) return;
  const int height = std::max(viewport()->height(), 1);
  const int reach = verticalScrollBar()->value() + height + height / 4;
  const std::size_t end = std::min(mentions_->size(), static_cast<std::size_t>(reach / shortestRow) + 1);
  for (std::size_t i = builtMentions_; i < end; ++i) {
    if (i > 0) ClinicalWidgets::addDivider(mentionRows_, mentionBox_);
    mentionRows_->addWidget(mentionRow((*mentions_)[i], mentionBox_));
  }
  builtMentions_ = std::max(builtMentions_, end);
}

void ClinicalDetail::show(const std::optional<ClinicalView::Item>& item, const QString& tab,
                          std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions) {
  mentionBox_ = nullptr;
  mentionRows_ = nullptr;
  builtMentions_ = 0;
  mentions_ = std::move(mentions);
  if (!item) {
    setWidget(
        new EmptyState(QStringLiteral("list.bullet.rectangle"), QStringLiteral("Select an item"),
                       QStringLiteral("Every mention is listed with the document and page it comes from.")));
    return;
  }
  auto* content = new QWidget;
  content->setObjectName("clinicalDetailContent");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  auto* title = label(item->name, content, 1.5, QFont::DemiBold);
  title->setObjectName("detailTitle");
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(title);

  auto* chips = new QWidget(content);
  chips->setObjectName("detailChips");
  auto* flow = new FlowLayout(chips, 6, 6);
  for (const auto& chip : ClinicalView::detailChips(*item))
    flow->addWidget(ClinicalWidgets::chip(chip, chips));
  column->addWidget(chips);

  if (item->note) {
    auto* note = new QWidget(content);
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(FormWidgets::symbol(QStringLiteral("info.circle"),
                                       palette().color(QPalette::PlaceholderText), 14, note),
                   0, Qt::AlignTop);
    auto* text = label(*item->note, note, 0.95, QFont::Normal, true);
    text->setObjectName("detailNote");
    row->addWidget(text, 1);
    column->addWidget(note);
  }

  if (item->names.size() >= 2) {
    auto* wordings = new QWidget(content);
    auto* lines = new QVBoxLayout(wordings);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    lines->addWidget(
        label(QStringLiteral("Written in the documents as"), wordings, 0.88, QFont::DemiBold, true));
    // A long list of wordings shows its start; the rest, one click away, as one text.
    constexpr qsizetype listedAtOnce = 12;
    const qsizetype listed = item->names.size() <= listedAtOnce ? item->names.size() : listedAtOnce - 2;
    for (qsizetype i = 0; i < listed; ++i) {
      auto* line = label(QStringLiteral("\u2022 ") + item->names[i], wordings, 0.95);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      lines->addWidget(line);
    }
    if (listed < item->names.size()) {
      auto* more = FormWidgets::linkButton(
          QStringLiteral("Show ") + Fmt::countedGrouped(item->names.size() - listed,
                                                        QStringLiteral("more wording"),
                                                        QStringLiteral("more wordings")),
          wordings, 0.95);
      more->setObjectName("moreWordings");
      lines->addWidget(more, 0, Qt::AlignLeft);
      connect(more, &QPushButton::clicked, wordings, [more, lines, wordings, rest = item->names.mid(listed)] {
        auto* text =
            label(QStringLiteral("\u2022 ") + rest.join(QStringLiteral("\n\u2022 ")), wordings, 0.95);
        text->setObjectName("restOfWordings");
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        delete lines->replaceWidget(more, text);
        more->deleteLater();
      });
    }
    column->addWidget(wordings);
  }

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  if (model_.settings().hasAPIKey()) {
    auto* ask = new QPushButton(Icons::symbol(QStringLiteral("bubble.left.and.text.bubble.right")),
                                QStringLiteral("Ask about this"), content);
    ask->setObjectName("askAboutThis");
    connect(ask, &QPushButton::clicked, this,
            [this, question = ClinicalView::askQuestion(*item)] { model_.sendChat(question); });
    actions->addWidget(ask);
  }
  auto* search = new QPushButton(Icons::symbol(QStringLiteral("magnifyingglass")),
                                 QStringLiteral("Search documents"), content);
  search->setObjectName("searchDocuments");
  connect(search, &QPushButton::clicked, this, [this, name = ClinicalView::searchName(item->name)] {
    model_.setSearchRequest(name);
    model_.setSelection(SidebarItem::search);
  });
  actions->addWidget(search);
  actions->addStretch(1);
  column->addLayout(actions);

  if (tab == QLatin1String("medications")) {
    for (const Clinical::Medication& medication : model_.medications()) {
      if (QString::fromStdString(medication.id) != item->id) continue;
      if (medication.doseHistory.size() >= 2) column->addWidget(doseHistory(medication));
      break;
    }
  }

  auto* count =
      label(ClinicalView::mentionCount(static_cast<int>(mentions_->size())), content, 1.0, QFont::DemiBold);
  count->setObjectName("mentionCount");
  count->setContentsMargins(0, 4, 0, 0);
  column->addWidget(count);
  mentionBox_ = ClinicalWidgets::box(content, &mentionRows_);
  mentionBox_->setObjectName("mentionBox");
  column->addWidget(mentionBox_);
  column->addWidget(
      label(QStringLiteral("Names, doses and statuses are machine-extracted from the documents. Similar "
                           "wordings and brand/generic names are grouped automatically; the wordings "
                           "above show exactly what was grouped."),
            content, 0.85, QFont::Normal, true));
  column->addStretch(1);
  setWidget(content);
  buildReachableMentions();
}

QWidget* ClinicalDetail::mentionRow(const ClinicalView::MentionRow& mention, QWidget* parent) {
  auto* row = new ClickableRow(parent);
  row->setObjectName("mentionRow");
  row->setToolTip(QStringLiteral("Open this page of the document"));
  row->setActive(mention.docID.has_value());
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 7, 10, 7);
  line->setSpacing(10);
  line->addWidget(dateColumn(Fmt::date(mention.date.value_or(QString())), row), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  if (const auto info = ClinicalView::mentionInfo(mention)) text->addWidget(label(*info, row));
  if (mention.onset)
    text->addWidget(label(QStringLiteral("onset stated as ") + Fmt::date(*mention.onset), row, 0.85,
                          QFont::Normal, true));
  auto* source = new QHBoxLayout;
  source->setSpacing(4);
  source->addWidget(new SourceDot(row), 0, Qt::AlignVCenter);
  auto* title = new ElidedLabel(ClinicalView::mentionSource(mention), 1, row);
  title->setFont(FormWidgets::scaled(font(), 0.95));
  FormWidgets::setColour(title, palette().color(QPalette::Link));
  source->addWidget(title, 1);
  text->addLayout(source);
  line->addLayout(text, 1);
  line->addWidget(FormWidgets::symbol(QStringLiteral("chevron.right"),
                                      palette().color(QPalette::PlaceholderText), 12, row),
                  0, Qt::AlignVCenter);
  if (mention.docID) {
    connect(row, &ClickableRow::clicked, this, [this, doc = *mention.docID, page = mention.page] {
      model_.open(doc, page ? std::optional<int>(static_cast<int>(*page)) : std::nullopt);
    });
  }
  return row;
}

QWidget* ClinicalDetail::doseHistory(const Clinical::Medication& medication) {
  auto* block = new QWidget;
  block->setObjectName("doseHistory");
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(6);
  column->addWidget(label(QStringLiteral("Dose history"), block, 1.0, QFont::DemiBold));
  QVBoxLayout* rows = nullptr;
  auto* box = ClinicalWidgets::box(block, &rows);
  const auto& history = medication.doseHistory;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const Clinical::DoseEntry& entry = history[i];
    auto* row = new ClickableRow(box);
    row->setObjectName("doseRow");
    row->setAccessibleName(ClinicalView::doseAccessibleLabel(entry));
    row->setActive(entry.source.docID.has_value());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(10);
    line->addWidget(dateColumn(Fmt::date(fromStd(entry.date)), row), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // As wide as the dose needs, so a short dose stays on one line beside its chip.
    auto* dose = new ElidedLabel(ClinicalView::doseText(entry), 3, row);
    dose->setObjectName("doseText");
    dose->setFont(FormWidgets::scaled(font(), 1.0, QFont::Medium));
    top->addWidget(dose);
    if (const auto chip = ClinicalView::doseChip(entry)) top->addWidget(ClinicalWidgets::chip(*chip, row));
    top->addStretch(1);
    text->addLayout(top);
    auto* caption = new ElidedLabel(ClinicalView::doseCaption(entry), 1, row);
    caption->setObjectName("doseCaption");
    caption->setFont(FormWidgets::scaled(font(), 0.85));
    caption->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(caption);
    line->addLayout(text, 1);
    line->addWidget(FormWidgets::symbol(QStringLiteral("chevron.right"),
                                        palette().color(QPalette::PlaceholderText), 12, row),
                    0, Qt::AlignVCenter);
    if (entry.source.docID) {
      connect(row, &ClickableRow::clicked, this,
              [this, doc = QString::fromStdString(*entry.source.docID), page = entry.source.page] {
                model_.open(doc, page ? std::optional<int>(static_cast<int>(*page)) : std::nullopt);
              });
    }
    rows->addWidget(row);
    if (i + 1 < history.size()) ClinicalWidgets::addDivider(rows, box);
  }
  column->addWidget(box);
  column->addWidget(
      label(QStringLiteral("\u201cRecommended\u201d means a dose was offered or asked about in that "
                           "document or message; \u201cchanged\u201d, \u201cstarted\u201d and "
                           "\u201cstopped\u201d are as written there. This lists what the records say "
                           "\u2014 it is not dosing advice."),
            block, 0.85, QFont::Normal, true));
  return block;
}

}  // namespace orvane::app
