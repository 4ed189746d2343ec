/*
 * Applies line detection to a block of pixels in a slow, literal form, stage by stage on whole
 * planes. The larger apply_filter inverts the block if asked, splits it into channel passes, and
 * turns each into a plane of values: the smoothed channel or an operator's magnitudes. Those
 * planes are written straight back or thresholded, despeckled, thinned, pruned and stripped of
 * short pieces. The operators and the thinning work in place on a buffer with a one-pixel border,
 * so bordered and interior wrap them. After the inversion nothing is written to dest until the
 * last stage, so passes do not see each other's results.
 */
#include "reference.h"

#include <algorithm>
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

// A preview run reports no progress, and a null sink is accepted.
void progress_init(Sink* sink, bool preview, const char* text) {
  if (!preview && sink != nullptr) sink->progress_init(text);
}

void progress_update(Sink* sink, bool preview, double fraction) {
  if (!preview && sink != nullptr) sink->progress_update(fraction);
}

// Float to result byte: above 255 saturates, below 0 (and NaN) gives 0,
// otherwise truncation toward zero.
uint8_t to_byte(double v) {
  // NaN has to go first: it fails both comparisons below, and casting it to int is undefined. It
  // arises when amp is negative: amount -128 gives amp -1, p = 10 and q = 0 give s = -100, and the
  // root is NaN.
  if (std::isnan(v)) return 0;
  if (v > 255.0) return 255;
  if (v < 0.0) return 0;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// amount / 128 (+ 0.5 for the compass and Laplace operators), worked out in
// double and narrowed.
float amp_of(int32_t amount, bool half) {
  // The factor is exactly 1/128, so amount 128 gives 1.0, or 1.5 with the half added.
  double a = static_cast<double>(amount) * 0.0078125;
  if (half) a = a + 0.5;
  return static_cast<float>(a);
}

// The eight neighbours and the centre, read from the unchanged copy.
struct Hood {
  // Letters run in reading order, a b c over d e f over g h i, so e is the centre.
  int a, b, c, d, e, f, g, h, i;
};

// There is no bounds check: x must lie in 1..width-2 and y must have a row above and below.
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
  // Results overwrite dest_channel during the scan, so neighbours must come from this copy;
  // otherwise a pixel would be computed from rows already replaced.
  std::vector<uint8_t> src(dest_channel,
                           dest_channel + width_in * height_in);
  // Two rows or fewer have no interior and stay as they are. In larger planes the outermost rows
  // and columns likewise keep their input values.
  if (fr.height - 1 <= 1) return;
  for (int64_t y = 1; y <= fr.height - 2; ++y) {
    if (fr.width > 2) {
      for (int64_t x = 1; x <= fr.width - 2; ++x) {
        dest_channel[y * fr.width + x] = op(hood_at(src, fr.width, x, y));
      }
    }
    // With height 102, row 10 reports 9/100. Planes with fewer than ten interior rows report
    // nothing.
    if (y % 10 == 0) {
      progress_update(sink, preview,
                      static_cast<double>(y - 1) /
                          static_cast<double>(fr.height - 2));
    }
  }
}

// s = p^2 amp + q^2 amp in single precision, root in double.
uint8_t magnitude(int p, int q, float amp) {
  // The masks used here give at most 1020 in size, whose square 1040400 is below 2^24, so both
  // squares are exact in float. For p = 3, q = 4 and amp 1 the result is 5.
  const float pp = static_cast<float>(p * p);
  const float qq = static_cast<float>(q * q);
  const float t1 = pp * amp;
  const float t2 = qq * amp;
  const float s = t1 + t2;
  const double v = std::sqrt(static_cast<double>(s));
  return to_byte(v);
}

// Each mask turns the three -1 cells by 45 degrees: bottom, bottom right, right, top right and so
// on. Weights sum to 0, so flat areas give 0. The order matters, because direction() maps the
// index modulo 4 to a direction, masks k and k + 4 lying on the same axis.
const int kCompass[8][9] = {
    {1, 1, 1, 1, -2, 1, -1, -1, -1},  {1, 1, 1, 1, -2, -1, 1, -1, -1},
    {1, 1, -1, 1, -2, -1, 1, 1, -1},  {1, -1, -1, 1, -2, -1, 1, 1, 1},
    {-1, -1, -1, 1, -2, 1, 1, 1, 1},  {-1, -1, 1, -1, -2, 1, 1, 1, 1},
    {-1, 1, 1, -1, -2, 1, -1, 1, 1},  {1, 1, 1, -1, -2, 1, -1, -1, 1},
};

// Touches the first `bytes` of the bpp bytes of each pixel, so a trailing channel such as alpha
// keeps its value.
void complement(uint8_t* dest, size_t w, size_t h, int bpp, int bytes) {
  for (size_t p = 0; p < w * h; ++p) {
    for (int c = 0; c < bytes; ++c) {
      uint8_t& v = dest[p * static_cast<size_t>(bpp) + static_cast<size_t>(c)];
      v = static_cast<uint8_t>(255 - v);
    }
  }
}

enum class Stage { EDGE, LINE };

// There is no range check on `which`; colour channel j arrives as 2 + j, so j must not exceed 2.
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

