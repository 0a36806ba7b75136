#pragma once

// A few threads sharing numbered pieces of work (records read, pages rendered, page requests in
// flight). Every fan-out goes through here so that the bound, the stop token and what happens when
// a thread cannot be started are the same everywhere.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvane {

// Threads started for a piece of work and joined with the object. A thread that cannot be started
// (the system refuses one more) is simply not there: the work must take its items from a shared
// supply, so that the threads that did start (or the caller) do the rest.
class WorkerThreads {
 public:
  // Starts up to `count` threads running work(worker), numbered from `firstWorker`.
  WorkerThreads(std::size_t count, const std::function<void(std::size_t worker)>& work,
                std::size_t firstWorker = 1);
  ~WorkerThreads() { join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  std::size_t started() const { return threads_.size(); }
  void join();

 private:
  std::vector<std::thread> threads_;
};

namespace WorkerPool {

// Runs body(worker, index) for the items 0..count-1, taken in order by at most `threads` threads:
// the calling thread (worker 0) and the ones started beside it. The stop token is checked before
// each item, a stop counting as a Cancelled failure of that item. After a failure no later item is
// started, and once the items under way have ended the failure of the lowest item is thrown: the
// outcome is the one doing the items one after another would give.
void forEach(std::size_t count, std::size_t threads, std::stop_token stop,
             const std::function<void(std::size_t worker, std::size_t index)>& body);

// Runs request(index, stop) for the items 0..count-1 on at most `window` threads of their own.
// Every result is handed to onResult(index, result) on the calling thread in the order the
// results finish, and the next item starts only after that returned, so at most `window` requests
// are ever in flight. The first failure (or `stop`) stops the token of the requests still running,
// waits for them and is thrown. When no thread can be started, the calling thread does the items.
template <class Result>
void inFlight(std::size_t count, std::size_t window, std::stop_token stop,
              const std::function<Result(std::size_t index, std::stop_token stop)>& request,
              const std::function<void(std::size_t index, Result&& result)>& onResult);

}  // namespace WorkerPool

// ---- implementation ----

namespace WorkerPool::detail {

template <class Result>
class Window {
 public:
  using Request = std::function<Result(std::size_t, std::stop_token)>;
  explicit Window(const Request& request) : request_(request) {}

  struct Finished {
    std::size_t index = 0;
    std::optional<Result> result;
    std::exception_ptr error;
  };

  std::stop_source& cancel() { return cancel_; }

  void release(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      released_.push_back(index);
    }
    toWorkers_.notify_one();
  }

  Finished nextFinished() {
    std::unique_lock lock(mutex_);
    toOwner_.wait(lock, [this] { return !finished_.empty(); });
    Finished done = std::move(finished_.front());
    finished_.pop_front();
    return done;
  }

  // Lets the workers end once their request in flight is cancelled or answered.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    toWorkers_.notify_all();
  }

  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        toWorkers_.wait(lock, [this] { return closing_ || !released_.empty(); });
        if (closing_) return;
        index = released_.front();
        released_.pop_front();
      }
      Finished done;
      done.index = index;
      try {
        done.result = request_(index, cancel_.get_token());
      } catch (...) {
        done.error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(done));
      }
      toOwner_.notify_one();
    }
  }

 private:
  const Request& request_;
  std::stop_source cancel_;
  std::mutex mutex_;
  std::condition_variable toWorkers_;
  std::condition_variable toOwner_;
  std::deque<std::size_t> released_;
  std::deque<Finished> finished_;
  bool closing_ = false;
};

}  // namespace WorkerPool::detail

template <class Result>
void WorkerPool::inFlight(std::size_t count, std::size_t window, std::stop_token stop,
                          const std::function<Result(std::size_t, std::stop_token)>& request,
                          const std::function<void(std::size_t, Result&&)>& onResult) {
  if (count == 0) return;
  detail::Window<Result> pool(request);
  std::stop_callback forward(stop, [&pool] { pool.cancel().request_stop(); });
  const std::size_t workers = std::min(window, count);
  for (std::size_t i = 0; i < workers; ++i) pool.release(i);
  WorkerThreads threads(
      workers, [&pool](std::size_t) { pool.work(); }, 0);
  if (threads.started() == 0) {
    for (std::size_t index = 0; index < count; ++index)
      onResult(index, request(index, pool.cancel().get_token()));
    return;
  }
  std::size_t next = workers;
  std::size_t outstanding = workers;
  try {
    while (outstanding > 0) {
      typename detail::Window<Result>::Finished done = pool.nextFinished();
      --outstanding;
      if (done.error) std::rethrow_exception(done.error);
      onResult(done.index, std::move(*done.result));
      if (next < count) {
        pool.release(next++);
        ++outstanding;
      }
    }
  } catch (...) {
    pool.cancel().request_stop();
    pool.close();
    threads.join();
    throw;
  }
  pool.close();
  threads.join();
}

}  // namespace orvane
