#include "png_write.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "fenwire/pool.h"

namespace {

constexpr size_t kWindow = 32768;  // deflate's history

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data,
           size_t n) {
  put32(out, static_cast<uint32_t>(n));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  put32(out, static_cast<uint32_t>(
                 crc32(0, out.data() + at, static_cast<uInt>(n + 4))));
}

bool write_all(int fd, const uint8_t* p, size_t n, std::string& error) {
  while (n > 0) {
    const ssize_t k = write(fd, p, std::min<size_t>(n, size_t{1} << 30));
    if (k < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Rows [y0, y1) as the PNG stream holds them: a filter byte, then the row.
void filtered_rows(const Raster& r, int filter, size_t y0, size_t y1,
                   std::vector<uint8_t>& out) {
  const size_t row = r.width * static_cast<size_t>(r.bands);
  out.resize((y1 - y0) * (row + 1));
  uint8_t* o = out.data();
  for (size_t y = y0; y < y1; ++y) {
    const uint8_t* p = r.pixels.data() + y * row;
    if (filter == 2 && y > 0) {  // up
      *o++ = 2;
      const uint8_t* q = p - row;
      for (size_t i = 0; i < row; ++i) o[i] = static_cast<uint8_t>(p[i] - q[i]);
    } else {
      *o++ = 0;
      std::memcpy(o, p, row);
    }
    o += row;
  }
}

struct Band {
  std::vector<uint8_t> data;  // deflate output
  uint32_t adler = 1;
  size_t raw = 0;
  bool ok = true;
  bool no_memory = false;  // why it is not ok
};

// One band as raw deflate, primed with the window that precedes it so that
// the bands together compress as well as one stream; every band but the
// last ends on a byte boundary (sync flush) and they simply concatenate.
void compress_band(const Raster& r, const PngSettings& s, size_t y0,
                   size_t y1, bool last, Band& b) {
  std::vector<uint8_t> in, dict;
  filtered_rows(r, s.filter, y0, y1, in);
  b.raw = in.size();
  b.adler = static_cast<uint32_t>(adler32(1, in.data(), static_cast<uInt>(in.size())));
  z_stream z{};
  if (const int rc = deflateInit2(&z, s.level, Z_DEFLATED, -15, 8, s.strategy); rc != Z_OK) {
    b.ok = false;
    b.no_memory = rc == Z_MEM_ERROR;
    return;
  }
  if (y0 > 0) {
    const size_t row = r.width * static_cast<size_t>(r.bands) + 1;
    const size_t rows = std::min(y0, (kWindow + row - 1) / row);
    filtered_rows(r, s.filter, y0 - rows, y0, dict);
    const size_t n = std::min(dict.size(), kWindow);
    deflateSetDictionary(&z, dict.data() + dict.size() - n, static_cast<uInt>(n));
  }
  b.data.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = b.data.data();
  z.avail_out = static_cast<uInt>(b.data.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  b.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
  b.data.resize(b.data.size() - z.avail_out);
  deflateEnd(&z);
}

// Compressed size of rows [y0, y1) on their own.
size_t trial_size(const Raster& r, size_t y0, size_t y1, int level, int filter,
                  int strategy) {
  std::vector<uint8_t> in;
  filtered_rows(r, filter, y0, y1, in);
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return SIZE_MAX;
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t n = out.size() - z.avail_out;
  deflateEnd(&z);
  return rc == Z_STREAM_END ? n : SIZE_MAX;
}

}  // namespace

PngSettings png_settings(const Raster& r) {
  PngSettings s;
  // About a megabyte per band: enough bands for every thread on a large
  // image, little lost to the band boundaries.
  s.band_bytes = size_t{1} << 20;
  // Each row as the difference to the one above, at level 5: line images
  // (lines that go on from row to row) come out within a tenth of libvips'
  // default (level 6, no filter) in 60 % of its time, photos smaller.
  s.level = 5;
  s.filter = 2;
  // Line art in RGB (three equal channels, long runs of one colour) packs
  // nearly as small with run-length matches on the rows as they are, in a
  // third of the time. Three samples of the image decide, so the choice
  // depends on the pixels alone.
  const size_t row = r.width * static_cast<size_t>(r.bands) + 1;
  const size_t rows = std::max<size_t>(1, (size_t{96} << 10) / row);
  if (r.height < 8 * rows) return s;
  size_t full = 0, runs = 0;
  for (const size_t at : {r.height / 4, r.height / 2, r.height * 3 / 4}) {
    full += trial_size(r, at, at + rows, s.level, s.filter, Z_DEFAULT_STRATEGY);
    runs += trial_size(r, at, at + rows, 6, 0, Z_RLE);
  }
  if (runs <= full + full / 20) {
    s.level = 6;
    s.filter = 0;
    s.strategy = Z_RLE;
  }
  return s;
}

bool write_png(int fd, const Raster& r, const PngSettings& s, int threads,
               std::string& error) {
  static const uint8_t kColour[5] = {0, 0, 4, 2, 6};
  if (r.width == 0 || r.height == 0 || r.width > 0x7fffffff ||
      r.height > 0x7fffffff || r.bands < 1 || r.bands > 4 ||
      r.width * static_cast<size_t>(r.bands) >= (size_t{1} << 30)) {
    error = "cannot write this image as PNG";
    errno = 0;
    return false;
  }
  std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, static_cast<uint32_t>(r.width));
  put32(ihdr, static_cast<uint32_t>(r.height));
  ihdr.insert(ihdr.end(), {8, kColour[r.bands], 0, 0, 0});
  chunk(head, "IHDR", ihdr.data(), ihdr.size());
  // The 1 pixel per millimetre libvips gives an image without a resolution.
  std::vector<uint8_t> phys;
  put32(phys, 1000);
  put32(phys, 1000);
  phys.push_back(1);
  chunk(head, "pHYs", phys.data(), phys.size());
  if (!write_all(fd, head.data(), head.size(), error)) return false;

  const size_t row = r.width * static_cast<size_t>(r.bands) + 1;
  const size_t band_rows = std::max<size_t>(1, s.band_bytes / row);
  const size_t bands = (r.height + band_rows - 1) / band_rows;
  // A thread for every two bands or more: waking one for a band or less
  // costs more than it gives, most of all on a busy machine.
  const int most = threads > 0 ? std::min(threads, fw::usable_cores()) : fw::usable_cores();
  const int t = static_cast<int>(std::clamp<size_t>(bands / 2, 1, static_cast<size_t>(most)));
  // A few bands per thread at a time keeps memory to a few megabytes (and
  // within a few hundred when rows are very long).
  const size_t band_size = band_rows * row;
  const size_t group = std::clamp<size_t>((size_t{256} << 20) / band_size, 1,
                                          static_cast<size_t>(std::max(1, t)) * 2);
  uint32_t adler = 1;
  std::vector<Band> out(std::min(group, bands));
  std::vector<uint8_t> buf;
  for (size_t g = 0; g < bands; g += group) {
    const size_t n = std::min(group, bands - g);
    fw::parallel_for(n, t, [&](size_t i) {
      const size_t b = g + i;
      const size_t y1 = std::min(r.height, (b + 1) * band_rows);
      // An exception must not leave a worker's call: it would end the
      // process, its temporary file and folder left behind.
      try {
        compress_band(r, s, b * band_rows, y1, b + 1 == bands, out[i]);
      } catch (const std::bad_alloc&) {
        out[i] = Band{};
        out[i].ok = false;
        out[i].no_memory = true;
      }
    });
    for (size_t i = 0; i < n; ++i) {
      Band& b = out[i];
      if (!b.ok) {
        error = b.no_memory ? "not enough memory to compress the image"
                            : "cannot compress the image";
        errno = 0;
        return false;
      }
      buf.clear();
      if (g + i == 0) buf.insert(buf.end(), {0x78, 0x9c});  // zlib header
      buf.insert(buf.end(), b.data.begin(), b.data.end());
      adler = static_cast<uint32_t>(adler32_combine(adler, b.adler,
                                                    static_cast<z_off_t>(b.raw)));
      if (g + i + 1 == bands) put32(buf, adler);
      std::vector<uint8_t> c;
      chunk(c, "IDAT", buf.data(), buf.size());
      if (!write_all(fd, c.data(), c.size(), error)) return false;
      b = Band{};
    }
  }
  std::vector<uint8_t> tail;
  chunk(tail, "IEND", nullptr, 0);
  return write_all(fd, tail.data(), tail.size(), error);
}
