#include "screens/documents/documents_list.h"

#include <algorithm>

#include "kit/format.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

const QString kindKey = QStringLiteral("documents.kind");

}  // namespace

std::optional<QString> nilIfBlank(const QString& text) {
  qsizetype start = 0, end = text.size();
  // QChar::isSpace covers the Unicode white space, line and paragraph separators and next-line.
  while (start < end && text.at(start).isSpace()) ++start;
  while (end > start && text.at(end - 1).isSpace()) --end;
  if (start == end) return std::nullopt;
  return text.mid(start, end - start);
}

namespace DocumentsList {

bool inScope(const QString& scope, const DocRow& row) {
  if (scope == QLatin1String("active"))
    return row.status != QLatin1String("ignored") && row.status != QLatin1String("duplicate");
  if (scope == QLatin1String("attention")) return AppModel::attentionStatuses().contains(row.status);
  if (scope == QLatin1String("ignored")) return row.status == QLatin1String("ignored");
  if (scope == QLatin1String("duplicates")) return row.status == QLatin1String("duplicate");
  return true;
}

int count(const QString& scope, const QVector<DocRow>& documents) {
  return static_cast<int>(std::count_if(documents.begin(), documents.end(),
                                        [&](const DocRow& row) { return inScope(scope, row); }));
}

}  // namespace DocumentsList

namespace {

using namespace DocumentsList;

bool isMail(const Inputs& inputs, const QString& id) {
  return (inputs.mail && inputs.mail->contains(id)) ||
         (inputs.attachmentOf && inputs.attachmentOf->contains(id));
}

bool inThread(const Inputs& inputs, const QString& id) {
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

bool matchesText(const Inputs& inputs, const DocRow& row, const QString& filter) {
  auto has = [&](const QString& text) { return text.contains(filter, Qt::CaseInsensitive); };
  if (has(row.title) || has(row.filename) || has(row.provider.value_or(QString())) ||
      has(row.tags.value_or(QString())) || has(row.specialty.value_or(QString())))
    return true;
  if (!inputs.mail) return false;
  auto envelope = inputs.mail->constFind(row.id);
  return envelope != inputs.mail->constEnd() && (has(envelope->from) || has(envelope->subject));
}

int compareKey(const QString& a, const QString& b) {
  return a.normalized(QString::NormalizationForm_C).compare(b.normalized(QString::NormalizationForm_C));
}

}  // namespace

namespace DocumentsList {

std::vector<int> rows(const Inputs& inputs, const Filters& filters) {
  std::vector<int> kept;
  if (!inputs.documents) return kept;
  const QVector<DocRow>& documents = *inputs.documents;
  kept.reserve(static_cast<std::size_t>(documents.size()));
  const bool allTypes = filters.type == QLatin1String("all");
  for (int i = 0; i < documents.size(); ++i) {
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
  // The sort keys are made once per rebuild, not once per comparison: a comparison reads them in
  // place, with no string copied or normalised.
  const bool byTitle = std::any_of(filters.sortOrder.begin(), filters.sortOrder.end(),
                                   [](const SortDescriptor& d) { return d.key == SortKey::title; });
  static const QString noDate = QStringLiteral("0000");
  struct Key {
    int row;
    const QString* date;
    QString title;
  };
  std::vector<Key> keys;
  keys.reserve(kept.size());
  for (int i : kept) {
    const DocRow& row = documents[i];
    keys.push_back({i, row.docDate ? &*row.docDate : &noDate,
                    byTitle ? row.title.normalized(QString::NormalizationForm_C) : QString()});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    for (const SortDescriptor& d : filters.sortOrder) {
      const int c = d.key == SortKey::date ? a.date->compare(*b.date) : a.title.compare(b.title);
      if (c != 0) return d.ascending ? c < 0 : c > 0;
    }
    return false;
  });
  for (std::size_t i = 0; i < keys.size(); ++i) kept[i] = keys[i].row;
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

QStringList types(const QVector<DocRow>& documents) {
  QStringList found;
  QSet<QString> seen;
  for (const DocRow& row : documents) {
    if (row.documentType && !seen.contains(*row.documentType)) {
      seen.insert(*row.documentType);
      found.append(*row.documentType);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const QString& a, const QString& b) { return compareKey(a, b) < 0; });
  return found;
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

DocumentsListModel::DocumentsListModel(AppModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
  filters_.kind = model_.defaults().value(kindKey, QStringLiteral("all")).toString();
  refreshMail();
  for (auto signal : {&AppModel::documentsChanged, &AppModel::documentScopeChanged,
                      &AppModel::documentThreadChanged, &AppModel::attachmentOfChanged}) {
    connect(&model_, signal, this, &DocumentsListModel::rebuild);
  }
  connect(&model_, &AppModel::emailsChanged, this, [this] {
    refreshMail();
    rebuild();
  });
  rebuild();
}

void DocumentsListModel::refreshMail() {
  mail_.clear();
  for (const auto& [id, envelope] : model_.emails()) {
    mail_.insert(
        id, MailInfo{QString::fromStdString(envelope.from), QString::fromStdString(envelope.subject),
                     QString::fromStdString(envelope.sender()), QString::fromStdString(envelope.thread())});
  }
}

void DocumentsListModel::rebuild() {
  // The open() hand-off may have widened the stored kind behind the screen's back.
  filters_.kind = model_.defaults().value(kindKey, QStringLiteral("all")).toString();
  Inputs inputs;
  inputs.documents = &model_.documents();
  inputs.scope = model_.documentScope();
  inputs.thread = model_.documentThread();
  inputs.mail = &mail_;
  inputs.attachmentOf = &model_.attachmentOf();
  beginResetModel();
  order_ = DocumentsList::rows(inputs, filters_);
  rowOfID_.clear();
  rowOfID_.reserve(static_cast<qsizetype>(order_.size()));
  for (std::size_t i = 0; i < order_.size(); ++i)
    rowOfID_.insert(model_.documents()[order_[i]].id, static_cast<int>(i));
  endResetModel();
  emit rowsRebuilt();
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
  model_.defaults().setValue(kindKey, kind);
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
  return model_.documents()[order_[static_cast<std::size_t>(index)]];
}

QStringList DocumentsListModel::ids() const {
  QStringList list;
  list.reserve(size());
  for (int i = 0; i < size(); ++i) list.append(row(i).id);
  return list;
}

int DocumentsListModel::indexOf(const QString& id) const {
  return rowOfID_.value(id, -1);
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
  } else if (model_.attachmentOf().contains(row.id)) {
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
