#pragma once

// The automation tour's scrolling: a view paged through as a user clicking below the scroll bar's
// handle would, one page step and a short pause at a time.

#include <functional>

class QAbstractSlider;

namespace orvane::app::ScrollTour {

// Pages `bar` on until `reached` holds or the bar stands at its end and still does after one more
// pause (a list still measuring its rows grows meanwhile), then calls `done`. A bar that goes away
// ends the paging without calling `done`: what it would reach went away with the bar's screen.
void pageThrough(QAbstractSlider* bar, int pauseMs, std::function<void()> done,
                 std::function<bool()> reached = {});

}  // namespace orvane::app::ScrollTour
