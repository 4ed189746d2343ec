#include "reference.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace ref {

namespace {

// Signed copies of the sizes: the loop bounds below are written as the
// algorithm states them (height - 1 <= 1 and so on), which must not wrap.
struct Frame {
  int64_t width;
  int64_t height;
};

void progress_init(Sink* sink, bool preview, const char* text) {
  if (!preview && sink != nullptr) sink->progress_init(text);
}

void progress_update(Sink* sink, bool preview, double fraction) {
  if (!preview && sink != nullptr) sink->progress_update(fraction);
}

// Float to result byte: above 255 saturates, below 0 (and NaN) gives 0,
// otherwise truncation toward zero.
uint8_t to_byte(double v) {
  if (std::isnan(v)) return 0;
  if (v > 255.0) return 255;
  if (v < 0.0) return 0;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// amount / 128 (+ 0.5 for the compass and Laplace operators), worked out in
// double and narrowed.
float amp_of(int32_t amount, bool half) {
  double a = static_cast<double>(amount) * 0.0078125;
  if (half) a = a + 0.5;
  return static_cast<float>(a);
}

// The eight neighbours and the centre, read from the unchanged copy.
struct Hood {
  int a, b, c, d, e, f, g, h, i;
};

Hood hood_at(const std::vector<uint8_t>& src, int64_t width, int64_t x,
             int64_t y) {
  auto at = [&](int64_t xx, int64_t yy) {
    return static_cast<int>(src[static_cast<size_t>(yy * width + xx)]);
  };
  return Hood{at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1),
              at(x - 1, y),     at(x, y),     at(x + 1, y),
              at(x - 1, y + 1), at(x, y + 1), at(x + 1, y + 1)};
}

// The common frame of every operator: copy, one pass over the interior
// rows, progress every tenth row.
template <typename Op>
void operator_frame(uint8_t* dest_channel, size_t width_in, size_t height_in,
                    bool preview, Sink* sink, Op op) {
  const Frame fr{static_cast<int64_t>(width_in),
                 static_cast<int64_t>(height_in)};
  std::vector<uint8_t> src(dest_channel,
                           dest_channel + width_in * height_in);
  if (fr.height - 1 <= 1) return;
  for (int64_t y = 1; y <= fr.height - 2; ++y) {
    if (fr.width > 2) {
      for (int64_t x = 1; x <= fr.width - 2; ++x) {
        dest_channel[y * fr.width + x] = op(hood_at(src, fr.width, x, y));
      }
    }
    if (y % 10 == 0) {
      progress_update(sink, preview,
                      static_cast<double>(y - 1) /
                          static_cast<double>(fr.height - 2));
    }
  }
}

// s = p^2 amp + q^2 amp in single precision, root in double.
uint8_t magnitude(int p, int q, float amp) {
  const float pp = static_cast<float>(p * p);
  const float qq = static_cast<float>(q * q);
  const float t1 = pp * amp;
  const float t2 = qq * amp;
  const float s = t1 + t2;
  const double v = std::sqrt(static_cast<double>(s));
  return to_byte(v);
}

const int kCompass[8][9] = {
    {1, 1, 1, 1, -2, 1, -1, -1, -1},  {1, 1, 1, 1, -2, -1, 1, -1, -1},
    {1, 1, -1, 1, -2, -1, 1, 1, -1},  {1, -1, -1, 1, -2, -1, 1, 1, 1},
    {-1, -1, -1, 1, -2, 1, 1, 1, 1},  {-1, -1, 1, -1, -2, 1, 1, 1, 1},
    {-1, 1, 1, -1, -2, 1, -1, 1, 1},  {1, 1, 1, -1, -2, 1, -1, -1, 1},
};

void complement(uint8_t* dest, size_t w, size_t h, int bpp, int bytes) {
  for (size_t p = 0; p < w * h; ++p) {
    for (int c = 0; c < bytes; ++c) {
      uint8_t& v = dest[p * static_cast<size_t>(bpp) + static_cast<size_t>(c)];
      v = static_cast<uint8_t>(255 - v);
    }
  }
}

enum class Stage { EDGE, LINE };

const char* stage_text(Stage stage, int which) {
  // which: 0 gray, 1 desaturated, 2 red, 3 green, 4 blue
  static const char* const kEdge[5] = {
      N_("Edge Detecting (Gray)..."), N_("Edge Detecting (Desaturated)..."),
      N_("Edge Detecting (Red)..."), N_("Edge Detecting (Green)..."),
      N_("Edge Detecting (Blue)...")};
  static const char* const kLine[5] = {
      N_("Line Detecting (Gray)..."), N_("Line Detecting (Desaturated)..."),
      N_("Line Detecting (Red)..."), N_("Line Detecting (Green)..."),
      N_("Line Detecting (Blue)...")};
  return stage == Stage::EDGE ? kEdge[which] : kLine[which];
}

void run_operator(Stage stage, uint8_t* channel, size_t width, size_t height,
                  bool preview, const LineVals& vals, Sink* sink) {
  if (stage == Stage::EDGE) {
    ref::edge_detect(channel, width, height, preview, vals, sink);
  } else {
    ref::thinning(channel, width, height, preview, vals, sink);
  }
}

void channel_dispatch(Stage stage, uint8_t* dest, uint8_t* channel, size_t w,
                      size_t h, int bpp, int bytes, bool d_is_gray,
                      bool d_is_rgb, bool preview, const LineVals& vals,
                      Sink* sink) {
  const size_t bw = w + 2;
  const size_t bh = h + 2;
  if (d_is_gray) {
    progress_init(sink, preview, stage_text(stage, 0));
    ref::store_data(dest, channel, 0, bpp, 0, w, 0, h, 0);
    run_operator(stage, channel, bw, bh, preview, vals, sink);
    ref::store_data(dest, channel, 0, bpp, 0, w, 0, h, 1);
  } else if (d_is_rgb) {
    if (vals.desaturate == 1) {
      progress_init(sink, preview, stage_text(stage, 1));
      ref::store_data(dest, channel, 0, bpp, 0, w, 0, h, 0);
      run_operator(stage, channel, bw, bh, preview, vals, sink);
      for (int j = 0; j < bytes; ++j) {
        ref::store_data(dest, channel, j, bpp, 0, w, 0, h, 1);
      }
    } else {
      for (int j = 0; j < bytes; ++j) {
        if (j < 3) progress_init(sink, preview, stage_text(stage, 2 + j));
        ref::store_data(dest, channel, j, bpp, 0, w, 0, h, 0);
        run_operator(stage, channel, bw, bh, preview, vals, sink);
        ref::store_data(dest, channel, j, bpp, 0, w, 0, h, 1);
      }
    }
  } else if (stage == Stage::EDGE && sink != nullptr) {
    sink->message(N_("Error!"), true);
  }
}

bool inversion_b(const LineVals& vals) {
  const bool m = vals.mode != BW_COLOR;
  if (!m) return vals.color == 0;
  if (vals.thinning == 1) {
    if (vals.color == 255) return vals.invert == 1;
    if (vals.color == 0) return vals.invert == 0;
  } else if (vals.thinning == 0) {
    if (vals.color == 255) return vals.invert == 0;
    if (vals.color == 0) return vals.invert == 1;
  }
  return false;
}

// Hilditch passes on a signed working copy. `marker(m)` is the value a
// pixel deleted in pass m is given; a pixel counts as deleted in this pass
// exactly when it holds marker(m).
template <typename Marker>
void thin_cells(uint8_t* dest_channel, size_t width_in, size_t height_in,
                bool preview, const LineVals& vals, Sink* sink,
                Marker marker) {
  const int64_t width = static_cast<int64_t>(width_in);
  const int64_t height = static_cast<int64_t>(height_in);
  const size_t n = width_in * height_in;
  std::vector<int64_t> cell(n);
  for (size_t k = 0; k < n; ++k) cell[k] = dest_channel[k];

  const int64_t overflow_max = vals.steps;
  int64_t m = 100;
  int ia[9];
  int ic[9];
  while (m - 100 < overflow_max) {
    const int64_t mark = marker(m);
    int64_t ir = 0;
    if (height - 1 > 1) {
      for (int64_t y = 1; y <= height - 2; ++y) {
        if (width <= 2) continue;
        for (int64_t x = 1; x <= width - 2; ++x) {
          if (cell[y * width + x] != 255) continue;
          const int64_t raw[8] = {
              cell[y * width + x + 1],       cell[(y - 1) * width + x + 1],
              cell[(y - 1) * width + x],     cell[(y - 1) * width + x - 1],
              cell[y * width + x - 1],       cell[(y + 1) * width + x - 1],
              cell[(y + 1) * width + x],     cell[(y + 1) * width + x + 1]};
          const int64_t north = raw[2];
          const int64_t west = raw[4];
          for (int i = 0; i < 8; ++i) {
            if (raw[i] == mark) {
              ia[i] = 255;
              ic[i] = 0;
            } else {
              ia[i] = raw[i] < 255 ? 0 : static_cast<int>(raw[i]);
              ic[i] = ia[i];
            }
          }
          ia[8] = ia[0];
          ic[8] = ic[0];
          if (ia[0] + ia[2] + ia[4] + ia[6] == 1020) continue;
          int iv = 0;
          int iw = 0;
          for (int i = 0; i < 8; ++i) {
            if (ia[i] == 255) ++iv;
            if (ic[i] == 255) ++iw;
          }
          if (iw == 0 || iv <= 1) continue;
          if (cconc(ia) != 1) continue;
          if (north == mark) {
            ia[2] = 0;
            if (cconc(ia) != 1) continue;
            ia[2] = 255;
          }
          if (west == mark) {
            ia[4] = 0;
            if (cconc(ia) != 1) continue;
            ia[4] = 255;
          }
          cell[y * width + x] = mark;
          ++ir;
        }
      }
    }
    if ((m - 99) % 10 == 0) {
      progress_update(sink, preview,
                      static_cast<double>(m - 99) /
                          static_cast<double>(overflow_max));
    }
    m = m + 1;
    if (ir == 0) break;
  }
  for (size_t k = 0; k < n; ++k) dest_channel[k] = cell[k] == 255 ? 255 : 0;
}

}  // namespace

