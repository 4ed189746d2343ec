// Known results of the pipeline and the edge operators, checked on both the
// engine and the reference (so the reference itself is held to them).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine_test_util.h"

namespace fwtest {
namespace {

const Layout kGray = {"gray", 1, 1, true, false};
const Layout kGrayA = {"gray_alpha", 2, 1, true, false};
const Layout kRgb = {"rgb", 3, 3, false, true};
const Layout kRgba = {"rgba", 4, 3, false, true};

class PipelineCases : public ::testing::TestWithParam<Which> {
 protected:
  RunResult run(const Image& img, const Layout& lay, const LineVals& v,
                bool preview = false) {
    return run_apply(GetParam(), img, lay, v, preview);
  }
};

// Magnitude image only: the edge stage with no threshold and no final
// complement (edge mode, thinning off, black target, no invert).
LineVals raw_edges(int32_t mode, int32_t amount = 128) {
  LineVals v;
  v.mode = mode;
  v.amount = amount;
  v.thinning = 0;
  v.color = 0;
  v.invert = 0;
  return v;
}

Image vertical_step(size_t w, size_t h, size_t at, uint8_t lo, uint8_t hi) {
  Image img(w, h, 1);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) img.at(x, y, 0) = x < at ? lo : hi;
  }
  return img;
}

std::vector<uint8_t> row_of(const std::vector<uint8_t>& px, size_t w,
                            size_t y) {
  return std::vector<uint8_t>(px.begin() + static_cast<long>(y * w),
                              px.begin() + static_cast<long>((y + 1) * w));
}

struct StepCase {
  int32_t mode;
  int32_t amount;
  uint8_t hi;
  uint8_t left;   // pixel just left of the step
  uint8_t right;  // pixel just right of it
};

TEST_P(PipelineCases, OperatorsOnAVerticalStep) {
  const StepCase cases[] = {
      {PREWITT, 128, 50, 225, 225},   {SOBEL, 128, 50, 200, 200},
      {GRADIENT, 128, 50, 200, 0},    {ROBERTS, 128, 50, 255, 0},
      {DIFFERENTIAL, 128, 50, 200, 0}, {LAPLACE, 128, 50, 225, 0},
      {SOBEL, 128, 255, 255, 255},    {PREWITT, 128, 255, 255, 255},
      {GRADIENT, 128, 255, 255, 0},   {LAPLACE, 128, 255, 255, 0},
      // amount 0: no scale for the magnitude operators, 0.5 for the others
      {GRADIENT, 0, 50, 0, 0},        {SOBEL, 0, 50, 0, 0},
      {PREWITT, 0, 50, 75, 75},       {LAPLACE, 0, 50, 75, 0},
      // negative amount: the root of a negative sum gives 0
      {SOBEL, -1, 50, 0, 0},          {ROBERTS, -128, 255, 0, 0},
      {GRADIENT, INT_MIN, 50, 0, 0},
      // huge amounts saturate without leaving the byte range
      {SOBEL, INT_MAX, 50, 255, 255}, {LAPLACE, INT_MAX, 50, 255, 0},
      {PREWITT, INT_MAX, 1, 255, 255}, {LAPLACE, INT_MIN, 50, 0, 255},
      {PREWITT, INT_MIN, 50, 0, 0},
      // amount 64: Laplace and Prewitt scale by exactly 1
      {LAPLACE, 64, 50, 150, 0},      {PREWITT, 64, 50, 150, 150},
  };
  for (const StepCase& c : cases) {
    const Image img = vertical_step(6, 4, 3, 0, c.hi);
    const RunResult r = run(img, kGray, raw_edges(c.mode, c.amount));
    const std::vector<uint8_t> want = {0, 0, c.left, c.right, 0, 0};
    for (size_t y = 0; y < 4; ++y) {
      EXPECT_EQ(row_of(r.px, 6, y), want)
          << "mode " << c.mode << " amount " << c.amount << " hi "
          << int(c.hi) << " row " << y;
    }
  }
}

