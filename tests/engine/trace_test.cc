// The centerline tracer: hand-drawn fixtures with the exact paths expected,
// and properties on random masks and thinned images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_util.h"
#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "stroke_scenes.h"

namespace {

using fwtest::Art;
using fwtest::draw;
using fwtest::Pix;
using fwtest::pixel_of;

bool is_centre(const fw::Point& p) {
  return p.x - std::floor(p.x) == 0.5 && p.y - std::floor(p.y) == 0.5;
}

// A path as the labels it visits, in a form that does not depend on its
// direction (nor, for a loop, on its start): loops in parentheses.
std::string canonical(const fw::Path& p, const Art& a) {
  std::string s;
  for (const fw::Point& q : p.points) {
    const auto it = a.label.find(pixel_of(q));
    s += it == a.label.end() ? '?' : it->second;
  }
  std::string best = s;
  std::string r(s.rbegin(), s.rend());
  if (!p.closed) return std::min(s, r);
  for (size_t k = 0; k < s.size(); ++k) {
    std::rotate(s.begin(), s.begin() + 1, s.end());
    std::rotate(r.begin(), r.begin() + 1, r.end());
    best = std::min({best, s, r});
  }
  return "(" + best + ")";
}

std::vector<std::string> traced(const Art& a, double simplify = 0) {
  fw::TraceOptions o;
  o.simplify = simplify;
  std::vector<std::string> out;
  for (const fw::Path& p : fw::trace_lines(a.mask.data(), a.w, a.h, a.w, o))
    out.push_back(canonical(p, a));
  std::sort(out.begin(), out.end());
  return out;
}

struct Fixture {
  const char* name;
  std::vector<std::string> rows;
  std::vector<std::string> paths;  // canonical, sorted
};

TEST(Trace, FixturesGiveExactlyTheExpectedPaths) {
  const std::vector<Fixture> cases = {
      {"dot", {"...", ".a.", "..."}, {"aa"}},
      {"corner dot", {"a"}, {"aa"}},
      {"straight line", {"abcd"}, {"abcd"}},
      {"diagonal line", {"a..", ".b.", "..c"}, {"abc"}},
      // The four arms' first pixels touch each other diagonally, so the
      // junction is a cluster of five pixels joined as a star.
      {"cross",
       {"..a..", "..b..", "cdXef", "..g..", "..h.."},
       {"Xba", "Xdc", "Xef", "Xgh"}},
      {"diagonal cross",
       {"a...b", ".c.d.", "..X..", ".e.f.", "g...h"},
       {"Xca", "Xdb", "Xeg", "Xfh"}},
      {"T", {"abcde", "..f..", "..g.."}, {"abc", "cde", "cfg"}},
      {"ring",
       {"..ab..", ".l..c.", "k....d", "j....e", ".i..f.", "..hg.."},
       {"(abcdefghijkl)"}},
      {"ring with a tail",
       {"r.......", ".s......", "..t.ab..", "...l..c.", "..k....d",
        "..j....e", "...i..f.", "....hg.."},
       {"(abcdefghijkl)", "ltsr"}},
      // The tail's first pixel touches two ring pixels: the three make one
      // junction cluster, drawn as a tree.
      {"ring with a tail at a side",
       {"..ab....", ".l..c...", "k....dmn", "j....e..", ".i..f...",
        "..hg...."},
       {"(abcdefghijkl)", "dmn"}},
      {"two lines touching diagonally", {"ab..", "..cd"}, {"abcd"}},
      {"two lines touching diagonally at their middles",
       {"a....", ".b...", "..c.g", "...f.", "..e.h"},
       {"abcf", "ef", "fg", "fh"}},
      // A staircase: b and c have three neighbours each, a and d join the
      // cluster once, along the orthogonal step.
      {"staircase", {"ab.", ".cd"}, {"abcd"}},
      {"thick junction",
       {"a....b", ".c..d.", "..ef..", "..gh..", ".i..j.", "k....l"},
       {"ace", "bdf", "ef", "egik", "fhjl"}},
      {"small loop of three", {"ab", "c."}, {"(abc)"}},
      {"diamond", {".a.", "b.c", ".d."}, {"(abdc)"}},
      {"two pieces", {"ab..", "....", "..cd"}, {"ab", "cd"}},
      {"filled 2x2 block", {"ab", "cd"}, {"cabd"}},
  };
  for (const Fixture& f : cases) {
    std::vector<std::string> want = f.paths;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(traced(draw(f.rows)), want) << f.name;
  }
}

TEST(Trace, LoopsStartAtTheirFirstPixelOrTheirJunction) {
  const Art ring =
      draw({"..ab..", ".l..c.", "k....d", "j....e", ".i..f.", "..hg.."});
  auto paths = fw::trace_lines(ring.mask.data(), ring.w, ring.h, ring.w,
                               {0, 0, 0});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(paths[0].closed);
  EXPECT_EQ(paths[0].points.front(), (fw::Point{2.5, 0.5}));
  EXPECT_EQ(paths[0].points.size(), 12u);

  const Art tail = draw({"r.......", ".s......", "..t.ab..", "...l..c.",
                         "..k....d", "..j....e", "...i..f.", "....hg.."});
  paths = fw::trace_lines(tail.mask.data(), tail.w, tail.h, tail.w, {0, 0, 0});
  ASSERT_EQ(paths.size(), 2u);
  for (const fw::Path& p : paths)
    if (p.closed) {
      EXPECT_EQ(p.points.front(), (fw::Point{3.5, 3.5}));
    }
}

TEST(Trace, OriginAndStrideAreHonoured) {
  // Two rows of a wider buffer; the padding bytes are set and must be
  // ignored.
  const std::vector<uint8_t> buf = {1, 1, 0, 9, 9, 0, 0, 1, 9, 9};
  fw::TraceOptions o;
  o.simplify = 0;
  o.origin_x = 100;
  o.origin_y = -7;
  const auto paths = fw::trace_lines(buf.data(), 3, 2, 5, o);
  ASSERT_EQ(paths.size(), 1u);
  const std::vector<fw::Point> want = {
      {100.5, -6.5}, {101.5, -6.5}, {102.5, -5.5}};
  std::vector<fw::Point> got = paths[0].points;
  if (got.front() != want.front()) std::reverse(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(fw::trace_lines(buf.data(), 0, 2, 5, o).empty());
  EXPECT_TRUE(fw::trace_lines(buf.data(), 3, 0, 5, o).empty());
}

TEST(Trace, SimplifyKeepsEndsAndJunctions) {
  // A long straight arm collapses to its ends; the junction stays.
  const Art a = draw({"abcdefghij", "....k.....", "....l.....",
                      "....m....."});
  EXPECT_EQ(traced(a, 0.5), (std::vector<std::string>{"ade", "efj", "ekm"}));
  // A gentle slope of one step stays within 0.5 of the chord.
  const Art slope = draw({"abcde.....", ".....fghij"});
  EXPECT_EQ(traced(slope, 0.5), (std::vector<std::string>{"aj"}));
  EXPECT_EQ(traced(slope, 0.4).size(), 1u);
  EXPECT_GT(traced(slope, 0.4)[0].size(), 2u);
}

// --- properties --------------------------------------------------------

struct Mask {
  size_t w, h;
  std::vector<uint8_t> px;  // 1 = line
  bool at(int64_t x, int64_t y) const {
    return x >= 0 && y >= 0 && x < static_cast<int64_t>(w) &&
           y < static_cast<int64_t>(h) && px[static_cast<size_t>(y) * w +
                                             static_cast<size_t>(x)] != 0;
  }
};

bool neighbours(const Pix& a, const Pix& b) {
  return a != b && std::llabs(a.first - b.first) <= 1 &&
         std::llabs(a.second - b.second) <= 1;
}

// Union-find over pixel keys.
struct Components {
  std::map<Pix, Pix> parent;
  Pix root(Pix p) {
    while (parent[p] != p) p = parent[p] = parent[parent[p]];
    return p;
  }
  void add(const Pix& p) { parent.emplace(p, p); }
  void join(const Pix& a, const Pix& b) { parent[root(a)] = root(b); }
  std::set<std::set<Pix>> groups() {
    std::map<Pix, std::set<Pix>> g;
    for (auto& [p, _] : parent) g[root(p)].insert(p);
    std::set<std::set<Pix>> out;
    for (auto& [_, s] : g) out.insert(s);
    return out;
  }
};

double distance_to(const fw::Path& path, double px, double py) {
  const auto& q = path.points;
  double best = std::hypot(q[0].x - px, q[0].y - py);
  const size_t n = q.size();
  const size_t segs = path.closed ? n : n - 1;
  for (size_t k = 0; k < segs; ++k) {
    const fw::Point& a = q[k];
    const fw::Point& b = q[(k + 1) % n];
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double len2 = vx * vx + vy * vy;
    double t = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(a.x + t * vx - px, a.y + t * vy - py));
  }
  return best;
}

// Everything the paths at simplify 0 promise about the mask.
void check_exact(const Mask& m, const std::vector<fw::Path>& paths,
                 const std::string& what) {
  std::set<Pix> lines, seen;
  Components pixels, drawing;
  for (size_t y = 0; y < m.h; ++y)
    for (size_t x = 0; x < m.w; ++x)
      if (m.px[y * m.w + x]) {
        const Pix p{static_cast<int64_t>(x), static_cast<int64_t>(y)};
        lines.insert(p);
        pixels.add(p);
        drawing.add(p);
      }
  for (const Pix& p : lines)
    for (const Pix& q : {Pix{p.first + 1, p.second}, Pix{p.first - 1, p.second + 1},
                         Pix{p.first, p.second + 1}, Pix{p.first + 1, p.second + 1}})
      if (lines.count(q)) pixels.join(p, q);

  std::set<std::pair<Pix, Pix>> steps;
  // How many path ends (a loop's start counts twice) and interiors each
  // pixel has.
  std::map<Pix, int> ends, interiors;
  for (const fw::Path& path : paths) {
    ASSERT_GE(path.points.size(), 2u) << what;
    for (const fw::Point& q : path.points) {
      ASSERT_TRUE(is_centre(q)) << what;
      ASSERT_TRUE(lines.count(pixel_of(q))) << what << ": off the lines";
      seen.insert(pixel_of(q));
    }
    const size_t n = path.points.size();
    if (n == 2 && path.points[0] == path.points[1]) {
      ASSERT_FALSE(path.closed);
      // A dot stands alone.
      Pix p = pixel_of(path.points[0]);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) {
            EXPECT_FALSE(m.at(p.first + dx, p.second + dy)) << what;
          }
      continue;
    }
    const size_t segs = path.closed ? n : n - 1;
    for (size_t k = 0; k < segs; ++k) {
      const Pix a = pixel_of(path.points[k]);
      const Pix b = pixel_of(path.points[(k + 1) % n]);
      ASSERT_TRUE(neighbours(a, b)) << what << ": a step longer than one pixel";
      // No segment is drawn twice.
      ASSERT_TRUE(steps.insert(std::minmax(a, b)).second) << what;
      drawing.join(a, b);
    }
    if (path.closed) {
      ends[pixel_of(path.points[0])] += 2;
      for (size_t k = 1; k < n; ++k) ++interiors[pixel_of(path.points[k])];
    } else {
      ++ends[pixel_of(path.points[0])];
      ++ends[pixel_of(path.points[n - 1])];
      for (size_t k = 1; k + 1 < n; ++k) ++interiors[pixel_of(path.points[k])];
    }
  }
  EXPECT_EQ(seen, lines) << what << ": coverage";
  EXPECT_EQ(drawing.groups(), pixels.groups()) << what << ": joins";
  for (const auto& [p, count] : interiors) {
    EXPECT_EQ(count, 1) << what << ": a pixel passed twice";
    EXPECT_EQ(ends.count(p), 0u) << what << ": a path ends inside another";
  }
  // Paths are maximal: two path ends alone at one pixel would join.
  for (const fw::Path& path : paths) {
    if (path.closed || path.points.front() == path.points.back()) continue;
    for (const fw::Point& q : {path.points.front(), path.points.back()})
      EXPECT_NE(ends[pixel_of(q)], 2) << what << ": a path could go on";
  }
  // No triangle is drawn, but for three pixels that only touch each other.
  auto plain = [&m](const Pix& p) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        n += (dx || dy) && m.at(p.first + dx, p.second + dy);
    return n == 2;
  };
  for (const auto& [a, b] : steps)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const Pix c{a.first + dx, a.second + dy};
        if (c == a || c == b || !steps.count(std::minmax(a, c)) ||
            !steps.count(std::minmax(b, c)))
          continue;
        EXPECT_TRUE(plain(a) && plain(b) && plain(c)) << what << ": a triangle";
      }
}

