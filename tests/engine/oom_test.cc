// Allocation failure: with operator new made to fail (failing_new), on the
// engine's worker threads or at any one allocation, fw::process and the
// tracer report out_of_memory instead of throwing or ending the process,
// and the next run is exact again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "cleanup.h"
#include "failing_new.h"
#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "internal.h"

namespace {

using failing_new::Armed;
using failing_new::Mode;

// Blocks, stripes and noise: edges everywhere, regions of every size.
std::vector<uint8_t> scene(size_t w, size_t h, int ch, uint32_t seed) {
  std::vector<uint8_t> px(w * h * static_cast<size_t>(ch));
  uint32_t s = seed * 2654435761u + 1;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        s = s * 1664525u + 1013904223u;
        const int v = static_cast<int>(((x / 7 + y / 5 + static_cast<size_t>(c)) % 3) * 100 +
                                       (s >> 27));
        px[(y * w + x) * static_cast<size_t>(ch) + static_cast<size_t>(c)] =
            static_cast<uint8_t>(v > 255 ? 255 : v);
      }
  return px;
}

fw::RunResult run(std::vector<uint8_t>& px, size_t w, size_t h, int ch,
                  const fw::Settings& s, int threads) {
  fw::RunOptions o;
  o.threads = threads;
  return fw::process({px.data(), w, h, w * static_cast<size_t>(ch),
                      static_cast<fw::Layout>(ch)},
                     s, o);
}

struct Case {
  const char* name;
  size_t width;  // each its own: the rows' thread-local buffers grow
  int channels;
  int32_t mode;
  bool thinning;
  int32_t despeckle, prune;
  bool auto_threshold;
};

// Big enough for several threads in every stage that allocates inside a
// parallel region: the edge stage's bands, the row loops' row buffers, the
// thinning's seeding, the despeckle's band searches.
const Case kCases[] = {
    {"edge_only", 1536, 1, SOBEL, false, 0, 0, false},
    {"threshold_rows_rgb", 1544, 3, BW_COLOR, false, 0, 0, false},
    {"thinning", 1552, 1, BW_COLOR, true, 0, 0, false},
    {"despeckle", 1560, 1, BW_COLOR, false, 10, 0, false},
    {"everything", 1568, 3, PREWITT, true, 10, 8, true},
};

fw::Settings settings_of(const Case& c) {
  fw::Settings s;
  s.vals.mode = c.mode;
  s.vals.thinning = c.thinning ? 1 : 0;
  s.vals.desaturate = 1;
  s.despeckle = c.despeckle;
  s.prune = c.prune;
  s.auto_threshold = c.auto_threshold;
  return s;
}

TEST(OutOfMemory, OnWorkerThreadsTheRunReportsIt) {
  const size_t h = 1536;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fw::Settings s = settings_of(c);
    const std::vector<uint8_t> source = scene(c.width, h, c.channels, 3);
    std::vector<uint8_t> px = source;
    fw::RunResult r;
    long failed = 0;
    {
      Armed armed(Mode::kInParallel);
      r = run(px, c.width, h, c.channels, s, 4);
      failed = failing_new::failures();
    }
    ASSERT_GT(failed, 0) << "no allocation inside a parallel region";
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_FALSE(r.cancelled);
    ASSERT_NE(r.error, nullptr);
    EXPECT_EQ(std::string(r.error), "not enough memory");
    EXPECT_EQ(r.threshold_count, 0);
    // Nothing is left broken: the same run is now exact, on any threads.
    std::vector<uint8_t> a = source, b = source;
    EXPECT_TRUE(run(a, c.width, h, c.channels, s, 4).ok);
    EXPECT_TRUE(run(b, c.width, h, c.channels, s, 1).ok);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, source);
  }
}

// Each allocation of a run in turn fails: every one of them ends the run
// with out_of_memory, and past the last the run is exact.
TEST(OutOfMemory, EveryAllocationOfARunIsReported) {
  const size_t w = 70, h = 52;
  fw::Settings s;
  s.vals.mode = SOBEL;
  s.vals.desaturate = 1;
  s.despeckle = 6;
  s.prune = 5;
  s.auto_threshold = true;
  const std::vector<uint8_t> source = scene(w, h, 3, 9);
  std::vector<uint8_t> want = source;
  ASSERT_TRUE(run(want, w, h, 3, s, 1).ok);
  long total = 0;
  {
    std::vector<uint8_t> px = source;
    Armed armed(Mode::kNth, -1);  // counts only
    ASSERT_TRUE(run(px, w, h, 3, s, 1).ok);
    total = failing_new::count();
  }
  ASSERT_GT(total, 3);
  for (long k = 0; k <= total; ++k) {
    SCOPED_TRACE(k);
    std::vector<uint8_t> px = source;
    fw::RunResult r;
    {
      Armed armed(Mode::kNth, k);
      r = run(px, w, h, 3, s, 1);
    }
    if (k < total) {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.out_of_memory);
    } else {
      EXPECT_TRUE(r.ok);
      EXPECT_FALSE(r.out_of_memory);
      EXPECT_EQ(px, want);
    }
  }
}