TEST_P(PipelineCases, ConstantImageHasNoEdges) {
  for (int32_t mode = 1; mode <= 6; ++mode) {
    for (uint8_t v : {0, 77, 255}) {
      for (int32_t amount : {128, 255, INT_MAX}) {
        Image img(5, 4, 1);
        for (auto& b : img.px) b = v;
        const RunResult r = run(img, kGray, raw_edges(mode, amount));
        EXPECT_EQ(r.px, std::vector<uint8_t>(20, 0))
            << "mode " << mode << " value " << int(v) << " amount " << amount;
      }
    }
  }
}

TEST_P(PipelineCases, LaplaceSingleBrightPixel) {
  Image img(5, 5, 1);
  img.at(2, 2, 0) = 255;
  const RunResult r = run(img, kGray, raw_edges(LAPLACE));
  Image want(5, 5, 1);
  for (size_t y = 1; y <= 3; ++y) {
    for (size_t x = 1; x <= 3; ++x) want.at(x, y, 0) = 255;
  }
  want.at(2, 2, 0) = 0;
  EXPECT_EQ(r.px, want.px);

  // amp negative (amount -200): only the centre's negative sum comes out
  const RunResult n = run(img, kGray, raw_edges(LAPLACE, -200));
  Image only_centre(5, 5, 1);
  only_centre.at(2, 2, 0) = 255;
  EXPECT_EQ(n.px, only_centre.px);
}

TEST_P(PipelineCases, SingleRowAndColumnImages) {
  // One image row (buffer height 3) is processed, with the replicated
  // border above and below.
  const Image row = vertical_step(6, 1, 3, 0, 50);
  EXPECT_EQ(run(row, kGray, raw_edges(SOBEL)).px,
            (std::vector<uint8_t>{0, 0, 200, 200, 0, 0}));
  EXPECT_EQ(run(row, kGray, raw_edges(GRADIENT)).px,
            (std::vector<uint8_t>{0, 0, 200, 0, 0, 0}));
  Image col(1, 6, 1);
  for (size_t y = 3; y < 6; ++y) col.at(0, y, 0) = 50;
  EXPECT_EQ(run(col, kGray, raw_edges(SOBEL)).px,
            (std::vector<uint8_t>{0, 0, 200, 200, 0, 0}));
  EXPECT_EQ(run(col, kGray, raw_edges(GRADIENT)).px,
            (std::vector<uint8_t>{0, 0, 200, 0, 0, 0}));
}

TEST_P(PipelineCases, OneByOneBlock) {
  // All eight neighbours repeat the pixel: no edge, whatever the value.
  for (int32_t mode = 1; mode <= 6; ++mode) {
    for (uint8_t v : {0, 1, 200, 255}) {
      Image img(1, 1, 2);
      img.at(0, 0, 0) = v;
      img.at(0, 0, 1) = 33;
      EXPECT_EQ(run(img, kGrayA, raw_edges(mode)).px,
                (std::vector<uint8_t>{0, 33}))
          << "mode " << mode;
    }
  }
  // Thinning a single foreground pixel keeps it.
  Image img(1, 1, 1);
  img.at(0, 0, 0) = 255;
  LineVals v;
  v.mode = BW_COLOR;
  EXPECT_EQ(run(img, kGray, v).px, std::vector<uint8_t>{255});
}

struct LumCase {
  uint8_t r, g, b;
  int32_t threshold;
  uint8_t binarized;  // value after the binarize stage
};

