#pragma once

// Short forms for expected cells and rows in the spreadsheet tests.

#include <string>
#include <vector>

#include "core/imports/spreadsheet.h"

namespace orvane::fixtures {

inline Spreadsheet::Cell T(std::string text) {
  return Spreadsheet::Cell::text(std::move(text));
}
inline Spreadsheet::Cell N(double value) {
  return Spreadsheet::Cell::number(value);
}
inline const Spreadsheet::Cell E = Spreadsheet::Cell::empty();

// A row's cells as display texts with the case marked: "t:a", "n:3", "d:2024-…", "e".
inline std::vector<std::string> describe(const Spreadsheet::Row& row) {
  std::vector<std::string> out;
  for (const auto& cell : row) {
    switch (cell.kind()) {
      case Spreadsheet::Cell::Kind::text:
        out.push_back("t:" + cell.string());
        break;
      case Spreadsheet::Cell::Kind::number:
        out.push_back("n:" + cell.string());
        break;
      case Spreadsheet::Cell::Kind::date:
        out.push_back("d:" + cell.string());
        break;
      case Spreadsheet::Cell::Kind::empty:
        out.push_back("e");
        break;
    }
  }
  return out;
}

inline std::vector<std::vector<std::string>> describe(const std::vector<Spreadsheet::Row>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) out.push_back(describe(row));
  return out;
}

}  // namespace orvane::fixtures
