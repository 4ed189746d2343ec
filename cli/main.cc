// fenwire: turns photos and scans into line drawings from the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine.h"
#include "image_io.h"
#include "process.h"

namespace {

const char kUsage[] =
    "fenwire [OPTIONS] INPUT OUTPUT\n"
    "fenwire [OPTIONS] --output-dir DIR INPUT...\n"
    "  -m, --mode MODE        none | prewitt | gradient | roberts | "
    "differential | laplace | sobel   (default prewitt)\n"
    "  -t, --threshold N      0..255 (128)        -a, --amount N   0..255 "
    "(128)      -s, --steps N   >= 0 (1024)\n"
    "      --desaturate | --no-desaturate (on)    --invert        "
    "--no-thinning     --target white | black (white)\n"
    "      --region X,Y,W,H   process only this rectangle, as GIMP does a "
    "selection; other pixels are copied unchanged\n"
    "  -j, --threads N        -q, --quiet         --version       -h, --help\n";

const char kMore[] =
    "\n"
    "Turns a photo or scan into a line drawing: optional inversion, an edge\n"
    "operator (or none), a black/white threshold and thinning to one-pixel\n"
    "lines. Reads and writes PNG, JPEG, TIFF, WebP, PGM/PPM and the other\n"
    "formats libvips knows; the output format follows OUTPUT's extension.\n"
    "Gray, gray+alpha, RGB and RGBA keep their layout; alpha is copied.\n"
    "\n"
    "      --output-dir DIR   write each INPUT to DIR under its own file name\n"
    "  -j, --threads N        at most N threads (default: all cores)\n"
    "  -q, --quiet            no progress bar and no notes\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read, decoded or written,\n"
    "2 usage error.\n";

struct UsageError {
  std::string text;
};

// Base-10 integer in [lo, hi]; CLI11 would also take hex and octal.
int64_t parse_int(const std::string& name, const std::string& text, int64_t lo,
                  int64_t hi, const std::string& range) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || text[0] == ' ')
    throw UsageError{name + ": '" + text + "' is not a whole number"};
  if (v < lo || v > hi)
    throw UsageError{name + ": " + text + " is out of range (" + range + ")"};
  return v;
}

Region parse_region(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4)
    throw UsageError{"--region: expected X,Y,W,H, got '" + text + "'"};
  constexpr int64_t kMax = 2147483647;
  Region r;
  r.set = true;
  r.x = parse_int("--region X", parts[0], -kMax, kMax, "32-bit");
  r.y = parse_int("--region Y", parts[1], -kMax, kMax, "32-bit");
  r.w = parse_int("--region W", parts[2], 1, kMax, ">= 1");
  r.h = parse_int("--region H", parts[3], 1, kMax, ">= 1");
  return r;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t parse_mode(const std::string& text) {
  static const char* const kNames[] = {"none",         "prewitt", "gradient",
                                       "roberts",      "differential",
                                       "laplace",      "sobel"};
  const std::string t = lower(text);
  for (int i = 0; i < 7; ++i)
    if (t == kNames[i]) return i;
  throw UsageError{"unknown mode '" + text +
                   "' (none, prewitt, gradient, roberts, differential, "
                   "laplace or sobel)"};
}

struct Options {
  LineVals vals;
  Region region;
  std::string output_dir;
  std::vector<std::string> files;
  int threads = 0;
  bool quiet = false;
};

std::string region_text(size_t x, size_t y, size_t w, size_t h) {
  return std::to_string(x) + "," + std::to_string(y) + "," +
         std::to_string(w) + "," + std::to_string(h);
}

void note(const Options& o, const std::string& file, const std::string& text) {
  if (!o.quiet) std::fprintf(stderr, "fenwire: %s: %s\n", file.c_str(), text.c_str());
}

bool fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "fenwire: %s: %s\n", file.c_str(), reason.c_str());
  return false;
}

