// The path procedure's shared layer: the traced block, read in bands of any
// size, gives the tool's tracing of the filtered pixels; nothing is written
// back; and the refusals and the simplify range.
#include "trace_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/trace.h"

namespace gimp = fw::gimp;

namespace {

struct BlockIo final : gimp::PixelIo {
  const std::vector<uint8_t>& pixels;
  size_t row_bytes;
  int writes = 0;
  BlockIo(const std::vector<uint8_t>& p, size_t rb) : pixels(p), row_bytes(rb) {}
  void read(uint8_t* rows, size_t y, size_t n) override {
    std::copy_n(pixels.data() + y * row_bytes, n * row_bytes, rows);
  }
  void write(const uint8_t*, size_t, size_t) override { ++writes; }
};

std::vector<uint8_t> generated(size_t w, size_t h, int bpp, unsigned seed) {
  std::vector<uint8_t> p(w * h * bpp);
  unsigned s = seed;
  for (size_t i = 0; i < p.size(); ++i) {
    s = s * 1103515245u + 12345u;
    const size_t x = (i / bpp) % w, y = (i / bpp) / w;
    // Blocks and a diagonal for lines, noise for specks and junctions.
    p[i] = static_cast<uint8_t>(((x / 5 + y / 4) % 2) * 160 + (x == y ? 90 : 0) +
                                ((s >> 16) & 31));
  }
  return p;
}

// What the fenwire tool does for an SVG: the filtered copy, its line pixels
// by every colour channel, traced and ordered from the image's corner.
std::vector<fw::Path> tool_paths(std::vector<uint8_t> px, size_t w, size_t h,
                                 fw::Layout layout, const fw::Settings& s,
                                 int64_t ox, int64_t oy, double simplify) {
  const size_t bpp = static_cast<size_t>(fw::channels(layout));
  EXPECT_TRUE(fw::process({px.data(), w, h, w * bpp, layout}, s, {}).ok);
  const uint8_t line = fw::line_value(s.vals);
  const size_t colours = fw::is_gray(layout) ? 1 : 3;
  std::vector<uint8_t> mask(w * h);
  for (size_t i = 0; i < w * h; ++i) {
    bool on = true;
    for (size_t c = 0; c < colours; ++c) on = on && px[i * bpp + c] == line;
    mask[i] = on;
  }
  fw::TraceOptions o;
  o.simplify = simplify;
  o.origin_x = ox;
  o.origin_y = oy;
  std::vector<fw::Path> paths = fw::trace_lines(mask.data(), w, h, w, o);
  fw::order_paths(paths, {0, 0});
  return paths;
}

}  // namespace

TEST(PathTrace, EveryLayoutAndBandSizeGivesTheToolsPaths) {
  struct Size { size_t w, h; };
  const Size sizes[] = {{1, 1}, {7, 5}, {40, 31}};
  const fw::Layout layouts[] = {fw::Layout::kGray, fw::Layout::kGrayAlpha,
                                fw::Layout::kRgb, fw::Layout::kRgba};
  fw::Settings s;
  s.vals.mode = 6;
  s.vals.threshold = 100;
  s.prune = 2;
  for (const Size& z : sizes)
    for (fw::Layout layout : layouts) {
      const size_t bpp = static_cast<size_t>(fw::channels(layout));
      const std::vector<uint8_t> px = generated(z.w, z.h, static_cast<int>(bpp), 7);
      const std::vector<fw::Path> want = tool_paths(px, z.w, z.h, layout, s, 13, 4, 0.5);
      for (size_t band_rows : {size_t{1}, size_t{3}, z.h}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " bpp " << bpp
                                        << " bands of " << band_rows << " rows");
        BlockIo io(px, z.w * bpp);
        gimp::TraceJob job;
        job.block = {z.w, z.h, layout, band_rows * z.w * bpp};
        job.origin_x = 13;
        job.origin_y = 4;
        job.simplify = 0.5;
        std::vector<fw::Path> got;
        std::string message;
        ASSERT_TRUE(gimp::trace_block(job, io, s, nullptr, "%ld x %ld", got, message))
            << message;
        EXPECT_EQ(io.writes, 0);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].points, want[k].points) << "path " << k;
          EXPECT_EQ(got[k].closed, want[k].closed) << "path " << k;
        }
      }
    }
}

TEST(PathTrace, AnEmptyBlockHasNoPaths) {
  const std::vector<uint8_t> none;
  BlockIo io(none, 0);
  gimp::TraceJob job;
  std::vector<fw::Path> got(1);
  std::string message;
  EXPECT_TRUE(gimp::trace_block(job, io, {}, nullptr, "%ld x %ld", got, message));
  EXPECT_TRUE(got.empty());
}

TEST(PathTrace, StrokesArePolylinesThroughEveryPoint) {
  fw::Path p;
  p.points = {{0.5, 1.5}, {2.5, 1.5}};
  EXPECT_EQ(gimp::stroke_points(p),
            (std::vector<double>{0.5, 1.5, 0.5, 1.5, 0.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5}));
}

TEST(PathTrace, RefusalsAndTheSimplifyRange) {
  LineVals v;
  EXPECT_EQ(gimp::path_refusal(v, true), nullptr);
  v.desaturate = 0;
  EXPECT_EQ(gimp::path_refusal(v, false), nullptr);  // gray has one set of lines
  EXPECT_STREQ(gimp::path_refusal(v, true), gimp::no_desaturate_message());
  v.thinning = 0;
  EXPECT_STREQ(gimp::path_refusal(v, false), gimp::no_thinning_message());
  EXPECT_STREQ(gimp::path_refusal(v, true), gimp::no_thinning_message());

  for (double ok : {0.0, 0.5, 1e6}) EXPECT_TRUE(gimp::simplify_valid(ok)) << ok;
  for (double bad : {-1e-9, 1e6 + 1, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(gimp::simplify_valid(bad)) << bad;
}
