/*
 * Supplies the benchmarks with gray images and runs the engine on them. photo fills a square from
 * a PGM named by an environment variable, or from generated shapes when that read yields an empty
 * image, and thinning_input turns such an image into the bordered 0/255 buffer that thin and
 * perimeter take. run and thin work in place on the caller's pixels and read one shared thread
 * limit, so set_threads has to come first.
 */
#include "bench_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "internal.h"

namespace fwbench {

Gray read_pgm(const std::string& path) {
  Gray g;
  std::ifstream f(path, std::ios::binary);
  if (!f) return g;
  std::string magic;
  size_t w = 0, h = 0;
  int maxval = 0;
  f >> magic >> w >> h >> maxval;
  if (magic != "P5" || maxval != 255 || w == 0 || h == 0) return g;
  // Drops the single whitespace byte after maxval; without this the pixels would be shifted by
  // one.
  f.get();
  g.px.resize(w * h);
  f.read(reinterpret_cast<char*>(g.px.data()), static_cast<std::streamsize>(w * h));
  // g.px is already full size here, so a short file returns a fresh image, whose zero width tells
  // photo to fall back.
  if (!f) return Gray{};
  g.w = w;
  g.h = h;
  return g;
}

namespace {

Gray stand_in(size_t n) {
  // Shaded discs and bars over a slow gradient with a little noise.
  Gray g;
  g.w = g.h = n;
  g.px.resize(n * n);
  // The fixed seed gives the same image for the same n on each call.
  uint64_t s = 12345;
  auto rnd = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  };
  // The sum peaks at 96 + 60 + 60 + 8 = 224, so the gradient does not wrap.
  for (size_t y = 0; y < n; ++y)
    for (size_t x = 0; x < n; ++x)
      g.px[y * n + x] = static_cast<uint8_t>((x * 97 / n + y * 61 / n + 60 + rnd() % 9) & 255);
  const size_t shapes = n * n / 4096 + 4;
  for (size_t k = 0; k < shapes; ++k) {
    const long cx = rnd() % n, cy = rnd() % n, r = 4 + rnd() % 60;
    const int v = static_cast<int>(rnd() % 256);
    for (long y = cy - r; y <= cy + r; ++y)
      for (long x = cx - r; x <= cx + r; ++x)
        if (y >= 0 && x >= 0 && y < static_cast<long>(n) && x < static_cast<long>(n) &&
            (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          g.px[static_cast<size_t>(y) * n + static_cast<size_t>(x)] =
              static_cast<uint8_t>((v + (x + y) / 8) & 255);
  }
  return g;
}

}  // namespace

Gray photo(size_t n) {
  const char* path = std::getenv("FENWIRE_BENCH_PHOTO");
  Gray src;
  if (path != nullptr) src = read_pgm(path);
  if (src.w == 0) return stand_in(n);
  Gray g;
  g.w = g.h = n;
  g.px.resize(n * n);
  for (size_t y = 0; y < n; ++y) {
    const size_t ty = y / src.h, oy = y % src.h;
    // Odd tiles run backwards so that neighbours meet without a seam: with src.h 100, y 99 and y
    // 100 both read row 99, and y 130 reads row 69.
    const size_t sy = ty % 2 ? src.h - 1 - oy : oy;
    for (size_t x = 0; x < n; ++x) {
      const size_t tx = x / src.w, ox = x % src.w;
      const size_t sx = tx % 2 ? src.w - 1 - ox : ox;
      g.px[y * n + x] = src.px[sy * src.w + sx];
    }
  }
  return g;
}

std::vector<uint8_t> thinning_input(const Gray& img, const LineVals& vals) {
  std::vector<uint8_t> px = img.px;
  LineVals v = vals;
  v.thinning = 0;
  if (v.mode != BW_COLOR) {
    // Edge image as the pipeline makes it (inversions cancel with invert 0
    // and a white target when thinning is off: none here).
    v.color = 255;
    v.invert = 0;
    run(px.data(), img.w, img.h, fw::Layout::kGray, v, true);
  }
  const size_t bw = img.w + 2;
  std::vector<uint8_t> buf(bw * (img.h + 2));
  for (size_t y = 0; y < img.h; ++y)
    for (size_t x = 0; x < img.w; ++x) {
      uint8_t b = px[y * img.w + x] < vals.threshold ? 255 : 0;
      if (vals.color == 255) b = static_cast<uint8_t>(255 - b);
      buf[(y + 1) * bw + x + 1] = b;
    }
  // Border rows are copied before the border columns, because the column loop also covers the
  // first and last row and so fills the corners from them.
  std::memcpy(buf.data(), buf.data() + bw, bw);
  std::memcpy(buf.data() + (img.h + 1) * bw, buf.data() + img.h * bw, bw);
  for (size_t r = 0; r < img.h + 2; ++r) {
    buf[r * bw] = buf[r * bw + 1];
    buf[r * bw + img.w + 1] = buf[r * bw + img.w];
  }
  return buf;
}

size_t perimeter(const std::vector<uint8_t>& b, size_t w, size_t h) {
  size_t n = 0;
  // The outermost ring is skipped, which keeps the four neighbour reads in bounds; y + 1 < h also
  // avoids the wrap of h - 1 at h 0.
  for (size_t y = 1; y + 1 < h; ++y)
    for (size_t x = 1; x + 1 < w; ++x) {
      const size_t i = y * w + x;
      if (b[i] == 255 && (b[i - 1] != 255 || b[i + 1] != 255 ||
                          b[i - w] != 255 || b[i + w] != 255))
        ++n;
    }
  return n;
}

namespace {
int g_threads = 0;
}  // namespace

void set_threads(int n) { g_threads = n; }

fw::RunResult run(uint8_t* px, size_t w, size_t h, fw::Layout layout,
                  const fw::Settings& settings, bool preview) {
  fw::ImageView view{px, w, h, w * static_cast<size_t>(fw::channels(layout)), layout};
  fw::RunOptions opt;
  opt.threads = g_threads;
  opt.preview = preview;
  return fw::process(view, settings, opt);
}

fw::RunResult run(uint8_t* px, size_t w, size_t h, fw::Layout layout,
                  const LineVals& vals, bool preview) {
  fw::Settings s;
  s.vals = vals;
  return run(px, w, h, layout, s, preview);
}

void thin(uint8_t* buf, size_t width, size_t height, const LineVals& vals) {
  fw::Call call;
  call.settings.vals = vals;
  call.preview = true;
  call.exec.threads = fw::thread_limit(g_threads);
  fw::thinning(buf, width, height, call);
}

}  // namespace fwbench