// Simplified paths keep a subsequence of the exact ones with their ends and
// every pixel within tolerance.
void check_simplified(const std::vector<fw::Path>& exact,
                      const std::vector<fw::Path>& simple, double tolerance,
                      const std::string& what) {
  ASSERT_EQ(exact.size(), simple.size()) << what;
  for (size_t k = 0; k < exact.size(); ++k) {
    const auto& e = exact[k].points;
    const auto& s = simple[k].points;
    ASSERT_EQ(exact[k].closed, simple[k].closed) << what;
    ASSERT_GE(s.size(), 2u) << what;
    EXPECT_EQ(s.front(), e.front()) << what;
    if (!exact[k].closed) {
      EXPECT_EQ(s.back(), e.back()) << what;
    }
    size_t at = 0;
    for (const fw::Point& q : s) {
      while (at < e.size() && e[at] != q) ++at;
      ASSERT_LT(at, e.size()) << what << ": not a subsequence";
    }
    for (const fw::Point& q : e)
      EXPECT_LE(distance_to(simple[k], q.x, q.y), tolerance + 1e-9) << what;
  }
}

Mask random_mask(fwtest::Rng& rng, size_t w, size_t h, uint32_t percent) {
  Mask m{w, h, std::vector<uint8_t>(w * h)};
  for (uint8_t& v : m.px) v = rng.coin(percent) ? 1 : 0;
  return m;
}

