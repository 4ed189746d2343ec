// Exceptions and parallel regions. An exception that leaves an OpenMP
// region (or a std::thread) ends the process, so the work inside one runs
// through a RegionErrors, which keeps the first exception; the caller
// rethrows it on its own thread once the region is over.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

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

}  // namespace fw
