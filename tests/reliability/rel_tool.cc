// Fixtures and checks for the reliability tests and scripts/stress, written
// straight against libvips and the engine (not through the tool's code).
//
//   rel_tool gen PATH W H BANDS SEED      pattern image; format by extension
//   rel_tool bomb PATH W H                PNG whose header declares W x H
//   rel_tool tiles PATH W H BANDS TILE    W x H of one TILE x TILE pattern
//                                         repeated, written as it streams
//   rel_tool check-tiles BIG TILE         BIG is TILE repeated, exactly
//   rel_tool same A B                     same size, layout and pixels
//   rel_tool orient PATH W H BANDS SEED N JPEG or PNG with orientation tag N
//   rel_tool interlaced PATH W H BANDS SEED
//                                         progressive JPEG / Adam7 PNG
//   rel_tool png-text PATH W H BANDS SEED PNG with a tEXt chunk whose CRC
//                                         is wrong
//   rel_tool tiff-tag PATH W H BANDS SEED uncompressed TIFF with a private
//                                         tag no reader knows (65000)
//   rel_tool forged-jpeg PATH W H         small progressive JPEG whose frame
//                                         header claims W x H
//   rel_tool engine IN OUT M T A S D I TH ISO C [X,Y,W,H]
//                                         the engine with any nine values,
//                                         on the whole image or a rectangle
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <vips/vips8>

#include "fenwire/engine.h"

using vips::VImage;

namespace {

int usage() {
  std::fprintf(stderr, "rel_tool: bad arguments (see the source)\n");
  return 2;
}

VipsInterpretation interp(int bands) {
  return bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
}

// Blocks, stripes and a little noise over a background that is flat at the
// edges (so tiles repeat without touching), alpha running through 0..255.
std::vector<uint8_t> pattern(int w, int h, int bands, unsigned seed, int margin) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * bands);
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= margin && y >= margin && x < w - margin && y < h - margin;
      for (int c = 0; c < bands; ++c) {
        s = s * 1664525u + 1013904223u;
        int v;
        if ((bands == 2 || bands == 4) && c == bands - 1)
          v = static_cast<int>((x * 37 + y * 11 + (s >> 24)) % 256);
        else if (!inside)
          v = 20;
        else
          v = ((x / 5 + y / 4 + c + static_cast<int>(seed)) % 3) * 110 +
              static_cast<int>(s >> 27);
        px[(static_cast<size_t>(y) * w + x) * bands + c] =
            static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  return px;
}

void save(VImage im, const std::string& path) {
  vips::VOption* o = VImage::option();
  const std::string ext = path.substr(path.find_last_of('.') + 1);
  if (ext == "webp") o->set("lossless", true);
  if (ext == "png") o->set("compression", 1);
  if (ext == "tif") o->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
  im.write_to_file(path.c_str(), o);
}

VImage from(std::vector<uint8_t>& px, int w, int h, int bands) {
  return VImage::new_from_memory(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", interp(bands)));
}

uint32_t crc32(const uint8_t* p, size_t n, uint32_t c = 0xffffffffu) {
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c;
}

void chunk(std::string& out, const char* kind, const std::string& body) {
  auto be32 = [&out](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 255);
  };
  be32(static_cast<uint32_t>(body.size()));
  std::string kb = std::string(kind, 4) + body;
  out += kb;
  be32(crc32(reinterpret_cast<const uint8_t*>(kb.data()), kb.size()) ^ 0xffffffffu);
}

bool write_file(const char* path, const std::string& bytes) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string to_buffer(VImage im, const char* suffix, vips::VOption* o = nullptr) {
  void* buf = nullptr;
  size_t n = 0;
  im.write_to_buffer(suffix, &buf, &n, o);
  std::string s(static_cast<char*>(buf), n);
  g_free(buf);
  return s;
}