// Random shapes on a gray image, traced the way a user's image is: the
// engine's thinning, then the pixels of the line value.
Mask thinned_mask(fwtest::Rng& rng, size_t w, size_t h) {
  std::vector<uint8_t> img(w * h, 0);
  const uint32_t shapes = 1 + rng.below(8);
  for (uint32_t s = 0; s < shapes; ++s) {
    const int64_t cx = rng.below(static_cast<uint32_t>(w));
    const int64_t cy = rng.below(static_cast<uint32_t>(h));
    const int64_t r = 1 + rng.below(static_cast<uint32_t>(std::max(w, h) / 3 + 1));
    const int64_t r2 = rng.coin() ? r / 2 : -1;  // a ring, or a disc
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const int64_t dx = static_cast<int64_t>(x) - cx;
        const int64_t dy = static_cast<int64_t>(y) - cy;
        const int64_t d2 = dx * dx + dy * dy;
        if (d2 <= r * r && d2 > r2 * r2) img[y * w + x] = 255;
      }
  }
  for (uint8_t& v : img)
    if (rng.coin(3)) v = 255 - v;
  fw::Settings s;
  s.vals.mode = BW_COLOR;
  s.vals.thinning = 1;
  fw::ImageView view{img.data(), w, h, w, fw::Layout::kGray};
  fw::RunOptions opt;
  opt.threads = 1;
  EXPECT_TRUE(fw::process(view, s, opt).ok);
  const uint8_t line = fw::line_value(s.vals);
  Mask m{w, h, std::vector<uint8_t>(w * h)};
  for (size_t i = 0; i < w * h; ++i) m.px[i] = img[i] == line ? 1 : 0;
  return m;
}

