#pragma once

// Letting the event loop finish what a change set going before a test measures the result: on a
// busy machine a fixed wait can end before the posted layout requests, or the loads behind a
// screen, have had their turn, and the test then measures a layout that has not happened yet.

#include <chrono>
#include <functional>

class QWidget;

namespace orvane::app {
class AppModel;
}

namespace orvane::app::testing {

// Runs posted events and activates the layouts of every widget shown under `top` until `ready`
// (when given) holds and the geometry of what is shown stays the same over a few turns of the
// event loop. False when that has not happened within `timeoutMs`.
bool settleLayout(QWidget& top, const std::function<bool()>& ready = {}, int timeoutMs = 30000);
// settleLayout() over a window of screens, once the model is neither opening, reloading nor
// scanning and every screen and detail on show that says when it has loaded has: what a snapshot
// or a measurement of a screen waits for.
bool settleScreens(QWidget& window, AppModel& model, int timeoutMs = 30000);
// Runs the event loop until a timer of `delay`, started now, has fired. Expired timers fire in the
// order of their ends, so every timer started before it with a shorter delay has fired by then,
// however late the machine runs them: what a test that shows that such a timer changes nothing
// waits for. False only after a minute past the delay.
bool waitPastTimers(std::chrono::milliseconds delay);

}  // namespace orvane::app::testing
