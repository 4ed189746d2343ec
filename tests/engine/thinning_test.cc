// Thinning shapes on a zero-bordered channel buffer, the connectivity
// number, the unbounded pass count, and the fast thinning against the
// reference on many shapes and thread counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "internal.h"

namespace fwtest {
namespace {

using ThinFn = decltype(&engine_thinning);

struct Thinner {
  const char* name;
  ThinFn thin;
};

// Channel buffer from a picture: '#' is 255, anything else 0.
struct Grid {
  size_t w = 0, h = 0;
  std::vector<uint8_t> cells;
};

Grid grid(const std::vector<std::string>& rows) {
  Grid g;
  g.h = rows.size();
  g.w = rows[0].size();
  for (const auto& r : rows) {
    for (char ch : r) g.cells.push_back(ch == '#' ? 255 : 0);
  }
  return g;
}

std::string picture(const Grid& g) {
  std::string s;
  for (size_t y = 0; y < g.h; ++y) {
    s += '\n';
    for (size_t x = 0; x < g.w; ++x) s += g.cells[y * g.w + x] == 255 ? '#' : '.';
  }
  return s;
}

Grid filled(size_t w, size_t h, size_t x0, size_t y0, size_t x1, size_t y1) {
  Grid g;
  g.w = w;
  g.h = h;
  g.cells.assign(w * h, 0);
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) g.cells[y * w + x] = 255;
  }
  return g;
}

void PrintTo(const Thinner& t, std::ostream* os) { *os << t.name; }

class ThinningCases : public ::testing::TestWithParam<Thinner> {
 protected:
  Grid thin(Grid g, int32_t steps = 1024,
            std::vector<Event>* events = nullptr) {
    LineVals v;
    v.steps = steps;
    RecordingSink sink;
    GetParam().thin(g.cells.data(), g.w, g.h, false, v, &sink);
    if (events != nullptr) *events = sink.events;
    return g;
  }
};

struct ShapeCase {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;
  int32_t steps;
};

TEST_P(ThinningCases, Shapes) {
  const ShapeCase cases[] = {
      {"single pixel", {"...", ".#.", "..."}, {"...", ".#.", "..."}, 1024},
      {"3x3 square",
       {".....", ".###.", ".###.", ".###.", "....."},
       {".....", ".....", "..#..", ".....", "....."},
       1024},
      {"3x3 square, one pass",
       {".....", ".###.", ".###.", ".###.", "....."},
       {".....", ".....", "..#..", ".....", "....."},
       1},
      {"2x2 square",
       {"....", ".##.", ".##.", "...."},
       {"....", "....", "..#.", "...."},
       1024},
      {"7x3 bar",
       {".........", ".#######.", ".#######.", ".#######.", "........."},
       {".........", ".........", "..#####..", ".........", "........."},
       1024},
      {"7x3 bar, one pass",
       {".........", ".#######.", ".#######.", ".#######.", "........."},
       {".........", ".........", "..#####..", ".........", "........."},
       1},
      // the corner goes, the diagonal keeps it 8-connected
      {"L",
       {".......", ".#.....", ".#.....", ".#####.", "......."},
       {".......", ".#.....", ".#.....", "..####.", "......."},
       1024},
      {"no passes", {"....", ".##.", ".##.", "...."},
       {"....", ".##.", ".##.", "...."}, 0},
      {"negative steps", {"....", ".##.", ".##.", "...."},
       {"....", ".##.", ".##.", "...."}, -5},
      {"everything foreground", {"####", "####", "####"},
       {"####", "####", "####"}, 1024},
      // border cells act as neighbours but are never deleted
      {"foreground in the border",
       {"####", "####", "##.#", "####"},
       {"####", "#..#", "#..#", "####"},
       1024},
  };
  for (const ShapeCase& c : cases) {
    const Grid got = thin(grid(c.in), c.steps);
    EXPECT_EQ(picture(got), picture(grid(c.out))) << c.name;
  }
}