void check_all(const Mask& m, const std::string& what) {
  fw::TraceOptions o;
  o.simplify = 0;
  const auto exact = fw::trace_lines(m.px.data(), m.w, m.h, m.w, o);
  check_exact(m, exact, what);
  for (const double t : {0.5, 1.0, 2.5}) {
    o.simplify = t;
    check_simplified(exact, fw::trace_lines(m.px.data(), m.w, m.h, m.w, o),
                     t, what + " simplify " + std::to_string(t));
  }
}

TEST(TraceProperties, ThinnedImages) {
  fwtest::Rng rng(12);
  const std::vector<std::pair<size_t, size_t>> sizes = {
      {1, 1}, {1, 7}, {9, 1}, {2, 2}, {5, 3}, {16, 16}, {31, 17}, {64, 48}};
  for (const auto& [w, h] : sizes)
    for (int k = 0; k < 12; ++k) {
      const Mask m = thinned_mask(rng, w, h);
      check_all(m, "thinned " + std::to_string(w) + "x" + std::to_string(h) +
                       " #" + std::to_string(k));
    }
}

TEST(TraceProperties, AnyMask) {
  // Thick blobs, dense noise and sparse dots: every shape a caller may hand
  // over, not only thinned lines.
  fwtest::Rng rng(7);
  for (const uint32_t percent : {5u, 30u, 55u, 80u, 100u})
    for (const auto& [w, h] : std::vector<std::pair<size_t, size_t>>{
             {1, 1}, {3, 1}, {1, 4}, {4, 4}, {13, 9}, {24, 24}})
      for (int k = 0; k < 6; ++k)
        check_all(random_mask(rng, w, h, percent),
                  std::to_string(percent) + "% " + std::to_string(w) + "x" +
                      std::to_string(h) + " #" + std::to_string(k));
}

