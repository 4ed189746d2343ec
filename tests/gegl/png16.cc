// Compares a PNG written by the gegl tool with the fenwire tool's 8-bit PNG.
//
//   png16 same GEGL.png CLI.png   exit 0 when both have the same size and
//       channel layout and every GEGL sample is the CLI's v, or v x 257 when
//       GEGL wrote 16 bits; 1 (with the first difference) when not; 2 when
//       a file cannot be read.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Loads both PNGs into one plain form, an integer per sample in row order, and compares them
// sample by sample. The reader evens out palettes, packed low bit depths and 16-bit byte pairs, so
// the comparison only has to handle the scale between 8 and 16 bits. Its result becomes the exit
// code.
struct Image {
  png_uint_32 width = 0, height = 0;
  int channels = 0, depth = 0;
  std::vector<uint32_t> samples;
};

// Returns false when the file cannot be opened or libpng reports an error; the image may then be
// partly filled and must not be used.
bool read_png(const char* path, Image& img) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                           nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this has to be set up before the first read
  // call.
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
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png);
  // Gives each 1-, 2- or 4-bit sample a byte of its own without scaling its value. The depth is
  // recorded as 8 to match.
  if (img.depth < 8) {
    png_set_packing(png);
    img.depth = 8;
  }
  // Must follow the transformations above, since the channel count and row size read next describe
  // the converted rows.
  png_read_update_info(png, info);
  img.channels = png_get_channels(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> data(rowbytes * img.height);
  std::vector<png_bytep> rows(img.height);
  for (png_uint_32 y = 0; y < img.height; ++y)
    rows[y] = data.data() + y * rowbytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  const size_t n = size_t(img.width) * img.height * img.channels;
  img.samples.resize(n);
  for (size_t y = 0; y < img.height; ++y)
    for (size_t i = 0; i < size_t(img.width) * img.channels; ++i) {
      const uint8_t* p = data.data() + y * rowbytes;
      // PNG stores 16-bit samples high byte first: the bytes 0x12 and 0x34 give 0x1234.
      img.samples[y * img.width * img.channels + i] =
          img.depth == 16 ? (uint32_t(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
    }
  return true;
}

int same(const char* gegl_path, const char* cli_path) {
  Image g, c;
  if (!read_png(gegl_path, g)) {
    std::fprintf(stderr, "cannot read %s\n", gegl_path);
    return 2;
  }
  if (!read_png(cli_path, c)) {
    std::fprintf(stderr, "cannot read %s\n", cli_path);
    return 2;
  }
  if (g.width != c.width || g.height != c.height || g.channels != c.channels ||
      c.depth != 8) {
    std::printf("layout differs: %ux%u, %d channels, %d bits vs %ux%u, %d "
                "channels, %d bits\n",
                g.width, g.height, g.channels, g.depth, c.width, c.height,
                c.channels, c.depth);
    return 1;
  }
  // 257 maps the 8-bit range exactly onto 16 bits, as 255 x 257 = 65535.
  const uint32_t scale = g.depth == 16 ? 257 : 1;
  size_t diff = 0, first = 0;
  for (size_t i = 0; i < g.samples.size(); ++i)
    if (g.samples[i] != c.samples[i] * scale && diff++ == 0) first = i;
  if (diff == 0) return 0;
  // At width 10 with 3 channels, sample 64 is pixel 21, so (1, 2), channel 1.
  const size_t px = first / c.channels;
  std::printf("%zu of %zu samples differ; first at pixel (%zu, %zu) channel "
              "%zu: %u (%d bits) vs %u\n",
              diff, g.samples.size(), px % c.width, px / c.width,
              first % c.channels, g.samples[first], g.depth,
              c.samples[first]);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "same" && argc == 4) return same(argv[2], argv[3]);
  std::fprintf(stderr, "usage: png16 same GEGL.png CLI.png\n");
  return 2;
}