TEST_P(ThinningCases, OnlyZeroAnd255Remain) {
  Rng rng(31);
  for (int k = 0; k < 20; ++k) {
    Grid g = filled(24, 19, 0, 0, 0, 0);
    for (auto& c : g.cells) c = rng.coin(70) ? 255 : 0;
    for (int32_t steps : {1, 3, 1024}) {
      const Grid out = thin(g, steps);
      for (uint8_t c : out.cells) ASSERT_TRUE(c == 0 || c == 255) << int(c);
    }
  }
}

// The byte-marker form stops deleting after 155 passes and leaves a
// 20 x 20 block of a 330-pixel square; with steps as the only bound the
// square thins to one pixel.
TEST_P(ThinningCases, SquareThickerThan310Pixels) {
  const Grid sq = filled(332, 332, 1, 1, 331, 331);
  std::vector<Event> events;
  const Grid out = thin(sq, 1024, &events);
  size_t on = 0;
  for (uint8_t c : out.cells) on += c == 255;
  if (std::string(GetParam().name) == "byte_markers") {
    EXPECT_EQ(picture(out), picture(filled(332, 332, 156, 156, 176, 176)));
    // passes 1..156, the last deleting nothing: reports up to pass 150
    ASSERT_EQ(events.size(), 15u);
    EXPECT_EQ(events.back(), update_ev(150.0 / 1024.0));
  } else {
    EXPECT_EQ(on, 1u) << "a solid square thins to one pixel";
    ASSERT_GE(events.size(), 16u);
    EXPECT_EQ(events[15], update_ev(160.0 / 1024.0));
  }
  // Stopped at 155 passes, every form leaves the same 20 x 20 block.
  EXPECT_EQ(picture(thin(sq, 155)),
            picture(filled(332, 332, 156, 156, 176, 176)));
}

INSTANTIATE_TEST_SUITE_P(
    All, ThinningCases,
    ::testing::Values(Thinner{"engine", engine_thinning},
                      Thinner{"reference", reference_thinning},
                      Thinner{"byte_markers", reference_thinning_byte_markers}),
    [](const auto& info) { return std::string(info.param.name); });

// Wherever no more than 155 passes delete, the unbounded form gives exactly
// what the byte-marker form gives, for any pass limit.
TEST(ThinningPassLimit, AgreesWithByteMarkersWithin155Passes) {
  Rng rng(41);
  for (int k = 0; k < 60; ++k) {
    const size_t w = 3 + rng.below(90);
    const size_t h = 3 + rng.below(90);
    Grid g = filled(w, h, 0, 0, 0, 0);
    const uint32_t density = 40 + rng.below(60);
    for (auto& c : g.cells) c = rng.coin(density) ? 255 : 0;
    if (k % 3 == 0) g = filled(w, h, 1, 1, w - 1, h - 1);
    for (int32_t steps : {1, 2, 7, 50, 155, 1024}) {
      LineVals v;
      v.steps = steps;
      std::vector<uint8_t> a = g.cells;
      std::vector<uint8_t> b = g.cells;
      RecordingSink sa;
      RecordingSink sb;
      engine_thinning(a.data(), w, h, false, v, &sa);
      ref::thinning_byte_markers(b.data(), w, h, false, fwtest::ref_vals(v), &sb);
      ASSERT_EQ(a, b) << w << "x" << h << " steps " << steps;
      ASSERT_EQ(sa.events, sb.events);
    }
  }
  // Thick squares around the old limit: the first 155 passes agree.
  for (size_t side : {300, 309, 310, 311, 312}) {
    const Grid sq = filled(side + 2, side + 2, 1, 1, side + 1, side + 1);
    for (int32_t steps : {154, 155}) {
      LineVals v;
      v.steps = steps;
      std::vector<uint8_t> a = sq.cells;
      std::vector<uint8_t> b = sq.cells;
      engine_thinning(a.data(), sq.w, sq.h, true, v, nullptr);
      ref::thinning_byte_markers(b.data(), sq.w, sq.h, true, fwtest::ref_vals(v), nullptr);
      ASSERT_EQ(a, b) << "side " << side << " steps " << steps;
    }
  }
}