TEST(TraceProperties, RunsWiderThanTheNarrowArithmetic) {
  // A staircase 40000 pixels long: its distances need more than 64 bits.
  Mask m{40000, 4, std::vector<uint8_t>(160000, 0)};
  for (size_t x = 0; x < m.w; ++x) m.px[(x * 4 / m.w) * m.w + x] = 1;
  fw::TraceOptions o;
  o.simplify = 0;
  const auto exact = fw::trace_lines(m.px.data(), m.w, m.h, m.w, o);
  check_exact(m, exact, "staircase");
  for (const double t : {0.5, 0.7, 0.8, 2.0}) {
    o.simplify = t;
    const auto simple = fw::trace_lines(m.px.data(), m.w, m.h, m.w, o);
    check_simplified(exact, simple, t, "staircase " + std::to_string(t));
    ASSERT_EQ(simple.size(), 1u);
    // The chord from end to end strays 0.75 pixels from the steps.
    EXPECT_EQ(simple[0].points.size() == 2, t >= 0.75) << t;
  }
}

TEST(TraceProperties, ThreadCountDoesNotMatter) {
  // Big enough for every stage to run in parallel.
  fwtest::Rng rng(21);
  const Mask m = random_mask(rng, 1201, 1000, 12);
  fw::TraceOptions o;
  o.simplify = 0.5;
  o.threads = 1;
  const auto one = fw::trace_lines(m.px.data(), m.w, m.h, m.w, o);
  o.threads = 6;
  const auto six = fw::trace_lines(m.px.data(), m.w, m.h, m.w, o);
  ASSERT_EQ(one.size(), six.size());
  for (size_t k = 0; k < one.size(); ++k) {
    ASSERT_EQ(one[k].points, six[k].points) << k;
    ASSERT_EQ(one[k].closed, six[k].closed) << k;
  }
  o.simplify = 0;
  check_exact(m, fw::trace_lines(m.px.data(), m.w, m.h, m.w, o),
              "large random mask");
}