int cconc(const int ia[9]) {
  int n = 0;
  for (int i = 0; i <= 6; i += 2) {
    if (ia[i] == 0 && (ia[i + 1] == 255 || ia[i + 2] == 255)) ++n;
  }
  return n;
}

int luminance(int c0, int c1, int c2) {
  const double g = (0.587 * static_cast<double>(c1) +
                    0.299 * static_cast<double>(c0)) +
                   0.114 * static_cast<double>(c2);
  const float f = static_cast<float>(g);
  if (f > 255.0f) return 255;
  if (f < 0.0f) return 0;
  return static_cast<int>(f);
}

void store_data(uint8_t* dest, uint8_t* dest_channel, int channel, int bpp,
                size_t x1, size_t x2, size_t y1, size_t y2, int type) {
  const size_t w = x2 - x1;
  const size_t h = y2 - y1;
  const size_t bw = w + 2;
  const size_t ubpp = static_cast<size_t>(bpp);
  const size_t uch = static_cast<size_t>(channel);
  if (type == 0) {
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        dest_channel[(y + 1) * bw + x + 1] = dest[(y * w + x) * ubpp + uch];
      }
    }
    if (w > 0) {
      for (size_t c = 1; c <= w; ++c) {
        dest_channel[c] = dest_channel[bw + c];
        dest_channel[(h + 1) * bw + c] = dest_channel[h * bw + c];
      }
    }
    for (size_t r = 0; r <= h + 1; ++r) {
      dest_channel[r * bw] = dest_channel[r * bw + 1];
      dest_channel[r * bw + w + 1] = dest_channel[r * bw + w];
    }
  } else {
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        dest[(y * w + x) * ubpp + uch] = dest_channel[(y + 1) * bw + x + 1];
      }
    }
  }
}