// Tells whether the final write flips the result. Mode none looks at the colour alone. Edge modes
// also weigh invert, and the answer for a given colour and invert is opposite with and without
// thinning. Colours other than 0 and 255, or thinning values other than 0 and 1, give false.
bool inversion_b(const Vals& vals) {
  const bool m = vals.mode != kNone;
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
                bool preview, const Vals& vals, Sink* sink,
                Marker marker) {
  const int64_t width = static_cast<int64_t>(width_in);
  const int64_t height = static_cast<int64_t>(height_in);
  const size_t n = width_in * height_in;
  // Wider than a byte so that negative markers such as -100 can stand beside 0 and 255.
  std::vector<int64_t> cell(n);
  for (size_t k = 0; k < n; ++k) cell[k] = dest_channel[k];

  // With steps at 0 or below no pass runs and the plane is merely reduced to 0 and 255 at the end.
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
          // Counterclockwise from east: even indices are the four side neighbours, odd ones the
          // diagonals. cconc depends on this order.
          const int64_t raw[8] = {
              cell[y * width + x + 1],       cell[(y - 1) * width + x + 1],
              cell[(y - 1) * width + x],     cell[(y - 1) * width + x - 1],
              cell[y * width + x - 1],       cell[(y + 1) * width + x - 1],
              cell[(y + 1) * width + x],     cell[(y + 1) * width + x + 1]};
          const int64_t north = raw[2];
          const int64_t west = raw[4];
          for (int i = 0; i < 8; ++i) {
            // A neighbour deleted earlier in this pass still counts as present in ia, so the
            // connection test sees the state at the start of the pass, but as gone in ic. Marks of
            // older passes are below 255 and become 0.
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
          // 1020 is 4 * 255: all four sides are occupied, so the pixel is inside a shape and not
          // on its contour.
          if (ia[0] + ia[2] + ia[4] + ia[6] == 1020) continue;
          int iv = 0;
          int iw = 0;
          for (int i = 0; i < 8; ++i) {
            if (ia[i] == 255) ++iv;
            if (ic[i] == 255) ++iw;
          }
          // iv <= 1 keeps line ends and single pixels. iw == 0 keeps a pixel whose neighbours have
          // all been deleted in this pass, so a small blob does not vanish entirely.
          if (iw == 0 || iv <= 1) continue;
          if (cconc(ia) != 1) continue;
          // The scan has already passed north and west, so either may be freshly deleted; the
          // count must also be 1 with that one really gone. In a line two pixels thick whose upper
          // row was just deleted, ia[2] = 0 raises the count for a lower pixel from 1 to 2, and
          // the lower row stays.
          if (north == mark) {
            ia[2] = 0;
            if (cconc(ia) != 1) continue;
            // Put back before the west test, which examines the loss of that neighbour alone.
            ia[2] = 255;
          }
          if (west == mark) {
            ia[4] = 0;
            if (cconc(ia) != 1) continue;
            ia[4] = 255;
          }
          // Stored at once, so later pixels of the same pass recognise the deletion by its mark.
          cell[y * width + x] = mark;
          ++ir;
        }
      }
    }
    // m - 99 is the number of the pass counted from 1; every tenth one is reported as a share of
    // the allowed steps.
    if ((m - 99) % 10 == 0) {
      progress_update(sink, preview,
                      static_cast<double>(m - 99) /
                          static_cast<double>(overflow_max));
    }
    m = m + 1;
    // A pass that deletes nothing leaves the cells unchanged, so another one could not delete
    // anything either.
    if (ir == 0) break;
  }
  // Deletion marks become 0 here, and so does any input value other than 255, on the border too.
  for (size_t k = 0; k < n; ++k) dest_channel[k] = cell[k] == 255 ? 255 : 0;
}

}  // namespace

// Counts the side neighbours at 0 that are followed, within the next two positions, by a 255. A
// count of 1 means the pixel can go without cutting a line. With only east and west set, i = 2 and
// i = 6 both count and the result is 2. ia[8] must repeat ia[0], as i = 6 reads it.
int cconc(const int ia[9]) {
  int n = 0;
  for (int i = 0; i <= 6; i += 2) {
    if (ia[i] == 0 && (ia[i + 1] == 255 || ia[i + 2] == 255)) ++n;
  }
  return n;
}

// The order of the additions affects rounding and must stay. Narrowing to float before truncating
// lifts a sum a hair below a whole number onto it, so three equal inputs v give v back.
int luminance(int c0, int c1, int c2) {
  const double g = (0.587 * static_cast<double>(c1) +
                    0.299 * static_cast<double>(c0)) +
                   0.114 * static_cast<double>(c2);
  const float f = static_cast<float>(g);
  if (f > 255.0f) return 255;
  if (f < 0.0f) return 0;
  return static_cast<int>(f);
}

