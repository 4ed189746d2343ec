// fenwire: turns photos and scans into line drawings from the command line.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "batch.h"
#include "memory_plan.h"
#include "fenwire/engine.h"
#include "guard.h"
#include "image_io.h"
#include "options.h"
#include "process.h"
#include "resource_limits.h"
#include "flatten.h"
#include "same_file.h"
#include "svg.h"
#include "vector_save.h"

namespace {

std::string region_text(size_t x, size_t y, size_t w, size_t h) {
  return std::to_string(x) + "," + std::to_string(y) + "," +
         std::to_string(w) + "," + std::to_string(h);
}

void note(const Options& o, const std::string& file, const std::string& text) {
  if (!o.quiet)
    emit("fenwire: " + printable(file) + ": " + printable(text) + "\n");
}

// Set when a file is refused for a usage reason found only once it is read.
std::atomic<bool> g_usage_failure{false};

bool fail(const std::string& file, const std::string& reason) {
  emit("fenwire: " + printable(file) + ": " + printable(reason) + "\n");
  return false;
}

// One INPUT -> OUTPUT. Nothing is written unless everything before succeeded.
bool run_file(const Options& o, const std::string& in, const std::string& out,
              bool show_progress, int threads) {
  std::string error;
  struct stat si, so;
  if (stat(in.c_str(), &si) != 0) return fail(in, std::strerror(errno));
  if (S_ISDIR(si.st_mode)) return fail(in, "is a directory");
  // A pipe or device could block or never end.
  if (!S_ISREG(si.st_mode)) return fail(in, "is not a regular file");
  // An OUTPUT that is a symbolic link stays one: its target is replaced.
  std::string target = out;
  struct stat sl;
  if (lstat(out.c_str(), &sl) == 0 && S_ISLNK(sl.st_mode)) {
    char* real = realpath(out.c_str(), nullptr);
    if (real == nullptr)
      return fail(out, errno == ENOENT ? "is a symbolic link to a missing file"
                                       : std::strerror(errno));
    target = real;
    std::free(real);
  }
  const bool vector = o.vector.on;
  // Only a batch names an output .svg without asking for vectors: it keeps
  // an SVG input's own name.
  if (!vector && is_svg_path(target))
    return fail(out, "an .svg output holds centerline vectors: give --svg (or "
                     "--output-format svg) for them, or --output-format png for pixels");
  if (!vector && !check_output_format(target, 0, error))
    return fail(out, error);
  if (!vector && o.output_dir.empty() && writes_jpeg(target))
    note(o, out, "JPEG is lossy: the lines get blurred edges and grey levels (PNG keeps them exact)");

  if (stat(out.c_str(), &so) == 0) {
    if (S_ISDIR(so.st_mode)) return fail(out, "is a directory");
    // A pipe or device is not replaced by a file.
    if (!S_ISREG(so.st_mode))
      return fail(out, "is not a regular file; refusing to replace it");
    if (si.st_dev == so.st_dev && si.st_ino == so.st_ino)
      return fail(out, "refusing to overwrite the input file");
  }
  // Names, too: on some filesystems one file has several names and inode
  // numbers (any case of a name on exFAT through FUSE).
  {
    const FileName a = file_name_of(in), b = file_name_of(target);
    switch (sameness(a, b)) {
      case Sameness::kSame:
        return fail(out, "refusing to overwrite the input file");
      case Sameness::kMaybe:
        return fail(out, "refusing to write: it may be the input file " + in + " " +
                             maybe_reason(a, b));
      case Sameness::kDistinct:
        break;
    }
  }

  Raster r;
  std::vector<std::string> notes;
  if (!load_raster(in, o.max_pixels, r, error, notes)) return fail(in, error);
  for (const std::string& n : notes) note(o, in, n);
  if (o.flatten) flatten(r, o.background, o.keep_alpha);
  if (!vector && !check_output_format(target, r.bands, error))
    return fail(out, error);
  if (vector && !(error = vector_refusal(o.settings.vals, r.bands)).empty()) {
    g_usage_failure = true;
    return fail(in, error);
  }
  // A drawing too large for its page is known before anything is traced.
  if (Placement at; vector && !place_drawing(o.vector.paper, r.width, r.height, at, error)) {
    g_usage_failure = true;
    return fail(out, error);
  }

  // The raster now takes its room: the threads' stacks must fit beside it.
  // Whether they start is not tried again: a worker that cannot start
  // leaves its share to the others.
  const int usable = plan_threads(threads, o.max_memory, 0, false);
  size_t x = 0, y = 0, w = 0, h = 0;
  std::vector<fw::Path> paths;
  std::string lines_refusal;
  if (clip_region(o.region, r.width, r.height, x, y, w, h)) {
    if (o.region.set && (static_cast<int64_t>(x) != o.region.x ||
                         static_cast<int64_t>(y) != o.region.y ||
                         static_cast<int64_t>(w) != o.region.w ||
                         static_cast<int64_t>(h) != o.region.h))
      note(o, in, "region clipped to " + region_text(x, y, w, h));
    TerminalSink sink(in, show_progress && !in_parallel_batch());
    fw::RunResult res;
    fw::TraceResult traced;
    if (vector) {
      // Once the lines are found the image is not read again: its memory
      // goes back before the tracer's is asked for, from the line count.
      const uint64_t mask = static_cast<uint64_t>(w) * h;
      auto admit = [&](const fw::TraceNeed& need) {
        if (!r.pixels.empty()) std::vector<uint8_t>().swap(r.pixels);
        const uint64_t writer = vector_writer_memory(o.vector, need.paths, need.points);
        const uint64_t more = need.peak - std::min(need.peak, need.held) + writer;
        std::string why;
        if (lines_memory_allows(mask + need.peak + writer, more, why)) return true;
        lines_refusal = "not enough memory for the lines of " + std::to_string(w) + "x" +
                        std::to_string(h) + " pixels (" + std::to_string(need.line_pixels) +
                        " line pixels): " + why;
        return false;
      };
      const fw::TraceRun run =
          trace_raster(r, o.settings, x, y, w, h, trace_simplify(o.vector), &sink,
                       engine_threads(w, h, usable), threads, paths, o.vector.join, admit);
      res = run.filter;
      traced = run.trace;
    } else {
      res = filter_raster(r, o.settings, x, y, w, h, &sink, engine_threads(w, h, usable));
    }
    sink.finish();
    if (res.out_of_memory)
      return fail(in, "not enough memory to filter " + std::to_string(w) +
                          "x" + std::to_string(h) + " pixels");
    if (!res.ok)
      return fail(in, res.error != nullptr ? res.error : "cannot filter");
    if (res.threshold_count == 1) {
      note(o, in, "automatic threshold " + std::to_string(res.thresholds[0]));
    } else if (res.threshold_count == 3) {
      note(o, in,
           "automatic thresholds " + std::to_string(res.thresholds[0]) + ", " +
               std::to_string(res.thresholds[1]) + ", " +
               std::to_string(res.thresholds[2]) + " (red, green, blue)");
    }
    if (vector && !traced.ok && !lines_refusal.empty()) return fail(in, lines_refusal);
    if (vector && !traced.ok)
      return fail(out, traced.out_of_memory ? "not enough memory to trace " + std::to_string(w) +
                                                  "x" + std::to_string(h) + " pixels"
                                            : std::string(traced.error != nullptr ? traced.error : "cannot trace"));
  } else {
    note(o, in, "region lies outside the " + std::to_string(r.width) + "x" +
                    std::to_string(r.height) + " image; " +
                    (vector ? "no lines drawn" : "copied unchanged"));
    w = h = 0;
  }

  if (vector) {
    bool usage = false;
    if (!save_vector(o.vector, r.width, r.height, paths, target, error, usage, threads)) {
      if (usage) g_usage_failure = true;
      return fail(out, error);
    }
    // Millions of small blocks: back to the system, not kept for this file.
    std::vector<fw::Path>().swap(paths);
    malloc_trim(0);
    return true;
  }
  if (!save_raster_atomic(target, r, error, usable)) return fail(out, error);
  return true;
}

// Any allocation the steps above do not word themselves fails the file, not
// the process (a batch runs files on threads of its own).
bool process_file(const Options& o, const std::string& in,
                  const std::string& out, bool show_progress, int threads) {
  try {
    return run_file(o, in, out, show_progress, threads);
  } catch (const std::bad_alloc&) {
    return fail(in, "not enough memory");
  }
}

// Everything before the first file: clean-up on signals, threads and memory
// planned against the process's limits, libvips started.
bool start_up(Options& o, const char* argv0) {
  guard_init();
  limit_malloc_arenas();
  // An untrusted loader's memory cannot be told from the header.
  if (o.untrusted) cap_data_growth(o.max_memory != 0 ? o.max_memory : uint64_t{2} << 30);
  // Only a batch tries its threads first: its files run on threads of its
  // own, which must start. One file's workers cope with a thread that
  // cannot, and starting a dozen threads only to end them costs a small
  // run dearly on a busy machine.
  o.threads = plan_threads(o.threads, o.max_memory, uint64_t{256} << 20, !o.output_dir.empty());
  // libvips maps its format modules as it starts; without address space
  // for them GLib would abort. (A cgroup counts only what is touched.)
  constexpr uint64_t kStart = uint64_t{64} << 20;
  if (const MemoryRoom room = memory_room(0);
      room.bytes < kStart && room.limit.find("cgroup") == std::string::npos) {
    std::fprintf(stderr, "fenwire: not enough memory to start: %llu MiB left under %s, "
                 "%llu MiB needed\n",
                 static_cast<unsigned long long>(room.bytes >> 20), room.limit.c_str(),
                 static_cast<unsigned long long>(kStart >> 20));
    return false;
  }
  if (!image_io_init(argv0, o.quiet, o.threads)) {
    std::fprintf(stderr, "fenwire: cannot start libvips\n");
    return false;
  }
  if (o.untrusted) image_io_allow_untrusted();
  // libvips's workers and the engine's are separate threads.
  image_io_plan_memory(o.max_memory, o.region.set, thread_reserve(2 * o.threads));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = parse_args(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr,
                 "fenwire: %s\nTry 'fenwire --help' for more information.\n",
                 printable(e.text).c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(usage_text().c_str(), stdout);
    std::fputs(kMore, stdout);
    return 0;
  }
  if (o.version) {
    std::printf("fenwire %s\n", FENWIRE_VERSION);
    return 0;
  }

  if (!start_up(o, argv[0])) return 1;
  // A format no file could be written in is refused before any is read.
  if (!o.output_format.empty() && !o.vector.on) {
    std::string error;
    if (!check_output_format("x." + o.output_format, 0, error)) {
      std::fprintf(stderr,
                   "fenwire: --output-format: %s\nTry 'fenwire --help' for more information.\n",
                   printable(error).c_str());
      image_io_shutdown();
      guard_shutdown();
      return 2;
    }
  }
  const bool show_progress = !o.quiet && isatty(STDERR_FILENO) == 1;

  bool ok = true;
  if (o.output_dir.empty()) {
    // The loaders read rows in order: more libvips workers only contend.
    image_io_one_worker();
    ok = process_file(o, o.files[0], o.files[1], show_progress, o.threads);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(o.output_dir, ec);
    if (!std::filesystem::is_directory(o.output_dir)) {
      fail(o.output_dir, ec ? ec.message() : "not a directory");
      return 1;
    }
    ok = run_batch(o, [&](const std::string& in, const std::string& out,
                          int threads) {
      return process_file(o, in, out, show_progress, threads);
    });
  }
  image_io_shutdown();
  guard_shutdown();
  return g_usage_failure ? 2 : ok ? 0 : 1;
}
