// Toolkit-free arithmetic behind the GIMP 2.10 preview (GTK 2's row preview
// over a checkerboard, with its own scrollbars), kept apart so it can be
// tested without a display.
#pragma once

#include <cstdint>

// Largest preview window edge, in pixels.
inline constexpr int PREVIEW_SIZE = 384;

// What a drawable's bytes per pixel say about its layout.
struct PreviewFormat {
  int d_is_gray;
  int d_is_rgb;
  int has_alpha;
  int bytes;  // colour channels
};
PreviewFormat preview_format(int bpp);

// Window edge for a selection edge: min(sel_size, PREVIEW_SIZE).
int preview_extent(int sel_size);

// Configuration of one scroll adjustment. The value runs from lower to
// upper - page_size, so the window's origin can reach sel_size - window and
// the last column (row) of the selection can be shown.
struct ScrollRange {
  double lower;
  double upper;
  double step_increment;
  double page_increment;
  double page_size;
};
ScrollRange preview_scroll_range(int sel_size, int window);

// Window origin in drawable coordinates for a scroll value: sel_start plus
// the value truncated toward zero, kept inside the selection so the window
// never reads past its far edge.
int preview_scroll_origin(int sel_start, int sel_size, int window,
                          double value);

// Check value (0.4 or 0.6) behind pixel x of a row of the given parity: the
// squares are 8 x 8, the top-left one dark.
double preview_check(int x, bool odd_row);

// Renders `width` pixels of `src` (bpp bytes each) over the checkerboard into
// two RGB rows: `even` for rows whose bit 3 is clear, `odd` for the others.
// Rounded to nearest, so an opaque pixel keeps its own value.
void preview_render_row(const uint8_t* src, int width, int bpp, uint8_t* even,
                        uint8_t* odd);

// Which of the two rendered rows is drawn at `row`.
inline const uint8_t* preview_row_for(int row, const uint8_t* even,
                                      const uint8_t* odd) {
  return (row & 8) ? odd : even;
}
