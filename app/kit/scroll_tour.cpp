/*
 * Pages a scroll bar by a chain of single-shot timers that hand on one shared state object. The
 * first step runs inside pageThrough() itself, so `done`, which must be set, can be called before
 * that returns if `reached` already holds.
 */
#include "kit/scroll_tour.h"

#include <memory>

#include <QAbstractSlider>
#include <QPointer>
#include <QTimer>

namespace orvane::app::ScrollTour {

namespace {

struct Paging {
  QPointer<QAbstractSlider> bar;
  int pauseMs = 0;
  std::function<void()> done;
  std::function<bool()> reached;
  int stillAtEnd = 0;
};

void step(const std::shared_ptr<Paging>& paging) {
  QAbstractSlider* bar = paging->bar;
  // A bar gone with its screen ends the paging: whoever asked for it went with the screen.
  if (!bar) return;
  const bool atEnd = bar->value() >= bar->maximum();
  // At 900 of 900 the count is 1; if new rows lift the maximum to 1400 during the pause, it falls
  // back to 0 and paging goes on.
  paging->stillAtEnd = atEnd ? paging->stillAtEnd + 1 : 0;
  if ((paging->reached && paging->reached()) || paging->stillAtEnd >= 2) {
    paging->done();
    return;
  }
  if (!atEnd) bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QTimer::singleShot(paging->pauseMs, bar, [paging] { step(paging); });
}

}  // namespace

void pageThrough(QAbstractSlider* bar, int pauseMs, std::function<void()> done,
                 std::function<bool()> reached) {
  auto paging = std::make_shared<Paging>();
  paging->bar = bar;
  paging->pauseMs = pauseMs;
  paging->done = std::move(done);
  paging->reached = std::move(reached);
  step(paging);
}

}  // namespace orvane::app::ScrollTour