void edge_detect(uint8_t* dest_channel, size_t width, size_t height,
                 bool preview, const LineVals& vals, Sink* sink) {
  switch (static_cast<unsigned>(vals.mode)) {
    case BW_COLOR:
      if (sink != nullptr) sink->message("Oh?", false);
      return;
    case PREWITT:
      ref::prewitt(dest_channel, width, height, preview, vals, sink);
      return;
    case GRADIENT:
      ref::gradient(dest_channel, width, height, preview, vals, sink);
      return;
    case ROBERTS:
      ref::roberts(dest_channel, width, height, preview, vals, sink);
      return;
    case DIFFERENTIAL:
      ref::differential(dest_channel, width, height, preview, vals, sink);
      return;
    case LAPLACE:
      ref::laplace(dest_channel, width, height, preview, vals, sink);
      return;
    case SOBEL:
      ref::sobel(dest_channel, width, height, preview, vals, sink);
      return;
    default:
      return;
  }
}

namespace {

// Each operator's own 3x3 masks (rows top to bottom over a b c / d e f /
// g h i), written out here independently of the engine's table.
const int kSobel[2][9] = {{-1, 0, 1, -2, 0, 2, -1, 0, 1},
                          {-1, -2, -1, 0, 0, 0, 1, 2, 1}};
const int kGradient[2][9] = {{0, 0, 0, 0, 4, -4, 0, 0, 0},
                             {0, 0, 0, 0, -4, 0, 0, 4, 0}};
const int kRoberts[2][9] = {{0, 0, 0, 0, 4, 0, 0, 0, -4},
                            {0, 0, 0, 0, 0, 4, 0, -4, 0}};
const int kDifferential[2][9] = {{0, 0, 0, 0, 2, -2, 0, 2, -2},
                                 {0, 0, 0, 0, -2, -2, 0, 2, 2}};
const int kLaplace[9] = {1, 1, 1, 1, -8, 1, 1, 1, 1};

int response(const int mask[9], const Hood& n) {
  const int px[9] = {n.a, n.b, n.c, n.d, n.e, n.f, n.g, n.h, n.i};
  int sum = 0;
  for (int k = 0; k < 9; ++k) sum += mask[k] * px[k];
  return sum;
}

// Magnitude operators: sqrt(p^2 amp + q^2 amp) of the two masks.
void magnitude_operator(const int (&masks)[2][9], uint8_t* dest_channel,
                        size_t width, size_t height, bool preview,
                        const LineVals& vals, Sink* sink) {
  const float amp = amp_of(vals.amount, false);
  operator_frame(dest_channel, width, height, preview, sink,
                 [amp, &masks](const Hood& n) {
                   return magnitude(response(masks[0], n),
                                    response(masks[1], n), amp);
                 });
}

}  // namespace

