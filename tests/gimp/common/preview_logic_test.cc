/*
 * Checks the arithmetic behind the preview and the dialog without opening a window. A source row
 * is rendered twice, once for each phase of a checkerboard, and preview_row_for then picks the
 * phase by the row's number. For scrolling, preview_extent fixes the window's size first; the
 * range and the origin are both computed from that size, so the tests chain the three calls in
 * that order. The last tests cover the step limit and the mapping between a line colour and its
 * radio button.
 */
#include "preview_logic.h"

#include "dialog_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Exact blend in integers: ((v/255 - c) * k/255 + c) * 255 with c*255 = C is
// C + (v - C) * k / 255. No half-way cases exist for integer v and k.
int exact_blend(int v, int k, int C) {
  // The blend's distance from the background C, still multiplied by 255. It is negative when the
  // pixel is darker than the check.
  const int n = (v - C) * k;
  // Adding half the divisor rounds to nearest, and doubling keeps that half whole. Integer
  // division cuts towards zero, so a negative n is negated first and the sign put back. With v =
  // 10, k = 128, C = 102: n = -11776, (23552 + 255) / 510 = 46, and the result is 102 - 46 = 56.
  const int q = n >= 0 ? (2 * n + 255) / 510 : -((-2 * n + 255) / 510);
  return C + q;
}

TEST(PreviewRow, OpaquePixelsKeepTheirValueOverBothChecks) {
  // Every byte value, spread over one row so both check phases are hit.
  for (int bpp : {1, 2, 3, 4}) {
    const int width = 256;
    std::vector<uint8_t> src(width * bpp);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < bpp; ++c) src[x * bpp + c] = uint8_t(x);
      // Two and four bytes per pixel carry alpha in the last byte; at 255 the checks must not show
      // through.
      if (bpp == 2 || bpp == 4) src[x * bpp + bpp - 1] = 255;
    }
    // Output is three bytes per pixel for any bpp, so a gray value has to turn up in all three.
    std::vector<uint8_t> even(width * 3), odd(width * 3);
    preview_render_row(src.data(), width, bpp, even.data(), odd.data());
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(even[x * 3 + c], x) << "bpp " << bpp << " x " << x;
        ASSERT_EQ(odd[x * 3 + c], x) << "bpp " << bpp << " x " << x;
      }
  }
}

TEST(PreviewRow, BlendsEveryValueAndAlphaRoundedToNearest) {
  // Gray+alpha: pixel x = 0 sits on a dark square of an even row and a light
  // square of an odd row; x = 8 the other way round.
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 256; ++k) {
      // Nine pixels are the fewest that reach the second 8-pixel square. Pixel 8 has its bytes at
      // 16 and 17 in the source and starts at 24 in the output.
      std::vector<uint8_t> src(9 * 2, 0);
      src[0] = src[16] = uint8_t(v);
      src[1] = src[17] = uint8_t(k);
      uint8_t even[27], odd[27];
      preview_render_row(src.data(), 9, 2, even, odd);
      ASSERT_EQ(even[0], exact_blend(v, k, 102)) << v << "/" << k;
      ASSERT_EQ(odd[0], exact_blend(v, k, 153)) << v << "/" << k;
      ASSERT_EQ(even[24], exact_blend(v, k, 153)) << v << "/" << k;
      ASSERT_EQ(odd[24], exact_blend(v, k, 102)) << v << "/" << k;
    }
}

TEST(PreviewRow, TransparentRgbaShowsTheCheckerboardAndIgnoresColour) {
  const int width = 20;
  std::vector<uint8_t> src(width * 4);
  for (int x = 0; x < width; ++x) {
    // The colours are far from both check tones and vary along the row, so any trace of them at
    // alpha 0 would show. Twenty pixels cover two full squares and half of a third.
    src[x * 4 + 0] = 255;
    src[x * 4 + 1] = uint8_t(x * 13);
    src[x * 4 + 2] = 7;
    src[x * 4 + 3] = 0;
  }
  std::vector<uint8_t> even(width * 3), odd(width * 3);
  preview_render_row(src.data(), width, 4, even.data(), odd.data());
  for (int x = 0; x < width; ++x) {
    const int dark = (x / 8) % 2 == 0 ? 102 : 153;
    const int light = dark == 102 ? 153 : 102;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(even[x * 3 + c], dark) << x;
      EXPECT_EQ(odd[x * 3 + c], light) << x;
    }
  }
}

TEST(PreviewRow, RgbChannelsStayApart) {
  // A half-transparent pixel with three different channels stands beside an opaque one, both in
  // the first square. A swapped channel or an alpha taken from the neighbour would change a value:
  // 200 over 102 gives 102 + 49 = 151.
  const uint8_t src[] = {10, 200, 255, 128, 1, 2, 3, 255};
  uint8_t even[6], odd[6];
  preview_render_row(src, 2, 4, even, odd);
  const int want_even[6] = {exact_blend(10, 128, 102), exact_blend(200, 128, 102),
                            exact_blend(255, 128, 102), 1, 2, 3};
  const int want_odd[6] = {exact_blend(10, 128, 153), exact_blend(200, 128, 153),
                           exact_blend(255, 128, 153), 1, 2, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(even[i], want_even[i]) << i;
    EXPECT_EQ(odd[i], want_odd[i]) << i;
  }
}

