/*
 * Fills a scroll area with the details of one clinical item, from its title and wordings down to
 * its dose history and mentions. show is the way in: it compares what it is given with what the
 * pane was last built from, then either swaps the mention rows in place or builds new content and
 * replaces the old. wordings, mentionBox and doseHistory each make one section for the column, and
 * mentionBox also keeps the model that later in-place updates go through. Clicks leave the pane
 * through AppModel, which opens a document, sends a question or starts a search.
 */
#include "screens/clinical/clinical_detail.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/plural.h"
#include "kit/row_list.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_widgets.h"
#include "screens/clinical/mention_list.h"

namespace orvane::app {

using ClinicalWidgets::label;

ClinicalDetail::ClinicalDetail(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  setObjectName("clinicalDetail");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Starts with the empty state and an empty, non-null list, because countText and the mention
  // list work through the pointer without checking it.
  show(std::nullopt, QString(), std::make_shared<const std::vector<ClinicalView::MentionRow>>());
}

void ClinicalDetail::show(const std::optional<ClinicalView::Item>& item, const QString& tab,
                          std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions,
                          bool reading) {
  // What the pane is built from besides the mentions: when that is as shown, only the mentions
  // change (if they did), and the pane keeps its place. A reload hands over equal entries again and
  // again, and rebuilding the pane for an entry of thousands of wordings stalls the window.
  static const Steps noSteps = std::make_shared<const std::vector<Clinical::DoseEntry>>();
  // The API key is part of the comparison because the "Ask about this" button exists only with a
  // key, so adding or removing one has to rebuild the pane. The doses start as an empty list
  // rather than null, which lets the size check further down go without a null test.
  Shown shown{item, tab, model_.settings().hasAPIKey(), noSteps};
  if (item && tab == QLatin1String("medications")) {
    // Only medications have dose steps. The pointer made below shares ownership of the whole
    // merged lists while pointing at one medication's history inside them, so nothing is copied
    // and the steps stay valid for as long as the pane holds them, even after the model has moved
    // on to newer lists. An id that is not found leaves the empty list in place.
    const auto lists = model_.clinical();
    // The entries stand in the medications' order.
    const int at = lists->medicationEntries->indexOf(item->id);
    // The steps stay with the merged lists they belong to, however many there are.
    if (at >= 0) shown.doses = Steps(lists, &lists->medications[static_cast<std::size_t>(at)].doseHistory);
  }
  if (shown_ && *shown_ == shown && widget()) {
    // The lists are compared by pointer, not by content: this is quick however long they are, but
    // a new list with equal rows still resets the model.
    if (mentions != mentions_ || reading != reading_) {
      mentions_ = std::move(mentions);
      reading_ = reading;
      // The empty state has neither a count label nor a mention list, so both are checked before
      // use.
      if (mentionCount_) mentionCount_->setText(countText());
      if (mentionModel_) mentionModel_->setRows(mentions_);
    }
    return;
  }
  // The members are set before anything is built, because countText, mentionBox and the dose
  // section below read them rather than the arguments.
  shown_ = std::move(shown);
  mentions_ = std::move(mentions);
  reading_ = reading;
  if (!item) {
    // setWidget hands the new widget to the scroll area, which deletes the one it held before,
    // along with its sections and their models.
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

  if (item->names.size() >= 2) column->addWidget(wordings(item->names, content));

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  if (model_.settings().hasAPIKey()) {
    auto* ask = new QPushButton(Icons::symbol(QStringLiteral("bubble.left.and.text.bubble.right")),
                                QStringLiteral("Ask about this"), content);
    ask->setObjectName("askAboutThis");
    // The question is worked out now and captured by value, since the item belongs to the caller
    // and may be gone by the time of the click.
    connect(ask, &QPushButton::clicked, this, [this, question = ClinicalView::askQuestion(*item)] {
      model_.setSelection(SidebarItem::ask);
      model_.conversations().send(question);
    });
    actions->addWidget(ask);
  }
  auto* search = new QPushButton(Icons::symbol(QStringLiteral("magnifyingglass")),
                                 QStringLiteral("Search documents"), content);
  search->setObjectName("searchDocuments");
  connect(search, &QPushButton::clicked, this, [this, name = ClinicalView::searchName(item->name)] {
    // The request is set before the selection moves, so it is already in the model when the search
    // screen is selected.
    model_.setSearchRequest(name);
    model_.setSelection(SidebarItem::search);
  });
  actions->addWidget(search);
  actions->addStretch(1);
  column->addLayout(actions);

  // A single step is no history, so the section needs at least two. Like the wordings above, it is
  // left out entirely otherwise.
  if (shown_->doses->size() >= 2) column->addWidget(doseHistory(shown_->doses));

  auto* count = label(countText(), content, 1.0, QFont::DemiBold);
  count->setObjectName("mentionCount");
  // Kept so that show can rewrite the count without rebuilding the pane.
  mentionCount_ = count;
  count->setContentsMargins(0, 4, 0, 0);
  column->addWidget(count);
  column->addWidget(mentionBox(content));
  column->addWidget(
      label(QStringLiteral("Names, doses and statuses are machine-extracted from the documents. Similar "
                           "wordings and brand/generic names are grouped automatically; the wordings "
                           "above show exactly what was grouped."),
            content, 0.85, QFont::Normal, true));
  column->addStretch(1);
  // The content is attached only once it is complete; until then the previous pane stays in the
  // scroll area.
  setWidget(content);
}

// While mentions are still being read, the progress text takes the place of the number even if
// some rows are already there, so a partial count is not taken for the final one.
QString ClinicalDetail::countText() const {
  return reading_ ? QStringLiteral("Finding mentions in your documents\u2026")
                  : ClinicalView::mentionCount(static_cast<int>(mentions_->size()));
}

QWidget* ClinicalDetail::wordings(const QStringList& names, QWidget* parent) {
  auto* wordings = new QWidget(parent);
  auto* lines = new QVBoxLayout(wordings);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(3);
  lines->addWidget(
      label(QStringLiteral("Written in the documents as"), wordings, 0.88, QFont::DemiBold, true));
  // A long list of wordings shows its start; the rest, one click away, as a list of painted rows.
  constexpr qsizetype listedAtOnce = 12;
  // Up to 12 wordings are all listed. With 13, only 10 are listed and the link offers 3 more, so
  // the link never stands for just one or two lines that could have been shown in its place.
  const qsizetype listed = names.size() <= listedAtOnce ? names.size() : listedAtOnce - 2;
  for (qsizetype i = 0; i < listed; ++i) {
    auto* line = label(QStringLiteral("\u2022 ") + names[i], wordings, 0.95);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(line);
  }
  if (listed == names.size()) return wordings;
  auto* more = FormWidgets::linkButton(
      QStringLiteral("Show ") + Fmt::counted(names.size() - listed, QStringLiteral("more wording"),
                                             QStringLiteral("more wordings")),
      wordings, 0.95);
  more->setObjectName("moreWordings");
  lines->addWidget(more, 0, Qt::AlignLeft);
  // The remaining names are copied into the handler, as the caller's list need not outlive this
  // call. The handler runs in the context of the section widget and is dropped with it.
  connect(more, &QPushButton::clicked, wordings, [more, lines, wordings, rest = names.mid(listed)] {
    auto* list = new InlineListView(wordings);
    list->setObjectName("restOfWordings");
    list->setCursor(Qt::ArrowCursor);
    list->setModel(new QStringListModel(rest, list));
    list->setItemDelegate(new WordingDelegate(list, list));
    // Has to be read before the swap, because the link may lose the focus once it is taken out of
    // the layout.
    const bool focused = more->hasFocus();
    // replaceWidget returns the layout item of the replaced widget, which now belongs to the
    // caller and is deleted here. The link itself is not deleted with it.
    delete lines->replaceWidget(more, list);
    // Deletion waits for the event loop because this code runs inside the link's own clicked
    // signal.
    more->deleteLater();
    // A keyboard user stays on the wordings, now on the first one listed.
    if (focused) list->setFocus();
  });
  return wordings;
}

// Builds the framed mention list from mentions_. The model and the delegate are children of the
// list, so they go when the pane is rebuilt.
QWidget* ClinicalDetail::mentionBox(QWidget* parent) {
  QVBoxLayout* rows = nullptr;
  auto* box = ClinicalWidgets::box(parent, &rows);
  box->setObjectName("mentionBox");
  auto* list = new InlineListView(box);
  list->setObjectName("mentionList");
  auto* model = new MentionListModel(list);
  model->setRows(mentions_);
  list->setModel(model);
  auto* delegate = new MentionDelegate(list, list);
  list->setItemDelegate(delegate);
  // New rows are measured afresh.
  connect(model, &QAbstractItemModel::modelReset, delegate, &MentionDelegate::forgetMeasures);
  // Lets show put in new rows later while the pane keeps its scroll position.
  mentionModel_ = model;
  rows->addWidget(list);
  // A row without a document shows the same but takes no click.
  connect(list, &QListView::entered, list, [list, model](const QModelIndex& index) {
    const bool opens = index.isValid() && model->row(index.row()).docID.has_value();
    list->viewport()->setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
  });
  connect(list, &InlineListView::rowActivated, this, [this, model](const QModelIndex& index) {
    if (!index.isValid()) return;
    // The row is looked up at the time of the click, so after an in-place update it comes from the
    // current mentions and not from those the box was built with.
    const ClinicalView::MentionRow& mention = model->row(index.row());
    if (!mention.docID) return;
    // A mention without a page still opens its document, just with no page given.
    model_.open(*mention.docID,
                mention.page ? std::optional<int>(static_cast<int>(*mention.page)) : std::nullopt);
  });
  return box;
}

// Takes shared ownership of the steps and passes it on to the model, so the merged lists they lie
// in stay alive. The block is made without a parent and gets one when show adds it to the column.
QWidget* ClinicalDetail::doseHistory(Steps steps) {
  auto* block = new QWidget;
  block->setObjectName("doseHistory");
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(6);
  column->addWidget(label(QStringLiteral("Dose history"), block, 1.0, QFont::DemiBold));
  QVBoxLayout* rows = nullptr;
  auto* box = ClinicalWidgets::box(block, &rows);
  auto* list = new InlineListView(box);
  list->setObjectName("doseList");
  auto* model = new DoseListModel(list);
  model->setRows(std::move(steps));
  list->setModel(model);
  list->setItemDelegate(new DoseDelegate(list, list));
  rows->addWidget(list);
  // A step without a document shows the same but takes no click.
  connect(list, &QListView::entered, list, [list, model](const QModelIndex& index) {
    const bool opens = index.isValid() && model->opens(index.row());
    list->viewport()->setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
  });
  connect(list, &InlineListView::rowActivated, this, [this, model](const QModelIndex& index) {
    // opens is asked before the step is read because the document id is dereferenced below without
    // a further check.
    if (!index.isValid() || !model->opens(index.row())) return;
    const Clinical::DoseEntry& step = model->row(index.row());
    model_.open(QString::fromStdString(*step.source.docID),
                step.source.page ? std::optional<int>(static_cast<int>(*step.source.page)) : std::nullopt);
  });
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