TEST_P(PipelineCases, LuminanceAndThreshold) {
  const LumCase cases[] = {
      {255, 0, 0, 128, 255},   {255, 0, 0, 76, 0},     {255, 0, 0, 77, 255},
      // green's luminance 149 is not below 128
      {0, 255, 0, 128, 0},     {0, 255, 0, 149, 0},    {0, 255, 0, 150, 255},
      {0, 0, 255, 128, 255},   {0, 0, 255, 29, 0},     {0, 0, 255, 30, 255},
      {255, 255, 255, 128, 0}, {255, 255, 255, 255, 0}, {255, 255, 255, 256, 255},
      // the double sum is just below 128; narrowing to float makes it 128
      {128, 128, 128, 128, 0}, {128, 128, 128, 129, 255},
      {0, 0, 0, 0, 0},         {0, 0, 0, 1, 255},      {10, 20, 30, -5, 0},
  };
  for (const LumCase& c : cases) {
    for (const Layout& lay : {kRgb, kRgba}) {
      Image img(1, 1, lay.bpp);
      img.px = {c.r, c.g, c.b};
      if (lay.bpp == 4) img.px.push_back(9);
      LineVals v;
      v.mode = BW_COLOR;
      v.thinning = 0;
      v.threshold = c.threshold;
      // black target: no complement before thinning, one after it
      v.color = 0;
      const uint8_t out = static_cast<uint8_t>(255 - c.binarized);
      std::vector<uint8_t> want = {out, out, out};
      if (lay.bpp == 4) want.push_back(9);
      EXPECT_EQ(run(img, lay, v).px, want)
          << int(c.r) << "," << int(c.g) << "," << int(c.b) << " threshold "
          << c.threshold << " " << lay.name;
    }
  }
  EXPECT_EQ(ref::luminance(255, 0, 0), 76);
  EXPECT_EQ(ref::luminance(0, 255, 0), 149);
  EXPECT_EQ(ref::luminance(0, 0, 255), 29);
  EXPECT_EQ(ref::luminance(128, 128, 128), 128);
}

TEST_P(PipelineCases, LuminanceComesAfterTheEdgeStage) {
  // Sobel runs on channel 0 alone and its result fills all three channels
  // before the luminance step: channels 1 and 2 do not matter.
  Image img(6, 3, 3);
  Rng rng(3);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 6; ++x) {
      img.at(x, y, 0) = x < 3 ? 0 : 50;
      img.at(x, y, 1) = rng.byte();
      img.at(x, y, 2) = rng.byte();
    }
  }
  LineVals v;
  v.mode = SOBEL;
  v.thinning = 1;
  v.threshold = 199;  // 200 at the step stays background
  v.color = 0;        // black target: output = 255 - binarized
  const RunResult r = run(img, kRgb, v);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 6; ++x) {
      // binarized: 0 at the step (200 >= 199), 255 elsewhere; the 255
      // region is thinned, then complemented
      const uint8_t a = r.px[(y * 6 + x) * 3];
      EXPECT_EQ(r.px[(y * 6 + x) * 3 + 1], a);
      EXPECT_EQ(r.px[(y * 6 + x) * 3 + 2], a);
      if (x == 2 || x == 3) {
        EXPECT_EQ(a, 255) << x << "," << y;
      }
    }
  }
}

TEST_P(PipelineCases, ChannelDispatch) {
  Rng rng(21);
  Image rgb(9, 7, 4);
  for (auto& b : rgb.px) b = rng.byte();
  for (int32_t mode : {1, 5, 6}) {
    for (int32_t thinning : {0, 1}) {
      LineVals v;
      v.mode = mode;
      v.thinning = thinning;
      v.color = 0;
      // Desaturate off: each channel exactly as a gray image of it.
      v.desaturate = 0;
      const RunResult all = run(rgb, kRgba, v);
      for (int c = 0; c < 3; ++c) {
        Image g(9, 7, 1);
        for (size_t p = 0; p < 63; ++p) g.px[p] = rgb.px[p * 4 + static_cast<size_t>(c)];
        const RunResult one = run(g, kGray, v);
        for (size_t p = 0; p < 63; ++p) {
          ASSERT_EQ(all.px[p * 4 + static_cast<size_t>(c)], one.px[p])
              << "channel " << c << " mode " << mode << " thinning " << thinning;
        }
      }
      // Desaturate on, thinning off (no luminance step): channel 0's result
      // in every channel.
      if (thinning == 0) {
        v.desaturate = 1;
        const RunResult d = run(rgb, kRgba, v);
        Image g(9, 7, 1);
        for (size_t p = 0; p < 63; ++p) g.px[p] = rgb.px[p * 4];
        const RunResult one = run(g, kGray, v);
        for (size_t p = 0; p < 63; ++p) {
          for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(d.px[p * 4 + static_cast<size_t>(c)], one.px[p]);
          }
        }
      }
    }
  }
}

