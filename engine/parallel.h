// Exceptions and parallel regions. An exception that leaves a worker's
// call (or a std::thread) ends the process, so the work inside one runs
// through a RegionErrors, which keeps the first exception; the caller
// rethrows it on its own thread once the region is over.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>

#include "fenwire/pool.h"

namespace fw {

class RegionErrors {
 public:
  // Runs f unless an earlier call failed: the work left is wasted then.
  template <typename F>
  void run(F&& f) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      std::forward<F>(f)();
    } catch (...) {
      keep(std::current_exception());
    }
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // After the region, on the thread that started it.
  void rethrow() {
    if (first_) std::rethrow_exception(std::exchange(first_, nullptr));
  }

 private:
  void keep(std::exception_ptr e) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = std::move(e);
    failed_.store(true, std::memory_order_relaxed);
  }

  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr first_;
};

// f(i) for every i in [0, n) on up to `threads` threads (see
// parallel_for); the first exception any of them threw comes out here
// once all are done.
template <typename F>
void parallel_items(size_t n, int threads, F&& f) {
  RegionErrors errors;
  parallel_for(n, threads, [&](size_t i) { errors.run([&] { f(i); }); });
  errors.rethrow();
}

// f(a, b) over pieces [a, b) that cover [0, n) in order: a few pieces a
// thread, handed out as threads come free, none smaller than `grain`
// (unless n is).
template <typename F>
void parallel_ranges(size_t n, int threads, size_t grain, F&& f) {
  const size_t t = static_cast<size_t>(std::max(1, threads));
  const size_t pieces = t > 1 ? std::max<size_t>(1, std::min(4 * t, n / std::max<size_t>(1, grain))) : 1;
  parallel_items(pieces, threads, [&](size_t k) { f(n * k / pieces, n * (k + 1) / pieces); });
}

}  // namespace fw