// Type 0 copies one channel of a packed block into a bordered plane of (w + 2) * (h + 2) bytes;
// any other type copies the interior back and ignores the border.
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
    // Runs after the top and bottom rows are filled, so the corners pick up values from rows 0 and
    // h + 1.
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
                 bool preview, const Vals& vals, Sink* sink) {
  // The cast turns negative modes into large numbers, which land in default; there, as in mode
  // none, the buffer stays unchanged.
  switch (static_cast<unsigned>(vals.mode)) {
    case kNone:
      if (sink != nullptr) sink->message("Oh?", false);
      return;
    case kPrewitt:
      ref::prewitt(dest_channel, width, height, preview, vals, sink);
      return;
    case kGradient:
      ref::gradient(dest_channel, width, height, preview, vals, sink);
      return;
    case kRoberts:
      ref::roberts(dest_channel, width, height, preview, vals, sink);
      return;
    case kDifferential:
      ref::differential(dest_channel, width, height, preview, vals, sink);
      return;
    case kLaplace:
      ref::laplace(dest_channel, width, height, preview, vals, sink);
      return;
    case kSobel:
      ref::sobel(dest_channel, width, height, preview, vals, sink);
      return;
    default:
      return;
  }
}

namespace {

// Each operator's own 3x3 masks (rows top to bottom over a b c / d e f /
// g h i), written out here independently of the engine's table.
const int kSobelMasks[2][9] = {{-1, 0, 1, -2, 0, 2, -1, 0, 1},
                               {-1, -2, -1, 0, 0, 0, 1, 2, 1}};
// The factors 4 here and in the Roberts masks, and 2 in the differential ones, make the positive
// weights of each mask sum to 4 as in Sobel's. Responses thus span -1020..1020 for these
// operators, and one amount has a comparable effect on them.
const int kGradientMasks[2][9] = {{0, 0, 0, 0, 4, -4, 0, 0, 0},
                                  {0, 0, 0, 0, -4, 0, 0, 4, 0}};
const int kRobertsMasks[2][9] = {{0, 0, 0, 0, 4, 0, 0, 0, -4},
                                 {0, 0, 0, 0, 0, 4, 0, -4, 0}};
const int kDifferentialMasks[2][9] = {{0, 0, 0, 0, 2, -2, 0, 2, -2},
                                      {0, 0, 0, 0, -2, -2, 0, 2, 2}};
const int kLaplaceMasks[9] = {1, 1, 1, 1, -8, 1, 1, 1, 1};

// Weights and pixels are paired in reading order, without turning the mask round.
int response(const int mask[9], const Hood& n) {
  const int px[9] = {n.a, n.b, n.c, n.d, n.e, n.f, n.g, n.h, n.i};
  int sum = 0;
  for (int k = 0; k < 9; ++k) sum += mask[k] * px[k];
  return sum;
}

// Magnitude operators: sqrt(p^2 amp + q^2 amp) of the two masks.
void magnitude_operator(const int (&masks)[2][9], uint8_t* dest_channel,
                        size_t width, size_t height, bool preview,
                        const Vals& vals, Sink* sink) {
  const float amp = amp_of(vals.amount, false);
  operator_frame(dest_channel, width, height, preview, sink,
                 [amp, &masks](const Hood& n) {
                   return magnitude(response(masks[0], n),
                                    response(masks[1], n), amp);
                 });
}

}  // namespace

