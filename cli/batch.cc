#include "batch.h"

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

#include "fenwire/pool.h"
#include "image_io.h"
#include "memory_plan.h"
#include "resource_limits.h"
#include "same_file.h"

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
  // Only possibly the same file: why, for the message.
  std::string maybe;
};

struct Slot {
  Refusal refusal;
  // The memory planned for its lines, and what it got on top of its plan.
  uint64_t lines = 0;
  uint64_t grown = 0;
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

// The file the calling worker runs, and whether it runs alone.
thread_local size_t t_file = 0;
thread_local bool t_alone = false;

int all_cores() { return fw::usable_cores(); }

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
  if (o.vector.on) need += lines_estimate(h);
  return need;
}

uint64_t lines_estimate(const ImageHeader& h) {
  // The line mask, and the tracer and writer for lines on about a twentieth
  // of the pixels, as photos give; a file whose lines need more asks for it
  // once they are counted.
  return h.width * h.height * 13;
}

uint64_t memory_budget(const Options& o) {
  const uint64_t room = std::min(memory_room(o.max_memory).bytes, available_memory());
  return room == UINT64_MAX ? UINT64_MAX : room / 4 * 3;
}

namespace {

// Whether a file holds a lossy format, told from its bytes: JPEG, or WebP
// whose image chunk is lossy ("VP8 ", not "VP8L"), found past the
// extended format's other chunks.
bool lossy_input(const std::string& file) {
  // Only regular files: opening a pipe would wait for a writer (the run
  // refuses such inputs later with its own message).
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream f(file, std::ios::binary);
  char b[12] = {};
  f.read(b, sizeof b);
  const std::string h(b, static_cast<size_t>(f.gcount()));
  if (h.size() >= 3 && h.compare(0, 3, "\xFF\xD8\xFF") == 0) return true;
  if (h.size() < 12 || h.compare(0, 4, "RIFF") != 0 || h.compare(8, 4, "WEBP") != 0) return false;
  for (int chunk = 0; chunk < 64; ++chunk) {
    unsigned char c[8];
    if (!f.read(reinterpret_cast<char*>(c), 8)) return false;
    const std::string id(reinterpret_cast<char*>(c), 4);
    if (id == "VP8 ") return true;
    if (id == "VP8L") return false;
    const uint64_t size = c[4] | c[5] << 8 | c[6] << 16 | uint64_t{c[7]} << 24;
    f.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
  }
  return false;
}

// Every name is settled before anything is written: a file that may not be
// written gets its refusal, the others their output path. Without
// --output-format, lossy inputs get PNG outputs: line art must stay exact.
// Returns whether any did.
bool settle_names(const Options& o, std::vector<Slot>& slots) {
  bool renamed = false;
  const size_t n = o.files.size();
  std::vector<FileName> inputs(n);
  std::map<std::string, size_t> input_keys, input_folded;  // -> first input
  for (size_t i = 0; i < n; ++i) {
    inputs[i] = file_name_of(o.files[i]);
    input_keys.emplace(inputs[i].key, i);
    input_folded.emplace(inputs[i].folded, i);
  }
  // The first input that `out` is, or may be, with the reason for a maybe.
  auto input_of = [&](const FileName& out, Refusal& r) {
    size_t k = n;
    for (size_t i = 0; i < n && k == n; ++i)
      if (out.exists && inputs[i].exists && inputs[i].dev == out.dev && inputs[i].ino == out.ino)
        k = i;
    if (const auto f = input_keys.find(out.key); f != input_keys.end()) k = std::min(k, f->second);
    if (k < n) {
      r = {Refusal::kInput, k, ""};
      return;
    }
    if (const auto f = input_folded.find(out.folded); f != input_folded.end())
      if (sameness(out, inputs[f->second]) == Sameness::kMaybe)
        r = {Refusal::kInput, f->second, maybe_reason(out, inputs[f->second])};
  };
  std::map<std::string, size_t> claimed, claimed_folded;  // output -> first input
  std::vector<FileName> outputs(n);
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
    } else if (lossy_input(o.files[i])) {
      const std::string stem = in.stem().string();
      name = (stem.empty() ? name : stem) + ".png";
      renamed = true;
    }
    s.out = o.output_dir + "/" + name;
    outputs[i] = file_name_of(s.out);
    const FileName& out = outputs[i];
    // The first of a name keeps it, whatever happens to it.
    Refusal taken;
    if (const auto f = claimed.find(out.key); f != claimed.end()) {
      taken = {Refusal::kSameName, f->second, ""};
    } else if (const auto g = claimed_folded.find(out.folded);
               g != claimed_folded.end() &&
               sameness(out, outputs[g->second]) == Sameness::kMaybe) {
      taken = {Refusal::kSameName, g->second, maybe_reason(out, outputs[g->second])};
    } else {
      claimed.emplace(out.key, i);
      claimed_folded.emplace(out.folded, i);
    }
    input_of(out, s.refusal);
    if (s.refusal.kind == Refusal::kNone) s.refusal = taken;
  }
  return renamed;
}

