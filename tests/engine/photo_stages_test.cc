// The photo stages (smoothing, colour edges, edge thinning, hysteresis, the
// edge threshold rule, minimum line length) through fw::process against the
// reference pipeline, pixel for pixel and threshold for threshold: each
// stage alone and together, every layout, sizes from 1x1 up, several thread
// counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "fenwire/engine.h"
#include "reference.h"
#include "reference_adapter.h"

namespace {

using fwtest::Image;
using fwtest::Layout;
using fwtest::noise;
using fwtest::layout_of;
using fwtest::Rng;

const int32_t kModes[] = {BW_COLOR, PREWITT, GRADIENT, ROBERTS,
                          DIFFERENTIAL, LAPLACE, SOBEL};
const int32_t kDirected[] = {PREWITT, GRADIENT, ROBERTS, DIFFERENTIAL, SOBEL};
const std::vector<int> kThreads = {1, 2, 7};

struct Size {
  size_t w, h;
};
const Size kSizes[] = {{1, 1}, {1, 9}, {8, 1}, {3, 3}, {5, 7}, {13, 11}, {97, 61}};

// Photo-like content: a tilted ramp, discs and a bar of their own levels
// per channel, noise. One disc is red on green at nearly equal luminance,
// so only the per-channel operator sees its edge well. Alpha is noise.
Image photo(Rng& rng, size_t w, size_t h, const Layout& lay) {
  Image img(w, h, lay.bpp);
  struct Disc {
    double x, y, r;
    int level[3];
  };
  std::vector<Disc> discs;
  const int count = 1 + static_cast<int>(rng.below(4));
  for (int k = 0; k < count; ++k) {
    Disc d{rng.below(static_cast<uint32_t>(w)) + 0.5,
           rng.below(static_cast<uint32_t>(h)) + 0.5,
           1.0 + rng.below(static_cast<uint32_t>(std::max(w, h) / 3 + 2)),
           {static_cast<int>(rng.below(256)), static_cast<int>(rng.below(256)),
            static_cast<int>(rng.below(256))}};
    if (k == 0) {
      d.level[0] = 200;
      d.level[1] = 40;
      d.level[2] = 90;
    }
    discs.push_back(d);
  }
  const int noise = rng.pick(std::vector<int>{0, 4, 12, 40});
  const int gx = static_cast<int>(rng.below(7)) - 3;
  const int gy = static_cast<int>(rng.below(7)) - 3;
  const size_t bar = rng.below(static_cast<uint32_t>(w));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      for (int c = 0; c < lay.bytes; ++c) {
        int v = 110 + 20 * c + gx * static_cast<int>(x) + gy * static_cast<int>(y);
        if (lay.bytes == 3 && c < 2) v = c == 0 ? 60 : 120;  // behind disc 0
        for (const Disc& d : discs) {
          const double dx = x + 0.5 - d.x, dy = y + 0.5 - d.y;
          if (dx * dx + dy * dy <= d.r * d.r) v = d.level[c];
        }
        if (x == bar || x == bar + 1) v = 255 - v;
        if (noise > 0) v += static_cast<int>(rng.below(2 * noise + 1)) - noise;
        img.at(x, y, c) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
      if (lay.bpp > lay.bytes) img.at(x, y, lay.bytes) = rng.byte();
    }
  return img;
}

std::string describe(const fw::Settings& s) {
  std::ostringstream os;
  os << fwtest::describe(s.vals) << " despeckle=" << s.despeckle
     << " prune=" << s.prune << " auto=" << s.auto_threshold << " method="
     << (s.threshold_method == fw::ThresholdMethod::kEdge    ? "edge"
         : s.threshold_method == fw::ThresholdMethod::kLocal ? "local"
                                                             : "otsu")
     << " smooth=" << s.smooth << " color_edges=" << s.color_edges
     << " nms=" << s.nms << " hysteresis=" << s.hysteresis
     << " hysteresis_auto=" << s.hysteresis_auto
     << " min_length=" << s.min_length;
  return os.str();
}

// fw::process at each thread count, on a view with `pad` spare bytes a
// row, against the reference: the same pixels, the same chosen thresholds,
// nothing written past a row.
::testing::AssertionResult same_as_reference(const Image& img,
                                             const Layout& lay,
                                             const fw::Settings& s,
                                             std::vector<int> thread_counts,
                                             size_t pad = 0) {
  std::vector<uint8_t> want = img.px;
  std::vector<int> want_t;
  ref::apply_filter(want.data(), img.w, img.h, lay.bpp, lay.bytes, lay.gray,
                    lay.rgb, true, fwtest::ref_settings(s), nullptr, &want_t);
  const size_t row = img.w * static_cast<size_t>(lay.bpp);
  for (int threads : thread_counts) {
  std::vector<uint8_t> padded((row + pad) * img.h, 0x5A);
  for (size_t y = 0; y < img.h; ++y)
    std::copy(img.px.begin() + static_cast<std::ptrdiff_t>(y * row),
              img.px.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
              padded.begin() + static_cast<std::ptrdiff_t>(y * (row + pad)));
  fw::RunOptions opt;
  opt.threads = threads;
  opt.preview = true;
  const fw::RunResult got =
      fw::process({padded.data(), img.w, img.h, row + pad, layout_of(lay)}, s, opt);

  const std::string where = std::string(lay.name) + " " + std::to_string(img.w) +
                            "x" + std::to_string(img.h) + " threads=" +
                            std::to_string(threads) + " " + describe(s);
  if (!got.ok)
    return ::testing::AssertionFailure()
           << where << ": refused: " << (got.error ? got.error : "");
  std::vector<uint8_t> out(row * img.h);
  for (size_t y = 0; y < img.h; ++y) {
    const auto start = padded.begin() + static_cast<std::ptrdiff_t>(y * (row + pad));
    std::copy(start, start + static_cast<std::ptrdiff_t>(row),
              out.begin() + static_cast<std::ptrdiff_t>(y * row));
    for (size_t k = row; k < row + pad; ++k)
      if (padded[y * (row + pad) + k] != 0x5A)
        return ::testing::AssertionFailure() << where << ": wrote past a row";
  }
  const std::string diff = fwtest::first_difference(out, want, img.w, lay.bpp);
  if (!diff.empty())
    return ::testing::AssertionFailure() << where << ": " << diff
                                         << " (engine vs reference)";
  const std::vector<int> got_t(got.thresholds, got.thresholds + got.threshold_count);
  if (got_t != want_t) {
    std::ostringstream os;
    for (int t : got_t) os << t << ' ';
    os << "vs ";
    for (int t : want_t) os << t << ' ';
    return ::testing::AssertionFailure()
           << where << ": chosen thresholds differ: " << os.str();
  }
  }
  return ::testing::AssertionSuccess();
}

// Each size and layout, each thread count, on a photo and on noise.
::testing::AssertionResult everywhere(Rng& rng, const fw::Settings& s) {
  for (const Layout& lay : fwtest::layouts())
    for (Size sz : kSizes) {
      const Image images[2] = {photo(rng, sz.w, sz.h, lay), noise(rng, sz.w, sz.h, lay)};
      for (const Image& img : images) {
        auto r = same_as_reference(img, lay, s, kThreads, sz.w == 13 ? 3 : 0);
        if (!r) return r;
      }
    }
  return ::testing::AssertionSuccess();
}

// A threshold the edge magnitudes of `photo` cross in most modes.
fw::Settings base(int32_t mode) {
  fw::Settings s;
  s.vals.mode = mode;
  s.vals.threshold = mode == BW_COLOR ? 128 : 60;
  return s;
}

TEST(PhotoSmooth, EachSigmaAndMode) {
  Rng rng(101);
  for (int32_t sigma : {1, 3, 5, 10, 25, 100})
    for (int32_t mode : kModes)
      for (int32_t thinning : {1, 0}) {
        fw::Settings s = base(mode);
        s.smooth = sigma;
        s.vals.thinning = thinning;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

// Desaturate off and inversion on go through the other source planes.
TEST(PhotoSmooth, PerChannelAndInverted) {
  Rng rng(102);
  for (int32_t sigma : {5, 25})
    for (int32_t mode : {BW_COLOR, SOBEL, PREWITT})
      for (int32_t desat : {0, 1})
        for (int32_t invert : {0, 1}) {
          fw::Settings s = base(mode);
          s.smooth = sigma;
          s.vals.desaturate = desat;
          s.vals.invert = invert;
          ASSERT_TRUE(everywhere(rng, s));
        }
}

TEST(PhotoNms, EachOperatorWithAndWithoutThinning) {
  Rng rng(103);
  for (int32_t mode : kModes)  // laplace and none: not applicable
    for (int32_t thinning : {1, 0})
      for (int32_t sigma : {0, 10}) {
        fw::Settings s = base(mode);
        s.nms = true;
        s.smooth = sigma;
        s.vals.thinning = thinning;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

TEST(PhotoNms, AmountsAndPerChannelPasses) {
  Rng rng(104);
  for (int32_t mode : kDirected)
    for (int32_t amount : {0, 40, 255})
      for (int32_t desat : {0, 1}) {
        fw::Settings s = base(mode);
        s.nms = true;
        s.vals.amount = amount;
        s.vals.desaturate = desat;
        s.vals.color = desat == 1 ? 255 : 0;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

// On RGB with desaturate; gray layouts and desaturate off ignore it.
TEST(PhotoColorEdges, EachOperatorAloneAndWithNms) {
  Rng rng(105);
  for (int32_t mode : kModes)
    for (bool nms : {false, true})
      for (int32_t desat : {1, 0}) {
        fw::Settings s = base(mode);
        s.color_edges = true;
        s.nms = nms;
        s.vals.desaturate = desat;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

TEST(PhotoColorEdges, WithSmoothingAndWithoutThinning) {
  Rng rng(106);
  for (int32_t mode : {SOBEL, PREWITT, ROBERTS})
    for (int32_t thinning : {1, 0})
      for (int32_t sigma : {5, 25}) {
        fw::Settings s = base(mode);
        s.color_edges = true;
        s.nms = true;
        s.smooth = sigma;
        s.vals.thinning = thinning;
        s.vals.invert = thinning;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

// Fixed bounds on either side of the threshold (the strict side changes
// nothing), the derived bound, both targets, fixed and automatic T.
TEST(PhotoHysteresis, FixedAndDerivedBothTargets) {
  Rng rng(107);
  for (int32_t mode : {BW_COLOR, SOBEL, PREWITT, LAPLACE})
    for (int32_t color : {255, 0})
      for (int32_t low : {-1, 1, 30, 100, 200, 255})  // -1: derived
        for (bool autot : {false, true}) {
          fw::Settings s = base(mode);
          s.vals.color = color;
          if (low < 0)
            s.hysteresis_auto = true;
          else
            s.hysteresis = low;
          s.auto_threshold = autot;
          ASSERT_TRUE(everywhere(rng, s));
        }
}

// The derived bound wins over a fixed one; per-channel passes; no
// thinning in mode none still thresholds.
TEST(PhotoHysteresis, DerivedWinsPerChannelAndUnthinned) {
  Rng rng(108);
  for (int32_t mode : {BW_COLOR, SOBEL})
    for (int32_t desat : {0, 1})
      for (int32_t thinning : {1, 0}) {
        fw::Settings s = base(mode);
        s.hysteresis = 250;
        s.hysteresis_auto = true;
        s.vals.desaturate = desat;
        s.vals.thinning = thinning;
        s.vals.color = desat == 1 ? 0 : 255;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

TEST(PhotoMinLength, AloneAndAfterPrune) {
  Rng rng(109);
  for (int32_t mode : {SOBEL, BW_COLOR, GRADIENT})
    for (int32_t n : {1, 2, 5, 20})
      for (int32_t prune : {0, 6}) {
        fw::Settings s = base(mode);
        if (mode != BW_COLOR && n >= 5) s.vals.threshold = 160;  // fewer, shorter lines
        s.min_length = n;
        s.prune = prune;
        s.despeckle = prune == 0 ? 0 : 4;
        s.vals.color = n % 2 == 0 ? 0 : 255;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

// Without thinning there are no lines to measure: ignored.
TEST(PhotoMinLength, IgnoredWithoutThinning) {
  Rng rng(110);
  for (int32_t mode : {BW_COLOR, SOBEL}) {
    fw::Settings s = base(mode);
    s.min_length = 50;
    s.vals.thinning = 0;
    ASSERT_TRUE(everywhere(rng, s));
  }
}

// The edge rule in every edge mode, Otsu's in mode none; thresholds are
// compared as well as pixels.
TEST(PhotoEdgeThreshold, EveryModeAndLayout) {
  Rng rng(111);
  for (int32_t mode : kModes)
    for (int32_t desat : {1, 0})
      for (int32_t sigma : {0, 10}) {
        fw::Settings s = base(mode);
        s.auto_threshold = true;
        s.threshold_method = fw::ThresholdMethod::kEdge;
        s.vals.desaturate = desat;
        s.smooth = sigma;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

// The local rule is for mode none; edge modes fall back to Otsu's.
TEST(PhotoEdgeThreshold, LocalRuleFallsBackToOtsuInEdgeModes) {
  Rng rng(117);
  for (int32_t mode : kDirected) {
    fw::Settings s = base(mode);
    s.auto_threshold = true;
    s.threshold_method = fw::ThresholdMethod::kLocal;
    s.local_radius = 3;
    ASSERT_TRUE(everywhere(rng, s));
  }
}

// Mode none's local rule against the reference's window counted out pixel
// by pixel: radii from 1 to wider than the block, both targets, with
// smoothing, per channel, with thinning, despeckle and minimum length, and a
// hysteresis that it leaves out.
TEST(PhotoLocalThreshold, EveryRadiusTargetAndLayout) {
  Rng rng(131);
  for (int32_t radius : {1, 2, 5, 40, 1000})
    for (int32_t color : {255, 0})
      for (int32_t thin : {1, 0}) {
        fw::Settings s = base(BW_COLOR);
        s.auto_threshold = true;
        s.threshold_method = fw::ThresholdMethod::kLocal;
        s.local_radius = radius;
        s.vals.color = color;
        s.vals.thinning = thin;
        s.vals.desaturate = radius == 2 ? 0 : 1;
        s.smooth = radius == 5 ? 12 : 0;
        s.despeckle = radius == 40 ? 4 : 0;
        s.min_length = radius == 1 ? 3 : 0;
        s.hysteresis_auto = radius == 5;
        ASSERT_TRUE(everywhere(rng, s));
      }
}

// The method alone chooses nothing while the automatic threshold is off.
TEST(PhotoEdgeThreshold, MethodWithoutAutomaticThreshold) {
  Rng rng(112);
  for (int32_t mode : {SOBEL, BW_COLOR}) {
    fw::Settings s = base(mode);
    s.threshold_method = fw::ThresholdMethod::kEdge;
    ASSERT_TRUE(everywhere(rng, s));
  }
}

// Each stage changes the result on a photo where it applies, so neither
// side can pass the comparisons above by ignoring a field.
TEST(PhotoStages, EachStageChangesThePicture) {
  struct Stage {
    const char* name;
    int32_t mode;
    int32_t thinning;
    void (*on)(fw::Settings&);
    int32_t threshold = 60;
  };
  const Stage stages[] = {
      {"smooth", SOBEL, 1, [](fw::Settings& s) { s.smooth = 10; }},
      {"smooth_none", BW_COLOR, 1, [](fw::Settings& s) { s.smooth = 25; }},
      {"color_edges", SOBEL, 0, [](fw::Settings& s) { s.color_edges = true; }},
      {"nms", SOBEL, 0, [](fw::Settings& s) { s.nms = true; }},
      {"nms_prewitt", PREWITT, 0, [](fw::Settings& s) { s.nms = true; }},
      {"hysteresis", SOBEL, 1, [](fw::Settings& s) { s.hysteresis = 20; }},
      {"hysteresis_auto", SOBEL, 1, [](fw::Settings& s) { s.hysteresis_auto = true; }},
      {"min_length", SOBEL, 1, [](fw::Settings& s) { s.min_length = 12; }, 160},
      {"edge_rule", SOBEL, 1,
       [](fw::Settings& s) {
         s.auto_threshold = true;
         s.threshold_method = fw::ThresholdMethod::kEdge;
       }},
  };
  const Layout& rgb = fwtest::layouts()[2];
  for (const Stage& st : stages) {
    Rng rng(116);
    const Image img = photo(rng, 97, 61, rgb);
    fw::Settings off = base(st.mode);
    off.vals.thinning = st.thinning;
    if (st.mode != BW_COLOR) off.vals.threshold = st.threshold;
    if (std::string(st.name) == "edge_rule") off.auto_threshold = true;
    fw::Settings on = off;
    st.on(on);
    std::vector<uint8_t> a = img.px, b = img.px;
    std::vector<int> ta, tb;
    ref::apply_filter(a.data(), 97, 61, 3, 3, false, true, true,
                      fwtest::ref_settings(off), nullptr, &ta);
    ref::apply_filter(b.data(), 97, 61, 3, 3, false, true, true,
                      fwtest::ref_settings(on), nullptr, &tb);
    EXPECT_NE(a, b) << st.name << " changes nothing";
    if (std::string(st.name) == "edge_rule") {
      EXPECT_NE(ta, tb) << st.name;
    }
    EXPECT_TRUE(same_as_reference(img, rgb, on, {1, 7})) << st.name;
  }
}

// The photo preset and its neighbours: everything on together.
TEST(PhotoCombined, AllStagesTogether) {
  Rng rng(113);
  for (int32_t mode : {SOBEL, PREWITT, DIFFERENTIAL, LAPLACE, BW_COLOR})
    for (int32_t color : {255, 0}) {
      fw::Settings s = base(mode);
      s.vals.color = color;
      s.smooth = 14;
      s.color_edges = true;
      s.nms = true;
      s.hysteresis_auto = true;
      s.auto_threshold = true;
      s.threshold_method = fw::ThresholdMethod::kEdge;
      s.despeckle = 3;
      s.prune = 5;
      s.min_length = 8;
      ASSERT_TRUE(everywhere(rng, s));
    }
}

fw::Settings random_settings(Rng& rng) {
  fw::Settings s;
  LineVals& v = s.vals;
  v.mode = rng.pick(std::vector<int32_t>(std::begin(kModes), std::end(kModes)));
  v.threshold = rng.pick(std::vector<int32_t>{0, 1, 30, 60, 128, 200, 255});
  v.amount = rng.pick(std::vector<int32_t>{0, 64, 128, 255});
  v.steps = rng.pick(std::vector<int32_t>{0, 1, 3, 1024});
  v.desaturate = rng.coin() ? 1 : 0;
  v.invert = rng.coin(30) ? 1 : 0;
  v.thinning = rng.coin(75) ? 1 : 0;
  v.color = rng.coin() ? 255 : 0;
  s.despeckle = rng.pick(std::vector<int32_t>{0, 0, 2, 5, 12});
  s.prune = rng.pick(std::vector<int32_t>{0, 0, 1, 4, 9});
  s.auto_threshold = rng.coin();
  s.threshold_method = rng.coin() ? fw::ThresholdMethod::kEdge : fw::ThresholdMethod::kOtsu;
  s.smooth = rng.pick(std::vector<int32_t>{0, 0, 1, 2, 5, 7, 10, 25, 60, 100});
  s.color_edges = rng.coin();
  s.nms = rng.coin();
  s.hysteresis = rng.pick(std::vector<int32_t>{0, 0, 1, 40, 128, 220, 255});
  s.hysteresis_auto = rng.coin(30);
  s.min_length = rng.pick(std::vector<int32_t>{0, 0, 1, 3, 10, 40});
  return s;
}

TEST(PhotoCombined, RandomSettings) {
  Rng rng(114);
  for (int round = 0; round < 150; ++round) {
    const fw::Settings s = random_settings(rng);
    const Layout& lay = fwtest::layouts()[static_cast<size_t>(round % 4)];
    const Size sz = kSizes[rng.below(static_cast<uint32_t>(std::size(kSizes)))];
    const Image img = rng.coin(20) ? noise(rng, sz.w, sz.h, lay)
                                   : photo(rng, sz.w, sz.h, lay);
    ASSERT_TRUE(same_as_reference(img, lay, s, {kThreads[round % 3]}, round % 5 == 0 ? 7 : 0))
        << "round " << round;
  }
}

// All photo fields at their defaults: the engine still gives the classic
// result, which the reference's classic call (the nine settings alone)
// gives too.
TEST(PhotoDefaults, ClassicResultUnchanged) {
  Rng rng(115);
  for (const Layout& lay : fwtest::layouts())
    for (Size sz : kSizes)
      for (int round = 0; round < 6; ++round) {
        fw::Settings s = random_settings(rng);
        const fw::Settings classic = [&] {
          fw::Settings c;
          c.vals = s.vals;
          return c;
        }();
        const Image img = photo(rng, sz.w, sz.h, lay);
        ASSERT_TRUE(same_as_reference(img, lay, classic, {kThreads[round % 3]}));
        std::vector<uint8_t> a = img.px, b = img.px;
        fw::process({a.data(), img.w, img.h, img.w * static_cast<size_t>(lay.bpp),
                     layout_of(lay)},
                    classic);
        ref::apply_filter(b.data(), 0, img.w, 0, img.h, lay.bpp, lay.bytes,
                          lay.gray, lay.rgb, true, fwtest::ref_vals(s.vals), nullptr);
        ASSERT_EQ(fwtest::first_difference(a, b, img.w, lay.bpp), "")
            << lay.name << " " << img.w << "x" << img.h << " " << describe(classic);
      }
}

// The reference's own pieces, against what they must be whatever the
// engine does.
TEST(PhotoReference, GaussianTable) {
  EXPECT_EQ(ref::gaussian_q(1), 0u);
  for (int s = 1; s <= 100; ++s) {
    const double want = std::ldexp(std::exp(-50.0 / (s * s)), 32);
    EXPECT_LE(std::fabs(static_cast<double>(ref::gaussian_q(s)) - want), 1.0) << s;
    const std::vector<int64_t> w = ref::gaussian_weights(s);
    ASSERT_EQ(w.size(), static_cast<size_t>((3 * s + 9) / 10) + 1) << s;
    int64_t sum = w[0];
    for (size_t k = 1; k < w.size(); ++k) {
      sum += 2 * w[k];
      EXPECT_LE(w[k], w[k - 1]) << s << " " << k;
      EXPECT_GE(w[k], 0) << s << " " << k;
    }
    EXPECT_EQ(sum, 1 << 14) << s;
  }
  // sigma 0.1: a single tap.
  EXPECT_EQ(ref::gaussian_weights(1), (std::vector<int64_t>{1 << 14, 0}));
}

TEST(PhotoReference, SmoothingKeepsFlatPlanesAndSpreadsAnImpulse) {
  for (int s : {1, 5, 10, 25, 100}) {
    for (int level : {0, 1, 77, 254, 255}) {
      std::vector<uint8_t> flat(9 * 5, static_cast<uint8_t>(level));
      ref::smooth_plane(flat, 9, 5, s);
      EXPECT_EQ(flat, std::vector<uint8_t>(9 * 5, static_cast<uint8_t>(level))) << s;
    }
    std::vector<uint8_t> dot(15 * 15, 0);
    dot[7 * 15 + 7] = 255;
    ref::smooth_plane(dot, 15, 15, s);
    // Symmetric about the centre, largest there.
    for (size_t y = 0; y < 15; ++y)
      for (size_t x = 0; x < 15; ++x) {
        EXPECT_EQ(dot[y * 15 + x], dot[x * 15 + y]) << s;
        EXPECT_EQ(dot[y * 15 + x], dot[(14 - y) * 15 + (14 - x)]) << s;
        EXPECT_LE(dot[y * 15 + x], dot[7 * 15 + 7]) << s;
      }
    if (s == 1) {
      EXPECT_EQ(dot[7 * 15 + 7], 255);
    }
    if (s >= 10) {
      EXPECT_LT(dot[7 * 15 + 7], 100) << s;
    }
  }
}

}  // namespace
