/*
 * Builds the reduced picture of a whole selection. fit_size chooses the reduced size; fitted_view
 * then copies the source into the caller's scratch buffer, filters that copy in place and hands it
 * to reduce_view. reduce_view works out the column bounds once, picks the template for the layout
 * and spreads the output rows over threads, which only read the shared bounds and source. The
 * reduction rule comes from the same settings as the filter, so thinned lines are recognised by
 * the value the plan gives them.
 */
#include "fit_view.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fenwire/plan.h"
#include "fenwire/pool.h"

namespace fw::gimp {

FitSize fit_size(size_t width, size_t height, size_t max_width,
                 size_t max_height) {
  if (width == 0 || height == 0 || max_width == 0 || max_height == 0) return {};
  if (width <= max_width && height <= max_height) return {width, height};
  // Compare width / height with max_width / max_height without division;
  // the products fit in 128 bits.
  const unsigned __int128 wide =
      static_cast<unsigned __int128>(width) * max_height;
  const unsigned __int128 tall =
      static_cast<unsigned __int128>(height) * max_width;
  FitSize f;
  // 1000 x 500 into 480 x 320 compares 320000 with 240000, so the width becomes 480 and the height
  // 240. The width exceeds max_width in this branch, so neither side grows, as reduce_view
  // requires.
  if (wide >= tall) {  // the width fills the area
    f.width = max_width;
    // Doubling both terms and adding the divisor's half rounds to nearest: 1000 x 333 at width 480
    // is 159.84 high and gives 160.
    const unsigned __int128 h =
        (static_cast<unsigned __int128>(height) * max_width * 2 + width) /
        (static_cast<unsigned __int128>(width) * 2);
    // A very flat selection would round to nothing: 10000 x 1 at width 480 gives 0, raised to 1.
    f.height = static_cast<size_t>(std::max<unsigned __int128>(h, 1));
  } else {
    f.height = max_height;
    const unsigned __int128 w =
        (static_cast<unsigned __int128>(width) * max_height * 2 + height) /
        (static_cast<unsigned __int128>(height) * 2);
    f.width = static_cast<size_t>(std::max<unsigned __int128>(w, 1));
  }
  return f;
}

Reduction reduction_for(const Settings& s, Layout layout) {
  const Plan p = make_plan(s, layout);
  Reduction r;
  r.line_wins = p.thinning;
  r.line_value = p.line_value;
  return r;
}

namespace {

// Requiring dst to be no larger than src gives every cell at least one source pixel, so the
// divisions by the pixel count never meet zero.
bool fits(const ImageView& src, const ImageView& dst) {
  const size_t ch = static_cast<size_t>(channels(src.layout));
  return src.data != nullptr && dst.data != nullptr &&
         src.layout == dst.layout && dst.width > 0 && dst.height > 0 &&
         dst.width <= src.width && dst.height <= src.height &&
         src.stride >= src.width * ch && dst.stride >= dst.width * ch;
}

}  // namespace

namespace {

// One output row of cells: source rows [y0, y1), the cells' column bounds
// in `xs` (w + 1 of them). Laid out for the compiler: the channel count and
// alpha are constants here.
template <int CH, bool ALPHA>
void reduce_row(const ImageView& src, size_t y0, size_t y1,
                const std::vector<size_t>& xs, uint8_t* out, size_t w,
                const Reduction& how) {
  constexpr int colours = ALPHA ? CH - 1 : CH;
  const uint8_t lv = how.line_value;
  for (size_t o = 0; o < w; ++o) {
    const size_t x0 = xs[o], x1 = xs[o + 1];
    uint64_t sum[CH] = {}, wsum[colours] = {}, asum = 0;
    // Zero means that no visible pixel of the cell has the line value in that channel; without
    // alpha a match counts as 255.
    unsigned line[colours] = {};  // the largest alpha of a line pixel
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* p = src.data + y * src.stride + x0 * CH;
      for (size_t x = x0; x < x1; ++x, p += CH) {
        for (int c = 0; c < CH; ++c) sum[c] += p[c];
        const unsigned a = ALPHA ? p[CH - 1] : 255u;
        if constexpr (ALPHA) {
          asum += a;
          for (int c = 0; c < colours; ++c) wsum[c] += uint64_t(p[c]) * a;
        }
        for (int c = 0; c < colours; ++c)
          if (p[c] == lv && a > line[c]) line[c] = a;
      }
    }
    const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
    uint8_t* q = out + o * CH;
    unsigned line_alpha = 0;
    for (int c = 0; c < colours; ++c) {
      // Decided per channel, so one output pixel can take the line value in red and an average in
      // blue.
      if (how.line_wins && line[c] > 0) {
        q[c] = lv;
        line_alpha = std::max(line_alpha, line[c]);
      } else if (ALPHA && asum > 0) {
        // Adding half the divisor rounds to nearest. Red 200 at alpha 255 beside red 0 at alpha 0
        // gives 200, where the plain mean would give 100.
        q[c] = uint8_t((wsum[c] + asum / 2) / asum);
      } else {
        q[c] = uint8_t((sum[c] + n / 2) / n);
      }
    }
    // One line channel is enough to give the whole pixel the line's alpha, including its averaged
    // channels.
    if constexpr (ALPHA)
      q[CH - 1] = line_alpha > 0 ? uint8_t(line_alpha)
                                 : uint8_t((sum[CH - 1] + n / 2) / n);
  }
}

template <int CH, bool ALPHA>
void reduce_all(const ImageView& src, const ImageView& dst,
                const std::vector<size_t>& xs, const Reduction& how, int threads) {
  const size_t h = dst.height;
  const size_t H = src.height;
  // Pieces of 16 rows of the view, handed out as threads come free.
  fw::parallel_for((h + 15) / 16, threads, [&](size_t k) {
    for (size_t cy = 16 * k; cy < std::min(h, 16 * k + 16); ++cy) {
      // Multiplying before dividing makes one cell's end the next one's start, with no gaps. 10
      // source rows into 4 give bounds 0, 2, 5, 7, 10. Each output row belongs to a single piece,
      // so the threads need no lock.
      const size_t y0 = cy * H / dst.height, y1 = (cy + 1) * H / dst.height;
      reduce_row<CH, ALPHA>(src, y0, y1, xs, dst.data + cy * dst.stride, dst.width, how);
    }
  });
}

}  // namespace