// Shapes for the thinning: noise of any density, overlapping discs, bars
// and diagonal strokes (solid or cut out of each other), thick blocks with
// holes. Border cells are left as drawn, foreground or not.
Grid scene(size_t w, size_t h, Rng& rng) {
  Grid g = filled(w, h, 0, 0, 0, 0);
  const int kind = static_cast<int>(rng.below(3));
  if (kind == 0) {
    const uint32_t density = 10 + rng.below(88);
    for (auto& c : g.cells) c = rng.coin(density) ? 255 : 0;
    return g;
  }
  if (kind == 2) g = filled(w, h, 1, 1, w > 1 ? w - 1 : 1, h > 1 ? h - 1 : 1);
  const int shapes = 1 + static_cast<int>(rng.below(12));
  for (int k = 0; k < shapes; ++k) {
    const long cx = rng.below(static_cast<uint32_t>(w));
    const long cy = rng.below(static_cast<uint32_t>(h));
    const long r = 1 + rng.below(static_cast<uint32_t>(std::max(w, h) / 2 + 1));
    const int form = static_cast<int>(rng.below(4));
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const long dx = static_cast<long>(x) - cx, dy = static_cast<long>(y) - cy;
        bool in = false;
        if (form == 0) in = dx * dx + dy * dy <= r * r;
        if (form == 1) in = std::labs(dx) <= r && std::labs(dy) <= r / 3 + 1;
        if (form == 2) in = std::labs(dx + dy) <= r && std::labs(dx - dy) <= 1 + r % 4;
        if (form == 3) in = std::labs(dx - dy) <= r && std::labs(dx + dy) <= 1 + r % 5;
        if (in) g.cells[y * w + x] = kind == 1 && k % 3 != 2 ? 255 : 255 ^ g.cells[y * w + x];
      }
  }
  if (kind == 2)
    for (int k = rng.below(30); k > 0; --k) g.cells[rng.below(static_cast<uint32_t>(w * h))] = 0;
  return g;
}

struct Thinned {
  std::vector<uint8_t> cells;
  std::vector<Event> events;
};

Thinned ref_thin(const Grid& g, int32_t steps, bool preview) {
  LineVals v;
  v.steps = steps;
  Thinned r{g.cells, {}};
  RecordingSink sink;
  ref::thinning(r.cells.data(), g.w, g.h, preview, fwtest::ref_vals(v), &sink);
  r.events = sink.events;
  return r;
}

// The fast thinning on `threads` threads, a thread allowed for every
// `grain` pixels; with the smallest grain even tiny buffers are shared out
// and every pass that deletes anything goes by strips of rows.
Thinned fast_thin(const Grid& g, int32_t steps, bool preview, int threads, size_t grain = 1) {
  LineVals v;
  v.steps = steps;
  Thinned r{g.cells, {}};
  RecordingSink sink;
  fw::thin_fast(r.cells.data(), g.w, g.h, preview, v, &sink, fw::Exec{threads, grain});
  r.events = sink.events;
  return r;
}

// Every thread count against the reference, with the buffer decoded and
// left in the working code (foreground is kThinForeground and above). On
// bigger buffers also with a grain at which passes that delete a few dozen
// pixels or fewer go on one thread, so that a run moves between strips and
// one-thread batches.
void expect_same_on_thread_counts(const Grid& g, int32_t steps, bool preview) {
  const Thinned want = ref_thin(g, steps, preview);
  for (int threads : {1, 2, 3, 7, 15}) {
    const Thinned got = fast_thin(g, steps, preview, threads);
    ASSERT_EQ(got.cells, want.cells) << g.w << "x" << g.h << " steps " << steps
                                     << " threads " << threads << picture(g);
    ASSERT_EQ(got.events, want.events) << g.w << "x" << g.h << " steps " << steps;
    if (g.w * g.h >= 40000 && threads > 1) {
      const Thinned mixed = fast_thin(g, steps, preview, threads, 640);
      ASSERT_EQ(mixed.cells, want.cells) << g.w << "x" << g.h << " steps " << steps
                                         << " threads " << threads << " grain 640";
      ASSERT_EQ(mixed.events, want.events) << g.w << "x" << g.h << " steps " << steps;
    }
    LineVals v;
    v.steps = steps;
    std::vector<uint8_t> code = g.cells;
    fw::thin_fast(code.data(), g.w, g.h, true, v, nullptr, fw::Exec{threads, 1}, false);
    for (uint8_t& c : code) c = c >= fw::kThinForeground ? 255 : 0;
    ASSERT_EQ(code, want.cells) << g.w << "x" << g.h << " steps " << steps
                                << " threads " << threads << " (working code)";
  }
}

