#pragma once

// A day relative to today as the records write it ("2026-12-18"), for fixtures whose meaning
// depends on how long ago something happened.

#include <string>

#include <QDate>

namespace orvane::app::testing {

inline std::string day(int offset) {
  return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toStdString();
}

}  // namespace orvane::app::testing
