#include "fit_view.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fenwire/plan.h"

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
  if (wide >= tall) {  // the width fills the area
    f.width = max_width;
    const unsigned __int128 h =
        (static_cast<unsigned __int128>(height) * max_width * 2 + width) /
        (static_cast<unsigned __int128>(width) * 2);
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

bool fits(const ImageView& src, const ImageView& dst) {
  const size_t ch = static_cast<size_t>(channels(src.layout));
  return src.data != nullptr && dst.data != nullptr &&
         src.layout == dst.layout && dst.width > 0 && dst.height > 0 &&
         dst.width <= src.width && dst.height <= src.height &&
         src.stride >= src.width * ch && dst.stride >= dst.width * ch;
}

}  // namespace

bool reduce_view(const ImageView& src, const ImageView& dst,
                 const Reduction& how) {
  if (!fits(src, dst)) return false;
  const int ch = channels(src.layout);
  const bool alpha = src.layout == Layout::kGrayAlpha || src.layout == Layout::kRgba;
  const int colours = alpha ? ch - 1 : ch;
  const size_t W = src.width, H = src.height, w = dst.width, h = dst.height;

  // The output column of each source column.
  std::vector<size_t> col(W);
  for (size_t x = 0, cx = 0; x < W; ++x) {
    while ((cx + 1) * W / w <= x) ++cx;
    col[x] = cx;
  }
  // Per output column: plain sums, alpha-weighted sums, alpha sum, pixel
  // count, and for the line rule the largest alpha of a line pixel per
  // channel (0 = none found; opaque layouts count as 255).
  std::vector<uint64_t> sum(w * ch), wsum(w * colours), asum(w), count(w);
  std::vector<uint16_t> line(w * colours);
  const uint8_t lv = how.line_value;

  for (size_t cy = 0; cy < h; ++cy) {
    const size_t y0 = cy * H / h, y1 = (cy + 1) * H / h;
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(wsum.begin(), wsum.end(), 0);
    std::fill(asum.begin(), asum.end(), 0);
    std::fill(count.begin(), count.end(), 0);
    std::fill(line.begin(), line.end(), 0);
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* row = src.data + y * src.stride;
      for (size_t x = 0; x < W; ++x) {
        const uint8_t* p = row + x * ch;
        const size_t o = col[x];
        ++count[o];
        for (int c = 0; c < ch; ++c) sum[o * ch + c] += p[c];
        const unsigned a = alpha ? p[ch - 1] : 255u;
        if (alpha) {
          asum[o] += a;
          for (int c = 0; c < colours; ++c) wsum[o * colours + c] += uint64_t(p[c]) * a;
        }
        if (how.line_wins && a > 0)
          for (int c = 0; c < colours; ++c)
            if (p[c] == lv && a > line[o * colours + c]) line[o * colours + c] = uint16_t(a);
      }
    }
    uint8_t* out = dst.data + cy * dst.stride;
    for (size_t o = 0; o < w; ++o) {
      const uint64_t n = count[o];
      uint8_t* q = out + o * ch;
      uint16_t line_alpha = 0;
      for (int c = 0; c < colours; ++c) {
        if (line[o * colours + c] > 0) {
          q[c] = lv;
          line_alpha = std::max(line_alpha, line[o * colours + c]);
        } else if (alpha && asum[o] > 0) {
          q[c] = uint8_t((wsum[o * colours + c] + asum[o] / 2) / asum[o]);
        } else {
          q[c] = uint8_t((sum[o * ch + c] + n / 2) / n);
        }
      }
      if (alpha)
        q[ch - 1] = line_alpha > 0 ? uint8_t(line_alpha)
                                   : uint8_t((sum[o * ch + ch - 1] + n / 2) / n);
    }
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
  const size_t row = source.width * static_cast<size_t>(channels(source.layout));
  try {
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
    if (r.cancelled) r.ok = false;
    return r;
  }
  try {
    reduce_view(copy, dst, reduction_for(s, source.layout));
  } catch (const std::bad_alloc&) {
    r.ok = false;
    r.out_of_memory = true;
    r.error = "out of memory";
  }
  return r;
}

}  // namespace fw::gimp
