#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "internal.h"
#include "kernels.h"

namespace fw {
size_t g_pixels_per_thread = 262144;
}  // namespace fw

namespace {

// Stage texts, indexed by case: gray, desaturated, red, green, blue.
const char* const kEdgeTexts[5] = {
    N_("Edge Detecting (Gray)..."),  N_("Edge Detecting (Desaturated)..."),
    N_("Edge Detecting (Red)..."),   N_("Edge Detecting (Green)..."),
    N_("Edge Detecting (Blue)..."),
};
const char* const kLineTexts[5] = {
    N_("Line Detecting (Gray)..."),  N_("Line Detecting (Desaturated)..."),
    N_("Line Detecting (Red)..."),   N_("Line Detecting (Green)..."),
    N_("Line Detecting (Blue)..."),
};

int thread_count() {
#ifdef _OPENMP
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

float amp_of(const LineVals& vals, bool offset) {
  return static_cast<float>(static_cast<double>(vals.amount) * 0.0078125 +
                            (offset ? 0.5 : 0.0));
}

bool op_of(int32_t mode, fw::Op* op) {
  switch (static_cast<unsigned>(mode)) {
    case PREWITT: *op = fw::Op::kPrewitt; return true;
    case GRADIENT: *op = fw::Op::kGradient; return true;
    case ROBERTS: *op = fw::Op::kRoberts; return true;
    case DIFFERENTIAL: *op = fw::Op::kDifferential; return true;
    case LAPLACE: *op = fw::Op::kLaplace; return true;
    case SOBEL: *op = fw::Op::kSobel; return true;
    default: return false;
  }
}

bool offset_amp(fw::Op op) {
  return op == fw::Op::kPrewitt || op == fw::Op::kLaplace;
}

// Inversion B, from the mode, thinning and target colour.
bool inversion_b(const LineVals& vals) {
  if (vals.mode == BW_COLOR) return vals.color == 0;
  if (vals.thinning == 1) {
    if (vals.color == 255) return vals.invert == 1;
    if (vals.color == 0) return vals.invert == 0;
  } else if (vals.thinning == 0) {
    if (vals.color == 255) return vals.invert == 0;
    if (vals.color == 0) return vals.invert == 1;
  }
  return false;
}

// The edge operator over rows 1..rows of a bordered image (cols + 2 wide),
// one band of rows per thread. `load(r, row)` fills bordered source row r
// (0..rows + 1); `store(y, out)` takes the cols results of row y. A result
// row may overwrite its source: every band keeps its source rows in a ring,
// and the rows just outside each band are copied before any band starts.
// Progress goes out in order after each group of rows, as the plain scan
// reports it: after rows 10, 20, ... with (y - 1) / rows.
template <typename Load, typename Store>
void run_rows(size_t rows, size_t cols, bool have_op, fw::Op op, float amp,
              bool report, EngineSink* sink, Load&& load, Store&& store) {
  if (rows == 0) return;
  const size_t bw = cols + 2;
  const int nt = thread_count();
  const size_t group = std::max<size_t>(1024, 256 * static_cast<size_t>(nt));
  std::vector<uint8_t> edges;
  std::vector<size_t> starts;
  // Source of the last row of the previous group, which that group has
  // overwritten by now.
  std::vector<uint8_t> carry(cols > 0 ? bw : 0);
  for (size_t g0 = 1; g0 <= rows; g0 += group) {
    const size_t g1 = std::min(rows + 1, g0 + group);  // rows g0..g1-1
    if (cols > 0) {
      const size_t n = g1 - g0;
      // A thread only pays off for a quarter megapixel or so. Four bands a
      // thread, handed out as threads come free, so a thread that loses its
      // processor to another program holds up little.
      const size_t threads = std::min<size_t>(
          static_cast<size_t>(nt),
          std::max<size_t>(1, n * cols / fw::g_pixels_per_thread));
      size_t bands = threads > 1 ? 4 * threads : 1;
      bands = std::min(bands, std::max<size_t>(1, n / 8));
      starts.assign(bands + 1, 0);
      for (size_t b = 0; b <= bands; ++b) starts[b] = g0 + n * b / bands;
      edges.resize(2 * bands * bw);
      for (size_t b = 0; b < bands; ++b) {
        if (b == 0 && g0 > 1)
          std::memcpy(edges.data(), carry.data(), bw);
        else
          load(starts[b] - 1, edges.data() + 2 * b * bw);
        load(starts[b + 1], edges.data() + (2 * b + 1) * bw);
      }
      if (g1 <= rows) load(g1 - 1, carry.data());
#pragma omp parallel for schedule(dynamic, 1) num_threads(static_cast<int>(threads)) if (threads > 1)
      for (size_t b = 0; b < bands; ++b) {
        std::vector<uint8_t> ring(4 * bw);
        uint8_t* slot[3] = {ring.data(), ring.data() + bw, ring.data() + 2 * bw};
        uint8_t* out = ring.data() + 3 * bw;
        const size_t s = starts[b], e = starts[b + 1];
        const uint8_t* top = edges.data() + 2 * b * bw;
        const uint8_t* bottom = edges.data() + (2 * b + 1) * bw;
        const uint8_t* prev = top;
        load(s, slot[0]);
        const uint8_t* cur = slot[0];
        int next_slot = 1;
        for (size_t y = s; y < e; ++y) {
          const uint8_t* next;
          if (y + 1 == e) {
            next = bottom;
          } else {
            load(y + 1, slot[next_slot]);
            next = slot[next_slot];
            next_slot = (next_slot + 1) % 3;
          }
          if (have_op) {
            fw::edge_row(op, prev, cur, next, out, cols, amp);
            store(y, static_cast<const uint8_t*>(out));
          } else {
            store(y, cur + 1);
          }
          prev = cur;
          cur = next;
        }
      }
    }
    if (report && have_op) {
      for (size_t y = g0; y < g1; ++y)
        if (y % 10 == 0)
          sink->progress_update(static_cast<double>(y - 1) /
                                static_cast<double>(rows));
    }
  }
}

// Rows of a block in parallel, a thread for every quarter megapixel or so.
template <typename F>
void for_rows(size_t h, size_t w, F&& f) {
  const int nt = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(thread_count()),
                       std::max<size_t>(1, h * w / fw::g_pixels_per_thread)));
#pragma omp parallel for schedule(dynamic, 16) num_threads(nt) if (nt > 1 && h >= 16)
  for (size_t y = 0; y < h; ++y) f(y);
}

