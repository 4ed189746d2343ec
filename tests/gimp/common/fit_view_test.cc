#include "fit_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fenwire/engine.h"

namespace {

using fw::Layout;
using fw::gimp::FitSize;
using fw::gimp::Reduction;
using fw::gimp::fit_size;
using fw::gimp::reduce_view;

fw::ImageView view(std::vector<uint8_t>& px, size_t w, size_t h, Layout l) {
  return {px.data(), w, h, w * static_cast<size_t>(fw::channels(l)), l};
}

TEST(FitSize, KeepsTheAspectNeverEnlargesAndRounds) {
  struct Case {
    size_t w, h, mw, mh, want_w, want_h;
  } cases[] = {
      {100, 50, 384, 384, 100, 50},      // fits already: 1:1
      {384, 384, 384, 384, 384, 384},
      {1000, 1000, 384, 384, 384, 384},
      {6000, 4000, 384, 384, 384, 256},  // 24 MP landscape
      {4000, 6000, 384, 384, 256, 384},
      {385, 384, 384, 384, 384, 383},    // 383.0025
      {1000, 3, 384, 384, 384, 1},       // 1.152
      {1000, 1, 384, 384, 384, 1},       // 0.384, held at one row
      {1, 1000, 384, 384, 1, 384},
      {3, 2, 2, 2, 2, 1},                // 1.33 rounds down
      {4, 3, 2, 2, 2, 2},                // 1.5 rounds up
      {500, 200, 300, 100, 250, 100},    // the height limits
      {0, 5, 384, 384, 0, 0},
      {5, 5, 0, 384, 0, 0},
  };
  for (const Case& c : cases) {
    const FitSize f = fit_size(c.w, c.h, c.mw, c.mh);
    EXPECT_EQ(f.width, c.want_w) << c.w << "x" << c.h << " into " << c.mw << "x" << c.mh;
    EXPECT_EQ(f.height, c.want_h) << c.w << "x" << c.h << " into " << c.mw << "x" << c.mh;
  }
}

TEST(ReduceView, AveragesEachCellRoundedToNearest) {
  // 5 x 2 gray into 2 x 1: cells are columns [0, 2) and [2, 5), both rows.
  std::vector<uint8_t> src = {10, 11, 100, 0, 255,  //
                              20, 20, 50, 1, 254};
  std::vector<uint8_t> dst(2, 77);
  ASSERT_TRUE(reduce_view(view(src, 5, 2, Layout::kGray),
                          view(dst, 2, 1, Layout::kGray), Reduction{}));
  // (10 + 11 + 20 + 20) / 4 = 15.25; (100 + 0 + 255 + 50 + 1 + 254) / 6 = 110
  EXPECT_EQ(dst, (std::vector<uint8_t>{15, 110}));

  // A half rounds up: (1 + 2) / 2 = 1.5.
  std::vector<uint8_t> half = {1, 2};
  std::vector<uint8_t> one(1);
  ASSERT_TRUE(reduce_view(view(half, 2, 1, Layout::kGray),
                          view(one, 1, 1, Layout::kGray), Reduction{}));
  EXPECT_EQ(one[0], 2);
}

TEST(ReduceView, SameSizeIsACopyInEveryLayout) {
  for (Layout l : {Layout::kGray, Layout::kGrayAlpha, Layout::kRgb, Layout::kRgba}) {
    const size_t w = 7, h = 3, n = w * h * fw::channels(l);
    std::vector<uint8_t> src(n), dst(n);
    for (size_t i = 0; i < n; ++i) src[i] = uint8_t(i * 37 + 11);
    for (bool lines : {false, true}) {
      ASSERT_TRUE(reduce_view(view(src, w, h, l), view(dst, w, h, l),
                              Reduction{lines, 255}));
      EXPECT_EQ(dst, src) << "channels " << fw::channels(l) << " lines " << lines;
    }
  }
}

TEST(ReduceView, ALinePixelWinsOverTheBackground) {
  // A thinned image, 6 x 4 into 3 x 2 (2 x 2 cells): one white line pixel in
  // the first cell, one at the far corner, none in the middle cells.
  std::vector<uint8_t> src = {0, 0,   0, 0, 0, 0,    //
                              0, 255, 0, 0, 0, 0,    //
                              0, 0,   0, 0, 0, 0,    //
                              0, 0,   0, 0, 0, 255};
  std::vector<uint8_t> dst(6);
  ASSERT_TRUE(reduce_view(view(src, 6, 4, Layout::kGray),
                          view(dst, 3, 2, Layout::kGray), Reduction{true, 255}));
  EXPECT_EQ(dst, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
  // Averaged, the same lines fade to a quarter.
  ASSERT_TRUE(reduce_view(view(src, 6, 4, Layout::kGray),
                          view(dst, 3, 2, Layout::kGray), Reduction{}));
  EXPECT_EQ(dst, (std::vector<uint8_t>{64, 0, 0, 0, 0, 64}));

  // Black lines on white (the final inversion): 0 wins.
  std::vector<uint8_t> black = {255, 255, 255, 0,  //
                                255, 255, 255, 255};
  std::vector<uint8_t> two(2);
  ASSERT_TRUE(reduce_view(view(black, 4, 2, Layout::kGray),
                          view(two, 2, 1, Layout::kGray), Reduction{true, 0}));
  EXPECT_EQ(two, (std::vector<uint8_t>{255, 0}));
}

TEST(ReduceView, LinesWinChannelByChannel) {
  // RGB thinned per channel: the red line and the blue line each win in
  // their own channel; green has none and keeps the background.
  std::vector<uint8_t> src = {255, 0, 0,  0, 0, 0,  //
                              0, 0, 0,    0, 0, 255};
  std::vector<uint8_t> dst(3);
  ASSERT_TRUE(reduce_view(view(src, 2, 2, Layout::kRgb),
                          view(dst, 1, 1, Layout::kRgb), Reduction{true, 255}));
  EXPECT_EQ(dst, (std::vector<uint8_t>{255, 0, 255}));
}

TEST(ReduceView, AlphaWeightsTheColourAndHidesLinesUnderTransparency) {
  // Gray+alpha, 2 x 1 into 1 x 1.
  struct Case {
    uint8_t a[4];  // v0, a0, v1, a1
    bool lines;
    uint8_t want_v, want_a;
  } cases[] = {
      // Colour under alpha 0 does not bleed into the average.
      {{200, 0, 40, 255}, false, 40, 128},
      // Weighted: (100 * 51 + 200 * 204) / 255 = 180.
      {{100, 51, 200, 204}, false, 180, 128},
      // All transparent: the plain mean.
      {{10, 0, 21, 0}, false, 16, 0},
      // A line under alpha 0 does not win; the visible pixel is the average.
      {{255, 0, 0, 255}, true, 0, 128},
      // A visible line wins with its own alpha.
      {{255, 60, 0, 255}, true, 255, 60},
      // Two line pixels: the more opaque alpha.
      {{255, 60, 255, 90}, true, 255, 90},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src(c.a, c.a + 4), dst(2);
    ASSERT_TRUE(reduce_view(view(src, 2, 1, Layout::kGrayAlpha),
                            view(dst, 1, 1, Layout::kGrayAlpha),
                            Reduction{c.lines, 255}));
    EXPECT_EQ(dst[0], c.want_v) << int(c.a[0]) << "/" << int(c.a[1]) << " "
                                << int(c.a[2]) << "/" << int(c.a[3]);
    EXPECT_EQ(dst[1], c.want_a) << int(c.a[0]) << "/" << int(c.a[1]) << " "
                                << int(c.a[2]) << "/" << int(c.a[3]);
  }
}

TEST(ReduceView, EverySourcePixelLiesInOneCell) {
  // A lone line pixel at each position of a 7 x 5 image shows in exactly
  // one cell of a 3 x 2 reduction: columns [0, 2) [2, 4) [4, 7), rows
  // [0, 2) [2, 5).
  const size_t cell_x[7] = {0, 0, 1, 1, 2, 2, 2};
  const size_t cell_y[5] = {0, 0, 1, 1, 1};
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 7; ++x) {
      std::vector<uint8_t> src(35, 0), dst(6, 9);
      src[y * 7 + x] = 255;
      ASSERT_TRUE(reduce_view(view(src, 7, 5, Layout::kGray),
                              view(dst, 3, 2, Layout::kGray), Reduction{true, 255}));
      std::vector<uint8_t> want(6, 0);
      want[cell_y[y] * 3 + cell_x[x]] = 255;
      EXPECT_EQ(dst, want) << x << "," << y;
    }
}

TEST(ReduceView, RefusesViewsThatDoNotFit) {
  std::vector<uint8_t> src(4 * 4), dst(5 * 5, 7);
  const auto s = view(src, 4, 4, Layout::kGray);
  EXPECT_FALSE(reduce_view(s, view(dst, 5, 1, Layout::kGray), Reduction{}));
  EXPECT_FALSE(reduce_view(s, view(dst, 1, 5, Layout::kGray), Reduction{}));
  EXPECT_FALSE(reduce_view(s, view(dst, 2, 2, Layout::kGrayAlpha), Reduction{}));
  EXPECT_FALSE(reduce_view(s, view(dst, 0, 2, Layout::kGray), Reduction{}));
  EXPECT_EQ(dst, std::vector<uint8_t>(25, 7));
}

TEST(ReductionFor, LinesWinOnlyWhereTheResultIsThinned) {
  fw::Settings s;
  s.vals.mode = SOBEL;
  Reduction r = fw::gimp::reduction_for(s, Layout::kRgb);
  EXPECT_TRUE(r.line_wins);
  EXPECT_EQ(r.line_value, fw::line_value(s.vals));
  s.lines = fw::LineColor::kBlack;
  r = fw::gimp::reduction_for(s, Layout::kRgb);
  EXPECT_TRUE(r.line_wins);
  EXPECT_EQ(r.line_value, 0);
  s.vals.thinning = 0;
  EXPECT_FALSE(fw::gimp::reduction_for(s, Layout::kGray).line_wins);
}

TEST(FittedView, IsTheFullResolutionResultReduced) {
  // A gradient with a bright square: thresholded, thinned, then reduced.
  const size_t w = 61, h = 47;
  std::vector<uint8_t> src(w * h * 3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        src[(y * w + x) * 3 + c] =
            uint8_t((x > 15 && x < 40 && y > 10 && y < 30) ? 220 : x * 2 + c * 9);
  const std::vector<uint8_t> before = src;
  fw::Settings s;
  s.vals.mode = SOBEL;
  s.auto_threshold = true;
  const FitSize f = fit_size(w, h, 20, 20);
  ASSERT_EQ(f.width, 20u);
  ASSERT_EQ(f.height, 15u);

  std::vector<uint8_t> scratch, got(f.width * f.height * 3);
  const fw::RunResult r = fw::gimp::fitted_view(
      view(src, w, h, Layout::kRgb), s, scratch,
      view(got, f.width, f.height, Layout::kRgb));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(src, before) << "the source is left alone";

  std::vector<uint8_t> full = src, want(got.size());
  const fw::RunResult direct = fw::process(view(full, w, h, Layout::kRgb), s);
  ASSERT_TRUE(direct.ok);
  ASSERT_TRUE(reduce_view(view(full, w, h, Layout::kRgb),
                          view(want, f.width, f.height, Layout::kRgb),
                          fw::gimp::reduction_for(s, Layout::kRgb)));
  EXPECT_EQ(got, want);
  ASSERT_EQ(r.threshold_count, 1);
  EXPECT_EQ(r.thresholds[0], direct.thresholds[0]);
  // Lines survive the reduction: some cell is a line cell.
  size_t lines = 0;
  for (uint8_t v : got) lines += v == 255;
  EXPECT_GT(lines, 0u);

  // A second refresh reuses the scratch block and gives the same view.
  std::vector<uint8_t> again(got.size());
  ASSERT_TRUE(fw::gimp::fitted_view(view(src, w, h, Layout::kRgb), s, scratch,
                                    view(again, f.width, f.height, Layout::kRgb))
                  .ok);
  EXPECT_EQ(again, got);
}

}  // namespace
