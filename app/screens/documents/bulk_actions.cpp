/*
 * Builds a strip for editing tags and, above a painted list of the selected documents, a row of
 * bulk buttons. Both widgets copy the documents they are given and gather the ids once, so what
 * they show is a snapshot of that moment. Clicks go to AppModel with those ids; nothing here
 * changes a document or redraws the chips itself. What comes back from the model are its busy
 * signals, which switch the controls on and off. The list passes its texts to the delegate through
 * item roles, so the code that fills the rows and the code that paints them must agree.
 */
#include "screens/documents/bulk_actions.h"

#include <algorithm>
#include <map>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/file_path.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/plural.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/documents/chips.h"
#include "shell/document_actions.h"

namespace orvane::app {

namespace {

// A tag chip with its remove button, in teal on a teal capsule.
class TagChip : public QWidget {
 public:
  // The text is what the user sees, perhaps with a count, while the tag is the bare name used for
  // the tooltip and the accessible name. The remove callback is connected with the chip as
  // context, so it goes away with the chip.
  TagChip(const QString& text, const QString& tag, std::function<void()> remove, QWidget* parent)
      : QWidget(parent) {
    setObjectName("tagChip");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 2, 4, 2);
    row->setSpacing(3);
    auto* label = new QLabel(text, this);
    // Plain text keeps a tag that contains markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Chips::font(font()));
    // The colour is handed over as a function because teal() answers differently in the dark and
    // the light theme.
    LivePalette::setRole(label, QPalette::WindowText, [](const QPalette&) { return Chips::teal(); });
    row->addWidget(label);
    auto* button = new QToolButton(this);
    button->setObjectName("removeTag");
    button->setAutoRaise(true);
    button->setIcon(Icons::symbol(QStringLiteral("xmark.circle.fill"), [](const QPalette& palette) {
      return palette.color(QPalette::PlaceholderText);
    }));
    button->setIconSize(QSize(12, 12));
    button->setAccessibleName(QStringLiteral("Remove tag ") + tag);
    button->setToolTip(plainToolTip(QStringLiteral("Remove tag ") + tag));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    connect(button, &QToolButton::clicked, this, std::move(remove));
    row->addWidget(button);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Asked for at each paint, so the capsule follows a change of theme. The corner radius of half
    // the height below gives the round ends.
    QColor fill = Chips::teal();
    fill.setAlphaF(0.15);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

// Roles shared by BulkActionsView, which fills them, and BulkRowDelegate, which reads them. The
// title needs none, as it travels in the display role.
constexpr int dateRole = Qt::UserRole + 1;
constexpr int fileRole = Qt::UserRole + 2;
constexpr int statusRole = Qt::UserRole + 3;

// One selected document: date, title over file name, status chip.
class BulkRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The height is the same for each row, which the list relies on when it is told that its items
  // have uniform sizes.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), 40};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const QRect r = option.rect.adjusted(10, 0, -10, 0);
    const QPalette& pal = option.palette;
    const QFont caption = scaledFont(option.font, 0.85);
    const QString status = index.data(statusRole).toString();
    const QFont chipFont = Chips::font(option.font);
    // The chip is measured before the texts, since its width decides how much room the title and
    // file name get.
    const QSize chip = Chips::size(status, chipFont);
    Chips::paint(*painter, QPoint(r.right() - chip.width(), r.center().y() - chip.height() / 2), status,
                 Chips::statusColour(status, pal), chipFont);
    painter->setFont(option.font);
    painter->setPen(pal.color(QPalette::PlaceholderText));
    painter->drawText(QRect(r.left(), r.top(), 100, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(dateRole).toString());
    const int x = r.left() + 104;
    // The title starts after the 100 pixel date column and a gap of 4, and ends 8 before the chip.
    // In a row 400 wide starting at 0, r runs from 10 to 389; with a chip of 60 the title starts
    // at 114 and gets 389 - 60 - 8 - 114 = 207. The maximum with 0 keeps a narrow pane from
    // producing a negative width.
    const int width = std::max(0, r.right() - chip.width() - 8 - x);
    const QFontMetrics tm(option.font), cm(caption);
    // Title and file name are centred as one block: with heights of 18 and 15 the block starts 16
    // above the middle of the row.
    const int top = r.center().y() - (tm.height() + cm.height()) / 2;
    painter->setPen(pal.color(QPalette::Text));
    painter->drawText(QRect(x, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    painter->setFont(caption);
    painter->setPen(pal.color(QPalette::PlaceholderText));
    painter->drawText(QRect(x, top + tm.height(), width, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      cm.elidedText(index.data(fileRole).toString(), Qt::ElideRight, width));
    painter->restore();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tag editor

TagEditor::TagEditor(AppModel& model, const QVector<DocRow>& docs, QWidget* parent)
    : QWidget(parent), model_(model), docs_(docs) {
  setObjectName("tagEditor");
  for (const DocRow& doc : docs_) ids_.append(doc.id);
  build();
}

void TagEditor::build() {
  // Counts how many times a tag occurs over the documents. The map also fixes the order of the
  // chips and later keeps tags already present out of the suggestions.
  std::map<QString, int> counts;  // ordered by UTF-16 code units
  for (const DocRow& doc : docs_) {
    for (const QString& tag : doc.tagList()) ++counts[tag];
  }
  // The tags stay on one line; the scroll area lets that line be wider than the pane without
  // forcing the pane to grow.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new QLabel(content);
  Icons::show(
      icon, QStringLiteral("tag"),
      [](const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }, QSize(14, 14));
  row->addWidget(icon);
  const int n = static_cast<int>(docs_.size());
  for (const auto& entry : counts) {
    const QString& tag = entry.first;
    const int count = entry.second;
    QString text = QStringLiteral("#") + tag;
    // The count appears only when a tag is on part of a selection. With three documents, a tag on
    // two reads "#tag (2)" and one on all three reads "#tag"; a single document never shows a
    // count.
    if (n >= 2 && count < n) text += QStringLiteral(" (") + Fmt::count(count) + QLatin1Char(')');
    chips_.append(text);
    // The tag is captured by value, because the reference points into the local map, which is gone
    // once build() returns.
    row->addWidget(new TagChip(
        text, tag, [this, tag] { model_.editDocuments(AppModel::DocumentEdit::removeTags, ids_, {tag}); },
        content));
  }
  field_ = new QLineEdit(content);
  field_->setObjectName("newTag");
  field_->setPlaceholderText(QStringLiteral("Add tag"));
  field_->setFixedWidth(90);
  field_->setFont(scaledFont(font(), 0.85));
  field_->setFrame(false);
  connect(field_, &QLineEdit::returnPressed, this, &TagEditor::addTyped);
  row->addWidget(field_);
  for (const QString& tag : model_.allTags()) {
    // At most eight suggestions, in the order the model gives its tags. A tag carried by even one
    // of the documents is skipped, as it already has a chip.
    if (suggestions_.size() == 8) break;
    if (counts.count(tag)) continue;
    suggestions_.append(tag);
    // Only the label goes through menuText(); the click sends the tag as it is.
    auto* button = new QPushButton(QStringLiteral("+ ") + DocumentActions::menuText(tag), content);
    button->setObjectName("suggestedTag");
    button->setFlat(true);
    button->setFont(scaledFont(font(), 0.85));
    button->setForegroundRole(QPalette::PlaceholderText);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this,
            [this, tag] { model_.editDocuments(AppModel::DocumentEdit::addTags, ids_, {tag}); });
    row->addWidget(button);
  }
  row->addStretch(1);
  scroll->setWidget(content);
  // Taken after the last widget was added, since the size hint has to cover the whole row.
  scroll->setFixedHeight(content->sizeHint().height() + 2);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // The whole editor is disabled while the model is managing documents. The direct call sets the
  // starting state, because the signal reports only later changes.
  auto enable = [this] { setEnabled(!model_.isManagingDocuments()); };
  connect(&model_, &AppModel::isManagingDocumentsChanged, this, enable);
  enable();
}

// Splits at commas and drops empty pieces, so "a,,b" adds "a" and "b". Spaces around a piece are
// passed on to the model.
void TagEditor::addTyped() {
  QStringList pieces = field_->text().split(QLatin1Char(','), Qt::SkipEmptyParts);
  model_.editDocuments(AppModel::DocumentEdit::addTags, ids_, pieces);
  field_->clear();
}

QStringList TagEditor::chipTexts() const {
  return chips_;
}

QStringList TagEditor::suggestions() const {
  return suggestions_;
}

// ---------------------------------------------------------------------------------------------
// Bulk actions

BulkActionsView::BulkActionsView(AppModel& model, const QVector<DocRow>& docs, QWidget* parent)
    : QWidget(parent), model_(model), docs_(docs) {
  setObjectName("bulkActions");
  for (const DocRow& doc : docs_) ids_.append(doc.id);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(14);
  auto* heading = new QLabel(Fmt::counted(static_cast<qint64>(docs_.size()), QStringLiteral("document")) +
                                 QStringLiteral(" selected"),
                             this);
  heading->setObjectName("bulkHeading");
  heading->setFont(scaledFont(font(), 1.6, QFont::DemiBold));
  layout->addWidget(heading);
  layout->addWidget(new TagEditor(model_, docs_, this));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // Appends to the row as it creates, so the order of the calls below is the order on screen.
  auto button = [&](const QString& name, const QString& title, const QString& symbol) {
    auto* b = new QPushButton(Icons::symbol(symbol), title, this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  // Processing gets only the documents that qualify, while the other buttons act on the full
  // selection. A locked document merely changes the tooltip.
  QStringList processable;
  bool anyLocked = false;
  for (const DocRow& doc : docs_) {
    if (DocumentActions::isProcessable(doc)) processable.append(doc.id);
    anyLocked = anyLocked || doc.status == QLatin1String("locked");
  }
  process_ = button("bulkProcess", QStringLiteral("Process"), QStringLiteral("sparkles"));
  process_->setToolTip(
      anyLocked ? QStringLiteral("Password-protected PDFs are skipped until their password is entered")
                : QStringLiteral("Read the selected documents with the language model"));
  // Kept as a property so that refreshEnabled() can tell whether there is anything to process; the
  // click handler holds its own copy.
  process_->setProperty("processable", processable);
  connect(process_, &QPushButton::clicked, this, [this, processable] { model_.process(processable); });
  QPushButton* merge =
      button("bulkMerge", QStringLiteral("Merge as Versions…"), QStringLiteral("square.on.square"));
  connect(merge, &QPushButton::clicked, this,
          [this] { model_.setDocSheet(DocSheet{DocSheet::Merge{ids_}}); });
  // One document that is not ignored is enough to offer Ignore; Stop Ignoring needs the whole
  // selection to be ignored.
  const bool allIgnored = std::all_of(docs_.begin(), docs_.end(),
                                      [](const DocRow& d) { return d.status == QLatin1String("ignored"); });
  QPushButton* ignore =
      allIgnored ? button("bulkStopIgnoring", QStringLiteral("Stop Ignoring"), QStringLiteral("eye"))
                 : button("bulkIgnore", QStringLiteral("Ignore"), QStringLiteral("eye.slash"));
  connect(ignore, &QPushButton::clicked, this, [this, allIgnored] {
    model_.editDocuments(allIgnored ? AppModel::DocumentEdit::stopIgnoring : AppModel::DocumentEdit::ignore,
                         ids_);
  });
  QPushButton* trash = button("bulkTrash", QStringLiteral("Move to Trash…"), QStringLiteral("trash"));
  connect(trash, &QPushButton::clicked, this, [this] {
    // The targets go in before the confirmation is requested, so it has them when it appears.
    // Nothing is trashed by this click alone.
    model_.setTrashTargets(ids_);
    model_.setShowTrashConfirm(true);
  });
  // These wait for document management to finish, whereas the Process button waits for processing.
  writers_ = {merge, ignore, trash};
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // Painted rows: a selection of thousands builds no widget per document.
  auto* list = new QListView(this);
  list->setObjectName("bulkList");
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setUniformItemSizes(true);
  // The view takes ownership of neither its model nor its delegate, so both get the list as
  // parent.
  auto* rows = new QStandardItemModel(list);
  for (const DocRow& doc : docs_) {
    auto* item = new QStandardItem(doc.title);
    item->setData(Fmt::date(doc.docDate.value_or(QString())), dateRole);
    item->setData(shownPath(doc.filename), fileRole);
    item->setData(doc.status, statusRole);
    item->setToolTip(plainToolTip(doc.title));
    rows->appendRow(item);
  }
  list->setModel(rows);
  list->setItemDelegate(new BulkRowDelegate(list));
  layout->addWidget(list, 1);

  connect(&model_, &AppModel::isProcessingChanged, this, &BulkActionsView::refreshEnabled);
  connect(&model_, &AppModel::isManagingDocumentsChanged, this, &BulkActionsView::refreshEnabled);
  refreshEnabled();
}

void BulkActionsView::refreshEnabled() {
  // Needs an idle model and at least one document that qualifies: of three selected with one
  // processable, the button is enabled and sends that one.
  process_->setEnabled(!model_.isProcessing() && !process_->property("processable").toStringList().isEmpty());
  for (QPushButton* button : writers_) button->setEnabled(!model_.isManagingDocuments());
}

}  // namespace orvane::app
