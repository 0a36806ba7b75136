/*
 * Drives WorkerPool::forEach and WorkerPool::inFlight with small callbacks that record which items
 * ran, on which worker or thread, and how many at once. Calls that have to fail go through
 * expectError, which hands the caught error back so its message can be checked. The callbacks
 * write to variables declared outside the call, and the assertions read them after it, so the
 * tests count on all work having ended by the time either function returns or throws.
 */
#include "core/text/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "tests/support/expect_error.h"

namespace orvane {
namespace {

using fixtures::expectError;

TEST(WorkerPoolTest, ForEachDoesEveryItemOnceOnAtMostTheThreadsAsked) {
  for (const std::size_t threads : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kItems = 200;
    std::vector<std::atomic<int>> done(kItems);
    std::mutex mutex;
    std::set<std::size_t> workers;
    WorkerPool::forEach(kItems, threads, {}, [&](std::size_t worker, std::size_t index) {
      // Every item has its own atomic counter, so an item done twice shows as 2. The set of
      // workers is no atomic and needs the mutex.
      ++done[index];
      std::lock_guard lock(mutex);
      workers.insert(worker);
    });
    for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(done[i].load(), 1) << i;
    // Zero threads is held to the same bound as one: the maximum lifts it to 1, so 0 is the one
    // worker number allowed. With 8, fewer workers than asked are accepted.
    EXPECT_LE(workers.size(), std::max<std::size_t>(threads, 1));
    for (const std::size_t worker : workers) EXPECT_LT(worker, std::max<std::size_t>(threads, 1));
  }
  WorkerPool::forEach(0, 4, {}, [](std::size_t, std::size_t) { FAIL() << "no items"; });
}

// Whatever order the threads meet the failures in, the lowest item's is thrown and nothing after
// it starts, as if the items were done one after another.
TEST(WorkerPoolTest, ForEachThrowsTheFailureOfTheLowestItem) {
  // Four threads interleave differently from run to run, so a single pass could meet item 30
  // before item 70 by luck.
  for (int run = 0; run < 20; ++run) {
    std::atomic<std::size_t> highestStarted{0};
    const auto error = expectError<std::runtime_error>([&] {
      WorkerPool::forEach(100, 4, {}, [&](std::size_t, std::size_t index) {
        std::size_t seen = highestStarted.load();
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once this index is stored or a higher one is found.
        while (index > seen && !highestStarted.compare_exchange_weak(seen, index)) {
        }
        if (index == 70 || index == 30) throw std::runtime_error("item " + std::to_string(index));
      });
    });
    EXPECT_STREQ(error.what(), "item 30");
    // Other threads may have begun items past 30 before it failed, so the check asks just that the
    // last index, 99, was not reached.
    EXPECT_LT(highestStarted.load(), 100u);
  }
}

TEST(WorkerPoolTest, ForEachStopsWhenAsked) {
  std::stop_source stop;
  stop.request_stop();
  std::atomic<int> done{0};
  expectError<Cancelled>(
      [&] { WorkerPool::forEach(10, 3, stop.get_token(), [&](std::size_t, std::size_t) { ++done; }); });
  EXPECT_EQ(done.load(), 0);

  std::stop_source midway;
  std::vector<int> seen(50, 0);
  expectError<Cancelled>([&] {
    WorkerPool::forEach(50, 1, midway.get_token(), [&](std::size_t, std::size_t index) {
      ++seen[index];
      // With one thread the items run in order and item 9 still completes after asking for the
      // stop, so 0 to 9 are counted once and 10 to 49 stay at 0.
      if (index == 9) midway.request_stop();
    });
  });
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i <= 9 ? 1 : 0) << i;
}

TEST(WorkerPoolTest, InFlightHandsEveryResultBackOnTheCallingThreadWithinTheWindow) {
  // The windows cover strictly one at a time, a few at once, and a window larger than the 40
  // items.
  for (const std::size_t window : {1u, 3u, 64u}) {
    SCOPED_TRACE(window);
    constexpr std::size_t kItems = 40;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    // A slot whose result is not handed back keeps -1, which no doubled index can equal.
    std::vector<int> results(kItems, -1);
    WorkerPool::inFlight<int>(
        kItems, window, {},
        [&](std::size_t index, std::stop_token) {
          const int now = ++inFlight;
          int most = mostInFlight.load();
          while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
          }
          --inFlight;
          return static_cast<int>(index) * 2;
        },
        [&](std::size_t index, int&& result) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          // No lock is needed for this write, because the results arrive on the calling thread, as
          // the line before checks.
          results[index] = result;
        });
    for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(results[i], static_cast<int>(i) * 2) << i;
    EXPECT_LE(mostInFlight.load(), static_cast<int>(window));
  }
}

// The first failure stops the token of the requests still running and is thrown once they ended.
TEST(WorkerPoolTest, InFlightCancelsTheOthersOnTheFirstFailure) {
  std::atomic<int> cancelledSeen{0};
  std::atomic<int> started{0};
  const auto error = expectError<std::runtime_error>([&] {
    WorkerPool::inFlight<int>(
        20, 4, {},
        [&](std::size_t index, std::stop_token stop) -> int {
          ++started;
          if (index == 0) throw std::runtime_error("first");
          // The others wait for the cancellation the failure brings.
          std::mutex mutex;
          std::condition_variable_any woken;
          std::unique_lock lock(mutex);
          // The predicate is false whatever happens and nobody notifies, so the stop token alone
          // ends this wait; if the failure did not stop it, the test would hang.
          woken.wait(lock, stop, [] { return false; });
          ++cancelledSeen;
          throw Cancelled();
        },
        [](std::size_t, int&&) { FAIL() << "no request answers"; });
  });
  EXPECT_STREQ(error.what(), "first");
  // Item 0 is the one started request that does not wait. If all four places were filled before it
  // threw, three cancellations are seen; if it threw sooner, fewer requests started and fewer are
  // seen.
  EXPECT_EQ(cancelledSeen.load(), started.load() - 1);
  EXPECT_LE(started.load(), 4);
}

TEST(WorkerPoolTest, InFlightPassesTheCallersStopOnToTheRequests) {
  std::stop_source stop;
  stop.request_stop();
  expectError<Cancelled>([&] {
    WorkerPool::inFlight<int>(
        5, 2, stop.get_token(),
        [](std::size_t, std::stop_token requestStop) -> int {
          // Were the caller's stop lost on the way, the requests would return 1 and no Cancelled
          // would be thrown.
          if (requestStop.stop_requested()) throw Cancelled();
          return 1;
        },
        [](std::size_t, int&&) {});
  });
}

}  // namespace
}  // namespace orvane