void fill_border(uint8_t* buf, size_t w, size_t h) {
  const size_t bw = w + 2;
  if (w > 0 && h > 0) {
    std::memcpy(buf + 1, buf + bw + 1, w);
    std::memcpy(buf + (h + 1) * bw + 1, buf + h * bw + 1, w);
  }
  for (size_t r = 0; r <= h + 1; ++r) {
    buf[r * bw] = buf[r * bw + 1];
    buf[r * bw + w + 1] = buf[r * bw + w];
  }
}

fw::Lut make_lut(int kind, int32_t threshold, uint8_t xr) {
  // kind 0: v ^ xr; 1: (v < threshold ? 255 : 0) ^ xr.
  fw::Lut l;
  for (int v = 0; v < 256; ++v) {
    const int b = kind == 0 ? v : (v < threshold ? 255 : 0);
    l.v[v] = static_cast<uint8_t>(b ^ xr);
  }
  l.analyse();
  return l;
}

int luminance_byte(int c0, int c1, int c2) {
  const float g = static_cast<float>((0.587 * c1 + 0.299 * c0) + 0.114 * c2);
  return g > 255.0f ? 255 : g < 0.0f ? 0 : static_cast<int>(g);
}

// The whole pipeline for the layouts the callers produce (gray with one
// colour channel, RGB with at least three), fused: pre-inversion, gather,
// operator, binarize and inversion A run in one pass over the rows, the
// thinning works on the channel buffer, and its scatter applies inversion B.
// Progress calls are the plain pipeline's, in the same order.
void fast_apply(uint8_t* dest, size_t w, size_t h, int bpp, int bytes,
                bool gray, bool preview, const LineVals& vals,
                EngineSink* sink) {
  const bool report = !preview && sink != nullptr;
  const size_t ps = static_cast<size_t>(bpp);
  const size_t row_bytes = w * ps;
  const bool edge = vals.mode != BW_COLOR;
  fw::Op op = fw::Op::kSobel;
  const bool have_op = edge && op_of(vals.mode, &op);
  const float amp = have_op ? amp_of(vals, offset_amp(op)) : 0.0f;
  const bool thin = vals.thinning == 1;
  const uint8_t xa = vals.color == 255 ? 255 : 0;
  const uint8_t xb = inversion_b(vals) ? 255 : 0;
  const uint8_t pre = vals.invert == 1 ? 255 : 0;
  const bool one = gray || vals.desaturate == 1;  // one channel pass
  const bool lum = !gray && vals.desaturate == 1;
  const int nch = one ? 1 : bytes;
  const size_t bw = w + 2;
  const char* const* texts_edge = kEdgeTexts;
  const char* const* texts_line = kLineTexts;
  auto text_index = [&](int j) { return gray ? 0 : one ? 1 : 2 + j; };

  std::vector<uint8_t> buf;
  if (thin) buf.resize(bw * (h + 2));
  uint8_t* cb = buf.data();

  // Channels written by a pass that reads channel j.
  auto targets = [&](int j, int* first, int* last) {
    if (one && !gray) {
      *first = 0;
      *last = bytes - 1;
    } else {
      *first = *last = j;
    }
  };

  const fw::Lut pre_lut = make_lut(0, 0, pre);
  if (edge) {
    // Binarize (with luminance of equal channels when desaturating) and
    // inversion A, or, without thinning, inversions A and B together.
    fw::Lut post;
    if (thin) {
      for (int v = 0; v < 256; ++v) {
        const int g = lum ? luminance_byte(v, v, v) : v;
        post.v[v] = static_cast<uint8_t>((g < vals.threshold ? 255 : 0) ^ xa);
      }
      post.analyse();
    } else {
      post = make_lut(0, 0, static_cast<uint8_t>(xa ^ xb));
    }
    for (int j = 0; j < nch; ++j) {
      if (report && text_index(j) < 5) sink->progress_init(texts_edge[text_index(j)]);
      int t0, t1;
      targets(j, &t0, &t1);
      const size_t cj = static_cast<size_t>(j);
      auto load = [&](size_t r, uint8_t* row) {
        const size_t y = r == 0 ? 0 : r > h ? h - 1 : r - 1;
        fw::map_gather(pre_lut, dest + y * row_bytes + cj, ps, row + 1, w);
        row[0] = row[1];
        row[w + 1] = row[w];
      };
      if (thin && one) {
        run_rows(h, w, have_op, op, amp, report, sink, load,
                 [&](size_t y, const uint8_t* out) {
                   fw::map_row(post, out, cb + y * bw + 1, w);
                 });
      } else {
        run_rows(h, w, have_op, op, amp, report, sink, load,
                 [&](size_t y, const uint8_t* out) {
                   uint8_t* px = dest + (y - 1) * row_bytes;
                   for (int c = t0; c <= t1; ++c)
                     fw::map_scatter(post, out, px + c, ps, w);
                 });
      }
    }
  } else if (thin && one) {
    const fw::Lut bin = [&] {
      fw::Lut l;
      for (int v = 0; v < 256; ++v)
        l.v[v] = static_cast<uint8_t>(((v ^ pre) < vals.threshold ? 255 : 0) ^ xa);
      l.analyse();
      return l;
    }();
    for_rows(h, w, [&](size_t y) {
      const uint8_t* px = dest + y * row_bytes;
      uint8_t* out = cb + (y + 1) * bw + 1;
      if (lum)
        fw::luminance_threshold_row(px, w, bpp, pre, vals.threshold,
                                    static_cast<uint8_t>(255 ^ xa), xa, out);
      else
        fw::map_gather(bin, px, ps, out, w);
    });
  } else if (!thin) {
    // Binarize with inversions A and B folded in.
    const uint8_t x = static_cast<uint8_t>(xa ^ xb);
    fw::Lut bin;
    for (int v = 0; v < 256; ++v)
      bin.v[v] = static_cast<uint8_t>(((v ^ pre) < vals.threshold ? 255 : 0) ^ x);
    bin.analyse();
    const fw::Lut same = make_lut(0, 0, 0);
    for_rows(h, w, [&](size_t y) {
      uint8_t* px = dest + y * row_bytes;
      thread_local std::vector<uint8_t> row;
      row.resize(w);
      if (lum) {
        fw::luminance_threshold_row(px, w, bpp, pre, vals.threshold,
                                    static_cast<uint8_t>(255 ^ x), x, row.data());
        for (int c = 0; c < bytes; ++c) fw::map_scatter(same, row.data(), px + c, ps, w);
      } else {
        for (int c = 0; c < bytes; ++c) {
          fw::map_gather(bin, px + c, ps, row.data(), w);
          fw::map_scatter(same, row.data(), px + c, ps, w);
        }
      }
    });
    return;
  }

  if (!thin) return;

  // Thinning stage. The scatter reads the thinning's working code, which
  // spares a sweep over the buffer.
  fw::Lut out_lut;
  for (int v = 0; v < 256; ++v)
    out_lut.v[v] = static_cast<uint8_t>((v >= fw::kThinForeground ? 255 : 0) ^ xb);
  out_lut.analyse();
  for (int j = 0; j < nch; ++j) {
    if (report && text_index(j) < 5) sink->progress_init(texts_line[text_index(j)]);
    const size_t cj = static_cast<size_t>(j);
    if (!one) {
      // Binarized channel j (from the edge stage or binarized here).
      fw::Lut in_lut;
      if (edge) {
        in_lut = make_lut(0, 0, 0);
      } else {
        for (int v = 0; v < 256; ++v)
          in_lut.v[v] = static_cast<uint8_t>(((v ^ pre) < vals.threshold ? 255 : 0) ^ xa);
        in_lut.analyse();
      }
      for_rows(h, w, [&](size_t y) {
        fw::map_gather(in_lut, dest + y * row_bytes + cj, ps,
                       cb + (y + 1) * bw + 1, w);
      });
    }
    fill_border(cb, w, h);
    fw::thin_fast(cb, bw, h + 2, preview, vals, sink,
                  fw::Exec{thread_count(), fw::g_pixels_per_thread}, false);
    int t0, t1;
    targets(j, &t0, &t1);
    for_rows(h, w, [&](size_t y) {
      uint8_t* px = dest + y * row_bytes;
      for (int c = t0; c <= t1; ++c)
        fw::map_scatter(out_lut, cb + (y + 1) * bw + 1, px + c, ps, w);
    });
  }
}

