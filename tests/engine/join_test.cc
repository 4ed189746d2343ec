// Strokes joined through junctions: drawn fixtures with the strokes
// expected, and properties on traced photo and line-art scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "stroke_scenes.h"

namespace {

using fwtest::Art;
using fwtest::draw;
using fwtest::Pix;
using fwtest::pixel_of;

// A stroke as the labels it visits, whichever way it runs (and, for a
// loop, wherever it starts): loops in parentheses.
std::string canonical(const fw::Path& p, const Art& a) {
  std::string s;
  for (const fw::Point& q : p.points) s += a.label.at(pixel_of(q));
  std::string r(s.rbegin(), s.rend());
  if (!p.closed) return std::min(s, r);
  std::string best = s;
  for (size_t k = 0; k < s.size(); ++k) {
    std::rotate(s.begin(), s.begin() + 1, s.end());
    std::rotate(r.begin(), r.begin() + 1, r.end());
    best = std::min({best, s, r});
  }
  return "(" + best + ")";
}

std::vector<std::string> joined(const Art& a) {
  fw::TraceOptions o;
  o.simplify = 0;
  std::vector<fw::Path> paths = fw::trace_lines(a.mask.data(), a.w, a.h, a.w, o);
  EXPECT_TRUE(fw::join_paths(paths));
  std::vector<std::string> out;
  for (const fw::Path& p : paths) out.push_back(canonical(p, a));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Join, StrokesGoOnAlongTheArmThatTurnsLeast) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::string> strokes;  // canonical, sorted
  };
  const std::vector<Case> cases = {
      {"line", {"abcd"}, {"abcd"}},
      {"dot", {".a."}, {"aa"}},
      // Across the cross, not round its corners.
      {"cross",
       {"...a...", "...b...", "...c...", "defXghi", "...j...", "...k...", "...l..."},
       {"abcXjkl", "defXghi"}},
      {"diagonal cross",
       {"a.....b", ".c...d.", "..e.f..", "...X...", "..g.h..", ".i...j.", "k.....l"},
       {"aceXhjl", "bdfXgik"}},
      // The bar goes straight through; the stem is a stroke of its own.
      {"T", {"abcdefg", "...h...", "...i...", "...j..."}, {"abcdefg", "dhij"}},
      // Ties go to the pair whose first end comes first in the paths'
      // order: the stem goes on along the first arm traced.
      {"Y", {"a.....b", ".c...d.", "..e.f..", "...X...", "...g...", "...h..."},
       {"Xfdb", "aceXgh"}},
      // A stem bending towards one arm's line goes on along that arm.
      {"Y bent", {"a.....b", ".c...d.", "..e.f..", "...X...", "...g...", "..h....", ".i....."},
       {"Xeca", "bdfXghi"}},
      // A ring with a tail is one stroke: in from the tail, round the ring.
      {"ring with a tail",
       {"r.......", ".s......", "..t.ab..", "...l..c.", "..k....d", "..j....e", "...i..f.",
        "....hg.."},
       {"labcdefghijkltsr"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = c.strokes;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(joined(draw(c.rows)), want) << c.name;
  }
}

// Union-find over path end positions.
struct Nodes {
  std::map<fw::Point, int, bool (*)(const fw::Point&, const fw::Point&)> id{
      [](const fw::Point& a, const fw::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }};
  std::vector<int> parent, degree;
  int of(const fw::Point& p) {
    auto [it, fresh] = id.emplace(p, static_cast<int>(parent.size()));
    if (fresh) {
      parent.push_back(it->second);
      degree.push_back(0);
    }
    return it->second;
  }
  int root(int k) {
    while (parent[static_cast<size_t>(k)] != k) k = parent[static_cast<size_t>(k)];
    return k;
  }
};

bool dot(const fw::Path& p) {
  return std::all_of(p.points.begin(), p.points.end(),
                     [&](const fw::Point& q) { return q == p.points[0]; });
}

// The fewest strokes that draw `paths` with every step once: per connected
// piece, half its odd junctions, or one when it has none.
size_t fewest_strokes(const std::vector<fw::Path>& paths) {
  Nodes n;
  size_t dots = 0;
  for (const fw::Path& p : paths) {
    if (dot(p)) {
      ++dots;
      continue;
    }
    const int a = n.of(p.points.front());
    const int b = n.of(p.closed ? p.points.front() : p.points.back());
    ++n.degree[static_cast<size_t>(a)];
    ++n.degree[static_cast<size_t>(b)];
    n.parent[static_cast<size_t>(n.root(a))] = n.root(b);
  }
  std::map<int, int> odd;
  for (size_t k = 0; k < n.parent.size(); ++k)
    odd[n.root(static_cast<int>(k))] += n.degree[k] % 2;
  size_t strokes = dots;
  for (const auto& [root, count] : odd) strokes += std::max(1, count / 2);
  return strokes;
}

// Every step of a path as an unordered pair of pixels, with its count.
std::map<std::pair<Pix, Pix>, int> steps(const std::vector<fw::Path>& paths) {
  std::map<std::pair<Pix, Pix>, int> out;
  for (const fw::Path& p : paths) {
    const size_t n = p.points.size();
    for (size_t k = 0; k + 1 < n + (p.closed ? 1 : 0); ++k)
      ++out[std::minmax(pixel_of(p.points[k]), pixel_of(p.points[(k + 1) % n]))];
  }
  return out;
}

void check_joined(const std::vector<fw::Path>& traced, const std::vector<fw::Path>& joined,
                  const std::string& what) {
  // Every step drawn once, as before; a pixel met twice is one where paths
  // met.
  EXPECT_EQ(steps(joined), steps(traced)) << what;
  std::set<Pix> ends;
  for (const fw::Path& p : traced) {
    ends.insert(pixel_of(p.points.front()));
    ends.insert(pixel_of(p.points.back()));
  }
  std::map<Pix, int> seen, before;
  for (const fw::Path& p : joined)
    for (size_t k = 0; k < (dot(p) ? 1 : p.points.size()); ++k) ++seen[pixel_of(p.points[k])];
  for (const fw::Path& p : traced)
    for (const fw::Point& q : p.points) before[pixel_of(q)] = 1;
  EXPECT_EQ(seen.size(), before.size()) << what;
  for (const auto& [px, count] : seen) {
    EXPECT_TRUE(before.count(px)) << what;
    if (count > 1) {
      EXPECT_TRUE(ends.count(px)) << what << ": a pixel drawn twice";
    }
  }
  EXPECT_LE(joined.size(), traced.size()) << what;
  EXPECT_EQ(joined.size(), fewest_strokes(traced)) << what;
}

TEST(JoinProperties, PhotoAndLineArtScenesOfEveryLayout) {
  for (const fwtest::Scene& s : fwtest::stroke_scenes(5)) {
    const std::vector<fw::Path> traced = fwtest::trace_scene(s, false);
    std::vector<fw::Path> joined = traced;
    ASSERT_TRUE(fw::join_paths(joined));
    check_joined(traced, joined, s.what);
    // The public call joins the same way before it orders the strokes.
    check_joined(traced, fwtest::trace_scene(s, true), s.what + " through fw::trace");
  }
}

TEST(JoinProperties, RandomMasksAndSimplifiedPaths) {
  // Dense noise makes junctions of every kind, loops through them and
  // crowded clusters; simplified paths join the same way.
  fwtest::Rng rng(17);
  for (const uint32_t percent : {10u, 35u, 60u})
    for (int k = 0; k < 20; ++k) {
      const size_t w = 1 + rng.below(40), h = 1 + rng.below(40);
      std::vector<uint8_t> m(w * h);
      for (uint8_t& v : m) v = rng.coin(percent) ? 1 : 0;
      for (const double simplify : {0.0, 1.0}) {
        fw::TraceOptions o;
        o.simplify = simplify;
        const std::vector<fw::Path> traced = fw::trace_lines(m.data(), w, h, w, o);
        std::vector<fw::Path> joined = traced;
        ASSERT_TRUE(fw::join_paths(joined));
        const std::string what = std::to_string(percent) + "% #" + std::to_string(k) +
                                 " simplify " + std::to_string(simplify);
        if (simplify == 0) {
          check_joined(traced, joined, what);
        } else {
          EXPECT_EQ(joined.size(), fewest_strokes(traced)) << what;
        }
      }
    }
}

TEST(JoinProperties, ThreadCountDoesNotMatter) {
  fwtest::Rng rng(23);
  const fwtest::Layout& rgb = fwtest::layouts()[2];
  fwtest::Scene s;
  s.what = "large photo";
  s.w = 700;
  s.h = 500;
  s.img = fwtest::stroke_scene(rng, s.w, s.h, rgb, false);
  s.settings = fwtest::scene_settings(rgb, false);
  s.layout = rgb;
  const std::vector<fw::Path> one = fwtest::trace_scene(s, true, 1);
  const std::vector<fw::Path> six = fwtest::trace_scene(s, true, 6);
  ASSERT_EQ(one.size(), six.size());
  for (size_t k = 0; k < one.size(); ++k) {
    ASSERT_EQ(one[k].points, six[k].points) << k;
    ASSERT_EQ(one[k].closed, six[k].closed) << k;
  }
}

TEST(Join, PathsOfAnyShapeAreTakenAsTheyCome) {
  std::vector<fw::Path> none;
  EXPECT_TRUE(fw::join_paths(none));
  EXPECT_TRUE(none.empty());
  // Empty paths, points and dots stay; a closed path alone stays as it is;
  // two open paths meeting end to end become one.
  std::vector<fw::Path> paths(5);
  paths[1].points = {{3.5, 3.5}};
  paths[2].points = {{5.5, 5.5}, {5.5, 5.5}};
  paths[3].points = {{0.5, 0.5}, {9.5, 0.5}, {9.5, 9.5}};
  paths[3].closed = true;
  paths[4].points = {{20.5, 0.5}, {30.5, 0.5}};
  paths.push_back({{{40.5, 0.5}, {30.5, 0.5}}, false});
  std::vector<fw::Path> joined = paths;
  ASSERT_TRUE(fw::join_paths(joined));
  ASSERT_EQ(joined.size(), 5u);
  EXPECT_TRUE(joined[0].points.empty());
  EXPECT_EQ(joined[1].points, paths[1].points);
  EXPECT_EQ(joined[2].points, paths[2].points);
  EXPECT_EQ(joined[3].points, paths[3].points);
  EXPECT_TRUE(joined[3].closed);
  EXPECT_EQ(joined[4].points, (std::vector<fw::Point>{{20.5, 0.5}, {30.5, 0.5}, {40.5, 0.5}}));
}

}  // namespace