// The stages on their own throw std::bad_alloc on the calling thread, and
// a search that fails changes nothing.
TEST(OutOfMemory, StagesThrowOnTheCallingThreadOnly) {
  const size_t w = 400, h = 600, s = w + 2;
  std::vector<uint8_t> start(s * (h + 2), 0);
  uint32_t r = 5;
  for (size_t y = 1; y <= h; ++y)
    for (size_t x = 1; x <= w; ++x) {
      r = r * 1664525u + 1013904223u;
      if ((r >> 24) < 40 || y % 30 == 0) start[y * s + x] = 255;
    }
  {
    std::vector<uint8_t> b = start;
    Armed armed(Mode::kInParallel);
    EXPECT_THROW(fw::despeckle(b.data(), w, h, 10, 4, nullptr), std::bad_alloc);
    EXPECT_GT(failing_new::failures(), 0);
    EXPECT_EQ(b, start);
  }
  {
    // Lines one pixel wide with short branches.
    std::vector<uint8_t> lines(s * (h + 2), 0);
    for (size_t y = 10; y <= h; y += 10) {
      for (size_t x = 1; x <= w; ++x) lines[y * s + x] = 255;
      for (size_t x = 7; x + 2 < w; x += 23) lines[(y - 1) * s + x] = lines[(y - 2) * s + x] = 255;
    }
    std::vector<uint8_t> b = lines;
    Armed armed(Mode::kInParallel);
    EXPECT_THROW(fw::prune(b.data(), w, h, 8, 4, nullptr), std::bad_alloc);
    EXPECT_GT(failing_new::failures(), 0);
    EXPECT_EQ(b, lines);
  }
  {
    std::vector<uint8_t> b = start;
    LineVals vals;
    fw::Exec exec;
    exec.threads = 4;
    exec.pixels_per_thread = 1024;
    Armed armed(Mode::kInParallel);
    EXPECT_THROW(fw::thin_fast(b.data(), s, h + 2, true, vals, nullptr, exec),
                 std::bad_alloc);
    EXPECT_GT(failing_new::failures(), 0);
  }
}

// Every other row a full line: far more line pixels than the tracer's
// threshold for simplifying paths on several threads.
std::vector<uint8_t> stripes(size_t w, size_t h) {
  std::vector<uint8_t> m(w * h, 0);
  for (size_t y = 0; y < h; y += 2)
    for (size_t x = 0; x < w; ++x) m[y * w + x] = 1;
  return m;
}

bool same_paths(const std::vector<fw::Path>& a, const std::vector<fw::Path>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].closed != b[k].closed || a[k].points != b[k].points) return false;
  return true;
}

TEST(OutOfMemory, TracingOnWorkerThreadsReportsIt) {
  const size_t w = 1200, h = 400;
  const std::vector<uint8_t> mask = stripes(w, h);
  fw::TraceOptions o;
  o.threads = 4;
  std::vector<fw::Path> paths = {fw::Path{}};
  fw::TraceResult r;
  {
    Armed armed(Mode::kInParallel);
    r = fw::trace_lines(mask.data(), w, h, w, o, paths);
    EXPECT_GT(failing_new::failures(), 0);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.out_of_memory);
  EXPECT_FALSE(r.too_many_pixels);
  EXPECT_TRUE(paths.empty());
  {
    Armed armed(Mode::kInParallel);
    EXPECT_THROW(fw::trace_lines(mask.data(), w, h, w, o), std::bad_alloc);
  }
  const fw::TraceResult again = fw::trace_lines(mask.data(), w, h, w, o, paths);
  EXPECT_TRUE(again.ok);
  o.threads = 1;
  EXPECT_TRUE(same_paths(paths, fw::trace_lines(mask.data(), w, h, w, o)));
  EXPECT_EQ(paths.size(), h / 2);
}

