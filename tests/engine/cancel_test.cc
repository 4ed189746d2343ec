// The cancel flag inside the many-pass stages: the thinning stops between
// its batches of passes, despeckle and prune before their sweeps and branch
// lengths, and a run stopped there says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "cleanup.h"
#include "fenwire/engine.h"
#include "internal.h"

namespace {

// Sets the flag at the first progress report and counts the reports.
struct CancellingSink : fw::Sink {
  std::atomic<bool>* flag = nullptr;
  std::vector<double> progress_seen;
  int stages = 0;
  void stage(const char*) override { ++stages; }
  void progress(double f) override {
    progress_seen.push_back(f);
    if (flag != nullptr) flag->store(true);
  }
};

// A filled square far thicker than ten passes can thin, on gray.
std::vector<uint8_t> thick_square(size_t n, size_t side) {
  std::vector<uint8_t> px(n * n, 255);
  const size_t a = (n - side) / 2;
  for (size_t y = a; y < a + side; ++y)
    for (size_t x = a; x < a + side; ++x) px[y * n + x] = 0;
  return px;
}

fw::Settings thinning_only() {
  fw::Settings s;
  s.vals.mode = BW_COLOR;  // no edge stage: the thinning reports first
  s.vals.threshold = 128;
  s.vals.thinning = 1;
  s.vals.color = 0;  // the dark square is the target
  return s;
}

TEST(CancelThinning, StopsAtTheBatchAfterTheReportThatSetTheFlag) {
  const size_t n = 240;
  fw::Settings s = thinning_only();
  s.vals.steps = 400;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // Uncancelled, the square takes dozens of passes: reports at 10, 20, ...
    {
      std::vector<uint8_t> px = thick_square(n, 200);
      CancellingSink sink;
      fw::RunOptions o;
      o.sink = &sink;
      o.threads = threads;
      const fw::RunResult r = fw::process({px.data(), n, n, n, fw::Layout::kGray}, s, o);
      EXPECT_TRUE(r.ok);
      EXPECT_FALSE(r.cancelled);
      ASSERT_GE(sink.progress_seen.size(), 5u);
    }
    std::atomic<bool> flag{false};
    std::vector<uint8_t> px = thick_square(n, 200);
    CancellingSink sink;
    sink.flag = &flag;
    fw::RunOptions o;
    o.sink = &sink;
    o.cancel = &flag;
    o.threads = threads;
    const fw::RunResult r = fw::process({px.data(), n, n, n, fw::Layout::kGray}, s, o);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.out_of_memory);
    EXPECT_EQ(sink.stages, 1);
    // Only the report of pass 10: no batch starts once the flag is up.
    ASSERT_EQ(sink.progress_seen.size(), 1u);
    EXPECT_EQ(sink.progress_seen[0], 10.0 / 400.0);
  }
}

TEST(CancelThinning, TheStageItselfReturnsFalse) {
  const size_t w = 120, h = 90;
  std::vector<uint8_t> buf((w + 2) * (h + 2), 0);
  for (size_t y = 10; y < 80; ++y)
    for (size_t x = 10; x < 110; ++x) buf[y * (w + 2) + x] = 255;
  LineVals vals;
  vals.steps = 200;
  std::atomic<bool> flag{true};
  fw::Exec exec;
  exec.cancel = &flag;
  EXPECT_FALSE(fw::thin_fast(buf.data(), w + 2, h + 2, true, vals, nullptr, exec));
  flag = false;
  std::vector<uint8_t> again((w + 2) * (h + 2), 0);
  for (size_t y = 10; y < 80; ++y)
    for (size_t x = 10; x < 110; ++x) again[y * (w + 2) + x] = 255;
  EXPECT_TRUE(fw::thin_fast(again.data(), w + 2, h + 2, true, vals, nullptr, exec));
}

// A bordered 0/255 buffer with specks, holes and short spurs on long lines.
std::vector<uint8_t> cleanup_scene(size_t w, size_t h) {
  const size_t s = w + 2;
  std::vector<uint8_t> b(s * (h + 2), 0);
  uint32_t r = 7;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      r = r * 1664525u + 1013904223u;
      if ((r >> 24) < 6) b[y * s + x] = 255;  // specks
    }
  for (size_t y = 20; y < h; y += 20) {
    for (size_t x = 1; x <= w; ++x) b[y * s + x] = 255;  // a line
    for (size_t x = 15; x + 3 < w; x += 37)
      for (size_t k = 1; k <= 3; ++k) b[(y - k) * s + x] = 255;  // a spur
  }
  return b;
}

TEST(CancelCleanup, DespeckleDoesNothingOnceCancelled) {
  const size_t w = 300, h = 280;
  const std::vector<uint8_t> start = cleanup_scene(w, h);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> flag{true};
    std::vector<uint8_t> b = start;
    EXPECT_FALSE(fw::despeckle(b.data(), w, h, 5, threads, &flag));
    EXPECT_EQ(b, start);
    flag = false;
    std::vector<uint8_t> want = start;
    fw::despeckle(want.data(), w, h, 5, threads);
    ASSERT_NE(want, start);  // there was something to do
    EXPECT_TRUE(fw::despeckle(b.data(), w, h, 5, threads, &flag));
    EXPECT_EQ(b, want);
  }
}

TEST(CancelCleanup, PruneDoesNothingOnceCancelled) {
  const size_t w = 300, h = 280;
  std::vector<uint8_t> start = cleanup_scene(w, h);
  // Lines and spurs only, so that the pruning has branches to cut.
  for (size_t y = 1; y <= h; ++y)
    if (y % 20 > 3)
      for (size_t x = 1; x <= w; ++x) start[y * (w + 2) + x] = 0;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> flag{true};
    std::vector<uint8_t> b = start;
    EXPECT_FALSE(fw::prune(b.data(), w, h, 8, threads, &flag));
    EXPECT_EQ(b, start);
    flag = false;
    std::vector<uint8_t> want = start;
    fw::prune(want.data(), w, h, 8, threads);
    ASSERT_NE(want, start);
    EXPECT_TRUE(fw::prune(b.data(), w, h, 8, threads, &flag));
    EXPECT_EQ(b, want);
  }
}

// Cancelled from the sink as the clean-up stage starts: the run reports it
// and no thinning report follows.
TEST(CancelCleanup, ARunCancelledAsTheLineStageStartsStopsThere) {
  struct StageCancel : fw::Sink {
    std::atomic<bool>* flag;
    int progress_calls = 0;
    void stage(const char*) override { flag->store(true); }
    void progress(double) override { ++progress_calls; }
  };
  const size_t n = 240;
  fw::Settings s = thinning_only();
  s.despeckle = 6;
  s.prune = 5;
  std::atomic<bool> flag{false};
  StageCancel sink;
  sink.flag = &flag;
  std::vector<uint8_t> px = thick_square(n, 200);
  fw::RunOptions o;
  o.sink = &sink;
  o.cancel = &flag;
  const fw::RunResult r = fw::process({px.data(), n, n, n, fw::Layout::kGray}, s, o);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(sink.progress_calls, 0);
}

}  // namespace
