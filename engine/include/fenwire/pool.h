// The engine's worker threads, shared with the hosts (the CLI's PNG writer
// compresses on them). Waiting threads sleep on a condition variable: none
// spins, so a program that loses its processors to other work loses no
// more than that work takes.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace fw {

// Processors this process may run on: its CPU affinity, lowered to the
// CPU quota (cgroup v2 cpu.max) of its cgroup or of any cgroup above it,
// rounded up. At least 1; read once.
int usable_cores();

namespace pool_detail {
using Body = void (*)(void* ctx, size_t i);
void run(size_t n, int threads, Body body, void* ctx);
}  // namespace pool_detail

// Calls f(i) for every i in [0, n), on up to `threads` threads (this one
// among them, and never more than usable_cores()), handing the indices out
// in order as threads come free; returns once every call is done. Callers
// on several threads share the workers; inside another parallel_for the
// calls run here, one after another. f must not throw: an exception that
// leaves a call ends the process.
template <typename F>
void parallel_for(size_t n, int threads, F&& f) {
  using Fn = std::remove_reference_t<F>;
  pool_detail::run(
      n, threads,
      [](void* ctx, size_t i) { (*static_cast<Fn*>(ctx))(i); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// Whether this thread is running parallel_for calls shared with other
// threads right now (tests fail allocations there).
bool in_parallel_region();

}  // namespace fw