using Operator = void (*)(uint8_t*, size_t, size_t, bool, const LineVals&,
                          EngineSink*);

void complement(uint8_t* dest, size_t n, int bpp, int bytes) {
  for (size_t p = 0; p < n; ++p) {
    uint8_t* px = dest + p * static_cast<size_t>(bpp);
    for (int c = 0; c < bytes; ++c) px[c] = static_cast<uint8_t>(255 - px[c]);
  }
}

// Runs `op` over the channels as the drawable kind and desaturate setting ask.
void dispatch(Operator op, const char* const texts[5], uint8_t* dest,
              uint8_t* buf, size_t w, size_t h, int bpp, int bytes,
              bool d_is_gray, bool d_is_rgb, bool preview,
              const LineVals& vals, EngineSink* sink) {
  const bool report = !preview && sink != nullptr;
  if (d_is_gray) {
    if (report) sink->progress_init(texts[0]);
    store_data(dest, buf, 0, bpp, 0, w, 0, h, 0);
    op(buf, w + 2, h + 2, preview, vals, sink);
    store_data(dest, buf, 0, bpp, 0, w, 0, h, 1);
  } else if (d_is_rgb && vals.desaturate == 1) {
    if (report) sink->progress_init(texts[1]);
    store_data(dest, buf, 0, bpp, 0, w, 0, h, 0);
    op(buf, w + 2, h + 2, preview, vals, sink);
    for (int j = 0; j < bytes; ++j) store_data(dest, buf, j, bpp, 0, w, 0, h, 1);
  } else if (d_is_rgb) {
    for (int j = 0; j < bytes; ++j) {
      if (report && j < 3) sink->progress_init(texts[2 + j]);
      store_data(dest, buf, j, bpp, 0, w, 0, h, 0);
      op(buf, w + 2, h + 2, preview, vals, sink);
      store_data(dest, buf, j, bpp, 0, w, 0, h, 1);
    }
  }
}

