/*
 * Every replaced form of operator new passes through one decision step before it reaches the C
 * heap, so a test can make a chosen allocation throw or, in the nothrow forms, return null. Arming
 * resets the counters and publishes the mode last; each allocation then reads the mode first, and
 * counts itself only while a mode is set. The state is shared by the whole process.
 */
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The engine's pool, where it is linked in (a GEGL module has its own,
// out of reach: there only the other threads count).
namespace fw {
// Weak, so the program links without a definition; the address is then null and must be tested
// before the call.
bool in_parallel_region() __attribute__((weak));
}

namespace failing_new {
namespace {

std::atomic<Mode> g_mode{Mode::kOff};
std::atomic<long> g_count{0};
std::atomic<long> g_failures{0};
// Not atomic, like g_owner: both are written before the release store of g_mode and read after its
// acquire load.
long g_nth = 0;
std::thread::id g_owner;

bool in_parallel() {
  if (&fw::in_parallel_region != nullptr && fw::in_parallel_region()) return true;
  return std::this_thread::get_id() != g_owner;
}

bool should_fail(std::size_t bytes) {
  const Mode m = g_mode.load(std::memory_order_acquire);
  if (m == Mode::kOff) return false;
  // fetch_add returns the old value, so numbering starts at 0: with g_nth 2, the third allocation
  // fails.
  const long k = g_count.fetch_add(1, std::memory_order_relaxed);
  bool fail = false;
  switch (m) {
    case Mode::kInParallel: fail = in_parallel(); break;
    case Mode::kNth: fail = k == g_nth; break;
    case Mode::kAtLeast: fail = static_cast<long>(bytes) >= g_nth; break;
    case Mode::kOff: break;
  }
  if (fail) g_failures.fetch_add(1, std::memory_order_relaxed);
  return fail;
}

void* allocate(std::size_t n) {
  if (should_fail(n)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion.
  void* p = std::malloc(n > 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t al) {
  if (should_fail(n)) throw std::bad_alloc();
  const std::size_t a = static_cast<std::size_t>(al);
  // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 32.
  const std::size_t rounded = (n + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded > 0 ? rounded : a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void arm(Mode mode, long n) {
  g_owner = std::this_thread::get_id();
  g_nth = n;
  g_count = 0;
  g_failures = 0;
  g_mode.store(mode, std::memory_order_release);
}

// Leaves the counters readable until the next arm().
void disarm() { g_mode.store(Mode::kOff, std::memory_order_release); }
long count() { return g_count.load(); }
long failures() { return g_failures.load(); }

}  // namespace failing_new

void* operator new(std::size_t n) { return failing_new::allocate(n); }
void* operator new[](std::size_t n) { return failing_new::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return failing_new::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return failing_new::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) {
  return failing_new::allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return failing_new::allocate_aligned(n, a);
}
// free() releases both malloc and aligned_alloc memory, so every delete form ends here.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
