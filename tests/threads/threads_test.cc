// The engine's fast paths against the straightforward reference, bit for bit
// and call for call: row bands and groups under several thread counts,
// thinning runs long enough to reuse its pass markers, rows wider than one
// flag-summary word, and the pass limits around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sched.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "fenwire/pool.h"

#include "engine_test_util.h"
#include "internal.h"

namespace fwtest {
namespace {

// Every stage splits its work at this many pixels a thread, so these
// small images take the paths big ones take.
constexpr size_t kSmallGrain = 512;

// Shaded shapes over texture: edges of every strength, thick regions for
// many thinning passes, flat runs.
void fill_scene(Image& img, int bytes, Rng& rng) {
  for (size_t y = 0; y < img.h; ++y)
    for (size_t x = 0; x < img.w; ++x)
      for (int c = 0; c < bytes; ++c)
        img.at(x, y, c) = static_cast<uint8_t>((x * 3 + y * 5 + c * 40) / 4 % 256 ^
                                               (rng.below(8)));
  const int w = static_cast<int>(img.w), h = static_cast<int>(img.h);
  const int shapes = 3 + static_cast<int>(img.w * img.h / 20000);
  for (int k = 0; k < shapes; ++k) {
    const int cx = static_cast<int>(rng.below(static_cast<uint32_t>(w)));
    const int cy = static_cast<int>(rng.below(static_cast<uint32_t>(h)));
    const int r = 2 + static_cast<int>(rng.below(60));
    const uint8_t v = rng.byte();
    for (int y = std::max(0, cy - r); y < std::min(h, cy + r + 1); ++y)
      for (int x = std::max(0, cx - r); x < std::min(w, cx + r + 1); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          for (int c = 0; c < bytes; ++c)
            img.at(static_cast<size_t>(x), static_cast<size_t>(y), c) =
                static_cast<uint8_t>(v + c * 17);
  }
  if (img.bpp > bytes)
    for (size_t p = 0; p < img.w * img.h; ++p)
      img.px[p * static_cast<size_t>(img.bpp) + static_cast<size_t>(bytes)] = rng.byte();
}

// Sizes that give one band, several bands, several row groups (over 1024
// and over 2048 rows) and rows longer than 4096 pixels.
const std::vector<std::pair<size_t, size_t>> kSizes = {
    {1, 1}, {1, 3}, {3, 1}, {2, 2}, {5, 7}, {257, 300}, {600, 500},
    {33, 2100}, {4200, 40}, {4163, 17}};

// Busy loops on all but two of the cores the process may use (at least
// one), for as long as it lives and at most a minute: the workers lose
// their processors now and then, as on a machine that runs other work.
class BusyTenant {
 public:
  BusyTenant() {
    const int n = std::max(1, fw::usable_cores() - 2);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int i = 0; i < n; ++i)
      loops_.emplace_back([this, until] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < until)
          for (int k = 0; k < 100000; ++k) x = x + k;
      });
  }
  ~BusyTenant() {
    stop_ = true;
    for (auto& t : loops_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// The pipeline at each thread count against the reference; fifteen
// threads with the engine's own grain go through fw::process.
void pipeline_at(std::initializer_list<int> counts,
                 const std::vector<std::pair<size_t, size_t>>& sizes, uint32_t seed) {
  Rng rng(seed);
  for (int threads : counts) {
    const EngineRun how{threads, threads != 15 ? kSmallGrain : 0, {}};
    for (const auto& [w, h] : sizes) {
      for (const Layout& lay : layouts()) {
        Image img(w, h, lay.bpp);
        fill_scene(img, lay.bytes, rng);
        for (int32_t mode : {0, 1, 2, 3, 4, 5, 6, 9}) {
          LineVals v;
          v.mode = mode;
          v.thinning = static_cast<int32_t>(rng.below(2));
          v.desaturate = static_cast<int32_t>(rng.below(2));
          v.invert = static_cast<int32_t>(rng.below(2));
          v.color = rng.coin() ? 255 : 0;
          v.threshold = rng.pick(std::vector<int32_t>{1, 60, 128, 200, 255});
          v.amount = rng.pick(std::vector<int32_t>{128, 0, 300, -70, INT_MAX});
          // Keep the reference's thinning of big blocks short.
          if (w * h > 100000) v.steps = rng.pick(std::vector<int32_t>{3, 12, 40});
          ASSERT_TRUE(same_as_reference(img, lay, v, false, true,
                                        "threads=" + std::to_string(threads), how));
        }
      }
    }
  }
}

TEST(ThreadCounts, PipelineEqualsReference) { pipeline_at({1, 2, 3, 7, 15}, kSizes, 2024); }

// The operators called directly on bordered buffers large enough for
// several bands, whose border is not a copy of the edge.
TEST(ThreadCounts, OperatorsOnBorderedBuffers) {
  Rng rng(7);
  for (int threads : {1, 2, 3, 7, 15}) {
    for (const auto& [width, height] :
         std::vector<std::pair<size_t, size_t>>{{702, 402}, {35, 2300}, {4300, 20}, {3, 3000}}) {
      std::vector<uint8_t> buf(width * height);
      for (auto& b : buf) b = rng.coin(30) ? rng.byte() : static_cast<uint8_t>(buf.size() % 251);
      for (int32_t mode = 1; mode <= 6; ++mode) {
        LineVals v;
        v.mode = mode;
        v.amount = rng.pick(std::vector<int32_t>{128, 1, 255, -128, 1000000});
        std::vector<uint8_t> e = buf, r = buf;
        RecordingSink se, sr;
        fw::edge_detect(e.data(), width, height,
                        stage_call(v, false, &se, threads, kSmallGrain));
        ref::edge_detect(r.data(), width, height, false, fwtest::ref_vals(v), &sr);
        ASSERT_EQ(e, r) << width << "x" << height << " " << describe(v)
                        << " threads=" << threads;
        ASSERT_EQ(se.events, sr.events) << width << "x" << height;
      }
    }
  }
}

std::vector<uint8_t> square_buffer(size_t width, size_t height, size_t x0,
                                   size_t y0, size_t side) {
  std::vector<uint8_t> buf(width * height, 0);
  for (size_t y = y0; y < y0 + side; ++y)
    for (size_t x = x0; x < x0 + side; ++x) buf[y * width + x] = 255;
  return buf;
}

// The reference's thinning of `in`, then the engine's at each thread count
// with the small grain: the same pixels and the same calls.
::testing::AssertionResult thinning_same_at_threads(
    const std::vector<uint8_t>& in, size_t width, size_t height, bool preview,
    const LineVals& v, std::initializer_list<int> threads) {
  std::vector<uint8_t> r = in;
  RecordingSink sr;
  ref::thinning(r.data(), width, height, preview, fwtest::ref_vals(v), &sr);
  for (int t : threads) {
    std::vector<uint8_t> e = in;
    RecordingSink se;
    fw::thinning(e.data(), width, height,
                 stage_call(v, preview, &se, t, kSmallGrain));
    if (e != r || se.events != sr.events)
      return ::testing::AssertionFailure()
             << width << "x" << height << " steps=" << v.steps
             << " threads=" << t << ": "
             << (e != r ? "pixels differ" : "calls differ")
             << "\n  engine calls:    " << events_text(se.events)
             << "\n  reference calls: " << events_text(sr.events);
  }
  return ::testing::AssertionSuccess();
}

// A square 520 wide needs about 260 deleting passes, more than the 251
// markers the fast thinning cycles through; pass limits on both sides of
// that count.
TEST(LongThinning, MarkersReusedAfter251Passes) {
  const size_t width = 540, height = 536;
  std::vector<uint8_t> in = square_buffer(width, height, 9, 7, 520);
  // with a hole and a bar across it, so the passes meet other fronts
  for (size_t y = 200; y < 260; ++y)
    for (size_t x = 100; x < 180; ++x) in[y * width + x] = 0;
  for (size_t x = 0; x < width; ++x) in[400 * width + x] = 255;
  for (int32_t steps : {1024, 250, 251, 252, 253, 259, INT_MAX}) {
    LineVals v;
    v.steps = steps;
    ASSERT_TRUE(thinning_same_at_threads(in, width, height, false, v, {1, 2, 3, 7, 15}));
  }
}

// Shapes across rows wider than 4096 pixels (two summary words a row) and
// across the 64-pixel runs, with holes and touching the border.
TEST(LongThinning, WideRowsAndRunBoundaries) {
  Rng rng(31);
  for (const auto& [width, height] :
       std::vector<std::pair<size_t, size_t>>{
           {4300, 30}, {4099, 12}, {66, 66}, {130, 9}, {700, 300}, {515, 66}}) {
    for (int k = 0; k < 4; ++k) {
      std::vector<uint8_t> buf(width * height, 0);
      const uint32_t density = 40 + rng.below(55);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
          const bool band = (x / (7 + k)) % 3 != 0;
          buf[y * width + x] = band && rng.coin(density) ? 255 : 0;
        }
      for (int32_t steps : {1, 2, 7, 17, 1024, -3}) {
        LineVals v;
        v.steps = steps;
        ASSERT_TRUE(thinning_same_at_threads(buf, width, height, k == 3, v, {1, 3, 7, 15}));
      }
    }
  }
}

// Input that is not only 0 and 255: every other value is background, also
// the values the classic form used as pass markers (100, 101, ...).
TEST(LongThinning, ValuesOtherThanBlackAndWhite) {
  Rng rng(5);
  for (int k = 0; k < 20; ++k) {
    const size_t width = 3 + rng.below(40), height = 3 + rng.below(40);
    std::vector<uint8_t> buf(width * height);
    for (auto& b : buf)
      b = rng.coin(60) ? 255 : rng.pick(std::vector<uint8_t>{0, 0, 100, 101, 102, 7, 254});
    LineVals v;
    v.steps = rng.pick(std::vector<int32_t>{1, 2, 3, 1024});
    std::vector<uint8_t> e = buf, r = buf;
    RecordingSink se, sr;
    fw::thinning(e.data(), width, height, stage_call(v, false, &se));
    ref::thinning(r.data(), width, height, false, fwtest::ref_vals(v), &sr);
    ASSERT_EQ(e, r) << width << "x" << height << " steps=" << v.steps;
    ASSERT_EQ(se.events, sr.events);
  }
}

// Every index once, from callers on several threads at a time and from
// inside a call (which runs where it is); never more threads than cores.
TEST(Pool, EveryIndexOnceNestedAndConcurrent) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_GE(fw::usable_cores(), 1);
  EXPECT_LE(fw::usable_cores(), CPU_COUNT(&set));
  constexpr size_t kOuter = 40, kInner = 300;
  std::vector<std::thread> callers;
  std::vector<std::vector<std::atomic<int>>> hits(4);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kOuter * kInner);
  std::atomic<int> most{0}, now{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      fw::parallel_for(kOuter, 15, [&](size_t i) {
        const int n = ++now;
        int m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {}
        fw::parallel_for(kInner, 15, [&](size_t k) { ++hits[c][i * kInner + k]; });
        --now;
      });
    });
  for (auto& t : callers) t.join();
  for (const auto& h : hits)
    for (const auto& x : h) ASSERT_EQ(x.load(), 1);
  // The callers share the workers: never more than one thread a core
  // besides the callers.
  EXPECT_LE(most.load(), fw::usable_cores() + 3);
  fw::parallel_for(0, 15, [](size_t) { FAIL(); });
}

// The same comparisons while busy loops hold all but two cores: a worker
// that loses its processor part-way changes when its share is done, never
// what it gives.
TEST(BusyMachine, PipelineEqualsReference) {
  BusyTenant tenant;
  pipeline_at({1, 2, 3, 7, 15}, {{1, 1}, {5, 7}, {600, 500}, {33, 2100}, {4200, 40}}, 77);
}

TEST(BusyMachine, ThinningEqualsReference) {
  BusyTenant tenant;
  const size_t width = 540, height = 536;
  std::vector<uint8_t> in = square_buffer(width, height, 9, 7, 520);
  for (size_t x = 0; x < width; ++x) in[300 * width + x] = 255;
  for (int32_t steps : {7, 252}) {
    LineVals v;
    v.steps = steps;
    ASSERT_TRUE(thinning_same_at_threads(in, width, height, false, v, {1, 2, 3, 7, 15}));
  }
}

}  // namespace
}  // namespace fwtest