// A baseline TIFF by hand: one strip, 8-bit, no compression, and tag 65000
// (ASCII) that no reader knows.
std::string tiff_with_private_tag(const std::vector<uint8_t>& px, int w, int h, int bands) {
  std::string t("II*\0", 4);
  auto u16 = [&t](unsigned v) { t += static_cast<char>(v & 255); t += static_cast<char>(v >> 8); };
  auto u32 = [&t](uint32_t v) {
    for (int i = 0; i < 4; ++i) t += static_cast<char>((v >> (8 * i)) & 255);
  };
  const std::string text = "private data";  // 12 bytes + NUL, stored after the IFD
  struct Tag { unsigned id, type; uint32_t count, value; };
  const int ntags = 11;
  const uint32_t ifd = 8;
  const uint32_t after = ifd + 2 + ntags * 12 + 4;
  const uint32_t bps_at = after, text_at = after + 8, data_at = text_at + 16;
  u32(ifd);
  const uint32_t bps = bands == 1 ? 8 : bps_at;
  std::vector<Tag> tags = {
      {256, 4, 1, static_cast<uint32_t>(w)},
      {257, 4, 1, static_cast<uint32_t>(h)},
      {258, 3, static_cast<uint32_t>(bands), bps},
      {259, 3, 1, 1},
      {262, 3, 1, bands >= 3 ? 2u : 1u},
      {273, 4, 1, data_at},
      {277, 3, 1, static_cast<uint32_t>(bands)},
      {278, 4, 1, static_cast<uint32_t>(h)},
      {279, 4, 1, static_cast<uint32_t>(px.size())},
      {284, 3, 1, 1},
      {65000, 2, static_cast<uint32_t>(text.size() + 1), text_at},
  };
  u16(ntags);
  for (const Tag& g : tags) {
    u16(g.id);
    u16(g.type);
    u32(g.count);
    u32(g.type == 3 && g.count == 1 ? g.value : g.value);
  }
  u32(0);
  for (int i = 0; i < 4; ++i) u16(8);  // bits per sample, when out of line
  t += text;
  t.append(16 - text.size(), '\0');
  t.append(reinterpret_cast<const char*>(px.data()), px.size());
  return t;
}

