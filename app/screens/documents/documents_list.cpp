#include "screens/documents/documents_list.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "kit/format.h"
#include "kit/preferences.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

bool isMail(const DocumentsList::Inputs& inputs, const QString& id) {
  return (inputs.mail && inputs.mail->contains(id)) ||
         (inputs.attachmentOf && inputs.attachmentOf->contains(id));
}

bool inThread(const DocumentsList::Inputs& inputs, const QString& id) {
  if (inputs.mail) {
    if (auto it = inputs.mail->constFind(id); it != inputs.mail->constEnd())
      return it->thread == *inputs.thread;
  }
  if (!inputs.attachmentOf) return false;
  auto parent = inputs.attachmentOf->constFind(id);
  if (parent == inputs.attachmentOf->constEnd() || !inputs.mail) return false;
  auto envelope = inputs.mail->constFind(*parent);
  return envelope != inputs.mail->constEnd() && envelope->thread == *inputs.thread;
}

bool matchesText(const DocumentsList::Inputs& inputs, const DocRow& row, const QString& filter) {
  auto has = [&](const QString& text) { return text.contains(filter, Qt::CaseInsensitive); };
  if (has(row.title) || has(row.filename) || has(row.provider.value_or(QString())) ||
      has(row.tags.value_or(QString())) || has(row.specialty.value_or(QString())))
    return true;
  if (!inputs.mail) return false;
  auto envelope = inputs.mail->constFind(row.id);
  return envelope != inputs.mail->constEnd() && (has(envelope->from) || has(envelope->subject));
}

}  // namespace

namespace DocumentsList {

std::vector<int> rows(const Inputs& inputs, const Filters& filters) {
  std::vector<int> kept;
  if (!inputs.documents) return kept;
  const QVector<DocRow>& documents = *inputs.documents;
  kept.reserve(static_cast<std::size_t>(documents.size()));
  // Every document in table order (made once per list and order, off the GUI thread with the
  // reload for the first order), so that the filters keep rows in place and nothing is sorted here.
  std::shared_ptr<const std::vector<int>> ordered;
  if (inputs.index && inputs.index->keys().covers(documents.size())) {
    ordered = inputs.index->ordered(filters.sortOrder);
  } else {
    ordered = std::make_shared<const std::vector<int>>(
        DocumentSortKeys::compute(documents).sorted(filters.sortOrder));
  }
  const bool allTypes = filters.type == QLatin1String("all");
  for (const int i : *ordered) {
    const DocRow& row = documents[i];
    if (!inScope(inputs.scope, row)) continue;
    if (!allTypes && row.documentType != filters.type) continue;
    if (filters.kind != QLatin1String("all")) {
      const bool mail = isMail(inputs, row.id);
      if (filters.kind == QLatin1String("messages") ? !mail : mail) continue;
    }
    if (inputs.thread && !inThread(inputs, row.id)) continue;
    if (filters.tag && !row.tagList().contains(*filters.tag)) continue;
    if (!filters.text.isEmpty() && !matchesText(inputs, row, filters.text)) continue;
    kept.push_back(i);
  }
  return kept;
}

QString typeLabel(const QString& type) {
  QStringList words = QString(type).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
  for (QString& word : words) {
    if (word.isEmpty()) continue;
    word = word.left(1).toUpper() + word.mid(1).toLower();
  }
  return words.join(QLatin1Char(' '));
}

bool newestFirst(const DocRow& a, const DocRow& b) {
  return a.sortDate() > b.sortDate();
}

std::vector<SortDescriptor> clicked(std::vector<SortDescriptor> order, SortKey key) {
  if (!order.empty() && order.front().key == key) {
    order.front().ascending = !order.front().ascending;
    return order;
  }
  auto it = std::find_if(order.begin(), order.end(), [key](const SortDescriptor& d) { return d.key == key; });
  SortDescriptor leading{key, key == SortKey::title};
  if (it != order.end()) {
    leading = *it;
    order.erase(it);
  }
  order.insert(order.begin(), leading);
  return order;
}

}  // namespace DocumentsList

