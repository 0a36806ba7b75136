#include "model/reload_inputs.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/clinical/clinical_support.h"
#include "core/store/database.h"
#include "model/place_in_order.h"

namespace orvane::app {

namespace {

// The rows of a statement as one order-free digest; nothing when it fails.
std::optional<RowDigest> digestOfRows(Database& db, std::string_view sql) {
  RowDigest all;
  try {
    db.forEachRow(sql, {}, {}, {}, {}, [&](const RowView& row) {
      RowDigest one;
      one.add(row);
      all.combine(one);
    });
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
  return all;
}

constexpr std::string_view kMedicationRows =
    "SELECT id, doc_id, page, date, name, dose, frequency, status FROM medications";
constexpr std::string_view kConditionRows =
    "SELECT id, doc_id, page, date, name, name_original, icd10, status FROM conditions";
constexpr std::string_view kEventRows = "SELECT doc_id, date, page_start, page_end FROM events";
// The documents as the lists see them: whether their rows count, their date and path, and their title.
constexpr std::string_view kDocumentRows =
    "SELECT id, about_other IS NULL AND status NOT IN ('ignored', 'duplicate'), doc_date, path, title "
    "FROM documents WHERE status <> 'missing'";

}  // namespace

// Read in the table's own order and sorted here (newest first, then by file name, as an ORDER BY
// doc_date DESC, filename would): SQLite's sorter copied every row of tens of thousands once more.
const char* const kDocumentListStatement = "SELECT * FROM documents WHERE status <> 'missing'";

ClinicalInputs ClinicalInputs::read(Database& db, std::string today, const ClinicalInputs* previous) {
  ClinicalInputs inputs;
  inputs.today = std::move(today);
  const auto medications = digestOfRows(db, kMedicationRows);
  const auto conditions = digestOfRows(db, kConditionRows);
  const auto events = digestOfRows(db, kEventRows);
  if (!medications || !conditions || !events) return inputs;
  inputs.medications = *medications;
  inputs.conditions = *conditions;
  inputs.events = *events;
  // The titles that differ from the previous read's.
  std::map<std::string, std::string> titled;
  try {
    db.forEachRow(kDocumentRows, {}, {}, {}, {}, [&](const RowView& row) {
      RowDigest place;
      for (std::size_t column : {0, 1, 2, 3}) {
        const RowView::Cell cell = row.cell(column);
        place.add(static_cast<std::uint64_t>(cell.type));
        if (cell.type == RowView::Type::integer) place.add(static_cast<std::uint64_t>(cell.integer));
        if (cell.type == RowView::Type::text) place.add(cell.text);
      }
      inputs.documents.combine(place);
      RowDigest id;
      id.add(row.cell(0).text);
      const RowView::Cell title = row.cell(4);
      RowDigest named;
      named.add(static_cast<std::uint64_t>(title.type));
      named.add(title.text);
      inputs.titles.emplace_back(id.low(), named.low());
      if (!previous) return;
      const auto known = std::lower_bound(previous->titles.begin(), previous->titles.end(),
                                          std::pair{id.low(), std::uint64_t{0}});
      if (known != previous->titles.end() && known->first == id.low() && known->second == named.low()) return;
      // As the lists read a title: a missing one is the empty text.
      titled[std::string(row.cell(0).text)] = Clinical::support::columnString(row, 4).value_or("");
    });
  } catch (const DatabaseError&) {
    return inputs;
  }
  std::sort(inputs.titles.begin(), inputs.titles.end());
  inputs.readable = true;
  inputs.changedTitles = std::move(titled);
  return inputs;
}

QVector<DocRow> readDocuments(Database& db, ReloadKeep* keep) {
  std::unordered_map<std::uint64_t, qsizetype> known;
  QVector<DocRow> previous;
  std::vector<RowDigest> previousDigests;
  std::unique_lock<std::mutex> lock;
  if (keep) {
    lock = std::unique_lock(keep->documentsMutex);
    previous = keep->documents;
    previousDigests = std::move(keep->documentDigests);
    if (static_cast<std::size_t>(previous.size()) != previousDigests.size()) previousDigests.clear();
    known.reserve(previousDigests.size());
    for (std::size_t i = 0; i < previousDigests.size(); ++i)
      known.emplace(previousDigests[i].low(), static_cast<qsizetype>(i));
  }
  QVector<DocRow> rows;
  // As many as the table holds, asked first: a list that outgrew its room (the last list's size,
  // after an insert) would be copied into a doubling array, both held at once, and the room to
  // spare, a sixth of a large list, would stay with the list for as long as it is shown.
  const auto expected =
      static_cast<std::size_t>(std::max<std::int64_t>(0, db.scalar("SELECT count(*) FROM documents")));
  rows.reserve(static_cast<qsizetype>(expected));
  std::vector<RowDigest> digests;
  digests.reserve(expected);
  // Each row's sort key: its date (none sorts last) and file name, as stored.
  struct Key {
    std::optional<std::string> date;
    std::string filename;
  };
  std::vector<Key> keys;
  keys.reserve(expected);
  std::optional<std::size_t> dateColumn;
  std::optional<std::size_t> filenameColumn;
  std::shared_ptr<Row::Layout> layout;
  db.forEachRow(kDocumentListStatement, {}, {}, {}, {}, [&](const RowView& row) {
    if (keys.empty()) {
      const auto& columns = row.columns();
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == "doc_date") dateColumn = i;
        if (columns[i] == "filename") filenameColumn = i;
      }
    }
    Key key;
    if (dateColumn && row.type(*dateColumn) != RowView::Type::null)
      key.date = std::string(row.text(*dateColumn));
    if (filenameColumn) key.filename = std::string(row.text(*filenameColumn));
    keys.push_back(std::move(key));
    RowDigest digest;
    digest.add(row);
    digests.push_back(digest);
    if (const auto found = known.find(digest.low());
        found != known.end() && previousDigests[static_cast<std::size_t>(found->second)] == digest) {
      rows.append(std::as_const(previous)[found->second]);
      return;
    }
    if (!layout) {
      layout = std::make_shared<Row::Layout>();
      layout->columns = row.columns();
      for (std::size_t i = 0; i < layout->columns.size(); ++i) layout->index[layout->columns[i]] = i;
    }
    std::vector<SQLValue> values;
    values.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) values.push_back(row.value(i));
    rows.append(DocRow(Row(layout, std::move(values))));
  });
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Key& x = keys[a];
    const Key& y = keys[b];
    if (x.date != y.date) return x.date > y.date;
    return x.filename < y.filename;
  });
  keys.clear();
  keys.shrink_to_fit();
  DocRow held;
  RowDigest heldDigest;
  placeInOrder(
      order,
      [&](std::size_t i) {
        held = std::move(rows[static_cast<qsizetype>(i)]);
        heldDigest = digests[i];
      },
      [&](std::size_t to, std::size_t from) {
        rows[static_cast<qsizetype>(to)] = std::move(rows[static_cast<qsizetype>(from)]);
        digests[to] = digests[from];
      },
      [&](std::size_t to) {
        rows[static_cast<qsizetype>(to)] = std::move(held);
        digests[to] = heldDigest;
      });
  // Nothing changed: the list before is handed back, whose storage its holders share, rather than
  // a second list of the same rows.
  if (keep && static_cast<std::size_t>(previous.size()) == digests.size() && digests == previousDigests)
    rows = previous;
  if (keep) {
    keep->documents = rows;
    keep->documentDigests = std::move(digests);
  }
  return rows;
}

bool ClinicalInputs::sameRows(const ClinicalInputs& other) const {
  return readable && other.readable && medications == other.medications && conditions == other.conditions &&
         events == other.events && documents == other.documents && today == other.today;
}

}  // namespace orvane::app