void prewitt(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, Sink* sink) {
  const float amp = amp_of(vals.amount, true);
  operator_frame(dest_channel, width, height, preview, sink,
                 [amp](const Hood& n) {
                   int max = 0;
                   for (const auto& mask : kCompass) {
                     const int sum = response(mask, n);
                     if (sum > max) max = sum;
                   }
                   const float v = static_cast<float>(max) * amp;
                   return to_byte(v);
                 });
}

void gradient(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const LineVals& vals, Sink* sink) {
  magnitude_operator(kGradient, dest_channel, width, height, preview, vals, sink);
}

void roberts(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, Sink* sink) {
  magnitude_operator(kRoberts, dest_channel, width, height, preview, vals, sink);
}

void differential(uint8_t* dest_channel, size_t width, size_t height,
                  bool preview, const LineVals& vals, Sink* sink) {
  magnitude_operator(kDifferential, dest_channel, width, height, preview, vals,
                     sink);
}

void laplace(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const LineVals& vals, Sink* sink) {
  const float amp = amp_of(vals.amount, true);
  operator_frame(dest_channel, width, height, preview, sink,
                 [amp](const Hood& n) {
                   const float v = static_cast<float>(response(kLaplace, n)) * amp;
                   return to_byte(v);
                 });
}

void sobel(uint8_t* dest_channel, size_t width, size_t height, bool preview,
           const LineVals& vals, Sink* sink) {
  magnitude_operator(kSobel, dest_channel, width, height, preview, vals, sink);
}

void thinning(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const LineVals& vals, Sink* sink) {
  // Markers live outside the byte range, so they never meet 255 or 0.
  thin_cells(dest_channel, width, height, preview, vals, sink,
             [](int64_t m) { return -m; });
}

void thinning_byte_markers(uint8_t* dest_channel, size_t width, size_t height,
                           bool preview, const LineVals& vals,
                           Sink* sink) {
  thin_cells(dest_channel, width, height, preview, vals, sink,
             [](int64_t m) { return m & 0xff; });
}

