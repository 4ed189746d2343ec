// Test helper for the GIMP 3 adapter: makes raw 8-bit fixtures and gives the
// engine's result for them, so GIMP's output can be compared byte for byte.
//
//   fenwire3-ref gen W H BPP SEED OUT
//       writes a W x H fixture with BPP bytes per pixel: shapes, gradients
//       and noise in every channel, alpha (if any) with fully transparent,
//       partly transparent and opaque areas.
//   fenwire3-ref apply IN W H BPP X Y RW RH MODE THR AMT STEPS DESAT INV THIN ISO COLOR OUT
//   fenwire3-ref apply ... COLOR OUT DESPECKLE PRUNE AUTO
//   fenwire3-ref apply ... COLOR OUT DESPECKLE PRUNE AUTO SMOOTH COLOR_EDGES
//                          NMS HYSTERESIS HYSTERESIS_AUTO METHOD MIN_LENGTH
//       filters the RW x RH rectangle at (X, Y) of IN as the plug-in does
//       (values passed as given, no clamping) and writes the whole image;
//       the clean-up settings, when given, follow OUT (AUTO 0 or 1), then
//       the photo stages (flags 0 or 1, METHOD 0 otsu or 1 edge).
//   fenwire3-ref topng IN W H BPP OUT.png
//   fenwire3-ref frompng IN.png W H BPP OUT
//       raw <-> 8-bit PNG of the matching colour type (gray, gray+alpha,
//       RGB, RGBA), for the hosts that read and write files; frompng fails
//       unless the PNG has exactly that size and layout.
//       With an automatic threshold it prints the thresholds chosen.
//   fenwire3-ref reduce IN W H BPP FW FH LINE_WINS LINE_VALUE OUT
//       the preview's reduction of IN to FW x FH (LINE_WINS 0 averages)
//   fenwire3-ref crop IN W H BPP X Y CW CH OUT
//       the CW x CH block at (X, Y) of IN
//   fenwire3-ref count SCREEN.ppm R G B
//       prints how many pixels of the screenshot have exactly that colour
//   fenwire3-ref find SCREEN.ppm BLOCK W H [BPP]
//       exit 0 when the W x H block (RGB, or gray with BPP 1, shown as
//       R = G = B) appears exactly in the binary PPM screenshot (a preview
//       showing it at 1:1), 1 when it does not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <png.h>

#include "fenwire/engine.h"
#include "fit_view.h"

namespace {

bool read_file(const char* path, std::vector<uint8_t>& data, size_t size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  data.resize(size);
  const size_t got = std::fread(data.data(), 1, size, f);
  const bool at_end = std::fgetc(f) == EOF;
  std::fclose(f);
  return got == size && at_end;
}

bool write_file(const char* path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int to_int(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

// Deterministic fixture with something for every operator to find.
std::vector<uint8_t> make_fixture(int w, int h, int bpp, uint32_t seed) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * bpp);
  const bool alpha = bpp == 2 || bpp == 4;
  const int colours = alpha ? bpp - 1 : bpp;
  uint32_t state = seed * 2654435761u + 1;
  auto rnd = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * bpp];
      const int dx = x - w / 2, dy = y - h / 3;
      const bool disc = dx * dx + dy * dy < (w * w) / 16;
      const bool bar = (x / 7) % 3 == 0 && y > h / 2;
      for (int c = 0; c < colours; ++c) {
        int v = (x * (3 + c) + y * (5 - c)) & 0xff;
        if (disc) v = 255 - v / 4;
        if (bar) v = c * 60;
        v += static_cast<int>(rnd() % 17) - 8;
        p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      if (alpha) {
        uint8_t a = 255;
        if (x < w / 5) a = 0;                        // transparent strip
        else if (y < h / 6) a = static_cast<uint8_t>(x * 255 / w);
        p[bpp - 1] = a;
      }
    }
  }
  return img;
}

// Binary PPM (P6, maxval 255), as ImageMagick writes a screenshot.
bool read_ppm(const char* path, int& w, int& h, std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  const bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 &&
                  maxval == 255 && w > 0 && h > 0 && std::fgetc(f) != EOF;
  if (ok) {
    rgb.resize(static_cast<size_t>(w) * h * 3);
    const bool full = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    std::fclose(f);
    return full;
  }
  std::fclose(f);
  return false;
}

bool find_block(const std::vector<uint8_t>& screen, int sw, int sh,
                const std::vector<uint8_t>& block, int bw, int bh, int& fx,
                int& fy) {
  const size_t row = static_cast<size_t>(bw) * 3;
  for (int y = 0; y + bh <= sh; ++y)
    for (int x = 0; x + bw <= sw; ++x) {
      bool same = true;
      for (int r = 0; r < bh && same; ++r)
        same = std::equal(&block[r * row], &block[r * row] + row,
                          &screen[((static_cast<size_t>(y) + r) * sw + x) * 3]);
      if (same) {
        fx = x;
        fy = y;
        return true;
      }
    }
  return false;
}