TEST_P(PipelineCases, SeparateChannelsGiveEightColours) {
  Image img(8, 1, 3);
  for (size_t p = 0; p < 8; ++p) {
    for (int c = 0; c < 3; ++c) img.at(p, 0, c) = (p >> c) & 1 ? 200 : 50;
  }
  for (int32_t color : {0, 255}) {
    LineVals v;
    v.mode = BW_COLOR;
    v.desaturate = 0;
    v.thinning = 0;
    v.color = color;
    const RunResult r = run(img, kRgb, v);
    for (size_t p = 0; p < 8; ++p) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(r.px[p * 3 + static_cast<size_t>(c)], (p >> c) & 1 ? 255 : 0)
            << "pixel " << p << " channel " << c << " color " << color;
      }
    }
  }
}

struct InvCase {
  int32_t mode;
  int32_t thinning;
  int32_t color;
  int32_t invert;
  uint8_t out;
};

// On a constant image every stage's effect is known, so the final value
// shows whether the last complement ran.
TEST_P(PipelineCases, FinalInversionTable) {
  const InvCase cases[] = {
      // no edge operator: 255 where the (pre-inverted) value is at or
      // above the threshold, for either target and thinning
      {BW_COLOR, 0, 255, 0, 255}, {BW_COLOR, 0, 0, 0, 255},
      {BW_COLOR, 1, 255, 0, 255}, {BW_COLOR, 1, 0, 0, 255},
      {BW_COLOR, 0, 255, 1, 0},   {BW_COLOR, 0, 0, 1, 0},
      {BW_COLOR, 1, 255, 1, 0},   {BW_COLOR, 1, 0, 1, 0},
      // edge mode: magnitude 0 everywhere, complemented when inverting
      {SOBEL, 0, 255, 0, 0},   {SOBEL, 0, 255, 1, 255},
      {SOBEL, 0, 0, 0, 0},     {SOBEL, 0, 0, 1, 255},
      {SOBEL, 1, 255, 0, 0},   {SOBEL, 1, 255, 1, 255},
      {SOBEL, 1, 0, 0, 0},     {SOBEL, 1, 0, 1, 255},
  };
  for (const InvCase& c : cases) {
    Image img(4, 3, 2);
    for (size_t p = 0; p < 12; ++p) {
      img.px[p * 2] = 200;
      img.px[p * 2 + 1] = static_cast<uint8_t>(p);
    }
    LineVals v;
    v.mode = c.mode;
    v.thinning = c.thinning;
    v.color = c.color;
    v.invert = c.invert;
    const RunResult r = run(img, kGrayA, v);
    for (size_t p = 0; p < 12; ++p) {
      ASSERT_EQ(r.px[p * 2], c.out) << describe(v);
      ASSERT_EQ(r.px[p * 2 + 1], p) << "alpha";
    }
  }
}

TEST_P(PipelineCases, BwWithoutThinningIgnoresTargetColour) {
  Rng rng(4);
  for (const Layout& lay : {kGray, kRgb, kRgba}) {
    Image img(13, 11, lay.bpp);
    for (auto& b : img.px) b = rng.byte();
    for (int32_t invert : {0, 1}) {
      for (int32_t desaturate : {0, 1}) {
        LineVals v;
        v.mode = BW_COLOR;
        v.thinning = 0;
        v.invert = invert;
        v.desaturate = desaturate;
        v.color = 0;
        const RunResult black = run(img, lay, v);
        v.color = 255;
        EXPECT_EQ(run(img, lay, v).px, black.px) << lay.name;
      }
    }
  }
}