TEST(PreviewRow, RowParityPicksTheRowByBitThree) {
  // Both bytes are equal because the addresses are compared, not the contents: rows 0 to 7 give
  // &e, 8 to 15 give &o, and 16 starts over.
  const uint8_t e = 0, o = 0;
  for (int row = 0; row < 40; ++row)
    EXPECT_EQ(preview_row_for(row, &e, &o), (row / 8) % 2 ? &o : &e) << row;
}

TEST(PreviewFormat, FollowsBytesPerPixel) {
  struct Case {
    int bpp, gray, rgb, alpha, bytes;
  } cases[] = {{1, 1, 0, 0, 1}, {2, 1, 0, 1, 1}, {3, 0, 1, 0, 3}, {4, 0, 1, 1, 3}};
  // The bytes value leaves alpha out: two bytes per pixel count as 1 and four as 3, while
  // has_alpha records the difference.
  for (const Case& c : cases) {
    const PreviewFormat f = preview_format(c.bpp);
    EXPECT_EQ(f.d_is_gray, c.gray) << c.bpp;
    EXPECT_EQ(f.d_is_rgb, c.rgb) << c.bpp;
    EXPECT_EQ(f.has_alpha, c.alpha) << c.bpp;
    EXPECT_EQ(f.bytes, c.bytes) << c.bpp;
  }
}

// What a GTK 2 scrollbar lets the value reach: lower .. upper - page_size.
double scrollbar_max(const ScrollRange& r) { return r.upper - r.page_size; }

TEST(PreviewScroll, LastColumnAndRowCanBeReached) {
  struct Case {
    int sel_start, sel_size;
  } cases[] = {{0, 1000}, {37, 1000}, {5, 385}, {0, 384}, {3, 100}, {9, 1}, {0, 2}};
  // The sizes lie on both sides of the 384 cap. For a start of 37 and a size of 1000 the window is
  // 384 and the scrollbar ends at 616, so the origin is 653 and 653 + 384 = 1037, the selection's
  // end. A selection that fits leaves a maximum of 0.
  for (const Case& c : cases) {
    const int window = preview_extent(c.sel_size);
    const ScrollRange r = preview_scroll_range(c.sel_size, window);
    EXPECT_EQ(r.lower, 0.0);
    EXPECT_EQ(r.page_size, window);
    EXPECT_EQ(r.page_increment, window);
    EXPECT_EQ(r.step_increment, 1.0);
    EXPECT_EQ(scrollbar_max(r), c.sel_size - window) << c.sel_size;
    const int origin =
        preview_scroll_origin(c.sel_start, c.sel_size, window, scrollbar_max(r));
    // The window's last column is the selection's last column.
    EXPECT_EQ(origin + window, c.sel_start + c.sel_size) << c.sel_size;
    EXPECT_EQ(preview_scroll_origin(c.sel_start, c.sel_size, window, 0.0),
              c.sel_start);
  }
}

TEST(PreviewScroll, OriginTruncatesAndStaysInsideTheSelection) {
  struct Case {
    double value;
    int origin;
  } cases[] = {{0.0, 10},   {0.99, 10},  {1.0, 11},     {41.7, 51},
               {615.999, 625}, {616.0, 626}, {617.0, 626}, {1e9, 626},
               {-3.5, 10}};
  // Start 10, size 1000 and window 384 allow origins from 10 to 626. 615.999 gives 10 + 615 = 625,
  // with no rounding up, and values past either end are held at the limits.
  for (const Case& c : cases)
    EXPECT_EQ(preview_scroll_origin(10, 1000, 384, c.value), c.origin)
        << c.value;
}

TEST(PreviewExtent, WindowIsCappedAt384) {
  EXPECT_EQ(preview_extent(1), 1);
  EXPECT_EQ(preview_extent(100), 100);
  EXPECT_EQ(preview_extent(384), 384);
  EXPECT_EQ(preview_extent(385), 384);
  EXPECT_EQ(preview_extent(5000), 384);
}

TEST(MaxSteps, SmallerDrawableEdgeTimesOnePointTwoTruncated) {
  struct Case {
    int w, h, steps;
  } cases[] = {{200, 300, 240}, {300, 200, 240}, {1, 1, 1},   {1, 500, 1},
               {2, 2, 2},       {4, 9, 4},       {5, 5, 6},   {9, 9, 10},
               {512, 512, 614}, {1000, 4000, 1200}};
  // An edge of 9 gives 10.8 and so 10 steps. An edge of 5 must give the full 6: a product that
  // came out slightly below 6 would be cut to 5.
  for (const Case& c : cases)
    EXPECT_EQ(fw::gimp::max_steps(c.w, c.h), c.steps) << c.w << "x" << c.h;
}

TEST(ColorRadio, MapsBothWays) {
  EXPECT_EQ(fw::gimp::color_white_from_color(255), 1);
  EXPECT_EQ(fw::gimp::color_white_from_color(0), 0);
  EXPECT_EQ(fw::gimp::color_from_white(1), 255);
  EXPECT_EQ(fw::gimp::color_from_white(0), 0);
  for (int c : {0, 255}) EXPECT_EQ(fw::gimp::color_from_white(fw::gimp::color_white_from_color(c)), c);
}

}  // namespace
