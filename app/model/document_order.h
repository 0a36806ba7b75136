#pragma once

// Where each document stands in the documents list's two sort orders, so that sorting the listed
// rows compares integers only. The keys are made once per list, on the worker of the reload that
// read it, and taken up by the GUI thread when the list arrives.

#include <memory>
#include <vector>

#include <QVector>

#include "model/doc_row.h"

namespace orvane::app {

struct DocumentSortKeys {
  // Per document, by its index in the list the keys were made for. Equal keys share a rank, so a
  // stable sort by rank keeps the list's own order among them.
  std::vector<int> dateRank;   // by the stored date text; undated documents as "0000"
  std::vector<int> titleRank;  // by the composed (NFC) title, in code unit order

  // Runs on any thread.
  static DocumentSortKeys compute(const QVector<DocRow>& documents);
  // The keys of this very list (not of an equal one): made once and kept with the last few
  // lists. Runs on any thread.
  static std::shared_ptr<const DocumentSortKeys> of(const QVector<DocRow>& documents);

  bool covers(qsizetype count) const {
    return dateRank.size() == static_cast<std::size_t>(count) && titleRank.size() == dateRank.size();
  }
};

}  // namespace orvane::app