// ---------------------------------------------------------------------------------------------

namespace {

// The row of each document of the list, -1 for those not listed.
std::vector<int> rowsOfDocuments(qsizetype documents, const std::vector<int>& order) {
  std::vector<int> rows(static_cast<std::size_t>(documents), -1);
  for (std::size_t i = 0; i < order.size(); ++i)
    rows[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
  return rows;
}

// Beyond this many separate insertions and removals one reset is cheaper for the view.
constexpr std::size_t maxRuns = 64;

// The first and last place of each run of marked places, in order.
std::vector<std::pair<int, int>> runs(const std::vector<char>& marked) {
  std::vector<std::pair<int, int>> found;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (!marked[i]) continue;
    if (i > 0 && marked[i - 1]) {
      found.back().second = static_cast<int>(i);
    } else {
      found.emplace_back(static_cast<int>(i), static_cast<int>(i));
    }
  }
  return found;
}

}  // namespace

DocumentsListModel::DocumentsListModel(AppModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
  filters_.kind = Preferences::read(model_.defaults(), Preferences::documentsKind).toString();
  mail_ = mailInfo();
  connect(&model_, &AppModel::documentsChanged, this, [this] { applyReload(false, false); });
  connect(&model_, &AppModel::emailsChanged, this, [this] { applyReload(true, false); });
  connect(&model_, &AppModel::attachmentOfChanged, this, [this] { applyReload(false, true); });
  connect(&model_, &AppModel::documentScopeChanged, this, &DocumentsListModel::rebuild);
  connect(&model_, &AppModel::documentThreadChanged, this, &DocumentsListModel::rebuild);
  rebuild();
}

QHash<QString, MailInfo> DocumentsListModel::mailInfo() const {
  QHash<QString, MailInfo> mail;
  for (const auto& [id, envelope] : model_.emails()) {
    mail.insert(
        id, MailInfo{QString::fromStdString(envelope.from), QString::fromStdString(envelope.subject),
                     QString::fromStdString(envelope.sender()), QString::fromStdString(envelope.thread())});
  }
  return mail;
}

std::vector<int> DocumentsListModel::listed(const QVector<DocRow>& documents, const DocumentIndex& index,
                                            const QHash<QString, MailInfo>& mail) const {
  DocumentsList::Inputs inputs;
  inputs.documents = &documents;
  inputs.scope = model_.documentScope();
  inputs.thread = model_.documentThread();
  inputs.mail = &mail;
  inputs.attachmentOf = &model_.attachmentOf();
  inputs.index = &index;
  return DocumentsList::rows(inputs, filters_);
}

void DocumentsListModel::rebuild() {
  // The open() hand-off may have widened the stored kind behind the screen's back.
  filters_.kind = Preferences::read(model_.defaults(), Preferences::documentsKind).toString();
  // Worked out before the reset: a view asks nothing of the rows in between.
  QVector<DocRow> documents = model_.documents();
  // Made with the reload that read the list, off the GUI thread.
  std::shared_ptr<const DocumentIndex> prepared = DocumentIndex::of(documents);
  std::vector<int> order = listed(documents, *prepared, mail_);
  std::vector<int> rowOf = rowsOfDocuments(documents.size(), order);
  beginResetModel();
  documents_ = std::move(documents);
  index_ = std::move(prepared);
  attachmentOf_ = model_.attachmentOf();
  order_ = std::move(order);
  rowOfDocument_ = std::move(rowOf);
  endResetModel();
  emit rowsRebuilt();
}

