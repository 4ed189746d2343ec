// A small pool of worker threads that sleep while there is nothing to do.
// GNU OpenMP spins while it waits (and reads its wait policy only from the
// environment, which a plug-in cannot set), so a busy machine made
// threaded runs several times slower than one thread: a thread that has
// lost its processor held up all the others while they spun.
#include "fenwire/pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace fw {

namespace {

// The quota of cgroup v2 folder `dir` in processors, rounded up; 0 for none.
int quota_of(const std::string& dir) {
  std::ifstream f(dir + "/cpu.max");
  std::string quota;
  long long period = 0;
  if (!(f >> quota >> period) || quota == "max" || period <= 0) return 0;
  long long q = 0;
  try {
    q = std::stoll(quota);
  } catch (...) {
    return 0;
  }
  if (q <= 0) return 0;
  return static_cast<int>(std::max<long long>(1, (q + period - 1) / period));
}

int cgroup_cores() {
  std::ifstream f("/proc/self/cgroup");
  std::string line, rel;
  while (std::getline(f, line))
    if (line.rfind("0::", 0) == 0) rel = line.substr(3);
  if (rel.empty() || rel[0] != '/') return 0;
  int best = 0;
  // Limits nest: the tightest on the way up counts.
  for (std::string dir = "/sys/fs/cgroup" + rel;;) {
    const int q = quota_of(dir);
    if (q > 0) best = best > 0 ? std::min(best, q) : q;
    if (dir == "/sys/fs/cgroup") break;
    const size_t cut = dir.rfind('/');
    if (cut == std::string::npos || cut < std::string("/sys/fs/cgroup").size()) break;
    dir.resize(cut);
  }
  return best;
}

int count_cores() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  if (const int q = cgroup_cores(); q > 0) n = std::min(n, q);
  return std::max(1, n);
}

thread_local bool t_busy = false;    // running calls of a parallel_for
thread_local bool t_shared = false;  // ... along with other threads

struct Job {
  pool_detail::Body body;
  void* ctx;
  size_t n;
  std::atomic<size_t> next{0};
  int want = 0;    // workers still to join
  int active = 0;  // workers inside
};

void work(Job& j) {
  for (size_t i; (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) j.body(j.ctx, i);
}

class Pool {
 public:
  // Runs job j on up to `extra` workers besides the caller. False when the
  // workers are serving another caller.
  bool run(Job& j, int extra) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job_ != nullptr) return false;
    grow(extra);
    j.want = std::min(extra, static_cast<int>(workers_));
    job_ = &j;
    if (j.want >= static_cast<int>(workers_))
      wake_.notify_all();
    else
      for (int k = 0; k < j.want; ++k) wake_.notify_one();
    lock.unlock();
    work(j);
    lock.lock();
    // Workers that have not come by now are not waited for.
    job_ = nullptr;
    j.want = 0;
    done_.wait(lock, [&j] { return j.active == 0; });
    return true;
  }

 private:
  // Starts workers up to `n`; one that cannot start leaves fewer, which
  // changes nothing but the time.
  void grow(int n) {
    while (static_cast<int>(workers_) < n) {
      try {
        std::thread(&Pool::loop, this).detach();
      } catch (...) {  // no thread or no memory for one
        return;
      }
      ++workers_;
    }
  }

  void loop() {
    t_busy = t_shared = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ != nullptr && job_->want > 0; });
      Job& j = *job_;
      --j.want;
      ++j.active;
      lock.unlock();
      work(j);
      lock.lock();
      if (--j.active == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Job* job_ = nullptr;
  size_t workers_ = 0;
};

// Null when there is no memory for it. Never destroyed: detached workers
// may still wait on it at exit.
Pool* pool() {
  static Pool* const p = new (std::nothrow) Pool;
  return p;
}

}  // namespace

int usable_cores() {
  static const int n = count_cores();
  return n;
}

bool in_parallel_region() { return t_shared; }

namespace pool_detail {

void run(size_t n, int threads, Body body, void* ctx) {
  if (n == 0) return;
  const size_t most = std::min<size_t>(n, static_cast<size_t>(std::max(1, threads)));
  const int nt = static_cast<int>(std::min<size_t>(most, static_cast<size_t>(usable_cores())));
  Job j;
  j.body = body;
  j.ctx = ctx;
  j.n = n;
  if (nt > 1 && !t_busy) {
    if (Pool* p = pool()) {
      t_busy = t_shared = true;
      const bool ran = p->run(j, nt - 1);
      t_busy = t_shared = false;
      if (ran) return;
    }
  }
  const bool was = t_busy;
  t_busy = true;
  work(j);
  t_busy = was;
}

}  // namespace pool_detail

}  // namespace fw