// A pass tests only the pixels next to a deletion of the pass before; the
// full scan tests every foreground pixel every pass. Shapes where one pass
// deletes runs of neighbours show any pixel the fast form skips wrongly.
TEST(FastThinning, EqualsReferenceOnManyShapes) {
  Rng rng(97);
  for (int k = 0; k < 400; ++k) {
    const size_t w = 1 + rng.below(k % 4 == 0 ? 140 : 45);
    const size_t h = 1 + rng.below(k % 4 == 1 ? 140 : 45);
    const Grid g = scene(w, h, rng);
    const bool preview = k % 5 == 0;
    for (int32_t steps : {1, 2, 3, 5, 1024}) {
      const Thinned want = ref_thin(g, steps, preview);
      const Thinned got = fast_thin(g, steps, preview, 1);
      ASSERT_EQ(picture({w, h, got.cells}), picture({w, h, want.cells}))
          << w << "x" << h << " steps " << steps << " shape" << picture(g);
      ASSERT_EQ(got.events, want.events) << w << "x" << h << " steps " << steps;
    }
  }
}

// A band four pixels thick along the rising diagonal, a line beside it on
// either side, is eaten from its upper end two pixels a pass, so its lower
// part is still being tested some 500 passes after the nicks near it went
// in the first pass (each nick bends a line into the band). The markers of
// deleted pixels come round every 251 passes; unless they are retired, the
// nicks' pixels read as deleted in such a later pass.
Grid eaten_band(size_t tiles, size_t nick_tile) {
  static const char* const kTile[] = {"#.#.#", ".##..", "..##.", "###.#"};
  Grid g = filled(tiles + 12, tiles + 11, 0, 0, 0, 0);
  auto at = [&](size_t x, size_t y) -> uint8_t& { return g.cells[y * g.w + x]; };
  for (size_t i = 0; i < tiles; ++i)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 5; ++x)
        if (kTile[y][x] == '#') at(4 + i + x, 3 + tiles - i + y) = 255;
  const size_t x0 = 4 + nick_tile, y0 = 3 + tiles - nick_tile;
  for (const auto& [dx, dy] : std::vector<std::pair<size_t, size_t>>{
           {0, 0}, {1, 0}, {0, 1}, {2, 3}, {3, 3}})
    at(x0 + dx, y0 + dy) ^= 255;
  return g;
}

TEST(FastThinning, MarkersComeRoundAfter251Passes) {
  const Grid g = eaten_band(262, 10);
  for (int32_t steps : {1024, 251, 502, 503, 504, 505, 506}) {
    const Thinned want = ref_thin(g, steps, false);
    const Thinned got = fast_thin(g, steps, false, 1);
    ASSERT_EQ(picture({g.w, g.h, got.cells}), picture({g.w, g.h, want.cells}))
        << "steps " << steps;
    ASSERT_EQ(got.events, want.events) << "steps " << steps;
  }
  // The band really is still changing after 502 passes.
  EXPECT_NE(ref_thin(g, 502, true).cells, ref_thin(g, 1024, true).cells);
}

// Strips of rows of one pass run side by side on several threads, each
// put right once the one above is done; tiny buffers give fewer rows than
// strips, and strips of one row.
TEST(FastThinning, SameOnEveryThreadCountSmall) {
  Rng rng(123);
  for (size_t w = 1; w <= 9; ++w)
    for (size_t h = 1; h <= 9; ++h)
      for (int k = 0; k < 3; ++k) expect_same_on_thread_counts(scene(w, h, rng), 1024, k == 0);
  for (int k = 0; k < 60; ++k) {
    const Grid g = scene(1 + rng.below(200), 1 + rng.below(70), rng);
    for (int32_t steps : {1, 2, 3, 1024}) expect_same_on_thread_counts(g, steps, k % 2 == 0);
  }
}

