/*
 * Hands out one process-wide tour object, created on first use.
 */
#include "model/tour_scroll.h"

namespace orvane::app {

TourScroll& TourScroll::shared() {
  static TourScroll* tour = new TourScroll;
  return *tour;
}

}  // namespace orvane::app