namespace {

// Runs `fn` on the bordered buffer of each channel pass (one for gray and
// desaturated RGB, whose result goes to every colour channel; one per
// colour channel otherwise), gathering before and scattering after.
template <typename Fn>
void per_pass(uint8_t* dest, uint8_t* channel, size_t w, size_t h, int bpp,
              int bytes, bool d_is_gray, bool d_is_rgb, const LineVals& vals,
              Fn&& fn) {
  if (d_is_gray || (d_is_rgb && vals.desaturate == 1)) {
    ref::store_data(dest, channel, 0, bpp, 0, w, 0, h, 0);
    fn(channel);
    const int last = d_is_gray ? 0 : bytes - 1;
    for (int j = 0; j <= last; ++j) ref::store_data(dest, channel, j, bpp, 0, w, 0, h, 1);
  } else if (d_is_rgb) {
    for (int j = 0; j < bytes; ++j) {
      ref::store_data(dest, channel, j, bpp, 0, w, 0, h, 0);
      fn(channel);
      ref::store_data(dest, channel, j, bpp, 0, w, 0, h, 1);
    }
  }
}

}  // namespace

void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const LineVals& vals, Sink* sink) {
  ref::apply_filter(dest, x2 - x1, y2 - y1, bpp, bytes, d_is_gray, d_is_rgb,
                    preview, vals, sink, Cleanup{}, nullptr);
}

void apply_filter(uint8_t* dest, size_t w, size_t h, int bpp, int bytes,
                  bool d_is_gray, bool d_is_rgb, bool preview,
                  const LineVals& vals, Sink* sink,
                  const Cleanup& cleanup, std::vector<int>* thresholds) {
  std::vector<uint8_t> channel((w + 2) * (h + 2), 0);
  const bool kind = d_is_gray || d_is_rgb;
  const bool threshold_step = vals.mode == BW_COLOR || vals.thinning == 1;

  if (vals.invert == 1) complement(dest, w, h, bpp, bytes);

  if (vals.mode != BW_COLOR) {
    channel_dispatch(Stage::EDGE, dest, channel.data(), w, h, bpp, bytes,
                     d_is_gray, d_is_rgb, preview, vals, sink);
  }

  if (threshold_step) {
    const size_t ubpp = static_cast<size_t>(bpp);
    const bool lum = vals.desaturate == 1 && d_is_rgb;
    if (lum) {
      for (size_t p = 0; p < w * h; ++p) {
        uint8_t* px = dest + p * ubpp;
        const int g = luminance(px[0], px[1], px[2]);
        for (int c = 0; c < bytes; ++c) px[c] = static_cast<uint8_t>(g);
      }
    }
    // One threshold for the luminance (or gray) channel, else one each.
    int32_t t[4] = {vals.threshold, vals.threshold, vals.threshold, vals.threshold};
    if (cleanup.auto_threshold) {
      const int passes = lum || d_is_gray ? 1 : bytes;
      for (int c = 0; c < passes; ++c) {
        uint64_t hist[256] = {};
        for (size_t p = 0; p < w * h; ++p) ++hist[dest[p * ubpp + static_cast<size_t>(c)]];
        t[c] = cleanup.otsu_fn(hist);
        if (thresholds != nullptr) thresholds->push_back(t[c]);
      }
      if (lum) t[1] = t[2] = t[3] = t[0];
    }
    for (size_t p = 0; p < w * h; ++p) {
      uint8_t* px = dest + p * ubpp;
      for (int c = 0; c < bytes; ++c)
        px[c] = static_cast<int32_t>(px[c]) < t[c] ? 255 : 0;
    }
  }

  if (vals.color == 255) complement(dest, w, h, bpp, bytes);

  if (threshold_step && kind && cleanup.despeckle > 0) {
    per_pass(dest, channel.data(), w, h, bpp, bytes, d_is_gray, d_is_rgb, vals,
             [&](uint8_t* buf) { cleanup.despeckle_fn(buf, w, h, cleanup.despeckle); });
  }

  if (vals.thinning == 1 && kind) {
    channel_dispatch(Stage::LINE, dest, channel.data(), w, h, bpp, bytes,
                     d_is_gray, d_is_rgb, preview, vals, sink);
    if (cleanup.prune > 0) {
      per_pass(dest, channel.data(), w, h, bpp, bytes, d_is_gray, d_is_rgb, vals,
               [&](uint8_t* buf) { cleanup.prune_fn(buf, w, h, cleanup.prune); });
    }
  }

  if (inversion_b(vals)) complement(dest, w, h, bpp, bytes);
}

}  // namespace ref