// The pipeline stage by stage, for layouts no caller produces and for
// empty blocks.
void plain_apply(uint8_t* dest, size_t w, size_t h, int bpp, int bytes,
                 bool d_is_gray, bool d_is_rgb, bool preview,
                 const LineVals& vals, EngineSink* sink) {
  const size_t npix = w * h;
  std::vector<uint8_t> buf((w + 2) * (h + 2));

  if (vals.invert == 1) complement(dest, npix, bpp, bytes);

  if (vals.mode != BW_COLOR) {
    if (!d_is_gray && !d_is_rgb) {
      if (sink != nullptr) sink->message(N_("Error!"), true);
    } else {
      dispatch(edge_detect, kEdgeTexts, dest, buf.data(), w, h, bpp, bytes,
               d_is_gray, d_is_rgb, preview, vals, sink);
    }
  }

  if (vals.mode == BW_COLOR || vals.thinning == 1) {
    const bool lum = vals.desaturate == 1 && d_is_rgb;
    const size_t ps = static_cast<size_t>(bpp);
    for (size_t p = 0; p < npix; ++p) {
      uint8_t* px = dest + p * ps;
      if (lum) {
        const uint8_t v = static_cast<uint8_t>(luminance_byte(px[0], px[1], px[2]));
        for (int c = 0; c < bytes; ++c) px[c] = v;
      }
      for (int c = 0; c < bytes; ++c) px[c] = px[c] < vals.threshold ? 255 : 0;
    }
  }

  if (vals.color == 255) complement(dest, npix, bpp, bytes);

  if (vals.thinning == 1)
    dispatch(thinning, kLineTexts, dest, buf.data(), w, h, bpp, bytes,
             d_is_gray, d_is_rgb, preview, vals, sink);

  if (inversion_b(vals)) complement(dest, npix, bpp, bytes);
}