TEST_P(PipelineCases, InvertedSobelIsComplementOfPlainSobel) {
  Rng rng(8);
  Image img(15, 12, 1);
  for (auto& b : img.px) b = rng.byte();
  LineVals plain = raw_edges(SOBEL);
  LineVals inverted = plain;
  inverted.invert = 1;
  inverted.color = 255;
  const RunResult a = run(img, kGray, plain);
  const RunResult b = run(img, kGray, inverted);
  for (size_t p = 0; p < a.px.size(); ++p) ASSERT_EQ(b.px[p], 255 - a.px[p]);

  // Prewitt's responses change sign under complement: not so there.
  plain.mode = inverted.mode = PREWITT;
  // A dot of 50 on 0 gives no response at the dot; complemented, the dot
  // is a dip and gives (2 * 255 - 2 * 205) * 1.5 = 150 there.
  Image dot(5, 5, 1);
  dot.at(2, 2, 0) = 50;
  const RunResult c = run(dot, kGray, plain);
  const RunResult d = run(dot, kGray, inverted);
  EXPECT_EQ(c.px[12], 0);
  EXPECT_EQ(d.px[12], 255 - 150);
  bool differs = false;
  for (size_t p = 0; p < c.px.size(); ++p) differs |= d.px[p] != 255 - c.px[p];
  EXPECT_TRUE(differs);
}

TEST_P(PipelineCases, AlphaIsNeverTouched) {
  Rng rng(9);
  for (const Layout& lay : {kGrayA, kRgba}) {
    Image img(10, 9, lay.bpp);
    for (auto& b : img.px) b = rng.byte();
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7}) {
      for (int flags = 0; flags < 16; ++flags) {
        LineVals v;
        v.mode = mode;
        v.desaturate = flags & 1;
        v.invert = (flags >> 1) & 1;
        v.thinning = (flags >> 2) & 1;
        v.color = flags & 8 ? 255 : 0;
        const RunResult r = run(img, lay, v);
        for (size_t p = 0; p < 90; ++p) {
          const size_t a = p * static_cast<size_t>(lay.bpp) +
                           static_cast<size_t>(lay.bytes);
          ASSERT_EQ(r.px[a], img.px[a]) << lay.name << " " << describe(v);
        }
      }
    }
  }
}

TEST_P(PipelineCases, ProgressOfA25RowSelection) {
  Image img(4, 25, 1);
  for (size_t y = 0; y < 25; ++y) {
    for (size_t x = 0; x < 4; ++x) img.at(x, y, 0) = x < 2 ? 0 : 200;
  }
  LineVals v = raw_edges(SOBEL);
  EXPECT_EQ(run(img, kGray, v).events,
            (std::vector<Event>{init_ev("Edge Detecting (Gray)..."),
                                update_ev(9.0 / 25.0),
                                update_ev(19.0 / 25.0)}));
  v.thinning = 1;
  EXPECT_EQ(run(img, kGray, v).events,
            (std::vector<Event>{init_ev("Edge Detecting (Gray)..."),
                                update_ev(9.0 / 25.0), update_ev(19.0 / 25.0),
                                init_ev("Line Detecting (Gray)...")}));
}

TEST_P(PipelineCases, ProgressTextsPerChannel) {
  Image img(3, 3, 4);
  LineVals v;
  v.desaturate = 0;
  EXPECT_EQ(run(img, kRgba, v).events,
            (std::vector<Event>{init_ev("Edge Detecting (Red)..."),
                                init_ev("Edge Detecting (Green)..."),
                                init_ev("Edge Detecting (Blue)..."),
                                init_ev("Line Detecting (Red)..."),
                                init_ev("Line Detecting (Green)..."),
                                init_ev("Line Detecting (Blue)...")}));
  v.desaturate = 1;
  EXPECT_EQ(run(img, kRgb, v).events,
            (std::vector<Event>{init_ev("Edge Detecting (Desaturated)..."),
                                init_ev("Line Detecting (Desaturated)...")}));
  v.mode = BW_COLOR;
  EXPECT_EQ(run(img, kRgb, v).events,
            (std::vector<Event>{init_ev("Line Detecting (Desaturated)...")}));
  v.thinning = 0;
  EXPECT_TRUE(run(img, kRgb, v).events.empty());
}