void DocumentsListModel::applyReload(bool mailChanged, bool attachmentsChanged) {
  const QVector<DocRow> documents = model_.documents();
  const std::shared_ptr<const DocumentIndex> prepared = DocumentIndex::of(documents);
  const QHash<QString, MailInfo> oldMail = mail_;
  const QHash<QString, MailInfo> mail = mailChanged ? mailInfo() : mail_;
  const QHash<QString, QString>& attachments = model_.attachmentOf();
  mail_ = mail;  // read by the rows' filters from here on
  const std::vector<int> order = listed(documents, *prepared, mail);
  std::vector<int> rowOf = rowsOfDocuments(documents.size(), order);
  // What changed between the two lists was worked out with the reload when it follows the rows'
  // list; else each row is looked up and compared here.
  const bool known = prepared->follows(documents_);

  // Where each listed row goes (-1: it leaves the list) and whether what it shows changed. A row
  // of an e-mail or an attachment shows the envelopes too: any change of them counts for it.
  const std::size_t oldCount = order_.size();
  std::vector<int> target(oldCount, -1);
  std::vector<char> gone(oldCount, 0);
  std::vector<char> changedAt(order.size(), 0);  // by place in the new list
  std::vector<char> isNew(order.size(), 1);
  std::size_t changedCount = 0;
  for (std::size_t i = 0; i < oldCount; ++i) {
    const DocRow& before = std::as_const(documents_)[order_[i]];
    const int next = known ? prepared->nextOf(order_[i]) : prepared->indexOf(before.id);
    const int row = next < 0 ? -1 : rowOf[static_cast<std::size_t>(next)];
    if (row < 0) {
      gone[i] = 1;
      continue;
    }
    target[i] = row;
    const auto place = static_cast<std::size_t>(row);
    isNew[place] = 0;
    const bool decorated =
        (mailChanged &&
         (oldMail.contains(before.id) || mail.contains(before.id) || attachments.contains(before.id))) ||
        (attachmentsChanged && (attachmentOf_.contains(before.id) || attachments.contains(before.id)));
    if (decorated || (known ? prepared->changed(next) : !(before == documents[next]))) {
      changedAt[place] = 1;
      ++changedCount;
    }
  }
  const auto removals = runs(gone);
  const auto insertions = runs(isNew);
  const std::size_t removed = static_cast<std::size_t>(std::count(gone.begin(), gone.end(), 1));
  const std::size_t inserted = static_cast<std::size_t>(std::count(isNew.begin(), isNew.end(), 1));

  // When most rows changed, or the changes lie scattered, one reset serves the view better.
  const std::size_t larger = std::max(oldCount, order.size());
  if (2 * (removed + inserted + changedCount) > larger || removals.size() + insertions.size() > maxRuns) {
    beginResetModel();
    documents_ = documents;
    index_ = prepared;
    attachmentOf_ = attachments;
    order_ = order;
    rowOfDocument_ = std::move(rowOf);
    endResetModel();
    emit rowsRebuilt();
    return;
  }

  applying_ = true;
  // Removals first, from the end, while the rows still read the old records.
  for (auto run = removals.rbegin(); run != removals.rend(); ++run) {
    beginRemoveRows({}, run->first, run->second);
    order_.erase(order_.begin() + run->first, order_.begin() + run->second + 1);
    endRemoveRows();
  }
  std::vector<int> places;  // of the remaining rows, in the new list
  places.reserve(oldCount - removed);
  for (int t : target) {
    if (t >= 0) places.push_back(t);
  }

  // The remaining rows read the new records from here on; the view hears which changed at the end.
  documents_ = documents;
  attachmentOf_ = attachments;
  for (std::size_t r = 0; r < places.size(); ++r) order_[r] = order[static_cast<std::size_t>(places[r])];

  // A changed date or title may move rows: one layout change, the selection carried along.
  if (!std::is_sorted(places.begin(), places.end())) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> byPlace(places.size());
    std::iota(byPlace.begin(), byPlace.end(), 0);
    std::sort(byPlace.begin(), byPlace.end(), [&](int a, int b) { return places[a] < places[b]; });
    std::vector<int> newRow(places.size());
    std::vector<int> moved(places.size());
    for (std::size_t k = 0; k < byPlace.size(); ++k) {
      newRow[static_cast<std::size_t>(byPlace[k])] = static_cast<int>(k);
      moved[k] = order_[static_cast<std::size_t>(byPlace[k])];
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& at : from)
      to.append(index(newRow[static_cast<std::size_t>(at.row())], at.column()));
    changePersistentIndexList(from, to);
    std::copy(moved.begin(), moved.end(), order_.begin());
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  // Then the newcomers, in order: every row before them is in its place already.
  for (const auto& [first, last] : insertions) {
    beginInsertRows({}, first, last);
    order_.insert(order_.begin() + first, order.begin() + first, order.begin() + last + 1);
    endInsertRows();
  }
  Q_ASSERT(order_ == order);
  // The id lookup goes over to the new list with its rows, both at once.
  index_ = prepared;
  rowOfDocument_ = std::move(rowOf);
  applying_ = false;
  for (const auto& [first, last] : runs(changedAt))
    emit dataChanged(index(first, 0), index(last, columnCount_ - 1));
  emit rowsUpdated();
}