// An operator on a bordered buffer in place.
void bordered(fw::Op op, uint8_t* buf, size_t width, size_t height,
              bool preview, const LineVals& vals, EngineSink* sink) {
  if (height < 3) return;
  const size_t rows = height - 2;
  const size_t cols = width > 2 ? width - 2 : 0;
  const float amp = amp_of(vals, offset_amp(op));
  run_rows(rows, cols, true, op, amp, !preview && sink != nullptr, sink,
           [&](size_t r, uint8_t* row) { std::memcpy(row, buf + r * width, width); },
           [&](size_t y, const uint8_t* out) {
             std::memcpy(buf + y * width + 1, out, cols);
           });
}

}  // namespace

void store_data(uint8_t* dest, uint8_t* dest_channel, int channel, int bpp,
                size_t x1, size_t x2, size_t y1, size_t y2, int type) {
  const size_t w = x2 - x1;
  const size_t h = y2 - y1;
  const size_t stride = w + 2;
  const size_t ps = static_cast<size_t>(bpp);
  if (type == 0) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        dest_channel[(y + 1) * stride + x + 1] = dest[(y * w + x) * ps + channel];
    if (w > 0) {
      for (size_t c = 1; c <= w; ++c) {
        dest_channel[c] = dest_channel[stride + c];
        dest_channel[(h + 1) * stride + c] = dest_channel[h * stride + c];
      }
    }
    for (size_t r = 0; r <= h + 1; ++r) {
      dest_channel[r * stride] = dest_channel[r * stride + 1];
      dest_channel[r * stride + w + 1] = dest_channel[r * stride + w];
    }
  } else {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        dest[(y * w + x) * ps + channel] = dest_channel[(y + 1) * stride + x + 1];
  }
}