void prewitt(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const Vals& vals, Sink* sink) {
  const float amp = amp_of(vals.amount, true);
  operator_frame(dest_channel, width, height, preview, sink,
                 [amp](const Hood& n) {
                   // Starting at 0 discards negative responses. A largest sum of 100 with amount
                   // 128 gives 100 * 1.5 = 150.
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
              const Vals& vals, Sink* sink) {
  magnitude_operator(kGradientMasks, dest_channel, width, height, preview, vals, sink);
}

void roberts(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const Vals& vals, Sink* sink) {
  magnitude_operator(kRobertsMasks, dest_channel, width, height, preview, vals, sink);
}

void differential(uint8_t* dest_channel, size_t width, size_t height,
                  bool preview, const Vals& vals, Sink* sink) {
  magnitude_operator(kDifferentialMasks, dest_channel, width, height, preview, vals,
                     sink);
}

void laplace(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const Vals& vals, Sink* sink) {
  const float amp = amp_of(vals.amount, true);
  operator_frame(dest_channel, width, height, preview, sink,
                 [amp](const Hood& n) {
                   // With a positive amp, a pixel brighter than its surroundings has a negative
                   // response and becomes 0, while a darker one shows up: a centre 10 below its
                   // eight neighbours gives 80, or 120 at amount 128.
                   const float v = static_cast<float>(response(kLaplaceMasks, n)) * amp;
                   return to_byte(v);
                 });
}

void sobel(uint8_t* dest_channel, size_t width, size_t height, bool preview,
           const Vals& vals, Sink* sink) {
  magnitude_operator(kSobelMasks, dest_channel, width, height, preview, vals, sink);
}

void thinning(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const Vals& vals, Sink* sink) {
  // Markers live outside the byte range, so they never meet 255 or 0.
  thin_cells(dest_channel, width, height, preview, vals, sink,
             [](int64_t m) { return -m; });
}

// Marks are the low byte of the pass number, starting at 100. If the passes get as far as m = 255,
// the mark equals a line pixel: every neighbour at 255 then counts as just deleted, iw is 0 for
// each pixel, nothing is removed and the loop ends.
void thinning_byte_markers(uint8_t* dest_channel, size_t width, size_t height,
                           bool preview, const Vals& vals,
                           Sink* sink) {
  thin_cells(dest_channel, width, height, preview, vals, sink,
             [](int64_t m) { return m & 0xff; });
}


// ---- The photo stages, one function each ----------------------------------

namespace {

// Hysteresis derives its looser bound from T as T * NUM / DEN of the way
// toward the target's end.
constexpr int kHysteresisNum = 1;
constexpr int kHysteresisDen = 2;

using u128 = unsigned __int128;

}  // namespace

// The Gaussian's weight at distance 1, scaled by 2^32. s is the standard deviation in tenths, so
// exp(-1 / (2 sigma^2)) becomes exp(-50 / s^2); s = 10 gives about 0.6065. s must not be 0.
uint32_t gaussian_q(int s) {
  const long double x = -50.0L / (static_cast<long double>(s) * s);
  return static_cast<uint32_t>(std::llround(std::ldexp(std::exp(x), 32)));
}

std::vector<int64_t> gaussian_weights(int s) {
  // Three standard deviations rounded up to whole pixels: s = 10 gives 3, s = 1 gives 1.
  const int r = (3 * s + 9) / 10;
  const u128 one = u128{1} << 32;
  const u128 q = gaussian_q(s);
  const u128 q2 = (q * q) >> 32;
  std::vector<u128> g(static_cast<size_t>(r) + 1);
  g[0] = one;
  u128 u = q;
  for (int k = 1; k <= r; ++k) {
    // The weight at distance k is q to the power k^2, and k^2 is the sum of the first k odd
    // numbers. u holds q^(2k - 1) and grows by q^2 each round, so integer products suffice.
    g[k] = (g[k - 1] * u) >> 32;
    u = (u * q2) >> 32;
  }
  u128 total = g[0];
  for (int k = 1; k <= r; ++k) total += 2 * g[k];
  std::vector<int64_t> wt(static_cast<size_t>(r) + 1);
  int64_t side = 0;
  for (int k = 1; k <= r; ++k) {
    wt[k] = static_cast<int64_t>((g[k] * (u128{1} << 14) + total / 2) / total);
    side += wt[k];
  }
  // The centre takes the rounding remainder, making the full kernel sum to exactly 16384 so that
  // flat areas keep their value. For s = 10 the weights are 6536, 3966, 885 and 73.
  wt[0] = (int64_t{1} << 14) - 2 * side;
  return wt;
}

void smooth_plane(std::vector<uint8_t>& plane, size_t w, size_t h, int s) {
  if (s <= 0 || w == 0 || h == 0) return;
  const std::vector<int64_t> wt = gaussian_weights(s);
  const int64_t r = static_cast<int64_t>(wt.size()) - 1;
  const int64_t W = static_cast<int64_t>(w), H = static_cast<int64_t>(h);
  auto clampi = [](int64_t v, int64_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
  // Holds the horizontal result with 8 fractional bits. The vertical pass needs it apart from
  // plane, which it overwrites.
  std::vector<int64_t> mid(w * h);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      int64_t sum = 0;
      for (int64_t k = -r; k <= r; ++k)
        sum += wt[static_cast<size_t>(k < 0 ? -k : k)] *
               plane[static_cast<size_t>(y * W + clampi(x + k, W))];
      // Weights carry 14 bits; dropping 6 leaves 8, and the second pass drops the remaining 8 + 14
      // = 22. The added halves round to nearest. A flat 100 becomes 25600 here and 100 again at
      // the end.
      mid[static_cast<size_t>(y * W + x)] = (sum + 32) >> 6;
    }
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      int64_t sum = 0;
      for (int64_t k = -r; k <= r; ++k)
        sum += wt[static_cast<size_t>(k < 0 ? -k : k)] *
               mid[static_cast<size_t>(clampi(y + k, H) * W + x)];
      plane[static_cast<size_t>(y * W + x)] =
          static_cast<uint8_t>((sum + (int64_t{1} << 21)) >> 22);
    }
}

// The rule for the edge modes' automatic threshold: the lowest t at or
// above mean + 1.2 standard deviations of the values above 0.
constexpr int kEdgeTenths = 12;
int edge_threshold(const uint64_t hist[256], uint64_t) {
  // Counting starts at 1, so pixels without any edge do not pull the mean down. With nothing above
  // 0 the answer is 255. One 10 and one 20 give n = 2, sum = 30, squares = 500 and spread = 100; t
  // = 21 is the first to pass, with 120^2 = 14400 >= 144 * 100.
  u128 n = 0, sum = 0, squares = 0;
  for (int v = 1; v < 256; ++v) {
    n += hist[v];
    sum += static_cast<u128>(hist[v]) * v;
    squares += static_cast<u128>(hist[v]) * v * v;
  }
  if (n == 0) return 255;
  // t >= mean + k sd  <=>  10 (t n - sum) >= K sqrt(n squares - sum^2).
  const u128 spread = n * squares - sum * sum;
  for (int t = 1; t <= 255; ++t) {
    // The difference below is unsigned and would wrap for a t under the mean.
    if (t * n < sum) continue;
    const u128 lhs = (t * n - sum) * 10;
    if (lhs * lhs >= static_cast<u128>(kEdgeTenths) * kEdgeTenths * spread) return t;
  }
  return 255;
}

// The derived bound, held to 1..255.
int hysteresis_bound(int t, bool white_target) {
  // For a white target a looser bound is a lower one: t = 100 gives 50. Otherwise it is a higher
  // one, halfway from t to 256: t = 100 gives 256 - 78 = 178.
  const int b = white_target ? (t * kHysteresisNum) / kHysteresisDen
                             : 256 - ((256 - t) * kHysteresisNum) / kHysteresisDen;
  return b < 1 ? 1 : b > 255 ? 255 : b;
}

namespace {

// Direction classes across an edge: the two neighbours compared by
// non-maximum suppression.
enum Dir { kH, kV, kD1, kD2 };

// Laplace has a single symmetric mask and therefore no direction to follow.
bool has_direction(int32_t mode) {
  return mode == kPrewitt || mode == kGradient || mode == kRoberts ||
         mode == kDifferential || mode == kSobel;
}

Dir class_of(int64_t gx, int64_t gy) {
  const int64_t a = gx < 0 ? -gx : gx;
  const int64_t b = gy < 0 ? -gy : gy;
  if (32768 * b < 13573 * a) return kH;
  if (32768 * b > 79109 * a) return kV;
  return gx * gy > 0 ? kD1 : kD2;
}

Dir direction(int32_t mode, const Hood& n) {
  if (mode == kPrewitt) {
    int best = 0;
    int best_sum = response(kCompass[0], n);
    for (int k = 1; k < 8; ++k) {
      const int sum = response(kCompass[k], n);
      // The strict comparison lets the lowest mask index win a tie.
      if (sum > best_sum) {
        best = k;
        best_sum = sum;
      }
    }
    static const Dir kByMask[4] = {kV, kD1, kH, kD2};
    return kByMask[best % 4];
  }
  const int(*masks)[9] = mode == kSobel      ? kSobelMasks
                         : mode == kGradient ? kGradientMasks
                         : mode == kRoberts  ? kRobertsMasks
                                             : kDifferentialMasks;
  const int64_t p = response(masks[0], n);
  const int64_t q = response(masks[1], n);
  // class_of expects right minus left and bottom minus top, which is what Sobel's masks yield.
  // Roberts' p and q lie on the diagonals: q - p = 4(f + i - e - h) and -(p + q) = 4(h + i - e -
  // f). The other two have p as left minus right, hence the sign change.
  if (mode == kSobel) return class_of(p, q);
  if (mode == kRoberts) return class_of(q - p, -(p + q));
  return class_of(-p, q);  // gradient, differential
}

// A w x h plane with a one-pixel replicated border, as the channel buffer.
std::vector<uint8_t> bordered(const std::vector<uint8_t>& plane, size_t w,
                              size_t h) {
  const size_t bw = w + 2;
  std::vector<uint8_t> buf(bw * (h + 2), 0);
  // Leaves early because w - 1 or h - 1 below would wrap for an empty plane.
  if (w == 0 || h == 0) return buf;
  for (size_t y = 0; y < h + 2; ++y)
    for (size_t x = 0; x < bw; ++x) {
      const size_t sx = x == 0 ? 0 : x > w ? w - 1 : x - 1;
      const size_t sy = y == 0 ? 0 : y > h ? h - 1 : y - 1;
      buf[y * bw + x] = plane[sy * w + sx];
    }
  return buf;
}

std::vector<uint8_t> interior(const std::vector<uint8_t>& buf, size_t w,
                              size_t h) {
  std::vector<uint8_t> plane(w * h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) plane[y * w + x] = buf[(y + 1) * (w + 2) + x + 1];
  return plane;
}

// Keeps a magnitude only where it is no smaller than both neighbours across
// its edge (coordinates clamped to the block).
std::vector<uint8_t> suppress(const std::vector<uint8_t>& m,
                              const std::vector<Dir>& dir, size_t w, size_t h) {
  const int64_t W = static_cast<int64_t>(w), H = static_cast<int64_t>(h);
  auto at = [&](int64_t x, int64_t y) {
    x = x < 0 ? 0 : x >= W ? W - 1 : x;
    y = y < 0 ? 0 : y >= H ? H - 1 : y;
    return m[static_cast<size_t>(y * W + x)];
  };
  std::vector<uint8_t> out(w * h);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      int64_t dx = 0, dy = 0;
      switch (dir[static_cast<size_t>(y * W + x)]) {
        case kH: dx = 1; break;
        case kV: dy = 1; break;
        case kD1: dx = 1; dy = 1; break;
        case kD2: dx = 1; dy = -1; break;
      }
      const uint8_t v = at(x, y);
      // Ties survive, so equal neighbours on a plateau both stay. Comparing in m and writing to
      // out keeps the result independent of scan order.
      const bool keep = v >= at(x - dx, y - dy) && v >= at(x + dx, y + dy);
      out[static_cast<size_t>(y * W + x)] = keep ? v : 0;
    }
  return out;
}

const int kDx8[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kDy8[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// The 8-connected components of the pixels where `in` is true, as a label
// per pixel (-1 outside) and the pixel count of each label.
std::vector<int> label8(const std::vector<bool>& in, size_t w, size_t h,
                        std::vector<size_t>* sizes) {
  // Flood fill with an explicit stack; labels are numbered in scan order. Counts are appended, so
  // the caller passes an empty vector for sizes to be indexed by label.
  std::vector<int> id(w * h, -1);
  const int64_t W = static_cast<int64_t>(w), H = static_cast<int64_t>(h);
  int next = 0;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      if (!in[static_cast<size_t>(y * W + x)] || id[static_cast<size_t>(y * W + x)] >= 0)
        continue;
      std::vector<int64_t> todo = {y * W + x};
      id[static_cast<size_t>(y * W + x)] = next;
      size_t count = 0;
      while (!todo.empty()) {
        const int64_t p = todo.back();
        todo.pop_back();
        ++count;
        for (int k = 0; k < 8; ++k) {
          const int64_t nx = p % W + kDx8[k], ny = p / W + kDy8[k];
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const size_t q = static_cast<size_t>(ny * W + nx);
          if (in[q] && id[q] < 0) {
            // Labelled when pushed, not when popped, so no pixel enters the stack twice and the
            // count stays exact.
            id[q] = next;
            todo.push_back(ny * W + nx);
          }
        }
      }
      sizes->push_back(count);
      ++next;
    }
  return id;
}

// Two-level threshold: the pieces of candidates (binarized at the looser
// bound) that hold a seed (binarized at T).
// Sauvola's threshold of each pixel's own window (radius r, cut to the
// block), counted out in full for every pixel: below when
// 640 n^2 v < S1 (512 n + isqrt(n S2 - S1^2)).
std::vector<uint8_t> local_threshold(const std::vector<uint8_t>& c, size_t w, size_t h,
                                     int r, int xa) {
  std::vector<uint8_t> out(w * h);
  const int64_t W = static_cast<int64_t>(w), H = static_cast<int64_t>(h);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      // Near the block's edge the window holds fewer pixels, so n is counted and not taken from r.
      u128 n = 0, s1 = 0, s2 = 0;
      for (int64_t j = std::max<int64_t>(0, y - r); j <= std::min<int64_t>(H - 1, y + r); ++j)
        for (int64_t i = std::max<int64_t>(0, x - r); i <= std::min<int64_t>(W - 1, x + r); ++i) {
          const u128 v = c[static_cast<size_t>(j * W + i)];
          ++n;
          s1 += v;
          s2 += v * v;
        }
      const u128 spread = n * s2 - s1 * s1;
      // The integer square root by bisection.
      u128 lo = 0, hi = u128{1} << 64;
      // Keeps lo^2 <= spread < hi^2. Starting hi at 2^64 is possible because only mid is squared,
      // and it stays below 2^64.
      while (hi - lo > 1) {
        const u128 mid = (lo + hi) / 2;
        (mid * mid <= spread ? lo : hi) = mid;
      }
      const u128 v = c[static_cast<size_t>(y * W + x)];
      // Divided by 640 n^2 this reads v < mean * (0.8 + sd / 640). In a flat window of 100 the
      // limit is 80, so its pixels are not below.
      const bool below = 640 * n * n * v < s1 * (512 * n + lo);
      out[static_cast<size_t>(y * W + x)] = static_cast<uint8_t>((below ? 255 : 0) ^ xa);
    }
  return out;
}

std::vector<uint8_t> hysteresis(const std::vector<uint8_t>& c, size_t w,
                                size_t h, int t, int low, int xa) {
  // The second bound can never be stricter than t, so every seed is also a candidate. With xa =
  // 255, t = 100 and low = 50, pixels from 50 up stay if their piece reaches 100; low = 120 is cut
  // to 100, a plain threshold.
  const int loose = xa == 255 ? std::min(low, t) : std::max(low, t);
  auto binarize = [xa](int v, int bound) { return (v < bound ? 255 : 0) ^ xa; };
  std::vector<bool> cand(w * h);
  for (size_t p = 0; p < w * h; ++p) cand[p] = binarize(c[p], loose) == 255;
  std::vector<size_t> sizes;
  const std::vector<int> id = label8(cand, w, h, &sizes);
  std::vector<bool> seeded(sizes.size(), false);
  for (size_t p = 0; p < w * h; ++p)
    if (binarize(c[p], t) == 255 && id[p] >= 0) seeded[static_cast<size_t>(id[p])] = true;
  std::vector<uint8_t> out(w * h, 0);
  for (size_t p = 0; p < w * h; ++p)
    if (id[p] >= 0 && seeded[static_cast<size_t>(id[p])]) out[p] = 255;
  return out;
}

// Line pieces (8-connected 255) under n pixels become 0.
void drop_short(std::vector<uint8_t>& plane, size_t w, size_t h, int n) {
  // Sizes count pixels, and a piece of exactly n pixels stays.
  std::vector<bool> in(w * h);
  for (size_t p = 0; p < w * h; ++p) in[p] = plane[p] == 255;
  std::vector<size_t> sizes;
  const std::vector<int> id = label8(in, w, h, &sizes);
  for (size_t p = 0; p < w * h; ++p)
    if (id[p] >= 0 && sizes[static_cast<size_t>(id[p])] < static_cast<size_t>(n))
      plane[p] = 0;
}

// The clean-up stages take the bordered buffer; the border stays 0 and is
// never read.
template <typename F>
void on_bordered(std::vector<uint8_t>& plane, size_t w, size_t h, F stage) {
  // Unlike bordered(), the ring is 0 and not a copy of the edge pixels, so a shape does not
  // continue past the block.
  std::vector<uint8_t> buf((w + 2) * (h + 2), 0);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) buf[(y + 1) * (w + 2) + x + 1] = plane[y * w + x];
  stage(buf.data());
  plane = interior(buf, w, h);
}

