// fw::process at its boundary (layouts, strides, refusals, cancellation,
// thread limits) and the clean-up settings through the whole pipeline
// against the reference, with every layout, size and thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "kernels.h"

namespace fwtest {
namespace {

const Layout kNeither1 = {"neither_1", 1, 1, false, false};
const Layout kNeither2 = {"neither_2", 2, 1, false, false};
const Layout kNeither3 = {"neither_3", 3, 3, false, false};
const Layout kNeither4 = {"neither_4", 4, 3, false, false};

// Blobs of several sizes (specks, holes, thick regions) over a ramp with
// noise, different per channel; alpha gets noise.
Image scene(size_t w, size_t h, const Layout& lay, Rng& rng) {
  Image img(w, h, lay.bpp);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < lay.bpp; ++c)
        img.at(x, y, c) = static_cast<uint8_t>((x * 7 + y * 3 + static_cast<size_t>(c) * 50) % 200 +
                                               rng.below(40));
  const int shapes = 2 + static_cast<int>(w * h / 60);
  for (int k = 0; k < shapes; ++k) {
    const size_t cx = rng.below(static_cast<uint32_t>(w));
    const size_t cy = rng.below(static_cast<uint32_t>(h));
    const size_t r = rng.below(5);
    const uint8_t v = rng.coin() ? 255 : 0;
    for (size_t y = cy >= r ? cy - r : 0; y <= cy + r && y < h; ++y)
      for (size_t x = cx >= r ? cx - r : 0; x <= cx + r && x < w; ++x)
        for (int c = 0; c < lay.bytes; ++c)
          if (rng.coin(85)) img.at(x, y, c) = static_cast<uint8_t>(v ^ (c == 1 ? 255 : 0));
  }
  return img;
}

std::string cleanup_text(const Cleanup& c) {
  return "despeckle=" + std::to_string(c.despeckle) + " prune=" +
         std::to_string(c.prune) + " auto=" + std::to_string(c.auto_threshold);
}

class CleanupVsReference : public ::testing::TestWithParam<Layout> {};

// Clean-up settings on and off, applicable or not, under several thread
// counts and work grains: pixels, events and chosen thresholds agree.
TEST_P(CleanupVsReference, EverySettingSizeAndThreadCount) {
  const Layout lay = GetParam();
  Rng rng(static_cast<uint64_t>(lay.bpp) * 7919u + (lay.gray || lay.rgb ? 0 : 5));
  const std::vector<std::pair<size_t, size_t>> sizes = {
      {1, 1}, {1, 5}, {6, 1}, {2, 2}, {3, 3}, {9, 7}, {16, 17}, {40, 33}, {130, 70}};
  for (const auto& [w, h] : sizes) {
    const Image img = scene(w, h, lay, rng);
    for (int k = 0; k < 24; ++k) {
      LineVals v;
      v.mode = static_cast<int32_t>(rng.below(7));
      v.thinning = rng.coin(70) ? 1 : 0;
      v.desaturate = static_cast<int32_t>(rng.below(2));
      v.invert = static_cast<int32_t>(rng.below(2));
      v.color = rng.coin() ? 255 : 0;
      v.threshold = static_cast<int32_t>(rng.below(256));
      EngineRun how;
      how.threads = rng.pick(std::vector<int>{1, 2, 3, 8});
      how.grain = rng.coin() ? 64 : 0;
      how.cleanup.despeckle = rng.pick(std::vector<int32_t>{0, 1, 2, 4, 10});
      how.cleanup.prune = rng.pick(std::vector<int32_t>{0, 1, 3, 8});
      how.cleanup.auto_threshold = rng.coin();
      ASSERT_TRUE(same_as_reference(img, lay, v, rng.coin(20), true,
                                    cleanup_text(how.cleanup), how));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CleanupVsReference,
                         ::testing::Values(layouts()[0], layouts()[1], layouts()[2],
                                           layouts()[3], kNeither1, kNeither2,
                                           kNeither3, kNeither4),
                         [](const auto& info) { return std::string(info.param.name); });

fw::RunResult process(Image& img, fw::Layout layout, const fw::Settings& s,
                      const fw::RunOptions& opt = {}, size_t stride = 0) {
  const size_t row = img.w * static_cast<size_t>(fw::channels(layout));
  return fw::process({img.px.data(), img.w, img.h, stride ? stride : row, layout}, s, opt);
}

// The automatic threshold chooses one threshold for gray and desaturated
// RGB, one per colour channel otherwise; running with the chosen threshold
// set by hand gives the same image.
TEST(AutomaticThreshold, ChosenThresholdReproducesTheResult) {
  Rng rng(11);
  for (const Layout& lay : layouts()) {
    for (int32_t desat : {0, 1}) {
      for (int32_t mode : {0, 6}) {
        Image img = scene(31, 23, lay, rng);
        fw::Settings s;
        s.vals.mode = mode;
        s.vals.desaturate = desat;
        s.auto_threshold = true;
        Image a = img;
        const fw::RunResult r = process(a, layout_of(lay), s);
        ASSERT_TRUE(r.ok);
        const int want = lay.gray || desat == 1 ? 1 : 3;
        ASSERT_EQ(r.threshold_count, want) << lay.name;
        if (want != 1) continue;
        fw::Settings manual = s;
        manual.auto_threshold = false;
        manual.vals.threshold = r.thresholds[0];
        Image b = img;
        process(b, layout_of(lay), manual);
        EXPECT_EQ(a.px, b.px) << lay.name << " mode=" << mode << " t=" << r.thresholds[0];
      }
    }
  }
}

// Where a stage cannot apply the engine ignores it: an edge mode without
// thinning has no threshold step, and pruning needs thinning.
TEST(CleanupApplicability, IgnoredWhereTheStageCannotApply) {
  Rng rng(3);
  for (const Layout& lay : layouts()) {
    Image img = scene(29, 21, lay, rng);
    for (int32_t mode : {0, 1, 6}) {
      fw::Settings plain;
      plain.vals.mode = mode;
      plain.vals.thinning = 0;
      fw::Settings asked = plain;
      asked.prune = 8;
      if (mode != 0) {
        asked.despeckle = 10;
        asked.auto_threshold = true;
      }
      Image a = img, b = img;
      process(a, layout_of(lay), plain);
      const fw::RunResult r = process(b, layout_of(lay), asked);
      EXPECT_EQ(a.px, b.px) << lay.name << " mode=" << mode;
      EXPECT_EQ(r.threshold_count, 0);
    }
  }
}

// Rows further apart than their pixels: the same result as a packed block,
// and the bytes between rows stay as they were.
TEST(ProcessBoundary, StridedViewMatchesPackedBlock) {
  Rng rng(17);
  for (const Layout& lay : layouts()) {
    const size_t w = 37, h = 19, pad = 5;
    const Image packed_in = scene(w, h, lay, rng);
    const size_t row = w * static_cast<size_t>(lay.bpp);
    for (int32_t mode : {0, 2, 6}) {
      for (int32_t thin : {0, 1}) {
        fw::Settings s;
        s.vals.mode = mode;
        s.vals.thinning = thin;
        s.vals.desaturate = 0;
        Image packed = packed_in;
        process(packed, layout_of(lay), s);
        std::vector<uint8_t> strided((row + pad) * h, 0xA5);
        for (size_t y = 0; y < h; ++y)
          std::copy_n(packed_in.px.data() + y * row, row, strided.data() + y * (row + pad));
        const fw::RunResult r = fw::process(
            {strided.data(), w, h, row + pad, layout_of(lay)}, s, {});
        ASSERT_TRUE(r.ok);
        for (size_t y = 0; y < h; ++y) {
          ASSERT_TRUE(std::equal(packed.px.begin() + static_cast<long>(y * row),
                                 packed.px.begin() + static_cast<long>((y + 1) * row),
                                 strided.begin() + static_cast<long>(y * (row + pad))))
              << lay.name << " row " << y;
          for (size_t k = 0; k < pad; ++k)
            ASSERT_EQ(strided[y * (row + pad) + row + k], 0xA5);
        }
      }
    }
  }
}

TEST(ProcessBoundary, RefusesWhatItCannotTake) {
  std::vector<uint8_t> px(5 * 4 * 4, 77);
  const std::vector<uint8_t> before = px;
  struct Case {
    const char* what;
    fw::ImageView view;
  } cases[] = {
      {"no layout", {px.data(), 4, 4, 20, static_cast<fw::Layout>(0)}},
      {"five channels", {px.data(), 4, 4, 20, static_cast<fw::Layout>(5)}},
      {"stride below a row", {px.data(), 4, 4, 11, fw::Layout::kRgb}},
      {"no pixels", {nullptr, 4, 4, 16, fw::Layout::kRgba}},
  };
  for (const Case& c : cases) {
    const fw::RunResult r = fw::process(c.view, fw::Settings{}, {});
    EXPECT_FALSE(r.ok) << c.what;
    ASSERT_NE(r.error, nullptr) << c.what;
    EXPECT_GT(std::string(r.error).size(), 0u) << c.what;
  }
  EXPECT_EQ(px, before);
  // An empty view is fine and does nothing.
  const fw::RunResult e = fw::process({nullptr, 0, 7, 0, fw::Layout::kGray}, fw::Settings{}, {});
  EXPECT_TRUE(e.ok);
}

// Any thread limit gives the same bytes.
TEST(ProcessBoundary, ThreadLimitNeverChangesTheResult) {
  Rng rng(23);
  for (const Layout& lay : layouts()) {
    const Image img = scene(300, 260, lay, rng);
    fw::Settings s;
    s.vals.mode = SOBEL;
    s.vals.desaturate = 0;
    s.vals.threshold = 60;
    Image one = img;
    fw::RunOptions o1;
    o1.threads = 1;
    process(one, layout_of(lay), s, o1);
    for (int t : {2, 5, 0}) {
      Image many = img;
      fw::RunOptions o;
      o.threads = t;
      process(many, layout_of(lay), s, o);
      EXPECT_EQ(one.px, many.px) << lay.name << " threads=" << t;
    }
  }
}

// Stops at the next stage, pass or row group once the flag is set.
struct CancelOnFirstProgress : RecordingSink {
  std::atomic<bool>* flag = nullptr;
  void progress(double f) override {
    RecordingSink::progress(f);
    flag->store(true);
  }
};

TEST(ProcessCancel, StopsBetweenStagesAndPasses) {
  Rng rng(29);
  const Layout lay = layouts()[2];  // RGB
  Image img = scene(64, 2100, lay, rng);
  fw::Settings s;
  s.vals.mode = SOBEL;
  s.vals.desaturate = 0;
  {
    std::atomic<bool> flag{true};
    RecordingSink sink;
    fw::RunOptions o;
    o.cancel = &flag;
    o.sink = &sink;
    Image a = img;
    const fw::RunResult r = process(a, layout_of(lay), s, o);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(sink.events.empty());
  }
  {
    std::atomic<bool> flag{false};
    CancelOnFirstProgress sink;
    sink.flag = &flag;
    fw::RunOptions o;
    o.cancel = &flag;
    o.sink = &sink;
    Image a = img;
    const fw::RunResult r = process(a, layout_of(lay), s, o);
    EXPECT_TRUE(r.cancelled);
    // The red edge pass stops after its first row group: no other pass
    // starts.
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events.front(), init_ev("Edge Detecting (Red)..."));
    for (size_t k = 1; k < sink.events.size(); ++k) EXPECT_EQ(sink.events[k].kind, 'u');
  }
  {
    fw::RunOptions o;
    Image a = img, b = img;
    std::atomic<bool> flag{false};
    o.cancel = &flag;
    const fw::RunResult r = process(a, layout_of(lay), s, o);
    EXPECT_FALSE(r.cancelled);
    process(b, layout_of(lay), s);
    EXPECT_EQ(a.px, b.px);
  }
}

}  // namespace
}  // namespace fwtest