// One INPUT -> OUTPUT. Nothing is written unless everything before succeeded.
bool process_file(const Options& o, const std::string& in,
                  const std::string& out, bool show_progress) {
  std::string error;
  struct stat si, so;
  if (stat(in.c_str(), &si) != 0) return fail(in, std::strerror(errno));
  if (S_ISDIR(si.st_mode)) return fail(in, "is a directory");
  if (!check_output_format(out, 0, error)) return fail(out, error);

  if (stat(out.c_str(), &so) == 0) {
    if (S_ISDIR(so.st_mode)) return fail(out, "is a directory");
    if (si.st_dev == so.st_dev && si.st_ino == so.st_ino)
      return fail(out, "refusing to overwrite the input file");
  }

  Raster r;
  std::vector<std::string> notes;
  if (!load_raster(in, r, error, notes)) return fail(in, error);
  for (const std::string& n : notes) note(o, in, n);
  if (!check_output_format(out, r.bands, error)) return fail(out, error);

  size_t x, y, w, h;
  if (clip_region(o.region, r.width, r.height, x, y, w, h)) {
    if (o.region.set && (static_cast<int64_t>(x) != o.region.x ||
                         static_cast<int64_t>(y) != o.region.y ||
                         static_cast<int64_t>(w) != o.region.w ||
                         static_cast<int64_t>(h) != o.region.h))
      note(o, in, "region clipped to " + region_text(x, y, w, h));
    TerminalSink sink(in, show_progress);
    filter_raster(r, o.vals, x, y, w, h, &sink);
    sink.finish();
  } else {
    note(o, in, "region lies outside the " + std::to_string(r.width) + "x" +
                    std::to_string(r.height) + " image; copied unchanged");
  }

  if (!save_raster_atomic(out, r, error)) return fail(out, error);
  return true;
}

Options parse_args(int argc, char** argv, bool& help, bool& version) {
  CLI::App app{"fenwire"};
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);

  Options o;
  std::string mode, threshold, amount, steps, target, region, threads;
  bool desaturate = true, invert = false, no_thinning = false;
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("-m,--mode", mode)->multi_option_policy(last);
  app.add_option("-t,--threshold", threshold)->multi_option_policy(last);
  app.add_option("-a,--amount", amount)->multi_option_policy(last);
  app.add_option("-s,--steps", steps)->multi_option_policy(last);
  app.add_flag("--desaturate,!--no-desaturate", desaturate)
      ->multi_option_policy(last);
  app.add_flag("--invert", invert);
  app.add_flag("--no-thinning", no_thinning);
  app.add_option("--target", target)->multi_option_policy(last);
  app.add_option("--region", region)->multi_option_policy(last);
  app.add_option("-j,--threads", threads)->multi_option_policy(last);
  app.add_flag("-q,--quiet", o.quiet);
  app.add_option("--output-dir", o.output_dir)->multi_option_policy(last);
  app.add_option("files", o.files);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw UsageError{e.what()};
  }
  if (help || version) return o;

  // An option given with an empty value is still an option given.
  auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (given("--mode")) o.vals.mode = parse_mode(mode);
  if (given("--threshold"))
    o.vals.threshold = static_cast<int32_t>(
        parse_int("--threshold", threshold, 0, 255, "0..255"));
  if (given("--amount"))
    o.vals.amount =
        static_cast<int32_t>(parse_int("--amount", amount, 0, 255, "0..255"));
  if (given("--steps"))
    o.vals.steps = static_cast<int32_t>(
        parse_int("--steps", steps, 0, 2147483647, ">= 0"));
  o.vals.desaturate = desaturate ? 1 : 0;
  o.vals.invert = invert ? 1 : 0;
  o.vals.thinning = no_thinning ? 0 : 1;
  if (given("--target")) {
    const std::string t = lower(target);
    if (t == "white")
      o.vals.color = 255;
    else if (t == "black")
      o.vals.color = 0;
    else
      throw UsageError{"--target: '" + target + "' is not white or black"};
  }
  if (given("--region")) o.region = parse_region(region);
  if (given("--threads"))
    o.threads =
        static_cast<int>(parse_int("--threads", threads, 1, 4096, "1..4096"));

  if (app.count("--output-dir") > 0) {
    if (o.output_dir.empty()) throw UsageError{"--output-dir: empty folder name"};
    if (o.files.empty()) throw UsageError{"no INPUT given"};
  } else if (o.files.size() != 2) {
    throw UsageError{o.files.size() < 2
                         ? "expected INPUT and OUTPUT"
                         : "expected INPUT and OUTPUT, got " +
                               std::to_string(o.files.size()) +
                               " files (use --output-dir DIR for several)"};
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false, version = false;
  Options o;
  try {
    o = parse_args(argc, argv, help, version);
  } catch (const UsageError& e) {
    std::fprintf(stderr,
                 "fenwire: %s\nTry 'fenwire --help' for more information.\n",
                 e.text.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    std::fputs(kMore, stdout);
    return 0;
  }
  if (version) {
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
    for (const std::string& in : o.files) {
      const std::string name = std::filesystem::path(in).filename().string();
      if (name.empty() || name == "." || name == "..") {
        ok = fail(in, "no file name to write under");
        continue;
      }
      const std::string out = o.output_dir + "/" + name;
      const auto seen = written.find(out);
      if (seen != written.end()) {
        ok = fail(in, out + " was already written from " + seen->second +
                          " in this run");
        continue;
      }
      if (process_file(o, in, out, show_progress))
        written.emplace(out, in);
      else
        ok = false;
    }
  }
  image_io_shutdown();
  return ok ? 0 : 1;
}
