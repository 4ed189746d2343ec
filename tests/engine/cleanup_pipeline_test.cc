// The whole filter with the clean-up stages on, through the public call,
// against the reference pipeline and its plain clean-up stages, bit for bit
// and threshold for threshold, on every layout, many sizes and settings, and
// several thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "fenwire/engine.h"

namespace {

using fwtest::Image;
using fwtest::Layout;
using fwtest::noise;
using fwtest::layout_of;
using fwtest::Rng;

// Content with specks, holes and spurs to clean: shapes on a background,
// salt-and-pepper noise on both, each channel a little different.
Image noisy_shapes(Rng& rng, size_t w, size_t h, const Layout& lay) {
  // Rows hold lay.bpp bytes a pixel, of which the first lay.bytes are colour channels; the two
  // differ when a pixel carries an extra byte.
  Image img(w, h, lay.bpp);
  const int shapes = 1 + static_cast<int>(rng.below(5));
  struct Disc {
    int x, y, r;
  };
  std::vector<Disc> d;
  for (int k = 0; k < shapes; ++k)
    d.push_back({static_cast<int>(rng.below(static_cast<uint32_t>(w))),
                 static_cast<int>(rng.below(static_cast<uint32_t>(h))),
                 1 + static_cast<int>(rng.below(
                         static_cast<uint32_t>(std::max(w, h) / 2 + 1)))});
  const uint32_t noise = rng.pick(std::vector<uint32_t>{0, 3, 10, 25});
  const bool smooth = rng.coin(30);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // Membership flips with each disc that covers the pixel, so where two discs overlap the
      // result is background again and a third makes it shape. This gives rings and holes, not
      // just solid blobs.
      bool in = false;
      for (const Disc& c : d) {
        const int dx = static_cast<int>(x) - c.x, dy = static_cast<int>(y) - c.y;
        in ^= dx * dx + dy * dy <= c.r * c.r;
      }
      for (int c = 0; c < lay.bytes; ++c) {
        // Channels 0, 1 and 2 get 200, 180, 160 inside a shape and 40, 55, 70 outside. The smooth
        // ripple adds -20 to 19, and noise then mirrors the value, so a plain 200 becomes 55, a
        // dark speck in a bright shape.
        int v = in ? 200 - 20 * c : 40 + 15 * c;
        if (smooth) v += static_cast<int>((x * 7 + y * 3) % 40) - 20;
        if (rng.coin(noise)) v = 255 - v;
        v += static_cast<int>(rng.below(9)) - 4;
        img.at(x, y, c) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
      // The extra byte is random rather than constant, so a run that alters it or mixes it into
      // the colours shows up in the byte comparison.
      if (lay.bpp > lay.bytes) img.at(x, y, lay.bytes) = rng.byte();
    }
  return img;
}

// The picture must have been built with the same layout, because row lengths are computed from
// lay.bpp and not from the image.
struct Case {
  Image img;
  Layout lay;
  fw::Settings s;
};

// Names the case in failure messages. Smoothing, hysteresis, line colour and given thresholds are
// not in the text, so a test that varies them has to stream them itself if they matter.
std::string describe(const Case& c) {
  return std::string(c.lay.name) + " " + std::to_string(c.img.w) + "x" +
         std::to_string(c.img.h) + " " + fwtest::describe(c.s.vals) +
         " despeckle=" + std::to_string(c.s.despeckle) +
         " prune=" + std::to_string(c.s.prune) +
         " auto=" + std::to_string(c.s.auto_threshold);
}

::testing::AssertionResult same_as_reference(const Case& c, int threads,
                                             size_t pad) {
  // The engine on a view whose rows are `pad` bytes longer than needed.
  const size_t row = c.img.w * static_cast<size_t>(c.lay.bpp);
  // Everything starts as 0xA5 and only the picture bytes are overwritten, so the tail of each row
  // keeps a known pattern. With 17 pixels of 3 bytes and a pad of 5, a row holds 51 bytes and the
  // next starts at 56.
  std::vector<uint8_t> padded((row + pad) * c.img.h, 0xA5);
  for (size_t y = 0; y < c.img.h; ++y)
    std::copy(c.img.px.begin() + y * row, c.img.px.begin() + (y + 1) * row,
              padded.begin() + y * (row + pad));
  // The engine writes its result into this same buffer, which is why the output is read back from
  // padded below. The case itself stays untouched and can be run again.
  fw::ImageView view{padded.data(), c.img.w, c.img.h, row + pad,
                     layout_of(c.lay)};
  fw::RunOptions opt;
  opt.threads = threads;
  opt.preview = true;
  const fw::RunResult got = fw::process(view, c.s, opt);

  // The reference works in place on tightly packed rows, so it gets its own copy of the input; r
  // collects the thresholds it used.
  std::vector<uint8_t> want = c.img.px;
  std::vector<int> r;
  ref::apply_filter(want.data(), c.img.w, c.img.h, c.lay.bpp, c.lay.bytes,
                    c.lay.gray, c.lay.rgb, true, fwtest::ref_settings(c.s),
                    nullptr, &r);

  std::vector<uint8_t> out(row * c.img.h);
  // Rows are packed again so that out lines up with want byte for byte. The padding is checked on
  // the way, so an overrun is reported before any picture difference.
  for (size_t y = 0; y < c.img.h; ++y) {
    std::copy(padded.begin() + y * (row + pad),
              padded.begin() + y * (row + pad) + row, out.begin() + y * row);
    for (size_t k = row; k < row + pad; ++k)
      if (padded[y * (row + pad) + k] != 0xA5)
        return ::testing::AssertionFailure()
               << describe(c) << ": wrote past a row";
  }
  const std::string diff =
      fwtest::first_difference(out, want, c.img.w, c.lay.bpp);
  // A refused run is reported as such, since its pixels would say nothing about where the two
  // pipelines part.
  if (!got.ok || !diff.empty())
    return ::testing::AssertionFailure()
           << describe(c) << " threads=" << threads << ": "
           << (got.ok ? diff : "refused");
  // The counts must agree before the values are compared, or r[k] below could be read past its
  // end.
  if (got.threshold_count != static_cast<int>(r.size()))
    return ::testing::AssertionFailure()
           << describe(c) << ": " << got.threshold_count << " thresholds, want "
           << r.size();
  for (int k = 0; k < got.threshold_count; ++k)
    if (got.thresholds[k] != r[k])
      return ::testing::AssertionFailure()
             << describe(c) << ": threshold " << k << " is "
             << got.thresholds[k] << ", want " << r[k];
  return ::testing::AssertionSuccess();
}

// Draws one combination of settings. The fields not set here keep their defaults, and tests that
// need them set them afterwards. Every draw advances rng, so adding or moving one changes all
// later cases of the same seed.
fw::Settings random_settings(Rng& rng) {
  fw::Settings s;
  LineVals& v = s.vals;
  v.mode = rng.coin(40) ? static_cast<int32_t>(BW_COLOR)
                        : static_cast<int32_t>(rng.below(7));
  v.threshold = rng.pick(std::vector<int32_t>{0, 1, 60, 100, 128, 200, 255});
  v.amount = rng.pick(std::vector<int32_t>{0, 64, 128, 255});
  v.steps = rng.pick(std::vector<int32_t>{0, 1, 3, 1024});
  v.desaturate = rng.coin() ? 1 : 0;
  v.invert = rng.coin(30) ? 1 : 0;
  v.thinning = rng.coin(80) ? 1 : 0;
  v.color = rng.coin() ? 255 : 0;
  // Zero is listed twice here and in the prune list, so that runs with one or both stages off stay
  // common.
  s.despeckle = rng.pick(std::vector<int32_t>{0, 0, 1, 2, 3, 5, 10, 40});
  s.prune = rng.pick(std::vector<int32_t>{0, 0, 1, 2, 4, 8, 30});
  s.auto_threshold = rng.coin();
  return s;
}

TEST(CleanupPipeline, MatchesReference) {
  Rng rng(21);
  // The first four sizes have no pixel with all eight neighbours, and 3x3 has exactly one, so
  // border handling decides those results.
  const std::vector<std::pair<size_t, size_t>> sizes = {
      {1, 1}, {2, 1}, {1, 3}, {2, 2}, {3, 3}, {5, 4}, {8, 8},
      {17, 9}, {24, 31}, {40, 40}, {64, 48}};
  for (const Layout& lay : fwtest::layouts())
    for (auto [w, h] : sizes)
      for (int round = 0; round < 12; ++round) {
        // Rounds 3, 7 and 11 use pure noise and the others shapes. The braces matter: they fix
        // left-to-right evaluation, so the picture is drawn from rng before the settings and a
        // seed gives the same cases everywhere.
        Case c{round % 4 == 3 ? noise(rng, w, h, lay)
                              : noisy_shapes(rng, w, h, lay),
               lay, random_settings(rng)};
        // Rounds 0, 3, 6 and 9 run with padded rows, so both kinds of picture meet a stride wider
        // than the row.
        ASSERT_TRUE(same_as_reference(c, 1, round % 3 == 0 ? 5 : 0));
      }
}

// Each setting on its own and all together, on one picture per layout.
TEST(CleanupPipeline, EachStageAloneAndTogether) {
  Rng rng(22);
  for (const Layout& lay : fwtest::layouts())
    for (int32_t mode : {BW_COLOR, SOBEL, PREWITT})
      for (int32_t color : {255, 0})
        for (int desat : {0, 1})
          for (int which = 0; which < 4; ++which) {
            fw::Settings s;
            s.vals.mode = mode;
            // For colour thresholding, 128 falls between the two levels of the first three
            // channels even with ripple and jitter: background reaches at most 93 and shapes go no
            // lower than 136. Only the inverted noise pixels cross it.
            s.vals.threshold = mode == BW_COLOR ? 128 : 60;
            s.vals.color = color;
            s.vals.desaturate = desat;
            // which selects despeckle alone (0), prune alone (1), automatic threshold alone (2) or
            // all three (3).
            s.despeckle = which == 0 || which == 3 ? 6 : 0;
            s.prune = which == 1 || which == 3 ? 5 : 0;
            s.auto_threshold = which == 2 || which == 3;
            // rng moves on between combinations, so each one gets a freshly drawn picture.
            Case c{noisy_shapes(rng, 37, 29, lay), lay, s};
            ASSERT_TRUE(same_as_reference(c, 1, 0));
          }
}

TEST(CleanupPipeline, ThreadCountsDoNotMatter) {
  Rng rng(23);
  for (const Layout& lay : fwtest::layouts())
    for (int round = 0; round < 6; ++round) {
      fw::Settings s = random_settings(rng);
      // The random draw may have switched these off; forcing them on makes each round request
      // thinning and both clean-up stages.
      s.vals.thinning = 1;
      s.despeckle = 8;
      s.prune = 6;
      Case c{noisy_shapes(rng, 150, 97, lay), lay, s};
      // Each count is held against the same reference result, so passing also means that the
      // counts agree with each other.
      for (int threads : {1, 2, 3, 8})
        ASSERT_TRUE(same_as_reference(c, threads, 0));
    }
}

// Thresholds given by the caller stand in for the first passes' choices
// (a preview takes the whole selection's); the remaining passes still
// choose. Given values off the byte range go through as they are.
TEST(CleanupPipeline, GivenThresholdsMatchReference) {
  Rng rng(25);
  for (const Layout& lay : fwtest::layouts())
    for (int round = 0; round < 40; ++round) {
      fw::Settings s = random_settings(rng);
      s.auto_threshold = true;
      s.given_threshold_count = static_cast<int32_t>(rng.below(4));
      // All slots are filled, including those beyond the count. The values 256 and -3 lie outside
      // the byte range on purpose.
      for (int32_t& t : s.given_thresholds)
        t = rng.pick(std::vector<int32_t>{0, 1, 17, 100, 128, 254, 255, 256, -3});
      // Some rounds also mix in smoothing, automatic hysteresis and the edge-based method, which
      // the other tests here leave at their defaults.
      if (rng.coin(30)) {
        s.smooth = 10;
        s.hysteresis_auto = true;
        s.threshold_method = fw::ThresholdMethod::kEdge;
      }
      const size_t w = 1 + rng.below(40), h = 1 + rng.below(30);
      Case c{noisy_shapes(rng, w, h, lay), lay, s};
      ASSERT_TRUE(same_as_reference(c, 1 + round % 3, 0))
          << "given " << s.given_threshold_count << ": " << s.given_thresholds[0]
          << " " << s.given_thresholds[1] << " " << s.given_thresholds[2];
    }
}

// The thresholds a run chose, given back, give the same picture.
TEST(CleanupPipeline, ChosenThresholdsGivenBackReproduceTheRun) {
  Rng rng(26);
  for (const Layout& lay : fwtest::layouts())
    for (int round = 0; round < 20; ++round) {
      fw::Settings s = random_settings(rng);
      s.auto_threshold = true;
      const Image img = noisy_shapes(rng, 33, 21, lay);
      std::vector<uint8_t> a = img.px;
      std::vector<int> chosen;
      ref::apply_filter(a.data(), 33, 21, lay.bpp, lay.bytes, lay.gray, lay.rgb,
                        true, fwtest::ref_settings(s), nullptr, &chosen);
      fw::Settings given = s;
      // The choice may be empty, as for an edge mode without thinning; the count is then 0 and the
      // second run simply repeats the first. Otherwise chosen must fit in given_thresholds.
      given.given_threshold_count = static_cast<int32_t>(chosen.size());
      for (size_t k = 0; k < chosen.size(); ++k) given.given_thresholds[k] = chosen[k];
      std::vector<uint8_t> b = img.px;
      std::vector<int> again;
      ref::apply_filter(b.data(), 33, 21, lay.bpp, lay.bytes, lay.gray, lay.rgb,
                        true, fwtest::ref_settings(given), nullptr, &again);
      // The round trip is proved on the reference alone; the last check of the loop then ties the
      // engine to the run with given thresholds.
      EXPECT_EQ(a, b) << lay.name << " " << fwtest::describe(s.vals);
      EXPECT_EQ(chosen, again) << lay.name;
      ASSERT_TRUE(same_as_reference(Case{img, lay, given}, 2, 0));
    }
}

// Asked-for line colours: with thinning the lines come out white or black
// whatever the target and inversion say, the same lines as the classic
// colour gives; without thinning nothing changes.
TEST(CleanupPipeline, LineColours) {
  Rng rng(27);
  for (const Layout& lay : fwtest::layouts())
    for (int round = 0; round < 24; ++round) {
      fw::Settings classic = random_settings(rng);
      const Image img = noisy_shapes(rng, 1 + rng.below(40), 1 + rng.below(30), lay);
      // This is the reference output before any line colour is asked for, and both colours below
      // are compared with it.
      std::vector<uint8_t> plain = img.px;
      ref::apply_filter(plain.data(), img.w, img.h, lay.bpp, lay.bytes, lay.gray,
                        lay.rgb, true, fwtest::ref_settings(classic), nullptr, nullptr);
      for (fw::LineColor lc : {fw::LineColor::kWhite, fw::LineColor::kBlack}) {
        fw::Settings s = classic;
        s.lines = lc;
        ASSERT_TRUE(same_as_reference(Case{img, lay, s}, 1 + round % 3, 0));
        std::vector<uint8_t> got = img.px;
        ref::apply_filter(got.data(), img.w, img.h, lay.bpp, lay.bytes, lay.gray,
                          lay.rgb, true, fwtest::ref_settings(s), nullptr, nullptr);
        const uint8_t line = lc == fw::LineColor::kWhite ? 255 : 0;
        const uint8_t classic_line = fw::line_value(classic.vals);
        for (size_t k = 0; k < got.size(); ++k) {
          // Extra bytes are skipped because they are not lines. A carried-over 0 would count as a
          // line when black is asked for, but not when the classic line is white, and the
          // comparison would fail wrongly.
          if (static_cast<int>(k % static_cast<size_t>(lay.bpp)) >= lay.bytes) continue;
          if (classic.vals.thinning != 1)
            ASSERT_EQ(got[k], plain[k]) << lay.name << " byte " << k;
          else
            ASSERT_EQ(got[k] == line, plain[k] == classic_line)
                << lay.name << " byte " << k << " " << fwtest::describe(classic.vals);
        }
      }
    }
}

// Where a stage cannot apply it is ignored: an edge mode without thinning
// gives the raw magnitudes and chooses no threshold.
TEST(CleanupPipeline, IgnoredWithoutThresholdOrThinning) {
  Rng rng(24);
  for (const Layout& lay : fwtest::layouts()) {
    fw::Settings s;
    s.vals.mode = SOBEL;
    s.vals.thinning = 0;
    s.despeckle = 10;
    s.prune = 10;
    s.auto_threshold = true;
    Case c{noisy_shapes(rng, 30, 20, lay), lay, s};
    ASSERT_TRUE(same_as_reference(c, 0, 0));
    std::vector<uint8_t> plain = c.img.px;
    // Only vals is copied, leaving the clean-up and threshold fields at their defaults as the
    // baseline for the run that asks for all three.
    fw::Settings off;
    off.vals = s.vals;
    fw::ImageView v{plain.data(), 30, 20, 30 * static_cast<size_t>(lay.bpp),
                    layout_of(lay)};
    fw::process(v, off);
    std::vector<uint8_t> with = c.img.px;
    fw::ImageView v2{with.data(), 30, 20, 30 * static_cast<size_t>(lay.bpp),
                     layout_of(lay)};
    const fw::RunResult r = fw::process(v2, s);
    EXPECT_EQ(with, plain) << lay.name;
    EXPECT_EQ(r.threshold_count, 0) << lay.name;
  }
}

}  // namespace