TEST_P(PipelineCases, ThinningProgressEveryTenthPass) {
  // A 44-pixel square needs 22 deleting passes and a 23rd that finds
  // nothing: reports after passes 10 and 20.
  Image img(46, 46, 1);
  for (size_t y = 1; y < 45; ++y) {
    for (size_t x = 1; x < 45; ++x) img.at(x, y, 0) = 255;
  }
  LineVals v;
  v.mode = BW_COLOR;
  const RunResult r = run(img, kGray, v);
  EXPECT_EQ(r.events,
            (std::vector<Event>{init_ev("Line Detecting (Gray)..."),
                                update_ev(10.0 / 1024.0),
                                update_ev(20.0 / 1024.0)}));
  v.steps = 15;
  EXPECT_EQ(run(img, kGray, v).events,
            (std::vector<Event>{init_ev("Line Detecting (Gray)..."),
                                update_ev(10.0 / 15.0)}));
  v.steps = 10;
  EXPECT_EQ(run(img, kGray, v).events,
            (std::vector<Event>{init_ev("Line Detecting (Gray)..."),
                                update_ev(1.0)}));
}

TEST_P(PipelineCases, NoProgressInPreview) {
  Rng rng(10);
  Image img(30, 30, 3);
  for (auto& b : img.px) b = rng.coin(70) ? 255 : 0;
  for (int32_t mode : {0, 1, 6, 8}) {
    for (int flags = 0; flags < 16; ++flags) {
      LineVals v;
      v.mode = mode;
      v.desaturate = flags & 1;
      v.invert = (flags >> 1) & 1;
      v.thinning = (flags >> 2) & 1;
      v.color = flags & 8 ? 255 : 0;
      EXPECT_TRUE(run(img, kRgb, v, true).events.empty()) << describe(v);
    }
  }
}

TEST_P(PipelineCases, EdgeModeOutOfRange) {
  // The edge stage runs and reports, the operator leaves the channel alone,
  // the later stages run as for any edge mode.
  Rng rng(6);
  Image img(7, 5, 1);
  for (auto& b : img.px) b = rng.byte();
  for (int32_t mode : {7, 8, 100, -1, INT_MIN, INT_MAX}) {
    LineVals v;
    v.mode = mode;
    v.thinning = 0;
    v.color = 0;
    RunResult r = run(img, kGray, v);
    EXPECT_EQ(r.px, img.px) << mode;
    EXPECT_EQ(r.events,
              (std::vector<Event>{init_ev("Edge Detecting (Gray)...")}));
    // the unchanged channel is the "magnitude": with thinning off it comes
    // back as it went in, whatever the target and the inversion
    for (int32_t color : {0, 255}) {
      for (int32_t invert : {0, 1}) {
        v.color = color;
        v.invert = invert;
        EXPECT_EQ(run(img, kGray, v).px, img.px) << describe(v);
      }
    }
    // with thinning on the channel is thresholded and thinned like any
    // other edge image: same as an edge mode whose output is the input
    v.thinning = 1;
    v.color = 255;
    v.invert = 0;
    r = run(img, kGray, v);
    LineVals bw = v;
    bw.mode = BW_COLOR;
    EXPECT_EQ(r.px, run(img, kGray, bw).px) << mode;
  }
}

