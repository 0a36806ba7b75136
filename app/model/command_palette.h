#pragma once

// The rows of the command palette, without widgets: screens, fixed actions and, for a typed query,
// measurements, imaging studies, documents, tools, full-text search and a question for the
// assistant. Built from lists the model already holds; nothing is read from disk.

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVector>

#include "model/doc_row.h"
#include "model/labs/measurement_catalogue.h"

namespace orvane {
struct ImagingStudy;
}

namespace orvane::app {

class AppModel;

namespace CommandPalette {

struct Item {
  QString id;  // group prefix and the target's key ("screen-labs", "doc-…"), or a fixed word
  QString title;
  QString subtitle;
  QString icon;
  QString kind;  // "Go to", "Action", "Measurement", "Imaging", "Document", "Tool", "Search", "Ask"
  bool operator==(const Item&) const = default;
};

// The query as it is used: blanks and tabs trimmed from both ends.
QString effectiveQuery(const QString& query);
// Every word of the query occurs in the text (case-insensitive substring); an empty query matches.
bool matches(const QString& query, const QString& text);

struct Sources {
  const std::vector<Analyte>* analytes = nullptr;
  const std::vector<ImagingStudy>* studies = nullptr;
  const QVector<DocRow>* documents = nullptr;  // the active documents, in the list's order
  bool hasAPIKey = false;
};
Sources sourcesOf(const AppModel& model);

// What the rows are built from, each entry's searched text case-folded once, so that a keystroke
// only searches. It keeps its own copies of the lists (the documents shared, not copied), so a
// model that replaces its lists leaves it valid; the palette makes a new one when they change.
class Catalogue {
 public:
  explicit Catalogue(const Sources& sources);

  // The whole list for a query, group by group.
  std::vector<Item> items(const QString& query) const;

 private:
  struct Study {
    QString id;
    QString title;
    QString date;
    QString key;
  };
  std::vector<Analyte> analytes_;
  std::vector<QString> analyteKeys_;
  std::vector<Study> studies_;
  QVector<DocRow> documents_;
  std::vector<QString> documentKeys_;
  bool hasAPIKey_ = false;
};

// The whole list for a query, group by group.
std::vector<Item> items(const QString& query, const Sources& sources);

// The rows the palette shows.
inline constexpr std::size_t shownLimit = 40;
std::vector<Item> shown(std::vector<Item> all);

// The highlight after an arrow key: clamped to the list (an empty list keeps row 0).
int moved(int index, int step, std::size_t count);

// What choosing a row does. The palette is hidden first, so a screen or sheet the row opens comes
// up with the palette gone. Rows that open a sheet respect the model's busy gate; the action of
// an unknown id does nothing.
void perform(AppModel& model, const Item& item, const QString& query);
// Performs the highlighted row when it is one of `rows`; false (and nothing done) otherwise.
bool run(AppModel& model, const std::vector<Item>& rows, int index, const QString& query);

}  // namespace CommandPalette

}  // namespace orvane::app
