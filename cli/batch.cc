#include "batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "image_io.h"
#include "resource_limits.h"

namespace {

thread_local std::string* t_log = nullptr;

// Many readers (files in flight) or one writer (a file done again alone).
// A waiting writer stops new readers, so it gets its turn within a file.
class Gate {
 public:
  void lock_shared() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard<std::mutex> l(m_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock<std::mutex> l(m_);
    ++writers_waiting_;
    cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  void unlock() {
    std::lock_guard<std::mutex> l(m_);
    writer_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_ = false;
};

struct Identity {
  bool has_inode = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string real;  // resolved path; empty when it cannot be resolved
};

std::string resolved(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string s = r;
  std::free(r);
  return s;
}

Identity identity_of(const std::string& path) {
  Identity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.has_inode = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  id.real = resolved(path);
  if (id.real.empty()) {
    // A file not there yet: its folder resolved, and the name.
    const std::filesystem::path p(path);
    const std::string dir = resolved(p.has_parent_path() ? p.parent_path().string() : ".");
    if (!dir.empty()) id.real = dir + "/" + p.filename().string();
  }
  return id;
}

// What the system has free for new allocations.
uint64_t available_memory() {
  std::ifstream f("/proc/meminfo");
  std::string key, unit;
  uint64_t kb;
  while (f >> key >> kb) {
    if (key == "MemAvailable:") return kb * 1024;
    std::getline(f, unit);
  }
  return UINT64_MAX;
}

// A file gets a thread for about every 2 megapixels: a smaller image is
// done sooner alone than shared out.
constexpr uint64_t kPixelsPerThread = uint64_t{2} << 20;

// How a file that is not written for a reason found before the run reads.
struct Refusal {
  enum Kind { kNone, kNoName, kInput, kSameName } kind = kNone;
  size_t other = 0;  // the input it would overwrite, or the first of its name
};

struct Slot {
  Refusal refusal;
  bool done = false;
  bool ok = false;
  bool folder_gone = false;
  std::string out;
  std::string log;
};

std::string line(const std::string& file, const std::string& text) {
  return "fenwire: " + printable(file) + ": " + printable(text) + "\n";
}

std::atomic<bool> g_parallel{false};

int all_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

std::string printable(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

bool in_parallel_batch() { return g_parallel; }

void emit(const std::string& text) {
  if (t_log != nullptr) {
    *t_log += text;
    return;
  }
  std::fputs(text.c_str(), stderr);
}

uint64_t memory_estimate(const Options& o, const ImageHeader& h, int threads) {
  // The load's own estimate, and the PNG writer's bands in flight.
  uint64_t need = h.need + static_cast<uint64_t>(threads) * (4u << 20);
  // Tracing: the line mask, and for each line pixel (thinned lines rarely
  // take a quarter of the pixels) its neighbours, its point and its text.
  const uint64_t pixels = h.width * h.height;
  if (o.vector.on) need += pixels + pixels / 4 * 64;
  return need;
}

uint64_t memory_budget(const Options& o) {
  const uint64_t room = std::min(memory_room(o.max_memory).bytes, available_memory());
  return room == UINT64_MAX ? UINT64_MAX : room / 4 * 3;
}

bool run_batch(const Options& o, const FileJob& job) {
  const size_t n = o.files.size();
  std::vector<Slot> slots(n);

  // Every name is settled before anything is written.
  std::map<std::pair<dev_t, ino_t>, size_t> input_inodes;  // -> first input
  std::map<std::string, size_t> input_paths;
  for (size_t i = 0; i < n; ++i) {
    const Identity id = identity_of(o.files[i]);
    if (id.has_inode) input_inodes.emplace(std::make_pair(id.dev, id.ino), i);
    if (!id.real.empty()) input_paths.emplace(id.real, i);
  }
  // The first input that `id` is, or n.
  auto input_index = [&](const Identity& id) {
    size_t k = n;
    if (id.has_inode)
      if (const auto f = input_inodes.find({id.dev, id.ino}); f != input_inodes.end())
        k = f->second;
    if (!id.real.empty())
      if (const auto f = input_paths.find(id.real); f != input_paths.end())
        k = std::min(k, f->second);
    return k;
  };
  std::map<std::string, size_t> claimed;  // output name -> first input
  for (size_t i = 0; i < n; ++i) {
    Slot& s = slots[i];
    const std::filesystem::path in(o.files[i]);
    std::string name = in.filename().string();
    if (name.empty() || name == "." || name == "..") {
      s.refusal.kind = Refusal::kNoName;
      continue;
    }
    if (!o.output_format.empty()) {
      const std::string stem = in.stem().string();
      name = (stem.empty() ? name : stem) + "." + o.output_format;
    }
    s.out = o.output_dir + "/" + name;
    const auto first = claimed.emplace(name, i);
    if (const size_t k = input_index(identity_of(s.out)); k < n)
      s.refusal = {Refusal::kInput, k};
    if (s.refusal.kind == Refusal::kNone && !first.second)
      s.refusal = {Refusal::kSameName, first.first->second};
  }

  const int total = o.threads > 0 ? o.threads : all_cores();
  size_t runnable = 0;
  for (const Slot& s : slots) runnable += s.refusal.kind == Refusal::kNone;
  const int workers = static_cast<int>(std::max<size_t>(1, std::min<size_t>(total, runnable)));
  const uint64_t budget = memory_budget(o);
  const bool shared = workers > 1;
  image_io_one_worker();
  image_io_set_shared(shared);
  g_parallel = shared;

  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;        // next file a worker takes
  size_t turn = 0;        // next file to be let in (in input order)
  size_t printed = 0;     // next file whose messages are printed
  size_t failed = 0;
  bool stop = false;      // the output folder is gone
  int threads_free = total;
  uint64_t memory_used = 0;
  int in_flight = 0;
  Gate gate;

  // Prints every finished file from `printed` on, in input order.
  auto flush = [&]() {
    while (printed < n && slots[printed].done) {
      Slot& s = slots[printed];
      const std::string& in = o.files[printed];
      switch (s.refusal.kind) {
        case Refusal::kNoName:
          s.log = line(in, "no file name to write under");
          break;
        case Refusal::kInput:
          s.log = line(in, s.refusal.other == printed
                               ? "refusing to overwrite the input file"
                               : "refusing to overwrite " + o.files[s.refusal.other] +
                                     ", an input of this run");
          break;
        case Refusal::kSameName: {
          const size_t k = s.refusal.other;
          s.log = line(in, s.out + (slots[k].ok ? " was already written from "
                                                : " is kept for ") +
                               o.files[k] + " in this run");
          break;
        }
        case Refusal::kNone:
          break;
      }
      if (!s.ok) ++failed;
      std::fputs(s.log.c_str(), stderr);
      s.log.clear();
      s.log.shrink_to_fit();
      ++printed;
      if (s.folder_gone) {
        const size_t left = n - printed;
        std::fputs(line(o.output_dir, "the output folder is gone; stopping with " +
                                          std::to_string(left) +
                                          (left == 1 ? " file" : " files") +
                                          " not processed")
                       .c_str(),
                   stderr);
        failed += left;
        printed = n;
      }
    }
    std::fflush(stderr);
  };

  std::vector<std::thread> pool;  // guarded by m
  int live = 0;                    // workers running
  std::function<void()> worker;
  auto spawn = [&]() {
    ++live;
    pool.emplace_back(worker);
  };
  worker = [&]() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      if (next >= n || stop) break;
      const size_t i = next++;
      Slot& s = slots[i];
      if (s.refusal.kind != Refusal::kNone) {
        cv.wait(l, [&] { return turn == i; });
        ++turn;
        s.done = true;
        cv.notify_all();
        flush();
        continue;
      }
      // Plan from the header, outside the lock.
      l.unlock();
      ImageHeader h;
      gate.lock_shared();
      const bool known = read_header(o.files[i], h);
      gate.unlock_shared();
      const int want = static_cast<int>(std::clamp<uint64_t>(
          h.width * h.height / kPixelsPerThread, 1, static_cast<uint64_t>(total)));
      // A header that cannot be read fails the file on its own. A file
      // that needs more than the budget waits until it is alone, and the
      // load then refuses it if it does not fit even so.
      const uint64_t need = known ? memory_estimate(o, h, want) : uint64_t{32} << 20;
      l.lock();
      cv.wait(l, [&] { return turn == i; });
      cv.wait(l, [&] {
        return stop || (threads_free > 0 &&
                        (in_flight == 0 || memory_used + need <= budget));
      });
      ++turn;
      if (stop) {
        s.done = true;
        cv.notify_all();
        flush();
        continue;
      }
      const int threads = std::min(want, threads_free);
      threads_free -= threads;
      memory_used += need;
      ++in_flight;
      cv.notify_all();
      l.unlock();

      std::string log;
      bool ok;
      bool retried = false;
      {
        t_log = &log;
        gate.lock_shared();
        const uint64_t before = image_io_trouble();
        ok = job(o.files[i], s.out, threads);
        const bool quiet = image_io_trouble() == before;
        gate.unlock_shared();
        // A message from libvips, or a failure whose reason libvips worded,
        // may belong to another file in flight: the file is done again with
        // nothing else in flight.
        if (shared && (!ok || !quiet)) {
          retried = true;
          log.clear();
          gate.lock();
          image_io_set_shared(false);
          ok = job(o.files[i], s.out, total);
          image_io_set_shared(true);
          gate.unlock();
        }
        t_log = nullptr;
      }
      bool gone = false;
      if (!ok) {
        std::error_code ec;
        gone = !std::filesystem::is_directory(o.output_dir, ec);
      }

      l.lock();
      threads_free += threads;
      memory_used -= need;
      --in_flight;
      s.ok = ok;
      s.log = std::move(log);
      s.folder_gone = gone;
      s.done = true;
      // Without its folder no later file can be written either.
      if (gone) stop = true;
      cv.notify_all();
      flush();
      // The engine's thread team stays with the thread that led it: a
      // worker that led more than one thread hands over to a fresh one, so
      // that idle teams do not pile up beyond the budget.
      if (threads > 1 || retried) {
        spawn();
        break;
      }
    }
    --live;
    cv.notify_all();
  };

  {
    std::unique_lock<std::mutex> l(m);
    for (int w = 0; w < workers; ++w) spawn();
    // A worker that hands over starts its successor first.
    cv.wait(l, [&] { return live == 0; });
  }
  for (std::thread& t : pool) t.join();
  image_io_set_shared(false);
  g_parallel = false;
  {
    std::lock_guard<std::mutex> l(m);
    // Files left untaken after a stop were already counted by the message.
    flush();
  }
  if (failed > 0)
    std::fprintf(stderr, "fenwire: %zu of %zu files failed\n", failed, n);
  return failed == 0;
}
