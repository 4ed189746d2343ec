// fenwire: turns photos and scans into line drawings from the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine.h"
#include "image_io.h"
#include "options.h"
#include "process.h"
#include "svg.h"

namespace {

std::string region_text(size_t x, size_t y, size_t w, size_t h) {
  return std::to_string(x) + "," + std::to_string(y) + "," +
         std::to_string(w) + "," + std::to_string(h);
}

// Every message stays on one line, whatever bytes a file name holds.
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

void note(const Options& o, const std::string& file, const std::string& text) {
  if (!o.quiet)
    std::fprintf(stderr, "fenwire: %s: %s\n", printable(file).c_str(),
                 printable(text).c_str());
}

// Set when a file is refused for a usage reason found only once it is read.
bool g_usage_failure = false;

bool fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "fenwire: %s: %s\n", printable(file).c_str(),
               printable(reason).c_str());
  return false;
}

bool save_svg(const Options& o, const Raster& r, size_t x, size_t y, size_t w,
              size_t h, const std::string& target, std::string& error) {
  try {
    const std::vector<fw::Path> paths =
        trace_raster(r, o.vals, x, y, w, h, o.vector.simplify);
    return save_bytes_atomic(
        target, svg_document(paths, r.width, r.height, o.vector), error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to trace " + std::to_string(w) + "x" +
            std::to_string(h) + " pixels";
    return false;
  }
}

// One INPUT -> OUTPUT. Nothing is written unless everything before succeeded.
bool process_file(const Options& o, const std::string& in,
                  const std::string& out, bool show_progress) {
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
  if (!vector && !check_output_format(target, 0, error))
    return fail(out, error);

  if (stat(out.c_str(), &so) == 0) {
    if (S_ISDIR(so.st_mode)) return fail(out, "is a directory");
    if (si.st_dev == so.st_dev && si.st_ino == so.st_ino)
      return fail(out, "refusing to overwrite the input file");
  }

  Raster r;
  std::vector<std::string> notes;
  if (!load_raster(in, o.max_pixels, r, error, notes)) return fail(in, error);
  for (const std::string& n : notes) note(o, in, n);
  if (!vector && !check_output_format(target, r.bands, error))
    return fail(out, error);
  if (vector && !(error = vector_refusal(o.vals, r.bands)).empty()) {
    g_usage_failure = true;
    return fail(in, error);
  }

  size_t x = 0, y = 0, w = 0, h = 0;
  if (clip_region(o.region, r.width, r.height, x, y, w, h)) {
    if (o.region.set && (static_cast<int64_t>(x) != o.region.x ||
                         static_cast<int64_t>(y) != o.region.y ||
                         static_cast<int64_t>(w) != o.region.w ||
                         static_cast<int64_t>(h) != o.region.h))
      note(o, in, "region clipped to " + region_text(x, y, w, h));
    TerminalSink sink(in, show_progress);
    try {
      filter_raster(r, o.vals, x, y, w, h, &sink);
    } catch (const std::bad_alloc&) {
      sink.finish();
      return fail(in, "not enough memory to filter " + std::to_string(w) +
                          "x" + std::to_string(h) + " pixels");
    }
    sink.finish();
  } else {
    note(o, in, "region lies outside the " + std::to_string(r.width) + "x" +
                    std::to_string(r.height) + " image; " +
                    (vector ? "no lines drawn" : "copied unchanged"));
    w = h = 0;
  }

  if (vector) {
    if (!save_svg(o, r, x, y, w, h, target, error)) return fail(out, error);
    return true;
  }
  if (!save_raster_atomic(target, r, error)) return fail(out, error);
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
    std::fputs(kUsage, stdout);
    std::fputs(kMore, stdout);
    return 0;
  }
  if (o.version) {
    std::printf("fenwire %s\n", FENWIRE_VERSION);
    return 0;
  }

#ifdef _OPENMP
  if (o.threads > 0) omp_set_num_threads(o.threads);
#endif
  if (!image_io_init(argv[0], o.quiet, o.threads)) {
    std::fprintf(stderr, "fenwire: cannot start libvips\n");
    return 1;
  }
  const bool show_progress = !o.quiet && isatty(STDERR_FILENO) == 1;

  bool ok = true;
  if (o.output_dir.empty()) {
    ok = process_file(o, o.files[0], o.files[1], show_progress);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(o.output_dir, ec);
    if (!std::filesystem::is_directory(o.output_dir)) {
      fail(o.output_dir, ec ? ec.message() : "not a directory");
      return 1;
    }
    std::map<std::string, std::string> written;  // output -> its input
    for (size_t i = 0; i < o.files.size(); ++i) {
      const std::string& in = o.files[i];
      const std::string name = std::filesystem::path(in).filename().string();
      if (name.empty() || name == "." || name == "..") {
        ok = fail(in, "no file name to write under");
        continue;
      }
      const std::string out =
          o.output_dir + "/" + (o.vector.batch ? svg_name(in) : name);
      const auto seen = written.find(out);
      if (seen != written.end()) {
        ok = fail(in, out + " was already written from " + seen->second +
                          " in this run");
        continue;
      }
      if (process_file(o, in, out, show_progress)) {
        written.emplace(out, in);
        continue;
      }
      ok = false;
      // Without its folder no later file can be written either.
      if (!std::filesystem::is_directory(o.output_dir, ec)) {
        const size_t left = o.files.size() - i - 1;
        fail(o.output_dir, "the output folder is gone; stopping with " +
                               std::to_string(left) +
                               (left == 1 ? " file" : " files") +
                               " not processed");
        break;
      }
    }
  }
  image_io_shutdown();
  return g_usage_failure ? 2 : ok ? 0 : 1;
}