// Large, odd-sized buffers needing many passes: thick blocks with holes,
// rows of more than one summary word (4096 pixels), columns of one run,
// pass limits inside and at the end of the passes' batches, and the band
// that outlives the markers' round.
TEST(FastThinning, SameOnEveryThreadCountLarge) {
  Rng rng(321);
  struct Size {
    size_t w, h;
  };
  for (const Size sz : {Size{1031, 517}, Size{4500, 61}, Size{37, 1300}, Size{611, 613}}) {
    Grid g = filled(sz.w, sz.h, 1, 1, sz.w - 1, sz.h - 1);
    for (int k = 0; k < 25; ++k) {
      const size_t cx = rng.below(static_cast<uint32_t>(sz.w));
      const size_t cy = rng.below(static_cast<uint32_t>(sz.h));
      const size_t r = 1 + rng.below(40);
      for (size_t y = cy > r ? cy - r : 0; y < std::min(sz.h, cy + r); ++y)
        for (size_t x = cx > r ? cx - r : 0; x < std::min(sz.w, cx + r); ++x)
          g.cells[y * sz.w + x] = k % 4 == 0 ? 255 : 0;
    }
    for (int k = 0; k < 200; ++k) g.cells[rng.below(static_cast<uint32_t>(sz.w * sz.h))] = 0;
    const int32_t many = static_cast<int32_t>(std::min(sz.w, sz.h) / 10);
    EXPECT_TRUE(ref_thin(g, many, true).cells != ref_thin(g, 1024, true).cells)
        << sz.w << "x" << sz.h << " thins within " << many << " passes";
    for (int32_t steps : {7, 16, 17, 1024}) expect_same_on_thread_counts(g, steps, steps == 17);
  }
  expect_same_on_thread_counts(eaten_band(262, 10), 1024, false);
}

TEST(Cconc, KnownRings) {
  struct Ring {
    std::vector<int> ia;
    int want;
  };
  const Ring rings[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {{255, 255, 255, 255, 255, 255, 255, 255, 255}, 0},
      // one neighbour: one component
      {{255, 0, 0, 0, 0, 0, 0, 0, 255}, 1},
      // east and west alone: two
      {{255, 0, 0, 0, 255, 0, 0, 0, 255}, 2},
      // a diagonal alone counts through the edge slot before it
      {{0, 255, 0, 0, 0, 0, 0, 0, 0}, 1},
      // four diagonals: four
      {{0, 255, 0, 255, 0, 255, 0, 255, 0}, 4},
      // slot 8 is what closes the ring
      {{0, 0, 0, 0, 0, 0, 0, 0, 255}, 1},
  };
  for (const Ring& r : rings) {
    EXPECT_EQ(fw::cconc(r.ia.data()), r.want);
    EXPECT_EQ(ref::cconc(r.ia.data()), r.want);
  }
}

// Where a strip's guess about the row above it is wrong, the correction can
// run a long way down: along a diagonal line two pixels thick each row's
// result hangs on the row above, so one changed result at a strip's top
// changes every row of the strip. Lines of either slant, with arms that
// reach them at many rows (so that some pass deletes an arm's end just
// above a boundary), cross every strip boundary at some offset; stacked
// two-pixel bars put a boundary under a bar's top row, where every pixel
// of the row changes.
TEST(FastThinning, CorrectionsRunDownLongLines) {
  Grid g = filled(720, 700, 0, 0, 0, 0);
  auto set = [&](size_t x, size_t y) {
    if (x < g.w && y < g.h) g.cells[y * g.w + x] = 255;
  };
  for (size_t y = 2; y + 2 < g.h; ++y) {
    const size_t right = 5 + y, left = 714 - y;
    set(right, y);
    set(right + 1, y);
    set(left, y);
    set(left - 1, y);
    if (y % 23 == 0)
      for (size_t k = 1; k < 6; ++k) {
        set(right - k, y - 1);
        set(left + k, y - 1);
      }
  }
  for (size_t y = 4; y + 4 < g.h; y += 5)
    for (size_t x = 340; x < 380; ++x) {
      set(x, y);
      set(x, y + 1);
    }
  for (int32_t steps : {1, 1024}) expect_same_on_thread_counts(g, steps, false);
}

}  // namespace
}  // namespace fwtest