TEST_P(PipelineCases, NeitherGrayNorRgb) {
  Rng rng(7);
  Image img(6, 6, 1);
  for (auto& b : img.px) b = rng.byte();
  const Layout odd = {"neither", 1, 1, false, false};
  for (bool preview : {false, true}) {
    LineVals v;
    v.mode = SOBEL;
    v.thinning = 1;
    v.color = 255;
    // edge and thinning skipped: threshold, complement, no final complement
    const RunResult r = run(img, odd, v, preview);
    EXPECT_EQ(r.events, (std::vector<Event>{message_ev("Error!", true)}));
    for (size_t p = 0; p < img.px.size(); ++p) {
      ASSERT_EQ(r.px[p], img.px[p] < 128 ? 0 : 255);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, PipelineCases,
                         ::testing::Values(Which::ENGINE, Which::REFERENCE),
                         [](const auto& info) {
                           return std::string(which_name(info.param));
                         });

// Direct calls on the bordered channel buffer.
struct Direct {
  const char* name;
  decltype(&engine_store_data) store;
  decltype(&engine_edge_detect) edge;
};

void PrintTo(const Direct& d, std::ostream* os) { *os << d.name; }

class ChannelBufferCases : public ::testing::TestWithParam<Direct> {};

TEST_P(ChannelBufferCases, GatherReplicatesEdgesAndCorners) {
  // 3 x 2 block, channel 1 of 2
  std::vector<uint8_t> block = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  for (size_t k = 0; k < 6; ++k) block[k * 2 + 1] = static_cast<uint8_t>(10 + k);
  std::vector<uint8_t> buf(5 * 4, 99);
  GetParam().store(block.data(), buf.data(), 1, 2, 0, 3, 0, 2, 0);
  EXPECT_EQ(buf, (std::vector<uint8_t>{10, 10, 11, 12, 12,  //
                                       10, 10, 11, 12, 12,  //
                                       13, 13, 14, 15, 15,  //
                                       13, 13, 14, 15, 15}));
  // 1 x 1: all nine cells repeat the pixel
  std::vector<uint8_t> one = {77};
  std::vector<uint8_t> b9(9, 0);
  GetParam().store(one.data(), b9.data(), 0, 1, 0, 1, 0, 1, 0);
  EXPECT_EQ(b9, std::vector<uint8_t>(9, 77));
  // scatter writes the interior only, into its own channel
  std::vector<uint8_t> cells(20);
  for (size_t k = 0; k < 20; ++k) cells[k] = static_cast<uint8_t>(100 + k);
  std::vector<uint8_t> out(12, 0);
  GetParam().store(out.data(), cells.data(), 0, 2, 0, 3, 0, 2, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{106, 0, 107, 0, 108, 0,  //
                                       111, 0, 112, 0, 113, 0}));
}

TEST_P(ChannelBufferCases, SmallBuffersAreLeftAlone) {
  Rng rng(2);
  for (size_t w : {0, 1, 2, 5}) {
    for (size_t h : {0, 1, 2, 5}) {
      if (w > 2 && h > 2) continue;
      for (int32_t mode = 1; mode <= 6; ++mode) {
        std::vector<uint8_t> buf(w * h);
        for (auto& b : buf) b = rng.byte();
        const std::vector<uint8_t> before = buf;
        LineVals v;
        v.mode = mode;
        RecordingSink sink;
        GetParam().edge(buf.data(), w, h, false, v, &sink);
        EXPECT_EQ(buf, before) << w << "x" << h << " mode " << mode;
        EXPECT_TRUE(sink.events.empty());
      }
    }
  }
}

TEST_P(ChannelBufferCases, NoOperatorModeGuard) {
  std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  LineVals v;
  v.mode = BW_COLOR;
  for (bool preview : {false, true}) {
    RecordingSink sink;
    GetParam().edge(buf.data(), 3, 3, preview, v, &sink);
    EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sink.events, (std::vector<Event>{message_ev("Oh?", false)}));
  }
  // and with no sink at all
  GetParam().edge(buf.data(), 3, 3, false, v, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Both, ChannelBufferCases,
    ::testing::Values(Direct{"engine", engine_store_data, engine_edge_detect},
                      Direct{"reference", ref::store_data, reference_edge_detect}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fwtest
