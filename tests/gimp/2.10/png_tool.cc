// Fixture and comparison helper for the GIMP batch tests.
//
//   png_tool gen W H CHANNELS SEED OUT.png   writes an 8-bit PNG (1 gray,
//       2 gray+alpha, 3 RGB, 4 RGBA) with edges, gradients, noise and, with
//       alpha, fully transparent pixels that keep a colour of their own.
//   png_tool same A.png B.png   exit 0 when both have the same size, layout
//       and bytes; 1 (with a summary) when they differ; 2 when unreadable.
//   png_tool same16 GEGL.png CLI.png   exit 0 when both have the same size
//       and channel layout and every GEGL sample is the CLI's v, or v x 257
//       when GEGL wrote 16 bits; 1 (with the first difference) when not; 2
//       when a file cannot be read.
//   png_tool fit IN.png OUT.png MAX_W MAX_H LINE_VALUE|avg   the whole image
//       fitted into MAX_W x MAX_H as the dialogs' preview reduces it
//       (fw::gimp::reduce_view): a line pixel of LINE_VALUE wins its cell,
//       or every cell averaged.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if FENWIRE_PNG_FIT
#include "fit_view.h"
#endif

namespace {

struct Image {
  png_uint_32 width = 0, height = 0;
  int channels = 0, depth = 0, color_type = 0;
  std::vector<uint8_t> data;  // rows packed
};

bool read_png(const char* path, Image& img) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // The low-level reader keeps the stored layout; the simplified API would
  // convert it.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                           nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.depth = png_get_bit_depth(png, info);
  img.color_type = png_get_color_type(png, info);
  if (img.color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (img.depth < 8) png_set_packing(png);
  png_read_update_info(png, info);
  img.channels = png_get_channels(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  img.data.resize(rowbytes * img.height);
  std::vector<png_bytep> rows(img.height);
  for (png_uint_32 y = 0; y < img.height; ++y)
    rows[y] = img.data.data() + y * rowbytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

bool write_png(const char* path, int w, int h, int channels,
               const std::vector<uint8_t>& data) {
  static const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GA,
                              PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                            nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, types[channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, data.data() + size_t(y) * w * channels);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Discs, a diagonal bar and stripes over a gradient, with some noise: every
// edge operator and the thinning find something to do.
uint8_t sample(int x, int y, int c, int w, int h, uint32_t seed) {
  int v = (x * 160) / (w > 1 ? w : 1) + (y * 60) / (h > 1 ? h : 1) + c * 20;
  const int cx = w / 3 + int(seed % 7), cy = h / 2;
  const int r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  if (r2 < (h * h) / 9) v = 230 - c * 40;
  if (r2 < (h * h) / 40) v = 20 + c * 30;
  if (std::abs((x - y) - int(seed % 11)) < 3) v = 250 - c * 90;
  if ((x / 5 + c) % 6 == 0 && y > (2 * h) / 3) v = 10;
  v += int(hash(seed * 1000003U + uint32_t(y * w + x) * 5U + uint32_t(c)) % 31) - 15;
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

uint8_t alpha(int x, int y, uint32_t seed) {
  switch ((x / 7 + y / 9) % 4) {
    case 0: return 0;  // colour under it must survive
    case 1: return uint8_t(hash(seed + uint32_t(x * 31 + y)) % 256);
    default: return 255;
  }
}

int gen(int w, int h, int channels, uint32_t seed, const char* out) {
  if (w < 1 || h < 1 || channels < 1 || channels > 4) return 2;
  const bool has_alpha = channels == 2 || channels == 4;
  const int colours = channels - (has_alpha ? 1 : 0);
  std::vector<uint8_t> data(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = data.data() + (size_t(y) * w + x) * channels;
      for (int c = 0; c < colours; ++c) p[c] = sample(x, y, c, w, h, seed);
      if (has_alpha) p[colours] = alpha(x, y, seed);
    }
  return write_png(out, w, h, channels, data) ? 0 : 2;
}

int same(const char* a, const char* b) {
  Image ia, ib;
  if (!read_png(a, ia)) { std::fprintf(stderr, "cannot read %s\n", a); return 2; }
  if (!read_png(b, ib)) { std::fprintf(stderr, "cannot read %s\n", b); return 2; }
  if (ia.width != ib.width || ia.height != ib.height ||
      ia.channels != ib.channels || ia.depth != ib.depth) {
    std::printf("layout differs: %ux%u, %d channels, %d bits vs %ux%u, %d channels, %d bits\n",
                ia.width, ia.height, ia.channels, ia.depth, ib.width,
                ib.height, ib.channels, ib.depth);
    return 1;
  }
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < ia.data.size(); ++i)
    if (ia.data[i] != ib.data[i] && diff++ == 0) first = i;
  if (diff == 0) return 0;
  const size_t px = first / (size_t(ia.channels) * (ia.depth / 8));
  std::printf("%zu of %zu bytes differ; first at pixel (%zu, %zu)\n", diff,
              ia.data.size(), px % ia.width, px / ia.width);
  return 1;
}

// Sample i of a read image; 16-bit samples are stored big-endian, packed
// ones were unpacked to a byte each.
uint32_t sample_at(const Image& img, size_t i) {
  const uint8_t* p = img.data.data();
  return img.depth == 16 ? (uint32_t(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
}

int same16(const char* gegl_path, const char* cli_path) {
  Image g, c;
  if (!read_png(gegl_path, g)) {
    std::fprintf(stderr, "cannot read %s\n", gegl_path);
    return 2;
  }
  if (!read_png(cli_path, c)) {
    std::fprintf(stderr, "cannot read %s\n", cli_path);
    return 2;
  }
  // Packed samples were read as bytes.
  g.depth = std::max(g.depth, 8);
  c.depth = std::max(c.depth, 8);
  if (g.width != c.width || g.height != c.height || g.channels != c.channels ||
      c.depth != 8) {
    std::printf("layout differs: %ux%u, %d channels, %d bits vs %ux%u, %d "
                "channels, %d bits\n",
                g.width, g.height, g.channels, g.depth, c.width, c.height,
                c.channels, c.depth);
    return 1;
  }
  const uint32_t scale = g.depth == 16 ? 257 : 1;
  const size_t n = size_t(g.width) * g.height * g.channels;
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < n; ++i)
    if (sample_at(g, i) != sample_at(c, i) * scale && diff++ == 0) first = i;
  if (diff == 0) return 0;
  const size_t px = first / c.channels;
  std::printf("%zu of %zu samples differ; first at pixel (%zu, %zu) channel "
              "%zu: %u (%d bits) vs %u\n",
              diff, n, px % c.width, px / c.width, first % c.channels,
              sample_at(g, first), g.depth, sample_at(c, first));
  return 1;
}

#if FENWIRE_PNG_FIT
int fit(const char* in, const char* out, int max_w, int max_h, const char* rule) {
  Image img;
  if (!read_png(in, img) || img.depth != 8 || img.channels < 1 || img.channels > 4)
    return 2;
  const auto layout = static_cast<fw::Layout>(img.channels);
  const fw::gimp::FitSize f = fw::gimp::fit_size(img.width, img.height,
                                                 size_t(max_w), size_t(max_h));
  std::vector<uint8_t> dst(f.width * f.height * img.channels);
  fw::gimp::Reduction how;
  if (std::string(rule) != "avg") {
    how.line_wins = true;
    how.line_value = uint8_t(std::atoi(rule));
  }
  const size_t row = size_t(img.width) * img.channels;
  if (!fw::gimp::reduce_view({img.data.data(), img.width, img.height, row, layout},
                             {dst.data(), f.width, f.height, f.width * img.channels, layout},
                             how))
    return 2;
  return write_png(out, int(f.width), int(f.height), img.channels, dst) ? 0 : 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 7)
    return gen(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
               uint32_t(std::strtoul(argv[5], nullptr, 10)), argv[6]);
  if (cmd == "same" && argc == 4) return same(argv[2], argv[3]);
  if (cmd == "same16" && argc == 4) return same16(argv[2], argv[3]);
#if FENWIRE_PNG_FIT
  if (cmd == "fit" && argc == 7)
    return fit(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
#endif
  std::fprintf(stderr,
               "usage: png_tool gen W H CHANNELS SEED OUT.png\n"
               "       png_tool same A.png B.png\n"
               "       png_tool same16 GEGL.png CLI.png\n"
               "       png_tool fit IN.png OUT.png MAX_W MAX_H LINE_VALUE|avg\n");
  return 2;
}