VImage load(const char* path) {
  return VImage::new_from_file(path, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
}

// Pixels of an 8-bit image as a packed buffer.
std::vector<uint8_t> pixels(VImage im) {
  size_t n = 0;
  void* m = im.write_to_memory(&n);
  std::vector<uint8_t> v(static_cast<uint8_t*>(m), static_cast<uint8_t*>(m) + n);
  g_free(m);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 2;
  vips_cache_set_max(0);
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  try {
    if (cmd == "gen" && argc == 7) {
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      std::vector<uint8_t> px = pattern(w, h, b, static_cast<unsigned>(std::atoi(argv[6])), 0);
      save(from(px, w, h, b), argv[2]);
    } else if (cmd == "noise" && argc == 7) {
      // Every byte drawn at random: the most line pixels, junctions and
      // paths an image of its size can give.
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      std::vector<uint8_t> px(static_cast<size_t>(w) * h * b);
      uint32_t s = static_cast<uint32_t>(std::atoi(argv[6])) * 2654435761u + 1;
      for (uint8_t& v : px) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
      }
      save(from(px, w, h, b), argv[2]);
    } else if (cmd == "orient" && argc == 8) {
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      std::vector<uint8_t> px = pattern(w, h, b, static_cast<unsigned>(std::atoi(argv[6])), 0);
      VImage im = from(px, w, h, b).copy();
      im.set(VIPS_META_ORIENTATION, std::atoi(argv[7]));
      save(im, argv[2]);
    } else if (cmd == "interlaced" && argc == 7) {
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      std::vector<uint8_t> px = pattern(w, h, b, static_cast<unsigned>(std::atoi(argv[6])), 0);
      from(px, w, h, b).write_to_file(argv[2], VImage::option()->set("interlace", true));
    } else if (cmd == "png-text" && argc == 7) {
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      std::vector<uint8_t> px = pattern(w, h, b, static_cast<unsigned>(std::atoi(argv[6])), 0);
      std::string png = to_buffer(from(px, w, h, b), ".png");
      std::string text;
      chunk(text, "tEXt", std::string("Comment\0made by rel_tool", 24));
      text[text.size() - 1] = static_cast<char>(text[text.size() - 1] ^ 0x5a);  // bad CRC
      png.insert(33, text);  // after the signature and IHDR
      if (!write_file(argv[2], png)) return 1;
    } else if (cmd == "tiff-tag" && argc == 7) {
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      std::vector<uint8_t> px = pattern(w, h, b, static_cast<unsigned>(std::atoi(argv[6])), 0);
      if (!write_file(argv[2], tiff_with_private_tag(px, w, h, b))) return 1;
    } else if (cmd == "forged-jpeg" && argc == 5) {
      std::vector<uint8_t> px = pattern(16, 16, 3, 1, 0);
      std::string jpg = to_buffer(from(px, 16, 16, 3), ".jpg",
                                  VImage::option()->set("interlace", true));
      const size_t sof = jpg.find("\xff\xc2");
      if (sof == std::string::npos) return 1;
      const unsigned w = static_cast<unsigned>(std::atoi(argv[3]));
      const unsigned h = static_cast<unsigned>(std::atoi(argv[4]));
      jpg[sof + 5] = static_cast<char>(h >> 8);
      jpg[sof + 6] = static_cast<char>(h & 255);
      jpg[sof + 7] = static_cast<char>(w >> 8);
      jpg[sof + 8] = static_cast<char>(w & 255);
      if (!write_file(argv[2], jpg)) return 1;
    } else if (cmd == "bomb" && argc == 5) {
      const uint32_t w = static_cast<uint32_t>(std::atoll(argv[3]));
      const uint32_t h = static_cast<uint32_t>(std::atoll(argv[4]));
      std::string ihdr;
      for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 255);
      ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
      // One stored (uncompressed) deflate block: a single zero byte.
      const std::string idat("\x78\x01\x01\x01\x00\xfe\xff\x00\x00\x01\x00\x01", 12);
      std::string png("\x89PNG\r\n\x1a\n", 8);
      chunk(png, "IHDR", ihdr);
      chunk(png, "IDAT", idat);
      chunk(png, "IEND", "");
      FILE* f = std::fopen(argv[2], "wb");
      if (f == nullptr || std::fwrite(png.data(), 1, png.size(), f) != png.size()) return 1;
      std::fclose(f);
    } else if (cmd == "tiles" && argc == 7) {
      const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), b = std::atoi(argv[5]);
      const int t = std::atoi(argv[6]);
      std::vector<uint8_t> px = pattern(t, t, b, 7, 3);
      VImage tile = from(px, t, t, b);
      save(tile.replicate((w + t - 1) / t, (h + t - 1) / t).crop(0, 0, w, h), argv[2]);
    } else if (cmd == "check-tiles" && argc == 4) {
      VImage big = load(argv[2]);
      VImage tile = VImage::new_from_file(argv[3]);
      const int w = big.width(), h = big.height(), t = tile.width();
      if (tile.height() != t || big.bands() != tile.bands()) {
        std::fprintf(stderr, "layout differs\n");
        return 1;
      }
      VImage want = tile.replicate((w + t - 1) / t, (h + t - 1) / t).crop(0, 0, w, h);
      // Every band of every pixel equal: the smallest comparison result is 255.
      const double least = big.relational(want, VIPS_OPERATION_RELATIONAL_EQUAL).min();
      if (least != 255.0) {
        std::fprintf(stderr, "%s differs from %s repeated\n", argv[2], argv[3]);
        return 1;
      }
    } else if (cmd == "same" && argc == 4) {
      VImage a = VImage::new_from_file(argv[2]), b = VImage::new_from_file(argv[3]);
      if (a.width() != b.width() || a.height() != b.height() || a.bands() != b.bands() ||
          a.format() != b.format()) {
        std::fprintf(stderr, "%dx%dx%d vs %dx%dx%d\n", a.width(), a.height(), a.bands(),
                     b.width(), b.height(), b.bands());
        return 1;
      }
      const std::vector<uint8_t> pa = pixels(a), pb = pixels(b);
      for (size_t i = 0; i < pa.size(); ++i)
        if (pa[i] != pb[i]) {
          const size_t px = i / static_cast<size_t>(a.bands());
          std::fprintf(stderr, "first difference at (%zu, %zu) band %zu: %d vs %d\n",
                       px % a.width(), px / a.width(), i % a.bands(), pa[i], pb[i]);
          return 1;
        }
    } else if (cmd == "engine" && (argc == 13 || argc == 14)) {
      VImage in = VImage::new_from_file(argv[2]);
      const int w = in.width(), h = in.height(), b = in.bands();
      std::vector<uint8_t> px = pixels(in);
      LineVals v;
      int32_t* f[] = {&v.mode, &v.threshold, &v.amount, &v.steps, &v.desaturate,
                      &v.invert, &v.thinning, &v.isolation, &v.color};
      for (int i = 0; i < 9; ++i) *f[i] = static_cast<int32_t>(std::atoll(argv[4 + i]));
      int rx = 0, ry = 0, rw = w, rh = h;
      if (argc == 14 && std::sscanf(argv[13], "%d,%d,%d,%d", &rx, &ry, &rw, &rh) != 4)
        return usage();
      const size_t row = static_cast<size_t>(rw) * b;
      std::vector<uint8_t> block(row * rh);
      for (int y = 0; y < rh; ++y)
        std::memcpy(&block[y * row], &px[((static_cast<size_t>(ry) + y) * w + rx) * b], row);
      fw::ImageView view{block.data(), static_cast<size_t>(rw), static_cast<size_t>(rh), row,
                         static_cast<fw::Layout>(b)};
      fw::Settings s;
      s.vals = v;
      if (!fw::process(view, s).ok) return 1;
      for (int y = 0; y < rh; ++y)
        std::memcpy(&px[((static_cast<size_t>(ry) + y) * w + rx) * b], &block[y * row], row);
      save(from(px, w, h, b), argv[3]);
    } else {
      return usage();
    }
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "rel_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