// What a file asks for before it is let in, from its header.
struct Plan {
  int threads = 1;
  uint64_t memory = 0;
  uint64_t lines = 0;  // of which for the lines
};

// How a file's run went.
struct Outcome {
  bool ok = false;
  bool retried = false;      // done again alone
  bool folder_gone = false;
  std::string log;
};

// One run of the batch: workers take the files in input order, each let in
// when its turn comes and the threads and memory it needs are free, and
// every file's messages are printed in input order once it is done.
class Batch : public MemoryBroker {
 public:
  Batch(const Options& o, const FileJob& job)
      : o_(o), job_(job), n_(o.files.size()), slots_(n_) {}

  // A file's lines need more than planned: it gets it if the budget has
  // room beside the files in flight (and the limits still do); if not, it
  // fails and is done again alone, when only the limits count.
  bool grow(uint64_t total, uint64_t more, std::string& error) override {
    if (t_alone || !shared_) return lines_memory_fits(total, more, error);
    std::lock_guard<std::mutex> l(m_);
    Slot& s = slots_[t_file];
    if (total <= s.lines) return lines_memory_fits(total, more, error);
    const uint64_t extra = total - s.lines;
    if (memory_used_ + extra > budget_) {
      error = "no room beside the files in flight";
      return false;
    }
    if (!lines_memory_fits(total, more, error)) return false;
    memory_used_ += extra;
    s.grown += extra;
    s.lines = total;
    return true;
  }

  bool run() {
    if (settle_names(o_, slots_) && !o_.quiet)
      emit("fenwire: JPEG and lossy WebP inputs are written as PNG (name.png): a lossy "
           "format would blur the lines; --output-format jpg keeps JPEG\n");

    total_ = o_.threads > 0 ? o_.threads : all_cores();
    size_t runnable = 0;
    for (const Slot& s : slots_) runnable += s.refusal.kind == Refusal::kNone;
    const int workers =
        static_cast<int>(std::max<size_t>(1, std::min<size_t>(total_, runnable)));
    budget_ = memory_budget(o_);
    shared_ = workers > 1;
    image_io_one_worker();
    image_io_set_shared(shared_);
    g_parallel = shared_;
    threads_free_ = total_;

    {
      std::unique_lock<std::mutex> l(m_);
      for (int w = 0; w < workers; ++w) spawn();
      // A worker that hands over starts its successor first.
      cv_.wait(l, [&] { return live_ == 0; });
    }
    for (std::thread& t : pool_) t.join();
    image_io_set_shared(false);
    g_parallel = false;
    {
      std::lock_guard<std::mutex> l(m_);
      // Files left untaken after a stop were already counted by the message.
      report();
    }
    if (failed_ > 0)
      std::fprintf(stderr, "fenwire: %zu of %zu files failed\n", failed_, n_);
    return failed_ == 0;
  }

 private:
  // Called with m_ held.
  void spawn() {
    ++live_;
    pool_.emplace_back([this] { work(); });
  }

  void work() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      if (next_ >= n_ || stop_) break;
      const size_t i = next_++;
      Slot& s = slots_[i];
      if (s.refusal.kind != Refusal::kNone) {
        cv_.wait(l, [&] { return turn_ == i; });
        ++turn_;
        s.done = true;
        cv_.notify_all();
        report();
        continue;
      }
      // Plan from the header, outside the lock.
      l.unlock();
      const Plan plan = plan_file(i);
      l.lock();
      const int threads = admit(l, i, plan);
      if (threads == 0) {
        s.done = true;
        cv_.notify_all();
        report();
        continue;
      }
      l.unlock();

      Outcome r = run_file(i, threads);

