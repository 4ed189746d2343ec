// How much memory and how many threads this process can really have:
// --max-memory, the address-space and data limits (ulimit -v, ulimit -d)
// and the memory limit of its cgroup, measured before anything is decoded.
#pragma once

#include <cstdint>
#include <string>

struct MemoryRoom {
  uint64_t bytes = UINT64_MAX;  // UINT64_MAX: no limit found
  std::string limit;            // which limit it is, for messages
};

// The room left under the tightest limit, `max_memory` (0: none) included.
MemoryRoom memory_room(uint64_t max_memory);

// How many of `wanted` threads (0: one per core) the process can start and
// still leave `keep` bytes of room; at least 1. With `try_start`, tries to
// start them (and waits for each to run and end).
int plan_threads(int wanted, uint64_t max_memory, uint64_t keep, bool try_start = true);

// What `threads` worker threads (the engine's and libvips's) take from the
// limits above once they start: their stacks, where a limit counts them.
uint64_t thread_reserve(int threads);

// Lets the data segment grow by at most `bytes` from now on (never raises
// a limit), so that a library that does not check its sizes fails an
// allocation instead of taking the machine's memory.
void cap_data_growth(uint64_t bytes);

// Under an address-space or data limit every thread's malloc arena reserves
// 64 MiB; one shared arena keeps that room for images. Call before threads start.
void limit_malloc_arenas();
