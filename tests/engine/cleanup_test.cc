// The clean-up stages against hand-worked pictures and against the plain
// versions in the reference (reference_cleanup.cc), bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cleanup.h"
#include "engine_test_util.h"
#include "reference.h"

namespace {

using Art = std::vector<std::string>;

struct Buf {
  size_t w = 0, h = 0;
  std::vector<uint8_t> px;  // (w + 2) x (h + 2), border replicated
};

// Replicates the edge pixels into the border as the gather does, so that a
// stage that let the border count would see lines and regions there.
void replicate_border(Buf& b) {
  const size_t s = b.w + 2;
  for (size_t x = 1; x <= b.w; ++x) {
    b.px[x] = b.px[s + x];
    b.px[(b.h + 1) * s + x] = b.px[b.h * s + x];
  }
  for (size_t y = 0; y < b.h + 2; ++y) {
    b.px[y * s] = b.px[y * s + 1];
    b.px[y * s + b.w + 1] = b.px[y * s + b.w];
  }
}

// '#' is 255, anything else 0.
Buf from_art(const Art& art) {
  Buf b;
  b.h = art.size();
  b.w = art[0].size();
  b.px.assign((b.w + 2) * (b.h + 2), 0);
  for (size_t y = 0; y < b.h; ++y)
    for (size_t x = 0; x < b.w; ++x)
      b.px[(y + 1) * (b.w + 2) + x + 1] = art[y][x] == '#' ? 255 : 0;
  replicate_border(b);
  return b;
}

Art to_art(const Buf& b) {
  Art a(b.h, std::string(b.w, '.'));
  for (size_t y = 0; y < b.h; ++y)
    for (size_t x = 0; x < b.w; ++x)
      if (b.px[(y + 1) * (b.w + 2) + x + 1] == 255) a[y][x] = '#';
  return a;
}

std::string show(const Art& a) {
  std::string s;
  for (const auto& r : a) s += "\n  " + r;
  return s;
}

enum class Stage { kDespeckle, kPrune };

using StageFn = void (*)(uint8_t*, size_t, size_t, int32_t);

Buf run(StageFn f, Buf b, int n) {
  f(b.px.data(), b.w, b.h, n);
  return b;
}

void engine_despeckle(uint8_t* p, size_t w, size_t h, int32_t n) {
  fw::despeckle(p, w, h, n);
}
void engine_prune(uint8_t* p, size_t w, size_t h, int32_t n) {
  fw::prune(p, w, h, n);
}
void ref_despeckle(uint8_t* p, size_t w, size_t h, int32_t n) {
  ref::despeckle(p, w, h, n);
}
void ref_prune(uint8_t* p, size_t w, size_t h, int32_t n) {
  ref::prune(p, w, h, n);
}

struct Fixture {
  const char* name;
  Stage stage;
  int n;
  Art in;
  Art out;
};

// Test names carry the case's name; no byte dump of the picture.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Both the engine and the reference must give the hand-worked result.
class CleanupFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(CleanupFixture, HandWorkedResult) {
  const Fixture& f = GetParam();
  const Buf in = from_art(f.in);
  const bool d = f.stage == Stage::kDespeckle;
  const StageFn fns[] = {d ? engine_despeckle : engine_prune,
                         d ? ref_despeckle : ref_prune};
  for (StageFn fn : fns) {
    const Buf got = run(fn, in, f.n);
    EXPECT_EQ(to_art(got), f.out)
        << (fn == engine_despeckle || fn == engine_prune ? "engine"
                                                         : "reference")
        << " n=" << f.n << "\ngot:" << show(to_art(got))
        << "\nwant:" << show(f.out);
    // The border is never written.
    for (size_t y = 0; y < in.h + 2; ++y)
      for (size_t x = 0; x < in.w + 2; ++x)
        if (y == 0 || x == 0 || y == in.h + 1 || x == in.w + 1) {
          ASSERT_EQ(got.px[y * (in.w + 2) + x], in.px[y * (in.w + 2) + x]);
        }
  }
}

// A Y: 2 pixels up, 5 down-left, 9 down-right from the centre (10, 3).
const Art kY = {
    "..........#..........",  //
    "..........#..........",  //
    "..........#..........",  //
    ".........#.#.........",  //
    "........#...#........",  //
    ".......#.....#.......",  //
    "......#.......#......",  //
    ".....#.........#.....",  //
    "................#....",  //
    ".................#...",  //
    "..................#..",  //
    "...................#.",  //
};
// kY without its 2-pixel arm.
const Art kYPruned = {
    ".....................",  //
    ".....................",  //
    "..........#..........",  //
    ".........#.#.........",  //
    "........#...#........",  //
    ".......#.....#.......",  //
    "......#.......#......",  //
    ".....#.........#.....",  //
    "................#....",  //
    ".................#...",  //
    "..................#..",  //
    "...................#.",  //
};

// Four diagonal arms around the centre (7, 7): 6 pixels north-west, 2
// north-east, 3 south-west, 7 south-east.
const Art kX = {
    "...............", ".#.............", "..#............", "...#...........",
    "....#..........", ".....#...#.....", "......#.#......", ".......#.......",
    "......#.#......", ".....#...#.....", "....#.....#....", "...........#...",
    "............#..", ".............#.", "..............#"};

// A diamond ring with a 3-pixel spur hanging from its bottom tip.
const Art kRing = {
    "..........",  //
    "....#.....",  //
    "...#.#....",  //
    "..#...#...",  //
    ".#.....#..",  //
    "..#...#...",  //
    "...#.#....",  //
    "....#.....",  //
    "....#.....",  //
    "....#.....",  //
    "....#.....",  //
    "..........",  //
};
const Art kRingPruned = {
    "..........",  //
    "....#.....",  //
    "...#.#....",  //
    "..#...#...",  //
    ".#.....#..",  //
    "..#...#...",  //
    "...#.#....",  //
    "....#.....",  //
    "..........",  //
    "..........",  //
    "..........",  //
    "..........",  //
};

// Thinning leaves crossings as clusters of several junction pixels: the T's
// cluster is (3, 2), (4, 2), (5, 2) and (4, 3), with three arms. At 3 the
// 2-pixel stem goes; the cluster pixel (4, 3) is no part of any branch and
// stays, and the bar's two halves (3 pixels each) stay with it.
const Art kT = {
    ".........",  //
    ".........",  //
    "#########",  //
    "....#....",  //
    "....#....",  //
    "....#....",  //
    ".........",  //
};

const Fixture kFixtures[] = {
    // A single pixel is a speck at 2; a diagonal pair is one 8-connected
    // speck of two pixels, kept at 2 and removed at 3.
    {"speck_1px_n2", Stage::kDespeckle, 2,
     {".....", ".#...", ".....", "...#.", "....#"},
     {".....", ".....", ".....", "...#.", "....#"}},
    {"speck_2px_diagonal_n3", Stage::kDespeckle, 3,
     {".....", ".#...", ".....", "...#.", "....#"},
     {".....", ".....", ".....", ".....", "....."}},
    {"speck_n1_off", Stage::kDespeckle, 1,
     {".....", ".#...", ".....", "...#.", "....#"},
     {".....", ".#...", ".....", "...#.", "....#"}},
    // A 3-pixel hole inside is filled at 4; the 3-pixel notch at the top
    // edge is not, nor is the 3-pixel one at the right edge.
    {"hole_3px_n4", Stage::kDespeckle, 4,
     {"##...####", "#########", "##...####", "#########", "#######..",
      "########."},
     {"##...####", "#########", "#########", "#########", "#######..",
      "########."}},
    {"hole_3px_n3_stays", Stage::kDespeckle, 3,
     {"##...####", "#########", "##...####", "#########", "#######..",
      "########."},
     {"##...####", "#########", "##...####", "#########", "#######..",
      "########."}},
    // Holes are 4-connected: two diagonal hole pixels are two 1-pixel holes.
    {"hole_diagonal_pair_n2", Stage::kDespeckle, 2,
     {"#####", "#.###", "##.##", "#####"},
     {"#####", "#####", "#####", "#####"}},
    // Holes are looked for after the specks go: the speck inside the ring
    // leaves a 9-pixel hole, filled at 10 (the speck alone, at 2, would
    // leave two 4-pixel holes).
    {"speck_then_hole_n10", Stage::kDespeckle, 10,
     {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.",
      "......."},
     {".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.",
      "......."}},
    // The ring itself is a 16-pixel component: removed at 17 with the speck;
    // then the whole block is one 0 component touching the edge.
    {"ring_is_speck_n17", Stage::kDespeckle, 17,
     {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.",
      "......."},
     {".......", ".......", ".......", ".......", ".......", ".......",
      "......."}},
    // The Y: the 2-pixel arm goes at 3, 4 and 6; then the centre has two
    // neighbours and the 5- and 9-pixel arms are one line, never shortened.
    {"y_n2", Stage::kPrune, 2, kY, kY},
    {"y_n3", Stage::kPrune, 3, kY, kYPruned},
    {"y_n4", Stage::kPrune, 4, kY, kYPruned},
    {"y_n6", Stage::kPrune, 6, kY, kYPruned},
    {"y_n10", Stage::kPrune, 10, kY, kYPruned},
    // Four arms: 2 goes first, then 3 while two others remain.
    {"x_n3", Stage::kPrune, 3, kX,
     {"...............", ".#.............", "..#............",
      "...#...........", "....#..........", ".....#.........",
      "......#........", ".......#.......", "......#.#......",
      ".....#...#.....", "....#.....#....", "...........#...",
      "............#..", ".............#.", "..............#"}},
    {"x_n7", Stage::kPrune, 7, kX,
     {"...............", ".#.............", "..#............",
      "...#...........", "....#..........", ".....#.........",
      "......#........", ".......#.......", "........#......",
      ".........#.....", "..........#....", "...........#...",
      "............#..", ".............#.", "..............#"}},
    // The loop through the tip counts as two arms: the spur goes, the ring
    // stays whole at any n.
    {"ring_spur_n3", Stage::kPrune, 3, kRing, kRing},
    {"ring_spur_n4", Stage::kPrune, 4, kRing, kRingPruned},
    {"ring_spur_n100", Stage::kPrune, 100, kRing, kRingPruned},
    // No junction: never shortened, here or along the block's edge (where
    // the replicated border would be a second line beside it).
    {"bare_line_n10", Stage::kPrune, 10, {".....", ".###.", "....."},
     {".....", ".###.", "....."}},
    {"bare_line_at_edge_n10", Stage::kPrune, 10, {"#....", "#....", "#...."},
     {"#....", "#....", "#...."}},
    {"t_cluster_n2", Stage::kPrune, 2, kT,
     {".........", ".........", "#########", "....#....", "....#....",
      "....#....", "........."}},
    {"t_cluster_n3", Stage::kPrune, 3, kT,
     {".........", ".........", "#########", "....#....", ".........",
      ".........", "........."}},
    {"t_cluster_n10", Stage::kPrune, 10, kT,
     {".........", ".........", "#########", "....#....", ".........",
      ".........", "........."}},
};

INSTANTIATE_TEST_SUITE_P(Pictures, CleanupFixture,
                         ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Engine against the reference on generated buffers.

Buf random_buf(fwtest::Rng& rng, size_t w, size_t h, uint32_t density) {
  Buf b;
  b.w = w;
  b.h = h;
  b.px.assign((w + 2) * (h + 2), 0);
  // Blobs of a random size, so that components of every size turn up.
  const uint32_t blob = 1 + rng.below(3);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      if (rng.coin(density))
        for (size_t dy = 0; dy < blob && y + dy < h; ++dy)
          for (size_t dx = 0; dx < blob && x + dx < w; ++dx)
            b.px[(y + dy + 1) * (w + 2) + x + dx + 1] = 255;
  if (rng.coin(70)) {
    replicate_border(b);
  } else {
    for (size_t i = 0; i < b.px.size(); ++i) {
      const size_t y = i / (w + 2), x = i % (w + 2);
      if (y == 0 || x == 0 || y == h + 1 || x == w + 1)
        b.px[i] = rng.coin() ? 255 : 0;
    }
  }
  return b;
}

std::vector<std::pair<size_t, size_t>> sizes(fwtest::Rng& rng) {
  std::vector<std::pair<size_t, size_t>> s = {
      {1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 7}, {7, 1}, {3, 3},
      {4, 5}, {8, 3}, {13, 9}, {16, 16}, {31, 17}, {40, 40}};
  for (int i = 0; i < 12; ++i)
    s.push_back({1 + rng.below(48), 1 + rng.below(48)});
  return s;
}

::testing::AssertionResult same(const Buf& a, const Buf& b, const Buf& in,
                                int n, const char* what) {
  if (a.px == b.px) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << what << " " << in.w << "x" << in.h << " n=" << n
         << "\ninput:" << show(to_art(in)) << "\nengine:" << show(to_art(a))
         << "\nreference:" << show(to_art(b));
}

using ThreadedStageFn = void (*)(uint8_t*, size_t, size_t, int32_t, int);

// The stage on `in` with each thread count gives `want`.
::testing::AssertionResult same_at_threads(ThreadedStageFn f, const Buf& in,
                                           const Buf& want, int n,
                                           const char* what,
                                           std::initializer_list<int> threads) {
  for (int t : threads) {
    Buf got = in;
    f(got.px.data(), in.w, in.h, n, t);
    ::testing::AssertionResult r = same(got, want, in, n, what);
    if (!r) return r << "\nthreads=" << t;
  }
  return ::testing::AssertionSuccess();
}

TEST(CleanupDifferential, DespeckleMatchesReference) {
  fwtest::Rng rng(11);
  for (auto [w, h] : sizes(rng))
    for (uint32_t density : {5u, 20u, 40u, 55u, 70u, 95u})
      for (int n = 0; n <= 9; ++n) {
        const Buf in = random_buf(rng, w, h, density);
        ASSERT_TRUE(same(run(engine_despeckle, in, n), run(ref_despeckle, in, n),
                         in, n, "despeckle"));
      }
}

// Tall blocks are shared out in bands of rows: components across the bands'
// edges, every thread count, the same result.
TEST(CleanupDifferential, DespeckleBandsMatchReference) {
  fwtest::Rng rng(16);
  const std::vector<std::pair<size_t, size_t>> tall = {
      {1, 700}, {3, 1000}, {37, 520}, {130, 300}, {64, 257}};
  for (auto [w, h] : tall)
    for (uint32_t density : {10u, 45u, 60u})
      for (int n : {2, 5, 10, 17, 64, 65, 300}) {
        const Buf in = random_buf(rng, w, h, density);
        ASSERT_TRUE(same_at_threads(fw::despeckle, in,
                                    run(ref_despeckle, in, n), n,
                                    "despeckle in bands", {1, 2, 3, 8}));
      }
}

// Pruning sees thinned lines in the pipeline, but must agree on any buffer.
TEST(CleanupDifferential, PruneMatchesReferenceOnRawBuffers) {
  fwtest::Rng rng(12);
  for (auto [w, h] : sizes(rng))
    for (uint32_t density : {5u, 15u, 30u, 50u, 80u})
      for (int n = 0; n <= 8; ++n) {
        const Buf in = random_buf(rng, w, h, density);
        ASSERT_TRUE(
            same(run(engine_prune, in, n), run(ref_prune, in, n), in, n, "prune"));
      }
}

TEST(CleanupDifferential, PruneMatchesReferenceOnThinnedBuffers) {
  fwtest::Rng rng(13);
  LineVals vals;
  for (int round = 0; round < 3; ++round)
    for (auto [w, h] : sizes(rng))
      for (uint32_t density : {10u, 25u, 45u, 65u})
        for (int n : {2, 3, 4, 6, 9, 15, 40}) {
          Buf in = random_buf(rng, w, h, density);
          replicate_border(in);
          ref::thinning(in.px.data(), w + 2, h + 2, true, fwtest::ref_vals(vals), nullptr);
          ASSERT_TRUE(same(run(engine_prune, in, n), run(ref_prune, in, n), in,
                           n, "prune after thinning"));
        }
}

// The stages read rows 64 pixels to a word: widths either side of the word
// edges, with lines and regions crossing them.
TEST(CleanupDifferential, WordEdgeWidthsMatchReference) {
  fwtest::Rng rng(19);
  LineVals vals;
  for (size_t w : {63u, 64u, 65u, 127u, 128u, 129u, 191u, 193u})
    for (size_t h : {1u, 2u, 9u, 40u})
      for (uint32_t density : {10u, 45u, 70u}) {
        const Buf in = random_buf(rng, w, h, density);
        Buf thinned = in;
        replicate_border(thinned);
        ref::thinning(thinned.px.data(), w + 2, h + 2, true, fwtest::ref_vals(vals), nullptr);
        for (int n : {2, 5, 10}) {
          const Buf want_d = run(ref_despeckle, in, n);
          const Buf want_p = run(ref_prune, thinned, n);
          for (int threads : {1, 3}) {
            ASSERT_TRUE(same_at_threads(fw::despeckle, in, want_d, n,
                                        "despeckle at word edges", {threads}));
            ASSERT_TRUE(same_at_threads(fw::prune, thinned, want_p, n,
                                        "prune at word edges", {threads}));
          }
        }
      }
}

// Tall blocks share the degree counts and first walks out in bands.
TEST(CleanupDifferential, PruneBandsMatchReference) {
  fwtest::Rng rng(17);
  LineVals vals;
  const std::vector<std::pair<size_t, size_t>> tall = {
      {1, 600}, {5, 800}, {40, 300}, {90, 257}, {64, 520}};
  for (auto [w, h] : tall)
    for (uint32_t density : {15u, 40u, 60u})
      for (int n : {2, 4, 9, 30, 200}) {
        Buf in = random_buf(rng, w, h, density);
        if (density != 60) {
          replicate_border(in);
          ref::thinning(in.px.data(), w + 2, h + 2, true, fwtest::ref_vals(vals), nullptr);
        }
        ASSERT_TRUE(same_at_threads(fw::prune, in, run(ref_prune, in, n), n,
                                    "prune in bands", {1, 2, 3, 8}));
      }
}

// Despeckle, then thinning, then prune, as the pipeline runs them.
TEST(CleanupDifferential, DespeckleThinPruneMatchesReference) {
  fwtest::Rng rng(14);
  LineVals vals;
  for (auto [w, h] : sizes(rng))
    for (uint32_t density : {20u, 45u, 60u})
      for (int n : {2, 5, 10}) {
        const Buf in = random_buf(rng, w, h, density);
        Buf e = in, r = in;
        fw::despeckle(e.px.data(), w, h, n);
        ref::despeckle(r.px.data(), w, h, n);
        ASSERT_TRUE(same(e, r, in, n, "despeckle"));
        replicate_border(e);
        ref::thinning(e.px.data(), w + 2, h + 2, true, fwtest::ref_vals(vals), nullptr);
        r = e;
        fw::prune(e.px.data(), w, h, n);
        ref::prune(r.px.data(), w, h, n);
        ASSERT_TRUE(same(e, r, in, n, "prune"));
      }
}

// ---------------------------------------------------------------------------
// Otsu's threshold.

struct OtsuCase {
  const char* name;
  std::vector<std::pair<int, uint64_t>> counts;  // value, count
  int want;
};

void PrintTo(const OtsuCase& c, std::ostream* os) { *os << c.name; }

class Otsu : public ::testing::TestWithParam<OtsuCase> {};

TEST_P(Otsu, HandWorkedThreshold) {
  uint64_t hist[256] = {};
  for (auto [v, c] : GetParam().counts) hist[v] += c;
  EXPECT_EQ(fw::otsu_threshold(hist), GetParam().want);
  EXPECT_EQ(ref::otsu_threshold(hist), GetParam().want);
}

const OtsuCase kOtsuCases[] = {
    // Every t in 11..200 splits the same way: the lowest wins.
    {"two_values", {{10, 5}, {200, 7}}, 11},
    {"two_values_at_ends", {{0, 1}, {255, 1}}, 1},
    // No t splits one value in two non-empty classes.
    {"constant", {{77, 1000}}, 128},
    {"constant_zero", {{0, 3}}, 128},
    {"constant_255", {{255, 3}}, 128},
    {"empty", {}, 128},
    // {0} | {100, 200} and {0, 100} | {200} both score 45000: t = 1.
    {"tie", {{0, 1}, {100, 1}, {200, 1}}, 1},
    // A clear valley between two humps.
    {"two_humps", {{20, 10}, {30, 30}, {40, 10}, {150, 5}, {160, 20}, {170, 5}},
     41},
    // Counts near 2^40: the cross-products need some 300 bits. Splitting
    // off 0 alone and splitting off 255 alone differ in the 17th digit; a
    // 128-bit product wraps and doubles round, both picking t = 1.
    {"huge_counts",
     {{0, 841512185128ull}, {128, 34632597504ull}, {255, 1388041591138ull}},
     129},
};

INSTANTIATE_TEST_SUITE_P(Cases, Otsu, ::testing::ValuesIn(kOtsuCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(Otsu, MatchesReferenceOnRandomHistograms) {
  fwtest::Rng rng(15);
  for (int round = 0; round < 3000; ++round) {
    uint64_t hist[256] = {};
    const int kind = round % 4;
    const int used = 1 + static_cast<int>(rng.below(kind == 0 ? 4 : 256));
    for (int k = 0; k < used; ++k) {
      const int v = static_cast<int>(rng.below(256));
      switch (kind) {
        case 0:
        case 1: hist[v] += rng.below(5); break;
        case 2: hist[v] += rng.below(100000); break;
        default: hist[v] += rng.next() >> (25 + rng.below(30)); break;
      }
    }
    ASSERT_EQ(fw::otsu_threshold(hist), ref::otsu_threshold(hist))
        << "round " << round;
  }
}

}  // namespace