void prewitt(uint8_t* buf, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink) {
  bordered(fw::Op::kPrewitt, buf, width, height, preview, vals, sink);
}
void laplace(uint8_t* buf, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink) {
  bordered(fw::Op::kLaplace, buf, width, height, preview, vals, sink);
}
void gradient(uint8_t* buf, size_t width, size_t height, bool preview,
              const LineVals& vals, EngineSink* sink) {
  bordered(fw::Op::kGradient, buf, width, height, preview, vals, sink);
}
void roberts(uint8_t* buf, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink) {
  bordered(fw::Op::kRoberts, buf, width, height, preview, vals, sink);
}
void differential(uint8_t* buf, size_t width, size_t height, bool preview,
                  const LineVals& vals, EngineSink* sink) {
  bordered(fw::Op::kDifferential, buf, width, height, preview, vals, sink);
}
void sobel(uint8_t* buf, size_t width, size_t height, bool preview,
           const LineVals& vals, EngineSink* sink) {
  bordered(fw::Op::kSobel, buf, width, height, preview, vals, sink);
}

void edge_detect(uint8_t* buf, size_t width, size_t height, bool preview,
                 const LineVals& vals, EngineSink* sink) {
  switch (static_cast<unsigned>(vals.mode)) {
    case BW_COLOR:
      if (sink != nullptr) sink->message("Oh?", false);
      return;
    case PREWITT: prewitt(buf, width, height, preview, vals, sink); return;
    case GRADIENT: gradient(buf, width, height, preview, vals, sink); return;
    case ROBERTS: roberts(buf, width, height, preview, vals, sink); return;
    case DIFFERENTIAL: differential(buf, width, height, preview, vals, sink); return;
    case LAPLACE: laplace(buf, width, height, preview, vals, sink); return;
    case SOBEL: sobel(buf, width, height, preview, vals, sink); return;
    default: return;
  }
}

int cconc(const int ia[9]) {
  int n = 0;
  for (int i = 0; i < 8; i += 2)
    if (ia[i] == 0 && (ia[i + 1] == 255 || ia[i + 2] == 255)) ++n;
  return n;
}

void thinning(uint8_t* buf, size_t width, size_t height, bool preview,
              const LineVals& vals, EngineSink* sink) {
  // Callers hand over 0/255. Any other value is background in every pass
  // (no pass marker can equal it), so it can be made 0 first.
  const size_t n = width * height;
  if (!fw::only_black_white(buf, n))
    for (size_t k = 0; k < n; ++k) buf[k] = buf[k] == 255 ? 255 : 0;
  fw::thin_fast(buf, width, height, preview, vals, sink,
                fw::Exec{thread_count(), fw::g_pixels_per_thread});
}

void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const LineVals& vals, EngineSink* sink) {
  const size_t w = x2 - x1;
  const size_t h = y2 - y1;
  const bool usual = w > 0 && h > 0 && bytes >= 1 && bpp >= bytes &&
                     (d_is_gray ? !d_is_rgb && bytes == 1
                                : d_is_rgb && bytes >= 3);
  if (usual)
    fast_apply(dest, w, h, bpp, bytes, d_is_gray, preview, vals, sink);
  else
    plain_apply(dest, w, h, bpp, bytes, d_is_gray, d_is_rgb, preview, vals,
                sink);
}