// Rings, crosses and lone pixels: loops, junctions and many short paths.
std::vector<uint8_t> figures(size_t w, size_t h) {
  std::vector<uint8_t> m(w * h, 0);
  for (size_t cy = 4; cy + 4 < h; cy += 9)
    for (size_t cx = 4; cx + 4 < w; cx += 9) {
      switch ((cx / 9 + cy / 9) % 3) {
        case 0:
          for (int d = -3; d <= 3; ++d) {
            m[cy * w + cx + static_cast<size_t>(d)] = 1;
            m[(cy + static_cast<size_t>(d)) * w + cx] = 1;
          }
          break;
        case 1:
          for (int d = -2; d <= 2; ++d) {
            m[(cy - 2) * w + cx + static_cast<size_t>(d)] = 1;
            m[(cy + 2) * w + cx + static_cast<size_t>(d)] = 1;
            m[(cy + static_cast<size_t>(d)) * w + cx - 2] = 1;
            m[(cy + static_cast<size_t>(d)) * w + cx + 2] = 1;
          }
          break;
        default:
          m[cy * w + cx] = 1;
      }
    }
  return m;
}

TEST(OutOfMemory, EveryAllocationOfATraceIsReported) {
  const size_t w = 150, h = 120;
  const std::vector<uint8_t> mask = figures(w, h);
  fw::TraceOptions o;
  o.threads = 1;
  const std::vector<fw::Path> want = fw::trace_lines(mask.data(), w, h, w, o);
  ASSERT_GT(want.size(), 100u);
  long total = 0;
  {
    std::vector<fw::Path> p;
    Armed armed(Mode::kNth, -1);
    ASSERT_TRUE(fw::trace_lines(mask.data(), w, h, w, o, p).ok);
    total = failing_new::count();
  }
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE(k);
    std::vector<fw::Path> p;
    fw::TraceResult r;
    {
      Armed armed(Mode::kNth, k);
      r = fw::trace_lines(mask.data(), w, h, w, o, p);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_TRUE(p.empty());
  }
}

// Ordering either fails before it moves a path, or gives the one order;
// a smaller index it cannot have only slows it down.
TEST(OutOfMemory, OrderingFailsWholeOrNotAtAll) {
  const size_t w = 150, h = 120;
  const std::vector<uint8_t> mask = figures(w, h);
  const std::vector<fw::Path> traced = fw::trace_lines(mask.data(), w, h, w);
  std::vector<fw::Path> want = traced;
  ASSERT_TRUE(fw::order_paths(want));
  long total = 0;
  {
    std::vector<fw::Path> p = traced;
    Armed armed(Mode::kNth, -1);
    ASSERT_TRUE(fw::order_paths(p));
    total = failing_new::count();
  }
  int refused = 0, slowed = 0;
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE(k);
    std::vector<fw::Path> p = traced;
    bool ok;
    {
      Armed armed(Mode::kNth, k);
      ok = fw::order_paths(p);
    }
    if (ok) {
      ++slowed;
      EXPECT_TRUE(same_paths(p, want));
    } else {
      ++refused;
      EXPECT_TRUE(same_paths(p, traced));
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(slowed, 0);
}

// Joining either fails before it changes a path or gives the one result;
// fitting either gives no curves or all of them, on one thread or many.
TEST(OutOfMemory, JoiningAndFittingFailWholeOrNotAtAll) {
  const size_t w = 150, h = 120;
  const std::vector<uint8_t> mask = figures(w, h);
  fw::TraceOptions o;
  o.simplify = 0;
  const std::vector<fw::Path> traced = fw::trace_lines(mask.data(), w, h, w, o);
  std::vector<fw::Path> joined = traced;
  ASSERT_TRUE(fw::join_paths(joined));
  ASSERT_LT(joined.size(), traced.size());
  long total = 0;
  {
    std::vector<fw::Path> p = traced;
    Armed armed(Mode::kNth, -1);
    ASSERT_TRUE(fw::join_paths(p));
    total = failing_new::count();
  }
  ASSERT_GT(total, 0);
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE(k);
    std::vector<fw::Path> p = traced;
    bool ok;
    {
      Armed armed(Mode::kNth, k);
      ok = fw::join_paths(p);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(same_paths(p, traced));
  }

  fw::CurveOptions c;
  c.tolerance = 0.8;
  c.threads = 1;
  std::vector<fw::CurvePath> want;
  ASSERT_TRUE(fw::fit_curves(joined, c, want));
  {
    std::vector<fw::CurvePath> got;
    Armed armed(Mode::kNth, -1);
    ASSERT_TRUE(fw::fit_curves(joined, c, got));
    total = failing_new::count();
  }
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE(k);
    std::vector<fw::CurvePath> got(2);
    bool ok;
    {
      Armed armed(Mode::kNth, k);
      ok = fw::fit_curves(joined, c, got);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(got.empty());
  }
  c.threads = 4;
  std::vector<fw::CurvePath> got(2);
  bool ok;
  {
    Armed armed(Mode::kInParallel);
    ok = fw::fit_curves(joined, c, got);
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(fw::fit_curves(joined, c, got));
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].segments.size(), want[k].segments.size());
}

}  // namespace
