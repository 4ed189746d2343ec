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
  Job* link = nullptr;  // the next in the pool's list: no allocation in a region
};

void work(Job& j) {
  for (size_t i; (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) j.body(j.ctx, i);
}

// Several callers (a batch's files, a host's threads) may share the
// workers at once: each job takes those that come free, and its caller
// works on it too, so a job never waits for a worker to start.
class Pool {
 public:
  // Runs job j on up to `extra` workers besides the caller.
  void run(Job& j, int extra) {
    std::unique_lock<std::mutex> lock(mutex_);
    // At most a worker for every core but the caller's.
    grow(std::min(usable_cores() - 1, busy_ + extra));
    j.want = std::min(extra, static_cast<int>(workers_));
    j.link = jobs_;
    jobs_ = &j;
    if (j.want >= static_cast<int>(workers_))
      wake_.notify_all();
    else
      for (int k = 0; k < j.want; ++k) wake_.notify_one();
    lock.unlock();
    work(j);
    lock.lock();
    // Workers that have not come by now are not waited for.
    for (Job** q = &jobs_; *q != nullptr; q = &(*q)->link)
      if (*q == &j) {
        *q = j.link;
        break;
      }
    j.want = 0;
    done_.wait(lock, [&j] { return j.active == 0; });
  }

 private:
  Job* wanted() const {
    for (Job* j = jobs_; j != nullptr; j = j->link)
      if (j->want > 0) return j;
    return nullptr;
  }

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
      Job* p;
      wake_.wait(lock, [this, &p] { return (p = wanted()) != nullptr; });
      Job& j = *p;
      --j.want;
      ++j.active;
      ++busy_;
      lock.unlock();
      work(j);
      lock.lock();
      --busy_;
      if (--j.active == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Job* jobs_ = nullptr;     // jobs being worked on
  size_t workers_ = 0;
  int busy_ = 0;            // workers inside a job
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
      p->run(j, nt - 1);
      t_busy = t_shared = false;
      return;
    }
  }
  const bool was = t_busy;
  t_busy = true;
  work(j);
  t_busy = was;
}

}  // namespace pool_detail

}  // namespace fw