namespace fwtest {
namespace {

// On processors with AVX2 the plain loops only finish rows; here they do
// whole rows of every width, against the reference operators.
TEST(RowKernels, PlainLoopsEqualTheReference) {
  Rng rng(41);
  for (int32_t mode = 1; mode <= 6; ++mode) {
    const fw::RowKernel plain = fw::plain_row_kernel(mode);
    ASSERT_NE(plain, nullptr) << mode;
    for (size_t n : {1u, 2u, 15u, 16u, 17u, 33u, 64u, 100u}) {
      for (int32_t amount : {128, 0, 1, 255, -128, 1000000}) {
        // A three-row bordered buffer: one row of n cells.
        std::vector<uint8_t> buf(3 * (n + 2));
        for (auto& b : buf) b = rng.coin(30) ? static_cast<uint8_t>(rng.coin() ? 255 : 0) : rng.byte();
        std::vector<uint8_t> r = buf;
        LineVals v;
        v.mode = mode;
        v.amount = amount;
        ref::edge_detect(r.data(), n + 2, 3, true, fwtest::ref_vals(v), nullptr);
        std::vector<uint8_t> out(n);
        plain(buf.data(), buf.data() + n + 2, buf.data() + 2 * (n + 2), out.data(), n,
              fw::operator_amp(mode, amount));
        ASSERT_TRUE(std::equal(out.begin(), out.end(), r.begin() + static_cast<long>(n + 3)))
            << "mode=" << mode << " n=" << n << " amount=" << amount;
      }
    }
  }
}

}  // namespace
}  // namespace fwtest
