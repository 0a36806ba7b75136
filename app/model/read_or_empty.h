#pragma once

// The dashboard's reads are quiet: a query that fails leaves its part empty (a stop still ends the
// whole load).

#include <exception>

#include "core/error.h"

namespace orvane::app {

template <class Work>
auto readOrEmpty(Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace orvane::app
