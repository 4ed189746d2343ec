/*
 * Turns plain numbers into the preview's window size, scroll limits and pixels, keeping no state
 * between calls. preview_scroll_range and preview_scroll_origin cap the window at the selection in
 * the same way, so their limits agree. Rendering blends one source row over both parities of
 * checks, and the caller then picks the row to draw.
 */
#include "preview_logic.h"

#include <algorithm>
#include <cmath>

PreviewFormat preview_format(int bpp) {
  PreviewFormat f;
  f.d_is_gray = (bpp == 1 || bpp == 2) ? 1 : 0;
  f.d_is_rgb = (bpp == 3 || bpp == 4) ? 1 : 0;
  f.has_alpha = (bpp == 2 || bpp == 4) ? 1 : 0;
  f.bytes = bpp - f.has_alpha;
  return f;
}

int preview_extent(int sel_size) { return std::min(sel_size, PREVIEW_SIZE); }

ScrollRange preview_scroll_range(int sel_size, int window) {
  const double page = std::min(sel_size, window);
  return ScrollRange{0.0, static_cast<double>(sel_size), 1.0, page, page};
}

int preview_scroll_origin(int sel_start, int sel_size, int window,
                          double value) {
  const int max_offset = std::max(0, sel_size - std::min(sel_size, window));
  // Truncation toward zero; NaN and negatives collapse to the near edge.
  int offset = 0;
  // For a 1000 pixel selection and a 384 pixel window max_offset is 616: 10.9 gives 10 and 700.9
  // gives 616. Comparing as doubles first keeps huge values out of the int cast.
  if (value >= 1.0) {
    offset = value >= static_cast<double>(max_offset)
                 ? max_offset
                 : static_cast<int>(value);
  }
  return sel_start + offset;
}

double preview_check(int x, bool odd_row) {
  const bool dark = ((x & 8) == 0) != odd_row;
  return dark ? 0.4 : 0.6;
}

// Alpha 0 leaves the check alone (0.4 becomes 102) and alpha 1 the component; adding a half before
// floor absorbs small floating-point errors.
static uint8_t blend(double component, double alpha, double check) {
  const double v = ((component - check) * alpha + check) * 255.0;
  return static_cast<uint8_t>(std::floor(v + 0.5));
}

void preview_render_row(const uint8_t* src, int width, int bpp, uint8_t* even,
                        uint8_t* odd) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = src + static_cast<long>(x) * bpp;
    double r, g, b, a = 1.0;
    if (bpp >= 3) {
      r = p[0] / 255.0;
      g = p[1] / 255.0;
      b = p[2] / 255.0;
      if (bpp == 4) a = p[3] / 255.0;
    } else {
      r = g = b = p[0] / 255.0;
      if (bpp == 2) a = p[1] / 255.0;
    }
    const double ce = preview_check(x, false);
    const double co = preview_check(x, true);
    uint8_t* e = even + x * 3;
    uint8_t* o = odd + x * 3;
    e[0] = blend(r, a, ce);
    e[1] = blend(g, a, ce);
    e[2] = blend(b, a, ce);
    o[0] = blend(r, a, co);
    o[1] = blend(g, a, co);
    o[2] = blend(b, a, co);
  }
}