bool reduce_view(const ImageView& src, const ImageView& dst,
                 const Reduction& how, int threads) {
  if (!fits(src, dst)) return false;
  // Cell o covers source columns [o * W / w, (o + 1) * W / w).
  std::vector<size_t> xs(dst.width + 1);
  // The extra last entry equals src.width, which closes the final cell.
  for (size_t o = 0; o <= dst.width; ++o) xs[o] = o * src.width / dst.width;
  const int n = threads > 0 ? threads : fw::usable_cores();
  switch (src.layout) {
    case Layout::kGray: reduce_all<1, false>(src, dst, xs, how, n); break;
    case Layout::kGrayAlpha: reduce_all<2, true>(src, dst, xs, how, n); break;
    case Layout::kRgb: reduce_all<3, false>(src, dst, xs, how, n); break;
    case Layout::kRgba: reduce_all<4, true>(src, dst, xs, how, n); break;
  }
  return true;
}

fw::RunResult fitted_view(const ImageView& source, const Settings& s,
                          std::vector<uint8_t>& scratch, const ImageView& dst,
                          const RunOptions& opt) {
  fw::RunResult r;
  if (!fits(source, dst)) {
    r.ok = false;
    r.error = "the views do not fit";
    return r;
  }
  // The copy is packed without padding, so its stride may differ from the source's and the rows
  // are copied one at a time.
  const size_t row = source.width * static_cast<size_t>(channels(source.layout));
  try {
    // The caller owns this buffer and can pass it again, sparing a new allocation. After success
    // it holds the filtered picture at full size.
    scratch.resize(row * source.height);
  } catch (const std::bad_alloc&) {
    r.ok = false;
    r.out_of_memory = true;
    r.error = "out of memory";
    return r;
  }
  for (size_t y = 0; y < source.height; ++y)
    std::memcpy(scratch.data() + y * row, source.data + y * source.stride, row);
  const ImageView copy{scratch.data(), source.width, source.height, row,
                       source.layout};
  r = fw::process(copy, s, opt);
  if (!r.ok || r.cancelled) {
    // A cancelled run counts as not ok, so testing `ok` is enough to know whether dst was filled.
    if (r.cancelled) r.ok = false;
    return r;
  }
  try {
    // The result can be ignored: the copy has the size and layout already checked against dst. The
    // thresholds in `r` from the filter run are kept.
    reduce_view(copy, dst, reduction_for(s, source.layout), opt.threads);
  } catch (const std::bad_alloc&) {
    r.ok = false;
    r.out_of_memory = true;
    r.error = "out of memory";
  }
  return r;
}

}  // namespace fw::gimp
