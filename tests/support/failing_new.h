// Test-only replacement of the global operator new that can be told to
// fail: link failing_new.cc into a test binary of its own. Failures are
// std::bad_alloc, as from a real allocator; nothing fails until armed.
#pragma once

#include <cstddef>

namespace failing_new {

enum class Mode {
  kOff,
  // Every allocation made inside a parallel region of more than one thread,
  // or on any thread but the one that armed it: where an exception used to
  // end the process.
  kInParallel,
  // The allocation numbered `n` (from 0) after arming, on any thread, and
  // none after it.
  kNth,
  // Every allocation of at least `n` bytes.
  kAtLeast,
};

void arm(Mode mode, long n = 0);
void disarm();
// Allocations counted since the last arm(), failed ones included.
long count();
// Allocations that were made to fail since the last arm().
long failures();

// Arms for its lifetime.
struct Armed {
  explicit Armed(Mode mode, long n = 0) { arm(mode, n); }
  ~Armed() { disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace failing_new
