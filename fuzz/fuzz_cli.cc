// libFuzzer target: the tool's input handling. The first byte picks what the
// rest is: a command line (arguments split at NUL bytes) for the option
// parser, or the bytes of an image file under a chosen extension for the
// loader. An image that loads is filtered (clean-up stages picked from the
// same byte as the mode), saved through the atomic writer and loaded back;
// it must come back bit for bit. Where SVG output could trace it, it is
// traced too: the paths must keep inside the image and, unsimplified, visit
// the filtered lines exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_io.h"
#include "options.h"
#include "process.h"
#include "svg.h"

namespace {

std::string g_dir;

const char* const kExtensions[] = {".png", ".jpg", ".tif", ".webp", ".pgm",
                                   ".ppm", ".gif", ".bmp", "",      ".pnm",
                                   ".svg", ".hdr", ".jxl", ".heic", ".pfm",
                                   ".v"};
const uint64_t kLimits[] = {uint64_t{1} << 16, 4096, 64, 1};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fuzz_cli: %s\n", what);
  std::abort();
}

void fuzz_options(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"fenwire"};
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 32; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  args.push_back(cur);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    const Options o = parse_args(static_cast<int>(argv.size()), argv.data());
    if (o.help || o.version) return;
    const LineVals& v = o.settings.vals;
    if (v.mode < 0 || v.mode > 6 || v.threshold < 0 || v.threshold > 255 ||
        v.amount < 0 || v.amount > 255 || v.steps < 0 ||
        (v.color != 0 && v.color != 255) || (v.desaturate | 1) != 1 ||
        (v.invert | 1) != 1 || (v.thinning | 1) != 1 || v.isolation != 0)
      die("settings out of range after parsing");
    if (o.max_pixels < 1 || o.threads < 0) die("limits out of range");
    if (o.region.set && (o.region.w < 1 || o.region.h < 1)) die("empty region");
    if (o.output_dir.empty() ? o.files.size() != 2 : o.files.empty())
      die("wrong file count accepted");
  } catch (const UsageError& e) {
    if (e.text.empty()) die("usage error without a reason");
  }
}

void fuzz_image(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const std::string ext = kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
  const uint64_t limit = kLimits[data[1] % 4];
  const std::string in = g_dir + "/in" + ext;
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) die("cannot write the input file");
  if (size > 2 && std::fwrite(data + 2, 1, size - 2, f) != size - 2) die("short write");
  std::fclose(f);

  Raster r;
  std::string error;
  std::vector<std::string> notes;
  const bool ok = load_raster(in, limit, r, error, notes);
  unlink(in.c_str());
  if (!ok) {
    if (error.empty()) die("failed load without a reason");
    return;
  }
  if (r.bands < 1 || r.bands > 4 || r.width * r.height > limit ||
      r.pixels.size() != r.width * r.height * static_cast<size_t>(r.bands))
    die("loaded raster is inconsistent");

  fw::Settings settings;
  settings.vals.mode = data[1] % 7;
  settings.vals.steps = 8;
  static const int32_t kDespeckle[4] = {0, 2, 5, 12};
  static const int32_t kPrune[4] = {0, 1, 4, 9};
  settings.despeckle = kDespeckle[(data[1] >> 3) & 3];
  settings.prune = kPrune[(data[1] >> 5) & 3];
  settings.auto_threshold = (data[1] >> 7) & 1;
  // Traced in one engine call from the loaded pixels (left as they are):
  // at simplify 0 the paths visit exactly the filtered result's line pixels.
  const double simplify = (data[0] >> 4) & 1 ? 0.5 : 0.0;
  std::vector<fw::Path> paths;
  const fw::TraceRun t = trace_raster(r, settings, 0, 0, r.width, r.height,
                                      simplify, nullptr, 1, 1, paths);
  if (t.traceable != vector_refusal(settings.vals, r.bands).empty())
    die("traceable and the SVG refusal disagree");
  if (t.traceable && !(t.filter.ok && t.trace.ok)) die("a loaded raster could not be traced");
  if (!filter_raster(r, settings, 0, 0, r.width, r.height, nullptr, 1).ok)
    die("the engine refused a loaded raster");
  if (t.traceable) {
    const uint8_t line = fw::line_value(settings.vals);
    std::vector<bool> seen(r.width * r.height, false);
    for (const fw::Path& p : paths)
      for (const fw::Point& q : p.points) {
        if (!(q.x >= 0 && q.y >= 0 && q.x <= static_cast<double>(r.width) &&
              q.y <= static_cast<double>(r.height)))
          die("a traced point outside the image");
        if (simplify == 0.0) {
          const size_t x = static_cast<size_t>(q.x), y = static_cast<size_t>(q.y);
          if (x >= r.width || y >= r.height ||
              r.pixels[(y * r.width + x) * static_cast<size_t>(r.bands)] != line)
            die("a traced point off the filtered lines");
          seen[y * r.width + x] = true;
        }
      }
    if (simplify == 0.0)
      for (size_t p = 0; p < seen.size(); ++p)
        if (!seen[p] && r.pixels[p * static_cast<size_t>(r.bands)] == line)
          die("a line pixel the trace missed");
  }

  const std::string out = g_dir + "/out.png";
  if (!save_raster_atomic(out, r, error)) {
    std::fprintf(stderr, "fuzz_cli: save failed: %s\n", error.c_str());
    die("a loaded raster could not be saved as PNG");
  }
  Raster back;
  if (!load_raster(out, limit, back, error, notes)) die("own PNG does not load");
  unlink(out.c_str());
  if (back.width != r.width || back.height != r.height || back.bands != r.bands ||
      back.pixels != r.pixels)
    die("PNG round trip changed the pixels");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  char tmpl[] = "/tmp/fuzz_cli.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("no temporary folder");
  g_dir = tmpl;
  if (!image_io_init((*argv)[0], true, 1)) die("libvips did not start");
  std::atexit([] {
    const std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    fuzz_image(data + 1, size - 1);
  else
    fuzz_options(data + 1, size - 1);
  return 0;
}
