#pragma once

// The rows of the documents list: which documents the scope, kind, type, conversation, tag and
// text filters keep, in the table's sort order, and the count beside each scope. The rows are
// worked out once per change of an input, not on every read, and shown through a table model.

#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "kit/std_text.h"
#include "model/doc_row.h"
#include "model/document_order.h"

namespace orvane::app {

class AppModel;

// The envelope texts the list shows and filters by, converted once per reload.
struct MailInfo {
  QString from;
  QString subject;
  QString sender;
  QString thread;
};

namespace DocumentsList {

// The screen's own filter state; only `kind` outlives the screen (user default "documents.kind").
struct Filters {
  QString text;
  QString type = QStringLiteral("all");
  QString kind = QStringLiteral("all");
  std::optional<QString> tag;
  std::vector<SortDescriptor> sortOrder{SortDescriptor{}};
};

// What the rows are built from: the model's values of the last reload.
struct Inputs {
  const QVector<DocRow>* documents = nullptr;
  QString scope = QStringLiteral("active");
  std::optional<QString> thread;
  const QHash<QString, MailInfo>* mail = nullptr;
  const QHash<QString, QString>* attachmentOf = nullptr;
  // The documents' index when it was made already (with the reload); else the order is made here.
  const DocumentIndex* index = nullptr;
};

// Indexes into *inputs.documents of the listed rows, in table order.
std::vector<int> rows(const Inputs& inputs, const Filters& filters);
// "lab_report" -> "Lab Report", "MRI" -> "Mri".
QString typeLabel(const QString& type);
// Whether a newer than b by sortDate (undated last).
bool newestFirst(const DocRow& a, const DocRow& b);
// Makes the column's key the leading one; a second click on the leading key reverses it.
std::vector<SortDescriptor> clicked(std::vector<SortDescriptor> order, SortKey key);

}  // namespace DocumentsList

// The table over the listed rows. A change of the filters, scope or conversation rebuilds the rows
// (announced as one reset); a reload is applied in place: rows whose record changed are announced
// as changed, documents that came or went as insertions and removals, a new order as a layout
// change, so that the view keeps its selection and scroll position. Reading a row never
// recomputes anything.
class DocumentsListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { dateColumn, titleColumn, columnCount_ };
  enum Role { rowRole = Qt::UserRole + 1, idRole };

  explicit DocumentsListModel(AppModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const DocumentsList::Filters& filters() const { return filters_; }
  void setFilterText(const QString& text);
  void setTypeFilter(const QString& type);
  // Writes the user default too.
  void setKindFilter(const QString& kind);
  void setTagFilter(const std::optional<QString>& tag);
  void setSortOrder(const std::vector<DocumentsList::SortDescriptor>& order);
  void sortBy(Column column);

  const DocRow& row(int index) const;
  int size() const { return static_cast<int>(order_.size()); }
  QStringList ids() const;
  int indexOf(const QString& id) const;
  const QHash<QString, MailInfo>& mail() const { return mail_; }
  // While a reload is applied: the view's selection moves with its rows then, which is no choice
  // of the user's.
  bool isApplying() const { return applying_; }
  // The accessibility text of a row's title cell.
  QString accessibleText(const DocRow& row) const;

 signals:
  // The rows were worked out anew and announced as a reset.
  void rowsRebuilt();
  // A reload was applied to the rows in place.
  void rowsUpdated();
  void filtersChanged();

 private:
  QHash<QString, MailInfo> mailInfo() const;
  std::vector<int> listed(const QVector<DocRow>& documents, const DocumentIndex& index,
                          const QHash<QString, MailInfo>& mail) const;
  void rebuild();
  void applyReload(bool mailChanged, bool attachmentsChanged);

  AppModel& model_;
  DocumentsList::Filters filters_;
  // The application model's values the rows were made from: the rows stay readable until the next
  // change is applied, and a reload is compared against them.
  QVector<DocRow> documents_;
  QHash<QString, MailInfo> mail_;
  QHash<QString, QString> attachmentOf_;
  // The index of documents_: the row of each of its documents, -1 for those not listed.
  std::shared_ptr<const DocumentIndex> index_;
  std::vector<int> order_;
  std::vector<int> rowOfDocument_;
  bool applying_ = false;
};

}  // namespace orvane::app
