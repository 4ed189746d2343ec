#include "engine.h"

#include <cmath>
#include <cstring>
#include <vector>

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
  } else if (d_is_rgb && vals.desaturate) {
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

// 3x3 masks over the neighbourhood a..i (row-major).
using Mask = int[9];

// Magnitude operators: v_kernel (p) and h_kernel (q).
const Mask kGradientP = {0, 0, 0, 0, 4, -4, 0, 0, 0};
const Mask kGradientQ = {0, 0, 0, 0, -4, 0, 0, 4, 0};
const Mask kRobertsP = {0, 0, 0, 0, 4, 0, 0, 0, -4};
const Mask kRobertsQ = {0, 0, 0, 0, 0, 4, 0, -4, 0};
const Mask kDifferentialP = {0, 0, 0, 0, 2, -2, 0, 2, -2};
const Mask kDifferentialQ = {0, 0, 0, 0, -2, -2, 0, 2, 2};
const Mask kSobelP = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
const Mask kSobelQ = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
const Mask kLaplace = {1, 1, 1, 1, -8, 1, 1, 1, 1};
const Mask kPrewitt[8] = {
    {1, 1, 1, 1, -2, 1, -1, -1, -1},  {1, 1, 1, 1, -2, -1, 1, -1, -1},
    {1, 1, -1, 1, -2, -1, 1, 1, -1},  {1, -1, -1, 1, -2, -1, 1, 1, 1},
    {-1, -1, -1, 1, -2, 1, 1, 1, 1},  {-1, -1, 1, -1, -2, 1, 1, 1, 1},
    {-1, 1, 1, -1, -2, 1, -1, 1, 1},  {1, 1, 1, -1, -2, 1, -1, -1, 1},
};

inline int respond(const Mask& k, const int n[9]) {
  int s = 0;
  for (int j = 0; j < 9; ++j) s += k[j] * n[j];
  return s;
}

inline uint8_t clamp_trunc(float v) {
  if (v > 255.0f) return 255;
  if (!(v >= 0.0f)) return 0;  // negative (NaN cannot reach here)
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline uint8_t magnitude(int p, int q, float amp) {
  const float s = static_cast<float>(p * p) * amp + static_cast<float>(q * q) * amp;
  const double v = std::sqrt(static_cast<double>(s));
  if (std::isnan(v)) return 0;
  if (v > 255.0) return 255;
  if (v < 0.0) return 0;
  return static_cast<uint8_t>(static_cast<int>(v));
}

enum class Kind { kMagnitude, kLaplace, kPrewitt };

// Common frame: copy, one pass over the interior, progress every tenth row.
template <typename F>
void run_operator(uint8_t* buf, size_t width, size_t height, bool preview,
                  EngineSink* sink, F&& result) {
  std::vector<uint8_t> src(buf, buf + width * height);
  if (height - 1 > 1 && height >= 2) {
    for (size_t y = 1; y <= height - 2; ++y) {
      if (width > 2) {
        const uint8_t* up = src.data() + (y - 1) * width;
        const uint8_t* mid = up + width;
        const uint8_t* dn = mid + width;
        uint8_t* out = buf + y * width;
        for (size_t x = 1; x <= width - 2; ++x) {
          const int n[9] = {up[x - 1],  up[x],  up[x + 1], mid[x - 1], mid[x],
                            mid[x + 1], dn[x - 1], dn[x],  dn[x + 1]};
          out[x] = result(n);
        }
      }
      if (!preview && sink != nullptr && y % 10 == 0)
        sink->progress_update(static_cast<double>(y - 1) /
                              static_cast<double>(height - 2));
    }
  }
}

float amp_of(const LineVals& vals, bool offset) {
  return static_cast<float>(static_cast<double>(vals.amount) * 0.0078125 +
                            (offset ? 0.5 : 0.0));
}

void magnitude_op(const Mask& kp, const Mask& kq, uint8_t* buf, size_t width,
                  size_t height, bool preview, const LineVals& vals,
                  EngineSink* sink) {
  const float amp = amp_of(vals, false);
  run_operator(buf, width, height, preview, sink, [&](const int n[9]) {
    return magnitude(respond(kp, n), respond(kq, n), amp);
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
  const float amp = amp_of(vals, true);
  run_operator(buf, width, height, preview, sink, [&](const int n[9]) {
    int mx = 0;
    for (const Mask& k : kPrewitt) {
      const int m = respond(k, n);
      if (m > mx) mx = m;
    }
    return clamp_trunc(static_cast<float>(mx) * amp);
  });
}

void laplace(uint8_t* buf, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink) {
  const float amp = amp_of(vals, true);
  run_operator(buf, width, height, preview, sink, [&](const int n[9]) {
    // Truncate toward zero, then clamp; done on the float to stay defined
    // for any amount.
    const float v = static_cast<float>(respond(kLaplace, n)) * amp;
    if (v >= 255.0f) return static_cast<uint8_t>(255);
    if (!(v > 0.0f)) return static_cast<uint8_t>(0);
    return static_cast<uint8_t>(static_cast<int>(v));
  });
}

void gradient(uint8_t* buf, size_t width, size_t height, bool preview,
              const LineVals& vals, EngineSink* sink) {
  magnitude_op(kGradientP, kGradientQ, buf, width, height, preview, vals, sink);
}
void roberts(uint8_t* buf, size_t width, size_t height, bool preview,
             const LineVals& vals, EngineSink* sink) {
  magnitude_op(kRobertsP, kRobertsQ, buf, width, height, preview, vals, sink);
}
void differential(uint8_t* buf, size_t width, size_t height, bool preview,
                  const LineVals& vals, EngineSink* sink) {
  magnitude_op(kDifferentialP, kDifferentialQ, buf, width, height, preview,
               vals, sink);
}
void sobel(uint8_t* buf, size_t width, size_t height, bool preview,
           const LineVals& vals, EngineSink* sink) {
  magnitude_op(kSobelP, kSobelQ, buf, width, height, preview, vals, sink);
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

// Hilditch's sequential thinning. Pixels deleted in a pass hold the marker
// until the pass ends and then become background, so a marker never reaches
// 255 and `steps` alone bounds the passes.
void thinning(uint8_t* buf, size_t width, size_t height, bool preview,
              const LineVals& vals, EngineSink* sink) {
  constexpr uint8_t kMarker = 100;
  const int64_t overflow_max = vals.steps;
  const size_t n = width * height;
  const bool interior = height >= 3 && width > 2;
  // Offsets of the eight neighbours, ring order E NE N NW W SW S SE.
  const ptrdiff_t sw = static_cast<ptrdiff_t>(width);
  const ptrdiff_t off[8] = {1, 1 - sw, -sw, -1 - sw, -1, sw - 1, sw, sw + 1};
  std::vector<size_t> deleted;
  for (int64_t pass = 0; pass < overflow_max; ++pass) {
    deleted.clear();
    if (interior) {
      for (size_t y = 1; y <= height - 2; ++y) {
        for (size_t x = 1; x <= width - 2; ++x) {
          uint8_t* p = buf + y * width + x;
          if (*p != 255) continue;
          int ia[9], ic[9];
          for (int i = 0; i < 8; ++i) {
            const uint8_t v = p[off[i]];
            if (v == kMarker) {
              ia[i] = 255;
              ic[i] = 0;
            } else {
              ia[i] = v == 255 ? 255 : 0;
              ic[i] = ia[i];
            }
          }
          ia[8] = ia[0];
          ic[8] = ic[0];
          if (ia[0] + ia[2] + ia[4] + ia[6] == 1020) continue;
          int iv = 0, iw = 0;
          for (int i = 0; i < 8; ++i) {
            iv += ia[i] == 255;
            iw += ic[i] == 255;
          }
          if (iw == 0 || iv <= 1) continue;
          if (cconc(ia) != 1) continue;
          if (p[off[2]] == kMarker) {
            ia[2] = 0;
            if (cconc(ia) != 1) continue;
            ia[2] = 255;
          }
          if (p[off[4]] == kMarker) {
            ia[4] = 0;
            if (cconc(ia) != 1) continue;
            ia[4] = 255;
          }
          *p = kMarker;
          deleted.push_back(static_cast<size_t>(p - buf));
        }
      }
    }
    for (size_t i : deleted) buf[i] = 0;
    const int64_t done = pass + 1;
    if (!preview && sink != nullptr && done % 10 == 0)
      sink->progress_update(static_cast<double>(done) /
                            static_cast<double>(overflow_max));
    if (deleted.empty()) break;
  }
  for (size_t i = 0; i < n; ++i) buf[i] = buf[i] == 255 ? 255 : 0;
}

void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const LineVals& vals, EngineSink* sink) {
  const size_t w = x2 - x1;
  const size_t h = y2 - y1;
  const size_t npix = w * h;
  std::vector<uint8_t> buf((w + 2) * (h + 2));

  if (vals.invert == 1) complement(dest, npix, bpp, bytes);

  if (static_cast<unsigned>(vals.mode) != BW_COLOR) {
    if (!d_is_gray && !d_is_rgb) {
      if (sink != nullptr) sink->message(N_("Error!"), true);
    } else {
      dispatch(edge_detect, kEdgeTexts, dest, buf.data(), w, h, bpp, bytes,
               d_is_gray, d_is_rgb, preview, vals, sink);
    }
  }

  if (static_cast<unsigned>(vals.mode) == BW_COLOR || vals.thinning == 1) {
    const bool lum = vals.desaturate == 1 && d_is_rgb;
    const size_t ps = static_cast<size_t>(bpp);
    for (size_t p = 0; p < npix; ++p) {
      uint8_t* px = dest + p * ps;
      if (lum) {
        const float g = static_cast<float>(
            (0.587 * px[1] + 0.299 * px[0]) + 0.114 * px[2]);
        const uint8_t v = g > 255.0f ? 255 : g < 0.0f ? 0 : static_cast<uint8_t>(static_cast<int>(g));
        for (int c = 0; c < bytes; ++c) px[c] = v;
      }
      for (int c = 0; c < bytes; ++c) px[c] = px[c] < vals.threshold ? 255 : 0;
    }
  }

  const bool white = vals.color == 255;
  if (white) complement(dest, npix, bpp, bytes);

  if (vals.thinning == 1)
    dispatch(thinning, kLineTexts, dest, buf.data(), w, h, bpp, bytes,
             d_is_gray, d_is_rgb, preview, vals, sink);

  const bool edge = static_cast<unsigned>(vals.mode) != BW_COLOR;
  bool invert_b;
  if (!edge)
    invert_b = !white;
  else if (vals.thinning == 1)
    invert_b = white ? vals.invert == 1 : vals.invert == 0;
  else
    invert_b = white ? vals.invert == 0 : vals.invert == 1;
  if (invert_b) complement(dest, npix, bpp, bytes);
}