int colour_type(int bpp) {
  switch (bpp) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

bool write_png(const char* path, const std::vector<uint8_t>& img, int w, int h,
               int bpp) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = bpp == 1   ? PNG_FORMAT_GRAY
               : bpp == 2 ? PNG_FORMAT_GA
               : bpp == 3 ? PNG_FORMAT_RGB
                          : PNG_FORMAT_RGBA;
  // Written as stored: no colour-space handling, no premultiplication.
  png.flags = 0;
  return png_image_write_to_file(&png, path, 0, img.data(), w * bpp, nullptr) != 0;
}

// Reads with libpng's low-level API so the file's own colour type is seen
// (the simplified API would convert silently).
bool read_png(const char* path, std::vector<uint8_t>& img, int w, int h, int bpp) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    ok = static_cast<int>(png_get_image_width(png, info)) == w &&
         static_cast<int>(png_get_image_height(png, info)) == h &&
         png_get_bit_depth(png, info) == 8 &&
         png_get_color_type(png, info) == colour_type(bpp);
    if (ok) {
      img.resize(static_cast<size_t>(w) * h * bpp);
      std::vector<png_bytep> rows(h);
      for (int y = 0; y < h; ++y) rows[y] = &img[static_cast<size_t>(y) * w * bpp];
      png_read_image(png, rows.data());
    } else {
      std::fprintf(stderr, "fenwire3-ref: %s is %ux%u, depth %d, colour type %d\n",
                   path, png_get_image_width(png, info), png_get_image_height(png, info),
                   png_get_bit_depth(png, info), png_get_color_type(png, info));
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: fenwire3-ref gen W H BPP SEED OUT\n"
               "       fenwire3-ref apply IN W H BPP X Y RW RH MODE THR AMT "
               "STEPS DESAT INV THIN ISO COLOR OUT\n"
               "             [DESPECKLE PRUNE AUTO [SMOOTH CEDGES NMS HYST HAUTO "
               "RULE MINLEN [LINES RADIUS]]]\n"
               "       fenwire3-ref topng IN W H BPP OUT.png\n"
               "       fenwire3-ref frompng IN.png W H BPP OUT\n"
               "       fenwire3-ref find SCREEN.ppm BLOCK W H [BPP]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "gen" && argc == 7) {
    const int w = to_int(argv[2]), h = to_int(argv[3]), bpp = to_int(argv[4]);
    if (w <= 0 || h <= 0 || bpp < 1 || bpp > 4) return usage();
    return write_file(argv[6], make_fixture(w, h, bpp, to_int(argv[5]))) ? 0 : 1;
  }
  if (cmd == "apply" && (argc == 20 || argc == 23 || argc == 30 || argc == 32)) {
    const int w = to_int(argv[3]), h = to_int(argv[4]), bpp = to_int(argv[5]);
    const int rx = to_int(argv[6]), ry = to_int(argv[7]);
    const int rw = to_int(argv[8]), rh = to_int(argv[9]);
    if (w <= 0 || h <= 0 || bpp < 1 || bpp > 4 || rx < 0 || ry < 0 ||
        rw <= 0 || rh <= 0 || rx + rw > w || ry + rh > h)
      return usage();
    std::vector<uint8_t> img;
    if (!read_file(argv[2], img, static_cast<size_t>(w) * h * bpp)) {
      std::fprintf(stderr, "fenwire3-ref: cannot read %s as %dx%dx%d\n",
                   argv[2], w, h, bpp);
      return 1;
    }
    LineVals v;
    v.mode = to_int(argv[10]);
    v.threshold = to_int(argv[11]);
    v.amount = to_int(argv[12]);
    v.steps = to_int(argv[13]);
    v.desaturate = to_int(argv[14]);
    v.invert = to_int(argv[15]);
    v.thinning = to_int(argv[16]);
    v.isolation = to_int(argv[17]);
    v.color = to_int(argv[18]);

    // The rectangle in place: rows a whole image row apart.
    fw::Settings s;
    s.vals = v;
    if (argc >= 23) {
      s.despeckle = to_int(argv[20]);
      s.prune = to_int(argv[21]);
      s.auto_threshold = to_int(argv[22]) != 0;
    }
    if (argc >= 30) {
      s.smooth = to_int(argv[23]);
      s.color_edges = to_int(argv[24]) != 0;
      s.nms = to_int(argv[25]) != 0;
      s.hysteresis = to_int(argv[26]);
      s.hysteresis_auto = to_int(argv[27]) != 0;
      const int rule = to_int(argv[28]);
      s.threshold_method = rule == 1   ? fw::ThresholdMethod::kEdge
                           : rule == 2 ? fw::ThresholdMethod::kLocal
                                       : fw::ThresholdMethod::kOtsu;
      s.min_length = to_int(argv[29]);
    }
    if (argc == 32) {
      const int lines = to_int(argv[30]);
      s.lines = lines == 1   ? fw::LineColor::kWhite
                : lines == 2 ? fw::LineColor::kBlack
                             : fw::LineColor::kClassic;
      s.local_radius = to_int(argv[31]);
    }
    const size_t stride = static_cast<size_t>(w) * bpp;
    const fw::RunResult r = fw::process(
        {&img[static_cast<size_t>(ry) * stride + static_cast<size_t>(rx) * bpp],
         static_cast<size_t>(rw), static_cast<size_t>(rh), stride,
         static_cast<fw::Layout>(bpp)},
        s);
    if (!r.ok) {
      std::fprintf(stderr, "fenwire3-ref: %s\n", r.error);
      return 1;
    }
    if (r.threshold_count > 0) {
      std::printf("thresholds");
      for (int i = 0; i < r.threshold_count; ++i) std::printf(" %d", r.thresholds[i]);
      std::printf("\n");
    }
    return write_file(argv[19], img) ? 0 : 1;
  }
  if (cmd == "reduce" && argc == 11) {
    const int w = to_int(argv[3]), h = to_int(argv[4]), bpp = to_int(argv[5]);
    const int fw_ = to_int(argv[6]), fh = to_int(argv[7]);
    std::vector<uint8_t> img;
    if (w <= 0 || h <= 0 || bpp < 1 || bpp > 4 || fw_ <= 0 || fh <= 0 ||
        !read_file(argv[2], img, static_cast<size_t>(w) * h * bpp))
      return usage();
    std::vector<uint8_t> out(static_cast<size_t>(fw_) * fh * bpp);
    const auto layout = static_cast<fw::Layout>(bpp);
    fw::gimp::Reduction how;
    how.line_wins = to_int(argv[8]) != 0;
    how.line_value = static_cast<uint8_t>(to_int(argv[9]));
    if (!fw::gimp::reduce_view({img.data(), size_t(w), size_t(h), size_t(w) * bpp, layout},
                               {out.data(), size_t(fw_), size_t(fh), size_t(fw_) * bpp, layout},
                               how))
      return usage();
    return write_file(argv[10], out) ? 0 : 1;
  }
  if (cmd == "crop" && argc == 11) {
    const int w = to_int(argv[3]), h = to_int(argv[4]), bpp = to_int(argv[5]);
    const int x = to_int(argv[6]), y = to_int(argv[7]);
    const int cw = to_int(argv[8]), ch = to_int(argv[9]);
    std::vector<uint8_t> img;
    if (w <= 0 || h <= 0 || bpp < 1 || bpp > 4 || x < 0 || y < 0 || cw <= 0 || ch <= 0 ||
        x + cw > w || y + ch > h || !read_file(argv[2], img, static_cast<size_t>(w) * h * bpp))
      return usage();
    std::vector<uint8_t> out;
    for (int r = 0; r < ch; ++r) {
      const auto* row = &img[(static_cast<size_t>(y + r) * w + x) * bpp];
      out.insert(out.end(), row, row + static_cast<size_t>(cw) * bpp);
    }
    return write_file(argv[10], out) ? 0 : 1;
  }
  if (cmd == "count" && argc == 6) {
    int sw = 0, sh = 0;
    std::vector<uint8_t> screen;
    if (!read_ppm(argv[2], sw, sh, screen)) return 2;
    const int r = to_int(argv[3]), g = to_int(argv[4]), b = to_int(argv[5]);
    long n = 0;
    for (size_t i = 0; i + 2 < screen.size(); i += 3)
      n += screen[i] == r && screen[i + 1] == g && screen[i + 2] == b;
    std::printf("%ld\n", n);
    return 0;
  }
  if ((cmd == "topng" || cmd == "frompng") && argc == 7) {
    const int w = to_int(argv[3]), h = to_int(argv[4]), bpp = to_int(argv[5]);
    if (w <= 0 || h <= 0 || bpp < 1 || bpp > 4) return usage();
    std::vector<uint8_t> img;
    if (cmd == "topng")
      return read_file(argv[2], img, static_cast<size_t>(w) * h * bpp) &&
                     write_png(argv[6], img, w, h, bpp)
                 ? 0
                 : 1;
    return read_png(argv[2], img, w, h, bpp) && write_file(argv[6], img) ? 0 : 1;
  }
  if (cmd == "find" && (argc == 6 || argc == 7)) {
    int sw = 0, sh = 0, fx = 0, fy = 0;
    const int bw = to_int(argv[4]), bh = to_int(argv[5]);
    const int bpp = argc == 7 ? to_int(argv[6]) : 3;
    std::vector<uint8_t> screen, block;
    if (bw <= 0 || bh <= 0 || (bpp != 1 && bpp != 3) ||
        !read_ppm(argv[2], sw, sh, screen) ||
        !read_file(argv[3], block, static_cast<size_t>(bw) * bh * bpp)) {
      std::fprintf(stderr, "fenwire3-ref: cannot read %s or %s\n", argv[2], argv[3]);
      return 2;
    }
    if (bpp == 1) {
      std::vector<uint8_t> rgb(block.size() * 3);
      for (size_t i = 0; i < block.size(); ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = block[i];
      block.swap(rgb);
    }
    if (!find_block(screen, sw, sh, block, bw, bh, fx, fy)) return 1;
    std::printf("%d %d\n", fx, fy);
    return 0;
  }
  return usage();
}
