/*
 * Starts and joins helper threads and shares numbered items between them and the calling thread.
 * Items are claimed from one atomic counter, so no index is taken twice. Another atomic holds the
 * lowest failed index, and its exception is rethrown once the inner scope has joined the helpers.
 */
#include "core/text/worker_pool.h"

#include <atomic>
#include <system_error>

#include "core/error.h"

namespace orvane {

WorkerThreads::WorkerThreads(std::size_t count, const std::function<void(std::size_t)>& work,
                             std::size_t firstWorker) {
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back(work, firstWorker + i);
    } catch (const std::system_error&) {
      break;  // the threads already started share what this one would have done
    }
  }
}

void WorkerThreads::join() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void WorkerPool::forEach(std::size_t count, std::size_t threads, std::stop_token stop,
                         const std::function<void(std::size_t, std::size_t)>& body) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailure{count};
  const auto work = [&](std::size_t worker) {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count || index > firstFailure.load()) return;
      try {
        if (stop.stop_requested()) throw Cancelled();
        body(worker, index);
      } catch (...) {
        errors[index] = std::current_exception();
        std::size_t seen = firstFailure.load();
        // Lowers the mark only for a smaller index: failures at 5 and then 3 leave it at 3. A
        // failed exchange reloads seen, so the loop also ends when another thread has stored a
        // lower one.
        while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
        }
      }
    }
  };
  {
    WorkerThreads others(threads > 1 ? threads - 1 : 0, work);
    work(0);
  }
  if (const std::size_t failed = firstFailure.load(); failed < count) std::rethrow_exception(errors[failed]);
}

}  // namespace orvane