void DocumentsListModel::setFilterText(const QString& text) {
  if (filters_.text == text) return;
  filters_.text = text;
  rebuild();
  emit filtersChanged();
}

void DocumentsListModel::setTypeFilter(const QString& type) {
  if (filters_.type == type) return;
  filters_.type = type;
  rebuild();
  emit filtersChanged();
}

void DocumentsListModel::setKindFilter(const QString& kind) {
  Preferences::write(model_.defaults(), Preferences::documentsKind, kind);
  if (filters_.kind == kind) return;
  rebuild();
  emit filtersChanged();
}

void DocumentsListModel::setTagFilter(const std::optional<QString>& tag) {
  if (filters_.tag == tag) return;
  filters_.tag = tag;
  rebuild();
  emit filtersChanged();
}

void DocumentsListModel::setSortOrder(const std::vector<DocumentsList::SortDescriptor>& order) {
  if (filters_.sortOrder == order) return;
  filters_.sortOrder = order;
  rebuild();
  emit filtersChanged();
}

void DocumentsListModel::sortBy(Column column) {
  setSortOrder(DocumentsList::clicked(filters_.sortOrder, column == dateColumn
                                                              ? DocumentsList::SortKey::date
                                                              : DocumentsList::SortKey::title));
}

const DocRow& DocumentsListModel::row(int index) const {
  return documents_[order_[static_cast<std::size_t>(index)]];
}

QStringList DocumentsListModel::ids() const {
  QStringList list;
  list.reserve(size());
  for (int i = 0; i < size(); ++i) list.append(row(i).id);
  return list;
}

int DocumentsListModel::indexOf(const QString& id) const {
  const int at = index_ ? index_->indexOf(id) : -1;
  return at < 0 ? -1 : rowOfDocument_[static_cast<std::size_t>(at)];
}

int DocumentsListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : size();
}

int DocumentsListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnCount_;
}

QString DocumentsListModel::accessibleText(const DocRow& row) const {
  QString text;
  if (auto it = mail_.constFind(row.id); it != mail_.constEnd()) {
    text = QStringLiteral("E-mail from ") + it->sender + QStringLiteral(": ");
  } else if (attachmentOf_.contains(row.id)) {
    text = QStringLiteral("E-mail attachment: ");
  }
  text += row.title + QStringLiteral(", ") + Fmt::date(row.docDate.value_or(QString()));
  if (row.language) text += QStringLiteral(", ") + Fmt::language(*row.language);
  if (row.aboutOther) text += QStringLiteral(", someone else's record");
  if (!row.tagList().isEmpty()) text += QStringLiteral(", tags ") + row.tagList().join(QStringLiteral(", "));
  if (row.status != QLatin1String("processed")) text += QStringLiteral(", ") + row.status;
  return text;
}

QVariant DocumentsListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= size()) return {};
  const DocRow& doc = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == dateColumn ? Fmt::date(doc.docDate.value_or(QString())) : doc.title;
    case Qt::AccessibleTextRole:
      return index.column() == dateColumn ? Fmt::date(doc.docDate.value_or(QString())) : accessibleText(doc);
    case idRole:
      return doc.id;
    case rowRole:
      return order_[static_cast<std::size_t>(index.row())];
    default:
      return {};
  }
}

QVariant DocumentsListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == dateColumn ? QStringLiteral("Date") : QStringLiteral("Title");
}

}  // namespace orvane::app
