#include "resource_limits.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "fenwire/pool.h"

namespace {

// Pages of the whole address space and of the data segment in use.
bool usage(uint64_t& vm, uint64_t& data) {
  std::ifstream f("/proc/self/statm");
  uint64_t size, resident, shared, text, lib, dat;
  if (!(f >> size >> resident >> shared >> text >> lib >> dat)) return false;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  vm = size * page;
  data = dat * page;
  return true;
}

void tighter(MemoryRoom& room, uint64_t limit, uint64_t used, const char* name) {
  const uint64_t left = limit > used ? limit - used : 0;
  if (left < room.bytes) {
    room.bytes = left;
    room.limit = name;
  }
}

// A number in a cgroup file, or UINT64_MAX for "max" or no file.
uint64_t cgroup_value(const std::string& path) {
  std::ifstream f(path);
  std::string v;
  if (!(f >> v) || v == "max") return UINT64_MAX;
  try {
    return std::stoull(v);
  } catch (...) {
    return UINT64_MAX;
  }
}

// A field of a cgroup's memory.stat, or 0.
uint64_t cgroup_stat(const std::string& path, const std::string& key) {
  std::ifstream f(path);
  std::string k;
  uint64_t v;
  while (f >> k >> v)
    if (k == key) return v;
  return 0;
}

// The limit of the group or of any group above it holds. `root` is the
// controller's mount; cgroup v2 names its files memory.max and
// memory.current, v1 memory.limit_in_bytes and memory.usage_in_bytes.
// Usage counts the page cache, whose clean file pages (files read, or
// written and flushed, as this tool's outputs are) the kernel takes back
// when memory is short: they are left out. Dirty pages and those under
// writeback stay counted, and so does tmpfs (it is not file cache here).
struct CacheKeys {
  const char *active, *inactive, *dirty, *writeback;
};
constexpr CacheKeys kCacheV1 = {"total_active_file", "total_inactive_file", "total_dirty",
                                "total_writeback"};
constexpr CacheKeys kCacheV2 = {"active_file", "inactive_file", "file_dirty", "file_writeback"};

uint64_t clean_file_cache(const std::string& stat, const CacheKeys& k) {
  const uint64_t file = cgroup_stat(stat, k.active) + cgroup_stat(stat, k.inactive);
  const uint64_t busy = cgroup_stat(stat, k.dirty) + cgroup_stat(stat, k.writeback);
  return file > busy ? file - busy : 0;
}

void cgroup_walk(MemoryRoom& room, const std::string& root, std::string path,
                 const char* max_file, const char* used_file, const CacheKeys& cache) {
  for (;;) {
    const std::string dir = root + (path == "/" ? std::string() : path);
    const uint64_t max = cgroup_value(dir + "/" + max_file);
    // v1 writes "no limit" as a huge page-rounded number.
    if (max < (uint64_t{1} << 62)) {
      uint64_t used = std::min(max, cgroup_value(dir + "/" + used_file));
      used -= std::min(used, clean_file_cache(dir + "/memory.stat", cache));
      tighter(room, max, used, "the cgroup's memory limit");
    }
    if (path == "/" || path.empty()) break;
    const size_t slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

void cgroup_room(MemoryRoom& room) {
  std::ifstream f("/proc/self/cgroup");
  std::string line;
  while (std::getline(f, line)) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers(line, a + 1, b - a - 1);
    const std::string path(line, b + 1);
    std::istringstream list(controllers);
    bool memory = false;
    for (std::string c; std::getline(list, c, ',');) memory = memory || c == "memory";
    if (controllers.empty())
      cgroup_walk(room, "/sys/fs/cgroup", path, "memory.max", "memory.current", kCacheV2);
    else if (memory)
      cgroup_walk(room, "/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                  "memory.usage_in_bytes", kCacheV1);
  }
}

uint64_t stack_size() {
  rlimit r{};
  if (getrlimit(RLIMIT_STACK, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
    return 8u << 20;
  return std::max<uint64_t>(r.rlim_cur, 2u << 20);
}

// Thread stacks count against both limits.
bool address_space_limited() {
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) return true;
  return getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY;
}

uint64_t per_thread() { return stack_size() + (4u << 20); }

}  // namespace

MemoryRoom memory_room(uint64_t max_memory) {
  MemoryRoom room;
  uint64_t vm = 0, data = 0;
  const bool known = usage(vm, data);
  if (max_memory != 0) {
    room.bytes = max_memory;
    room.limit = "--max-memory";
  }
  rlimit r{};
  if (known && getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    tighter(room, r.rlim_cur, vm, "the address-space limit (ulimit -v)");
  if (known && getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    tighter(room, r.rlim_cur, data, "the data-size limit (ulimit -d)");
  cgroup_room(room);
  return room;
}

void cap_data_growth(uint64_t bytes) {
  uint64_t vm = 0, data = 0;
  if (!usage(vm, data)) return;
  rlimit r{};
  if (getrlimit(RLIMIT_DATA, &r) != 0) return;
  const uint64_t want = data + bytes;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur <= want) return;
  r.rlim_cur = want;
  setrlimit(RLIMIT_DATA, &r);
}

uint64_t thread_reserve(int threads) {
  return address_space_limited() ? static_cast<uint64_t>(threads) * per_thread() : 0;
}

void limit_malloc_arenas() {
  if (address_space_limited()) mallopt(M_ARENA_MAX, 1);
}

int plan_threads(int wanted, uint64_t max_memory, uint64_t keep, bool try_start) {
  // Never more than the cores the process may use (affinity, cgroup quota):
  // the others would only wait for a processor.
  const int cores = fw::usable_cores();
  int n = wanted > 0 && wanted < cores ? wanted : cores;
  // Each thread's stack counts against an address-space limit.
  if (address_space_limited()) {
    const MemoryRoom room = memory_room(max_memory);
    const uint64_t per = per_thread();
    // Stacks may take at most half of what is left beside `keep`.
    const uint64_t spare = room.bytes > keep ? (room.bytes - keep) / 2 : 0;
    n = static_cast<int>(std::clamp<uint64_t>(spare / per, 1, static_cast<uint64_t>(n)));
  }
  if (n <= 1 || !try_start) return std::max(1, n);
  // Starting them is the only sure test (thread limits, cgroup pids.max).
  struct Gate {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t open = PTHREAD_COND_INITIALIZER;
    bool go = false;
  } gate;
  auto wait_gate = [](void* p) -> void* {
    Gate* g = static_cast<Gate*>(p);
    pthread_mutex_lock(&g->lock);
    while (!g->go) pthread_cond_wait(&g->open, &g->lock);
    pthread_mutex_unlock(&g->lock);
    return nullptr;
  };
  std::vector<pthread_t> started;
  for (int i = 1; i < n; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, wait_gate, &gate) != 0) break;
    started.push_back(t);
  }
  pthread_mutex_lock(&gate.lock);
  gate.go = true;
  pthread_cond_broadcast(&gate.open);
  pthread_mutex_unlock(&gate.lock);
  for (pthread_t t : started) pthread_join(t, nullptr);
  return static_cast<int>(started.size()) + 1;
}