// One channel pass: the channel it reads and the channels it writes.
struct Pass {
  int channel = 0;
  bool desaturated = false;  // RGB with desaturate: luminance, all colour channels
  int text = 0;              // 0 gray, 1 desaturated, 2.. red, green, blue
  std::vector<int> targets;
};

}  // namespace

void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const Vals& vals, Sink* sink) {
  // Forwards with settings that are default except for vals, and reports no thresholds; dest must
  // point at the block's first pixel, as the coordinates supply just its size.
  Settings s;
  s.vals = vals;
  ref::apply_filter(dest, x2 - x1, y2 - y1, bpp, bytes, d_is_gray, d_is_rgb,
                    preview, s, sink, nullptr);
}

// Rows of dest are packed, w * bpp bytes apart. If thresholds is given, each pass that chooses or
// is given an automatic threshold appends one, in pass order.
void apply_filter(uint8_t* dest, size_t w, size_t h, int bpp, int bytes,
                  bool d_is_gray, bool d_is_rgb, bool preview,
                  const Settings& s, Sink* sink, std::vector<int>* thresholds) {
  const Vals& v = s.vals;
  const size_t n = w * h;
  const size_t ubpp = static_cast<size_t>(bpp);
  const bool kind = d_is_gray || d_is_rgb;
  const bool edge = v.mode != kNone;
  // Mode none has nothing to show without a threshold, so it is always binarized; edge modes are
  // when thinning is on.
  const bool bin = !edge || v.thinning == 1;
  // The photo stages know the seven modes and the gray and RGB layouts only.
  const bool photo = kind && v.mode >= kNone && v.mode <= kSobel;
  // Binarizing marks values below the threshold with 255; XOR with 255 marks those at or above it
  // instead.
  const int xa = v.color == 255 ? 255 : 0;
  // Thinned lines are the 255 of the buffer: white lines need no final
  // inversion, black ones all of it.
  const bool thinned = kind && v.thinning == 1;
  const int xb = thinned && s.lines != Lines::kClassic
                     ? (s.lines == Lines::kBlack ? 255 : 0)
                     : (inversion_b(v) ? 255 : 0);
  auto px = [&](size_t p, int c) -> uint8_t& {
    return dest[p * ubpp + static_cast<size_t>(c)];
  };

  // Inversion up front: every later read sees pre(v).
  if (v.invert == 1) complement(dest, w, h, bpp, bytes);

  std::vector<Pass> passes;
  if (d_is_gray) {
    passes.push_back({0, false, 0, {0}});
  } else if (d_is_rgb && v.desaturate == 1) {
    // One computed plane goes to every colour channel, so the result is gray.
    Pass p{0, true, 1, {}};
    for (int c = 0; c < bytes; ++c) p.targets.push_back(c);
    passes.push_back(p);
  } else {
    // RGB one pass per channel; neither gray nor RGB likewise, with no
    // operator and no thinning.
    for (int j = 0; j < bytes; ++j) passes.push_back({j, false, 2 + j, {j}});
  }

  auto channel_plane = [&](int c) {
    std::vector<uint8_t> plane(n);
    for (size_t p = 0; p < n; ++p) plane[p] = px(p, c);
    return plane;
  };
  auto write = [&](const Pass& pass, const std::vector<uint8_t>& plane, int x) {
    for (size_t p = 0; p < n; ++p)
      for (int c : pass.targets) px(p, c) = static_cast<uint8_t>(plane[p] ^ x);
  };

  // Needs three colour channels, since the edge pass then reads channels 0, 1 and 2.
  const bool color_edges = s.color_edges && photo && d_is_rgb &&
                           v.desaturate == 1 && v.mode >= kPrewitt &&
                           v.mode <= kSobel;
  const bool nms = s.nms && photo && has_direction(v.mode);
  const int smooth = photo ? s.smooth : 0;

  // The value each pass compares with its threshold (edge modes: the
  // magnitude, or what an operator left).
  std::vector<std::vector<uint8_t>> value(passes.size());

  if (!edge) {
    for (size_t k = 0; k < passes.size(); ++k) {
      const Pass& pass = passes[k];
      std::vector<uint8_t> plane(n);
      for (size_t p = 0; p < n; ++p)
        plane[p] = pass.desaturated
                       ? static_cast<uint8_t>(luminance(px(p, 0), px(p, 1), px(p, 2)))
                       : px(p, pass.channel);
      smooth_plane(plane, w, h, smooth);
      value[k] = plane;
    }
  } else if (!kind) {
    // A layout that is neither gray nor RGB gets one message, and its raw channels stand in for
    // magnitudes.
    if (sink != nullptr) sink->message(N_("Error!"), true);
    for (size_t k = 0; k < passes.size(); ++k) value[k] = channel_plane(passes[k].channel);
  } else {
    for (size_t k = 0; k < passes.size(); ++k) {
      const Pass& pass = passes[k];
      progress_init(sink, preview, stage_text(Stage::EDGE, pass.text));
      // In the edge modes a desaturated pass reads channel 0, unless color_edges makes it take the
      // strongest response of three.
      std::vector<int> sources = {pass.channel};
      if (color_edges) sources = {0, 1, 2};
      std::vector<uint8_t> mag(n, 0);
      std::vector<Dir> dir(n, kH);
      for (size_t i = 0; i < sources.size(); ++i) {
        std::vector<uint8_t> plane = channel_plane(sources[i]);
        smooth_plane(plane, w, h, smooth);
        const std::vector<uint8_t> in = bordered(plane, w, h);
        // A separate copy, because edge_detect overwrites buf while direction() still needs the
        // smoothed input.
        std::vector<uint8_t> buf = in;
        // The border makes the block's outer pixels interior to the buffer, so the operator
        // reaches them.
        ref::edge_detect(buf.data(), w + 2, h + 2, preview, v, sink);
        const std::vector<uint8_t> r = interior(buf, w, h);
        for (size_t y = 0; y < h; ++y)
          for (size_t x = 0; x < w; ++x) {
            const size_t p = y * w + x;
            // Ties keep the lowest channel's direction.
            if (i > 0 && r[p] <= mag[p]) continue;
            mag[p] = r[p];
            if (nms)
              dir[p] = direction(v.mode, hood_at(in, static_cast<int64_t>(w + 2),
                                                 static_cast<int64_t>(x + 1),
                                                 static_cast<int64_t>(y + 1)));
          }
      }
      // Comes after the channels are merged, so neighbours are compared by their strongest
      // magnitudes.
      if (nms) mag = suppress(mag, dir, w, h);
      value[k] = mag;
    }
  }

  // Edge modes without thinning: the magnitudes are the result.
  if (!bin) {
    // Without thinning the colour cancels out: colour 255 with invert 0 gives 255 ^ 255 = 0, and
    // colour 0 gives 0 ^ 0 = 0, so magnitudes go out as they are. With invert 1 both give 255.
    for (size_t k = 0; k < passes.size(); ++k) write(passes[k], value[k], xa ^ xb);
    return;
  }

  std::vector<std::vector<uint8_t>> fg(passes.size());
  for (size_t k = 0; k < passes.size(); ++k) {
    const Pass& pass = passes[k];
    std::vector<uint8_t> c = value[k];
    if (edge && pass.desaturated)
      for (auto& b : c) b = static_cast<uint8_t>(luminance(b, b, b));
    // Mode none's local rule: a threshold of each pixel's own, and no
    // hysteresis with it.
    const bool local = s.auto_threshold && s.method == Method::kLocal && !edge && photo;
    if (local) {
      // Each pixel has its own threshold here, so nothing is appended to thresholds for this pass.
      fg[k] = local_threshold(c, w, h, std::clamp(s.local_radius, 1, 1000), xa);
      if (kind && s.despeckle > 0)
        on_bordered(fg[k], w, h, [&](uint8_t* buf) { despeckle(buf, w, h, s.despeckle); });
      continue;
    }
    int t = v.threshold;
    if (s.auto_threshold) {
      uint64_t hist[256] = {};
      for (uint8_t b : c) ++hist[b];
      // Given values take precedence pass by pass: with given_count 2 on RGB, red and green use
      // theirs and blue is still computed.
      if (static_cast<int32_t>(k) < s.given_count && k < 3)
        t = s.given[k];
      else if (s.method == Method::kEdge && edge && photo)
        t = edge_threshold(hist, n);
      else
        t = otsu_threshold(hist);
      if (thresholds != nullptr) thresholds->push_back(t);
    }
    std::vector<uint8_t> b(n);
    if (photo && (s.hysteresis_auto || s.hysteresis > 0)) {
      const int low = s.hysteresis_auto ? hysteresis_bound(t, xa == 255) : s.hysteresis;
      b = hysteresis(c, w, h, t, low, xa);
    } else {
      for (size_t p = 0; p < n; ++p)
        b[p] = static_cast<uint8_t>((static_cast<int32_t>(c[p]) < t ? 255 : 0) ^ xa);
    }
    if (kind && s.despeckle > 0)
      on_bordered(b, w, h, [&](uint8_t* buf) { despeckle(buf, w, h, s.despeckle); });
    fg[k] = b;
  }

  if (thinned) {
    for (size_t k = 0; k < passes.size(); ++k) {
      progress_init(sink, preview, stage_text(Stage::LINE, passes[k].text));
      // Edge pixels are repeated outwards, so a line that touches the block's edge is thinned as
      // though it went on.
      std::vector<uint8_t> buf = bordered(fg[k], w, h);
      ref::thinning(buf.data(), w + 2, h + 2, preview, v, sink);
      fg[k] = interior(buf, w, h);
      if (s.prune > 0)
        on_bordered(fg[k], w, h, [&](uint8_t* b) { prune(b, w, h, s.prune); });
      // Runs after thinning and pruning, so the pixel count approximates the length of the line
      // that is left.
      if (photo && s.min_length > 0) drop_short(fg[k], w, h, s.min_length);
    }
  }

  for (size_t k = 0; k < passes.size(); ++k) write(passes[k], fg[k], xb);
}

}  // namespace ref
