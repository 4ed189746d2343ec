// Strokes fitted with curves: every pixel centre within the tolerance of
// its stroke's curve (measured by subdividing the curves finely), ends and
// junctions kept exactly, corners kept, on traced scenes and fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stroke_scenes.h"

namespace {

using fwtest::Pix;
using fwtest::pixel_of;

fw::Point mid(const fw::Point& a, const fw::Point& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

double segment_distance(const fw::Point& q, const fw::Point& a, const fw::Point& b) {
  const double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
  const double t = len2 > 0 ? std::clamp(((q.x - a.x) * vx + (q.y - a.y) * vy) / len2, 0.0, 1.0) : 0;
  return std::hypot(a.x + t * vx - q.x, a.y + t * vy - q.y);
}

// Whether the cubic b comes within `limit` of q: some point of it, found
// by halving it (nearer half first) until a piece's end is that near;
// pieces whose box is farther are dropped, and so are pieces smaller than
// 1e-10.
bool cubic_within(const fw::Point b[4], const fw::Point& q, double limit) {
  double x0 = b[0].x, x1 = b[0].x, y0 = b[0].y, y1 = b[0].y;
  for (int k = 1; k < 4; ++k) {
    x0 = std::min(x0, b[k].x), x1 = std::max(x1, b[k].x);
    y0 = std::min(y0, b[k].y), y1 = std::max(y1, b[k].y);
  }
  const double dx = std::max({x0 - q.x, 0.0, q.x - x1}), dy = std::max({y0 - q.y, 0.0, q.y - y1});
  if (std::hypot(dx, dy) > limit) return false;
  if (std::hypot(b[0].x - q.x, b[0].y - q.y) <= limit || std::hypot(b[3].x - q.x, b[3].y - q.y) <= limit)
    return true;
  if (std::hypot(x1 - x0, y1 - y0) < 1e-10) return false;
  const fw::Point ab = mid(b[0], b[1]), bc = mid(b[1], b[2]), cd = mid(b[2], b[3]);
  const fw::Point abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
  const fw::Point left[4] = {b[0], ab, abc, m}, right[4] = {m, bcd, cd, b[3]};
  const bool left_first = std::hypot(ab.x - q.x, ab.y - q.y) <= std::hypot(cd.x - q.x, cd.y - q.y);
  return left_first ? cubic_within(left, q, limit) || cubic_within(right, q, limit)
                    : cubic_within(right, q, limit) || cubic_within(left, q, limit);
}

// Whether the stroke's curve comes within `limit` of q.
bool curve_within(const fw::CurvePath& c, const fw::Point& q, double limit) {
  fw::Point from = c.start;
  for (const fw::Segment& s : c.segments) {
    if (s.cubic) {
      const fw::Point b[4] = {from, s.c1, s.c2, s.end};
      if (cubic_within(b, q, limit)) return true;
    } else if (segment_distance(q, from, s.end) <= limit) {
      return true;
    }
    from = s.end;
  }
  return std::hypot(c.start.x - q.x, c.start.y - q.y) <= limit;
}

// The on-curve points of a stroke: its start and every piece's end.
std::vector<fw::Point> anchors(const fw::CurvePath& c) {
  std::vector<fw::Point> out = {c.start};
  for (const fw::Segment& s : c.segments) out.push_back(s.end);
  return out;
}

void check_curves(const std::vector<fw::Path>& paths, const std::vector<fw::CurvePath>& curves,
                  double tolerance, const std::string& what) {
  ASSERT_EQ(curves.size(), paths.size()) << what;
  // Points met more than once: junctions, in one stroke or several.
  std::map<std::pair<double, double>, int> count;
  for (const fw::Path& p : paths)
    for (const fw::Point& q : p.points) ++count[{q.x, q.y}];
  for (size_t k = 0; k < paths.size(); ++k) {
    const fw::Path& p = paths[k];
    const fw::CurvePath& c = curves[k];
    const std::string at = what + " stroke " + std::to_string(k);
    ASSERT_EQ(c.closed, p.closed) << at;
    ASSERT_FALSE(c.segments.empty()) << at;
    EXPECT_EQ(c.start, p.points.front()) << at;
    EXPECT_EQ(c.segments.back().end, p.closed ? p.points.front() : p.points.back()) << at;
    // Rounding aside (1e-9), every point within the tolerance.
    for (const fw::Point& q : p.points)
      ASSERT_TRUE(curve_within(c, q, tolerance + 1e-9)) << at << " at " << q.x << "," << q.y;
    // No loops or swings between the points: a cubic's control polygon is
    // at most three times as long as the stretch of stroke it stands for.
    {
      size_t j = 0;
      fw::Point from = c.start;
      const size_t n = p.points.size();
      for (const fw::Segment& sg : c.segments) {
        double run = 0;
        size_t i = j;
        do {
          const fw::Point& a = p.points[i % n];
          const fw::Point& b = p.points[(i + 1) % n];
          run += std::hypot(b.x - a.x, b.y - a.y);
          ++i;
        } while (i < n + (p.closed ? 1 : 0) - 1 && !(p.points[i % n] == sg.end));
        if (sg.cubic) {
          const double poly = std::hypot(sg.c1.x - from.x, sg.c1.y - from.y) +
                              std::hypot(sg.c2.x - sg.c1.x, sg.c2.y - sg.c1.y) +
                              std::hypot(sg.end.x - sg.c2.x, sg.end.y - sg.c2.y);
          EXPECT_LE(poly, 3 * run + 0.01) << at << " piece to " << sg.end.x << "," << sg.end.y;
        }
        from = sg.end;
        j = i;
      }
    }
    // Anchors are the stroke's own points in its order, junctions and
    // ends among them.
    const std::vector<fw::Point> on = anchors(c);
    size_t i = 0;
    for (size_t j = 0; j < p.points.size() && i < on.size(); ++j)
      if (p.points[j] == on[i]) ++i;
    if (p.closed && i + 1 == on.size() && on.back() == p.points.front()) ++i;
    EXPECT_EQ(i, on.size()) << at << ": anchors off the stroke or out of order";
    std::set<std::pair<double, double>> anchor_set;
    for (const fw::Point& a : on) anchor_set.insert({a.x, a.y});
    for (const fw::Point& q : p.points)
      if (count[{q.x, q.y}] > 1) {
        EXPECT_TRUE(anchor_set.count({q.x, q.y})) << at << ": junction lost at " << q.x << "," << q.y;
      }
    if (tolerance == 0) {
      for (const fw::Segment& s : c.segments) EXPECT_FALSE(s.cubic) << at;
      EXPECT_EQ(c.segments.size(), p.points.size() - (p.closed ? 0 : 1)) << at;
    }
  }
}

std::vector<fw::CurvePath> fit(const std::vector<fw::Path>& paths, double tolerance,
                               int threads = 1) {
  fw::CurveOptions o;
  o.tolerance = tolerance;
  o.threads = threads;
  std::vector<fw::CurvePath> c;
  EXPECT_TRUE(fw::fit_curves(paths, o, c));
  return c;
}

TEST(CurvesProperties, PhotoAndLineArtScenesOfEveryLayout) {
  for (const fwtest::Scene& s : fwtest::stroke_scenes(9))
    for (const bool join : {false, true}) {
      const std::vector<fw::Path> paths = fwtest::trace_scene(s, join);
      for (const double t : {0.0, 0.5, 1.0, 2.5})
        check_curves(paths, fit(paths, t), t,
                     s.what + (join ? " joined" : "") + " tolerance " + std::to_string(t));
    }
}

TEST(CurvesProperties, RandomMasksAndUnusualPaths) {
  // Noise gives crowded junctions and tiny loops; simplified paths and
  // points off the pixel grid are fitted the same way.
  fwtest::Rng rng(31);
  for (int k = 0; k < 30; ++k) {
    const size_t w = 1 + rng.below(48), h = 1 + rng.below(48);
    std::vector<uint8_t> m(w * h);
    const uint32_t percent = 5 + rng.below(60);
    for (uint8_t& v : m) v = rng.coin(percent) ? 1 : 0;
    fw::TraceOptions o;
    o.simplify = k % 3 == 0 ? 0.7 : 0;
    o.origin_x = k % 2 ? -1000003 : 0;
    std::vector<fw::Path> paths = fw::trace_lines(m.data(), w, h, w, o);
    if (k % 4 == 1) ASSERT_TRUE(fw::join_paths(paths));
    if (k % 5 == 2)
      for (fw::Path& p : paths)
        for (fw::Point& q : p.points) q = {q.x * 0.37 + 0.01, q.y * 1.9};
    for (const double t : {0.3, 1.0, 4.0})
      check_curves(paths, fit(paths, t), t, "noise #" + std::to_string(k) + " tolerance " + std::to_string(t));
  }
}

// A shape of pixel centres drawn into a mask and traced.
std::vector<fw::Path> traced(size_t w, size_t h, const std::vector<Pix>& pixels) {
  std::vector<uint8_t> m(w * h, 0);
  for (const auto& [x, y] : pixels) m[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 1;
  fw::TraceOptions o;
  o.simplify = 0;
  return fw::trace_lines(m.data(), w, h, w, o);
}

// An 8-connected circle of radius r around (c, c) (the midpoint rule).
std::vector<Pix> circle(int64_t c, int64_t r) {
  std::set<Pix> out;
  int64_t x = r, y = 0, err = 1 - r;
  while (x >= y) {
    for (const auto& [a, b] : std::vector<Pix>{{x, y}, {y, x}, {-y, x}, {-x, y}, {-x, -y}, {-y, -x}, {y, -x}, {x, -y}})
      out.insert({c + a, c + b});
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
  return {out.begin(), out.end()};
}

TEST(Curves, ShapesTakeFewPiecesAndKeepTheirCorners) {
  // A straight run is one piece.
  std::vector<Pix> row;
  for (int64_t x = 0; x < 30; ++x) row.push_back({x, 2});
  const std::vector<fw::Path> line = traced(30, 5, row);
  const std::vector<fw::CurvePath> one = fit(line, 0.5);
  check_curves(line, one, 0.5, "line");
  EXPECT_EQ(one[0].segments.size(), 1u);

  // A circle of radius 40 is a closed stroke of a few cubics.
  const std::vector<fw::Path> ring = traced(100, 100, circle(50, 40));
  ASSERT_EQ(ring.size(), 1u);
  ASSERT_TRUE(ring[0].closed);
  const std::vector<fw::CurvePath> round = fit(ring, 1.0);
  check_curves(ring, round, 1.0, "circle");
  EXPECT_LE(round[0].segments.size(), 8u);
  for (const fw::Segment& s : round[0].segments) EXPECT_TRUE(s.cubic);
  // Smooth all round: where pieces meet, the handles either side line up.
  fw::Point from = round[0].start;
  const auto& segs = round[0].segments;
  for (size_t k = 0; k < segs.size(); ++k) {
    const fw::Segment& next = segs[(k + 1) % segs.size()];
    const fw::Point in{segs[k].end.x - segs[k].c2.x, segs[k].end.y - segs[k].c2.y};
    const fw::Point out{next.c1.x - segs[k].end.x, next.c1.y - segs[k].end.y};
    // Handles sit on a 0.001 px grid.
    EXPECT_NEAR(in.x * out.y - in.y * out.x, 0, 1e-3 * (std::hypot(in.x, in.y) + std::hypot(out.x, out.y))) << k;
    EXPECT_GT(in.x * out.x + in.y * out.y, 0) << k;
    from = segs[k].end;
  }

  // A square's corners (each cut by a diagonal step, as thinning leaves
  // them) are anchors: the sides are a piece each, the top one cut at the
  // stroke's start.
  std::vector<Pix> square;
  for (int64_t k = 1; k < 20; ++k) {
    square.push_back({5 + k, 5});
    square.push_back({25, 5 + k});
    square.push_back({25 - k, 25});
    square.push_back({5, 25 - k});
  }
  const std::vector<fw::Path> box = traced(32, 32, square);
  ASSERT_EQ(box.size(), 1u);
  const std::vector<fw::CurvePath> boxed = fit(box, 1.0);
  check_curves(box, boxed, 1.0, "square");
  const std::vector<fw::Point> on = anchors(boxed[0]);
  for (const fw::Point& corner : std::vector<fw::Point>{{5.5, 5.5}, {25.5, 5.5}, {25.5, 25.5}, {5.5, 25.5}})
    EXPECT_TRUE(std::any_of(on.begin(), on.end(), [&](const fw::Point& a) {
      return std::hypot(a.x - corner.x, a.y - corner.y) < 1.5;
    })) << corner.x << "," << corner.y;
  EXPECT_EQ(boxed[0].segments.size(), 5u);
}

TEST(CurvesProperties, ThreadCountDoesNotMatter) {
  // Thousands of joined strokes: every worker gets many.
  fwtest::Rng rng(41);
  const size_t w = 1201, h = 1000;
  std::vector<uint8_t> m(w * h);
  for (uint8_t& v : m) v = rng.coin(12) ? 1 : 0;
  fw::TraceOptions o;
  o.simplify = 0;
  std::vector<fw::Path> paths = fw::trace_lines(m.data(), w, h, w, o);
  ASSERT_TRUE(fw::join_paths(paths));
  ASSERT_GT(paths.size(), 1000u);
  const std::vector<fw::CurvePath> one = fit(paths, 0.8, 1), six = fit(paths, 0.8, 6);
  ASSERT_EQ(one.size(), six.size());
  for (size_t k = 0; k < one.size(); ++k) {
    ASSERT_EQ(one[k].start, six[k].start);
    ASSERT_EQ(one[k].segments.size(), six[k].segments.size()) << k;
    for (size_t j = 0; j < one[k].segments.size(); ++j) {
      const fw::Segment &a = one[k].segments[j], &b = six[k].segments[j];
      ASSERT_TRUE(a.c1 == b.c1 && a.c2 == b.c2 && a.end == b.end && a.cubic == b.cubic) << k;
    }
  }
}

TEST(Curves, EmptyAndDegeneratePaths) {
  std::vector<fw::CurvePath> c;
  EXPECT_TRUE(fw::fit_curves({}, {}, c));
  EXPECT_TRUE(c.empty());
  std::vector<fw::Path> paths(4);
  paths[1].points = {{1.5, 1.5}, {1.5, 1.5}};                      // a dot
  paths[2].points = {{1.5, 1.5}, {1.5, 1.5}, {1.5, 1.5}};          // a point, thrice
  paths[3].points = {{0.5, 0.5}, {std::nan(""), 2.5}, {3.5, 3.5}};  // not a number
  ASSERT_TRUE(fw::fit_curves(paths, {1.0, 1}, c));
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].segments.empty());
  ASSERT_EQ(c[1].segments.size(), 1u);
  EXPECT_EQ(c[1].segments[0].end, (fw::Point{1.5, 1.5}));
  EXPECT_FALSE(c[2].segments.empty());
  EXPECT_EQ(c[2].segments.back().end, (fw::Point{1.5, 1.5}));
  EXPECT_EQ(c[3].segments.size(), 2u);  // as straight pieces
}

}  // namespace
