// The hosts' shared layer when memory runs out inside the engine or the
// tracer (failing_new makes operator new fail on worker threads): the run
// ends with the no-memory message, and nothing goes back to the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failing_new.h"
#include "fenwire/engine.h"
#include "processing.h"
#include "procedure.h"
#include "trace_job.h"

namespace gimp = fw::gimp;
using failing_new::Armed;
using failing_new::Mode;

namespace {

// Serves whole rows out of one vector by plain memcpy, with no range check, so pixels must hold
// row_bytes times the height before a run starts. The count of writes lets a test tell "nothing
// written" from "the same bytes written again".
struct MemoryIo final : gimp::PixelIo {
  std::vector<uint8_t> pixels;
  size_t row_bytes = 0;
  int writes = 0;
  void read(uint8_t* rows, size_t y, size_t n) override {
    std::memcpy(rows, pixels.data() + y * row_bytes, n * row_bytes);
  }
  void write(const uint8_t* rows, size_t y, size_t n) override {
    ++writes;
    std::memcpy(pixels.data() + y * row_bytes, rows, n * row_bytes);
  }
};

std::vector<uint8_t> scene(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The state steps modulo 2^32, so one seed gives the same bytes on each run. The top three
    // bits of its top byte pick one of eight levels, 0 to 224 in steps of 32, and the index adds a
    // ramp below 32: i = 5 adds 35 % 32 = 3.
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(((seed >> 24) & 0xe0) | (i * 7 % 32));
  }
  return v;
}

gimp::BlockJob job_of(size_t w, size_t h, fw::Layout layout) {
  gimp::BlockJob job;
  job.width = w;
  job.height = h;
  job.layout = layout;
  // 2^24 = 16777216 bytes is more than the 1536 * 1536 = 2359296 bytes of the largest gray image
  // here, so the band limit does not force a split.
  job.max_band_bytes = size_t{1} << 24;
  return job;
}

TEST(OutOfMemory, AFilterRunPartWayWritesNothingAndSaysSo) {
  const size_t w = 1536, h = 1536;
  fw::Settings s;
  s.vals.mode = BW_COLOR;
  s.despeckle = 10;
  MemoryIo io;
  io.pixels = scene(w * h, 3);
  io.row_bytes = w;
  const std::vector<uint8_t> before = io.pixels;
  std::string message;
  bool done;
  {
    // The inner block bounds the failing: armed goes out of scope before the comparisons below and
    // before the second run, which has to succeed.
    Armed armed(Mode::kInParallel);
    done = gimp::process_block(job_of(w, h, fw::Layout::kGray), io, s, nullptr,
                               gimp::out_of_memory_format(), message);
    // Shows that an allocation did fail, so the false result is not owed to some other refusal.
    EXPECT_GT(failing_new::failures(), 0);
  }
  EXPECT_FALSE(done);
  EXPECT_EQ(io.writes, 0);
  EXPECT_EQ(io.pixels, before);
  EXPECT_EQ(message, gimp::out_of_memory_message(gimp::out_of_memory_format(), 1536, 1536));
  // The same call with memory to spare goes through.
  EXPECT_TRUE(gimp::process_block(job_of(w, h, fw::Layout::kGray), io, s, nullptr,
                                  gimp::out_of_memory_format(), message));
  // Proves that these settings do write when they can, which gives the zero count above its
  // meaning.
  EXPECT_GT(io.writes, 0);
}

// Dark one-pixel lines every other row: the engine runs on one thread, the
// tracer on several.
TEST(OutOfMemory, ATraceThatRunsOutGivesNoPathAndSaysSo) {
  const size_t w = 600, h = 600;
  fw::Settings s;
  s.vals.mode = BW_COLOR;
  s.vals.color = 0;
  MemoryIo io;
  io.pixels.assign(w * h, 255);
  // Rows 0, 2, 4 and so on up to 598 turn dark: 300 lines of 600 pixels, with a white row between
  // neighbours.
  for (size_t y = 0; y < h; y += 2) std::memset(io.pixels.data() + y * w, 0, w);
  io.row_bytes = w;
  gimp::TraceJob job;
  job.block = job_of(w, h, fw::Layout::kGray);
  std::vector<fw::CurvePath> want;
  std::string message;
  ASSERT_TRUE(gimp::trace_block(job, io, s, nullptr, gimp::out_of_memory_format(),
                                want, message));
  ASSERT_GT(want.size(), 200u);
  // Three stale paths go in, so an empty vector afterwards means that the failed call cleared it.
  std::vector<fw::CurvePath> paths(3);
  bool done;
  {
    Armed armed(Mode::kInParallel);
    done = gimp::trace_block(job, io, s, nullptr, gimp::out_of_memory_format(),
                             paths, message);
    EXPECT_GT(failing_new::failures(), 0);
  }
  EXPECT_FALSE(done);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(io.writes, 0);
  EXPECT_EQ(message, gimp::out_of_memory_message(gimp::out_of_memory_format(), 600, 600));
  // The vector from the failed call is used again: the result must match the first trace stroke by
  // stroke, with nothing left over from the failure.
  ASSERT_TRUE(gimp::trace_block(job, io, s, nullptr, gimp::out_of_memory_format(),
                                paths, message));
  ASSERT_EQ(paths.size(), want.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    EXPECT_EQ(paths[k].start, want[k].start);
    EXPECT_EQ(paths[k].closed, want[k].closed);
    ASSERT_EQ(paths[k].segments.size(), want[k].segments.size());
    for (size_t j = 0; j < paths[k].segments.size(); ++j)
      EXPECT_EQ(paths[k].segments[j].end, want[k].segments[j].end);
  }
}

TEST(OutOfMemory, APreviewWindowThatRunsOutSaysSo) {
  const size_t w = 1536, h = 1536;
  fw::Settings s;
  s.vals.mode = BW_COLOR;
  s.vals.desaturate = 0;
  s.despeckle = 10;
  s.auto_threshold = true;
  std::vector<uint8_t> px = scene(w * h * 3, 8);
  const fw::ImageView view{px.data(), w, h, w * 3, fw::Layout::kRgb};
  // The thresholds are worked out on a copy, through a view of writable pixels, so whatever that
  // does to them the window below still reads the untouched px.
  std::vector<uint8_t> scratch = px;
  const gimp::Thresholds t = gimp::automatic_thresholds(
      {scratch.data(), w, h, w * 3, fw::Layout::kRgb}, s);
  ASSERT_EQ(t.count, 3);
  fw::RunOptions opt;
  opt.preview = true;
  {
    Armed armed(Mode::kInParallel);
    // The same four arguments fail here and succeed after the block, so the shortage of memory is
    // the one difference between the two calls.
    EXPECT_FALSE(gimp::filter_window(view, s, t, opt));
  }
  EXPECT_TRUE(gimp::filter_window(view, s, t, opt));
}

}  // namespace