      l.lock();
      threads_free_ += threads;
      memory_used_ -= plan.memory + s.grown;
      --in_flight_;
      s.ok = r.ok;
      s.log = std::move(r.log);
      s.folder_gone = r.folder_gone;
      s.done = true;
      // Without its folder no later file can be written either.
      if (r.folder_gone) stop_ = true;
      cv_.notify_all();
      report();
      // The engine's thread team stays with the thread that led it: a
      // worker that led more than one thread hands over to a fresh one, so
      // that idle teams do not pile up beyond the budget.
      if (threads > 1 || r.retried) {
        spawn();
        break;
      }
    }
    --live_;
    cv_.notify_all();
  }

  Plan plan_file(size_t i) {
    ImageHeader h;
    gate_.lock_shared();
    const bool known = read_header(o_.files[i], h);
    gate_.unlock_shared();
    Plan p;
    p.threads = static_cast<int>(std::clamp<uint64_t>(
        h.width * h.height / kPixelsPerThread, 1, static_cast<uint64_t>(total_)));
    // A header that cannot be read fails the file on its own. A file
    // that needs more than the budget waits until it is alone, and the
    // load then refuses it if it does not fit even so.
    p.memory = known ? memory_estimate(o_, h, p.threads) : uint64_t{32} << 20;
    p.lines = known && o_.vector.on ? lines_estimate(h) : 0;
    return p;
  }

  // Waits, with `l` held, for file i's turn and for room for it, and takes
  // the room. The threads it gets; 0 when the batch stopped meanwhile.
  int admit(std::unique_lock<std::mutex>& l, size_t i, const Plan& plan) {
    cv_.wait(l, [&] { return turn_ == i; });
    cv_.wait(l, [&] {
      return stop_ || (threads_free_ > 0 &&
                       (in_flight_ == 0 || memory_used_ + plan.memory <= budget_));
    });
    ++turn_;
    if (stop_) return 0;
    const int threads = std::min(plan.threads, threads_free_);
    threads_free_ -= threads;
    memory_used_ += plan.memory;
    slots_[i].lines = plan.lines;
    ++in_flight_;
    cv_.notify_all();
    return threads;
  }

  // Runs file i, its messages going to the outcome's log.
  Outcome run_file(size_t i, int threads) {
    Outcome r;
    {
      t_log = &r.log;
      t_file = i;
      t_alone = false;
      memory_broker_set(this);
      gate_.lock_shared();
      const uint64_t before = image_io_trouble();
      r.ok = job_(o_.files[i], slots_[i].out, threads);
      const bool quiet = image_io_trouble() == before;
      gate_.unlock_shared();
      // A message from libvips, or a failure whose reason libvips worded,
      // may belong to another file in flight: the file is done again with
      // nothing else in flight.
      if (shared_ && (!r.ok || !quiet)) {
        r.retried = true;
        r.log.clear();
        gate_.lock();
        image_io_set_shared(false);
        t_alone = true;
        r.ok = job_(o_.files[i], slots_[i].out, total_);
        t_alone = false;
        image_io_set_shared(true);
        gate_.unlock();
      }
      memory_broker_set(nullptr);
      t_log = nullptr;
    }
    if (!r.ok) {
      std::error_code ec;
      r.folder_gone = !std::filesystem::is_directory(o_.output_dir, ec);
    }
    return r;
  }

  // Prints every finished file from printed_ on, in input order. Called
  // with m_ held.
  void report() {
    while (printed_ < n_ && slots_[printed_].done) {
      Slot& s = slots_[printed_];
      const std::string& in = o_.files[printed_];
      switch (s.refusal.kind) {
        case Refusal::kNoName:
          s.log = line(in, "no file name to write under");
          break;
        case Refusal::kInput:
          if (!s.refusal.maybe.empty())
            s.log = line(in, "refusing to write " + s.out + ": it may be " +
                                 (s.refusal.other == printed_
                                      ? std::string("the input file itself ")
                                      : o_.files[s.refusal.other] + ", an input of this run ") +
                                 s.refusal.maybe);
          else
            s.log = line(in, s.refusal.other == printed_
                                 ? "refusing to overwrite the input file"
                                 : "refusing to overwrite " + o_.files[s.refusal.other] +
                                       ", an input of this run");
          break;
        case Refusal::kSameName: {
          const size_t k = s.refusal.other;
          if (!s.refusal.maybe.empty())
            s.log = line(in, "refusing to write " + s.out + ": it may be " + slots_[k].out +
                                 (slots_[k].ok ? ", already written from " : ", kept for ") +
                                 o_.files[k] + " in this run " + s.refusal.maybe);
          else
            s.log = line(in, s.out + (slots_[k].ok ? " was already written from "
                                                   : " is kept for ") +
                                 o_.files[k] + " in this run");
          break;
        }
        case Refusal::kNone:
          break;
      }
      if (!s.ok) ++failed_;
      std::fputs(s.log.c_str(), stderr);
      s.log.clear();
      s.log.shrink_to_fit();
      ++printed_;
      if (s.folder_gone) {
        const size_t left = n_ - printed_;
        std::fputs(line(o_.output_dir, "the output folder is gone; stopping with " +
                                           std::to_string(left) +
                                           (left == 1 ? " file" : " files") +
                                           " not processed")
                       .c_str(),
                   stderr);
        failed_ += left;
        printed_ = n_;
      }
    }
    std::fflush(stderr);
  }

  const Options& o_;
  const FileJob& job_;
  const size_t n_;
  std::vector<Slot> slots_;
  int total_ = 1;          // the thread budget
  uint64_t budget_ = 0;    // the memory budget
  bool shared_ = false;    // several files in flight

  std::mutex m_;  // guards everything below
  std::condition_variable cv_;
  size_t next_ = 0;     // next file a worker takes
  size_t turn_ = 0;     // next file to be let in (in input order)
  size_t printed_ = 0;  // next file whose messages are printed
  size_t failed_ = 0;
  bool stop_ = false;   // the output folder is gone
  int threads_free_ = 0;
  uint64_t memory_used_ = 0;
  int in_flight_ = 0;
  Gate gate_;
  std::vector<std::thread> pool_;
  int live_ = 0;  // workers running
};

}  // namespace

bool run_batch(const Options& o, const FileJob& job) { return Batch(o, job).run(); }