// --- ordering ----------------------------------------------------------

fw::Path line(std::vector<fw::Point> pts, bool closed = false) {
  fw::Path p;
  p.points = std::move(pts);
  p.closed = closed;
  return p;
}

TEST(TraceOrder, NearestEndFirstReversingWhereItHelps) {
  std::vector<fw::Path> paths = {
      line({{50.5, 0.5}, {60.5, 0.5}}),
      line({{20.5, 0.5}, {1.5, 0.5}}),   // entered from its far end
      line({{30.5, 0.5}, {30.5, 8.5}, {32.5, 8.5}}, true),
      line({{25.5, 0.5}, {25.5, 0.5}}),  // a dot
  };
  fw::order_paths(paths, {0, 0});
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0].points.front(), (fw::Point{1.5, 0.5}));
  EXPECT_EQ(paths[0].points.back(), (fw::Point{20.5, 0.5}));
  EXPECT_EQ(paths[1].points.front(), (fw::Point{25.5, 0.5}));
  EXPECT_TRUE(paths[2].closed);
  EXPECT_EQ(paths[2].points.front(), (fw::Point{30.5, 0.5}));
  EXPECT_EQ(paths[3].points.front(), (fw::Point{50.5, 0.5}));
  // 1.5 + ... from (0,0) to (1.5, 0.5), then 5, 5, 20 along the row.
  EXPECT_DOUBLE_EQ(fw::pen_up_travel(paths, {0, 0}),
                   std::hypot(1.5, 0.5) + 5 + 5 + 20);
}

TEST(TraceOrder, GreedyMatchesABruteForceSearch) {
  fwtest::Rng rng(3);
  // The last rounds have thousands of paths, many ends in a cell and
  // many ties: ends leave their cells and the index is rebuilt smaller
  // several times.
  for (int round = 0; round < 22; ++round) {
    std::vector<fw::Path> paths;
    const uint32_t n = round < 20 ? 1 + rng.below(300) : 3000 + rng.below(2000);
    const uint32_t span = 1 + rng.below(round % 2 ? 40 : 4000);
    for (uint32_t k = 0; k < n; ++k) {
      auto pt = [&] {
        return fw::Point{rng.below(span) + 0.5, rng.below(span) + 0.5};
      };
      paths.push_back(line({pt(), pt(), pt()}, rng.coin(20)));
    }
    // The plain greedy search, ties to the lower path, then its start.
    std::vector<fw::Path> want, left = paths;
    std::vector<bool> used(n, false);
    fw::Point at{0, 0};
    for (uint32_t step = 0; step < n; ++step) {
      double best = 1e300;
      uint32_t pick = 0;
      bool rev = false;
      for (uint32_t k = 0; k < n; ++k) {
        if (used[k]) continue;
        for (int side = 0; side < (left[k].closed ? 1 : 2); ++side) {
          const fw::Point& e =
              side ? left[k].points.back() : left[k].points.front();
          const double d = (e.x - at.x) * (e.x - at.x) + (e.y - at.y) * (e.y - at.y);
          if (d < best) {
            best = d;
            pick = k;
            rev = side == 1;
          }
        }
      }
      used[pick] = true;
      fw::Path p = left[pick];
      if (rev) std::reverse(p.points.begin(), p.points.end());
      at = p.closed ? p.points.front() : p.points.back();
      want.push_back(p);
    }
    fw::order_paths(paths, {0, 0});
    ASSERT_EQ(paths.size(), want.size());
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(paths[k].points, want[k].points) << "round " << round << " #" << k;
      EXPECT_EQ(paths[k].closed, want[k].closed);
    }
  }
}

}  // namespace
