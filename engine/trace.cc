// Centerline tracing of one-pixel lines.
//
// The mask is copied into a bordered buffer so that every neighbour look-up
// is one offset. Each line pixel gets a set of graph edges (one bit per
// 8-neighbour direction): all neighbour pairs, except that a junction
// cluster keeps only a spanning tree of its own pixels, and a pixel beside
// a junction joins it along one edge only. Paths then walk the edges from
// every pixel whose edge count is not two, and the remaining edges form
// loops.
#include "fenwire/trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

namespace fw {

namespace {

// Directions: E, SE, S, SW, W, NW, N, NE. Even ones are orthogonal.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int opposite(int d) { return (d + 4) & 7; }

constexpr uint8_t kLine = 1;
constexpr uint8_t kJunction = 2;
constexpr uint8_t kSeen = 4;
constexpr int kDegreeShift = 4;

// Bits set in a byte; std::popcount may become a library call.
constexpr auto kBits = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v)
    for (int b = v; b != 0; b &= b - 1) ++t[static_cast<size_t>(v)];
  return t;
}();
int bits(unsigned v) { return kBits[v & 255]; }

struct Grid {
  size_t w = 0, h = 0, stride = 0;  // stride = w + 2
  // Side by side, so that a step along a line touches one cache line.
  struct Cell {
    uint8_t s;  // kLine | kJunction | kSeen | degree
    uint8_t e;  // graph edges still to be walked, one bit per direction
  };
  std::vector<Cell> c;
  std::vector<size_t> lines;  // line pixels in raster order
  ptrdiff_t off[8] = {};

  uint8_t degree(size_t i) const { return c[i].s >> kDegreeShift; }
  bool junction(size_t i) const { return (c[i].s & kJunction) != 0; }
  size_t at(size_t i, int d) const {
    return static_cast<size_t>(static_cast<ptrdiff_t>(i) + off[d]);
  }
  unsigned around(size_t i) const {
    unsigned m = 0;
    for (int d = 0; d < 8; ++d)
      m |= static_cast<unsigned>(c[at(i, d)].s & kLine) << d;
    return m;
  }
};

// Whether the neighbours in directions a and b touch each other.
bool touching(int a, int b) {
  return std::abs(kDx[a] - kDx[b]) <= 1 && std::abs(kDy[a] - kDy[b]) <= 1;
}

void link(Grid& g, size_t i, int d) {
  g.c[i].e |= static_cast<uint8_t>(1u << d);
  g.c[g.at(i, d)].e |= static_cast<uint8_t>(1u << opposite(d));
}

// Line masks are mostly empty: whole words of background are skipped.
void load(Grid& g, const uint8_t* mask, size_t w, size_t h, size_t stride) {
  g.w = w;
  g.h = h;
  g.stride = w + 2;
  const size_t n = g.stride * (h + 2);
  g.c.assign(n, Grid::Cell{0, 0});
  g.lines.clear();
  const ptrdiff_t s = static_cast<ptrdiff_t>(g.stride);
  for (int d = 0; d < 8; ++d) g.off[d] = kDy[d] * s + kDx[d];
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* src = mask + y * stride;
    const size_t row = (y + 1) * g.stride + 1;
    size_t x = 0;
    while (x < w) {
      if (x + 8 <= w) {
        uint64_t word;
        std::memcpy(&word, src + x, 8);
        if (word == 0) {
          x += 8;
          continue;
        }
      }
      const size_t e = std::min(w, x + 8);
      for (; x < e; ++x)
        if (src[x] != 0) {
          g.c[row + x].s = kLine;
          g.lines.push_back(row + x);
        }
    }
  }
  for (const size_t i : g.lines)
    if (bits(g.around(i)) >= 3) g.c[i].s |= kJunction;
}

// Edges of a pixel that is not a junction (it has at most two neighbours).
// Of two neighbours that touch each other, only a junction one is joined (the
// orthogonal one when both are): the three pixels would otherwise draw a
// small triangle. Both ends of an edge decide alike.
void link_plain(Grid& g, size_t i) {
  const unsigned m = g.around(i);
  if (bits(m) == 2) {
    const int a = std::countr_zero(m);
    const int b = std::countr_zero(m & (m - 1));
    if (touching(a, b)) {
      const bool ja = g.junction(g.at(i, a));
      const bool jb = g.junction(g.at(i, b));
      if (ja && jb) {
        link(g, i, (b & 1) == 0 && (a & 1) != 0 ? b : a);
        return;
      }
      if (ja || jb) {
        link(g, i, ja ? a : b);
        return;
      }
    }
  }
  for (unsigned r = m; r != 0; r &= r - 1) link(g, i, std::countr_zero(r));
}

// Joins one junction cluster along a spanning tree: orthogonal steps first,
// then diagonal ones, each in raster order.
void link_cluster(Grid& g, size_t start, std::vector<size_t>& pixels,
                  std::vector<size_t>& stack, std::vector<uint32_t>& parent) {
  pixels.clear();
  stack.clear();
  stack.push_back(start);
  g.c[start].s |= kSeen;
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    pixels.push_back(i);
    for (int d = 0; d < 8; ++d) {
      const size_t j = g.at(i, d);
      if ((g.c[j].s & (kJunction | kSeen)) == kJunction) {
        g.c[j].s |= kSeen;
        stack.push_back(j);
      }
    }
  }
  if (pixels.size() == 1) return;
  std::sort(pixels.begin(), pixels.end());
  parent.resize(pixels.size());
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&parent](uint32_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  auto index = [&pixels](size_t j) {
    return static_cast<uint32_t>(
        std::lower_bound(pixels.begin(), pixels.end(), j) - pixels.begin());
  };
  size_t joined = 1;
  static constexpr int kPasses[2][2] = {{0, 2}, {1, 3}};
  for (const auto& dirs : kPasses) {
    for (uint32_t k = 0; k < pixels.size() && joined < pixels.size(); ++k) {
      for (const int d : dirs) {
        const size_t j = g.at(pixels[k], d);
        if (!g.junction(j)) continue;
        const uint32_t a = root(k), b = root(index(j));
        if (a == b) continue;
        parent[a] = b;
        link(g, pixels[k], d);
        ++joined;
      }
    }
  }
}

struct Raw {
  std::vector<size_t> pixels;
  bool closed = false;
};

// Follows edges from pixel i in direction d until a pixel whose edge count
// is not two, or back to i.
void walk(Grid& g, size_t i, int d, Raw& out) {
  out.pixels.clear();
  out.pixels.push_back(i);
  size_t cur = i;
  for (;;) {
    g.c[cur].e &= static_cast<uint8_t>(~(1u << d));
    cur = g.at(cur, d);
    g.c[cur].e &= static_cast<uint8_t>(~(1u << opposite(d)));
    out.pixels.push_back(cur);
    if (cur == i || g.degree(cur) != 2 || g.c[cur].e == 0) break;
    d = std::countr_zero(static_cast<unsigned>(g.c[cur].e));
  }
  out.closed = out.pixels.size() > 2 && out.pixels.back() == i;
  if (out.closed) out.pixels.pop_back();
}

double segment_distance2(double px, double py, double ax, double ay,
                         double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double wx = px - ax, wy = py - ay;
  const double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? (wx * vx + wy * vy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = wx - t * vx, dy = wy - t * vy;
  return dx * dx + dy * dy;
}

// Ramer-Douglas-Peucker on xs/ys between fixed points; marks kept points.
void simplify(const std::vector<double>& xs, const std::vector<double>& ys,
              std::vector<uint8_t>& keep, double tolerance,
              std::vector<std::pair<size_t, size_t>>& stack) {
  const double t2 = tolerance * tolerance;
  size_t from = 0;
  for (size_t k = 1; k < xs.size(); ++k) {
    if (!keep[k]) continue;
    stack.clear();
    stack.emplace_back(from, k);
    while (!stack.empty()) {
      const auto [a, b] = stack.back();
      stack.pop_back();
      if (b - a < 2) continue;
      double worst = -1;
      size_t at = a;
      for (size_t m = a + 1; m < b; ++m) {
        const double d2 =
            segment_distance2(xs[m], ys[m], xs[a], ys[a], xs[b], ys[b]);
        if (d2 > worst) {
          worst = d2;
          at = m;
        }
      }
      if (worst > t2) {
        keep[at] = 1;
        stack.emplace_back(a, at);
        stack.emplace_back(at, b);
      }
    }
    from = k;
  }
}

void emit(const Grid& g, const Raw& raw, const TraceOptions& opt,
          std::vector<Path>& out, std::vector<double>& xs,
          std::vector<double>& ys, std::vector<uint8_t>& keep,
          std::vector<std::pair<size_t, size_t>>& stack) {
  const size_t n = raw.pixels.size();
  // A closed path is simplified as a run that returns to its start.
  const size_t len = raw.closed ? n + 1 : n;
  xs.resize(len);
  ys.resize(len);
  keep.assign(len, 0);
  const double ox = static_cast<double>(opt.origin_x) - 0.5;
  const double oy = static_cast<double>(opt.origin_y) - 0.5;
  for (size_t k = 0; k < len; ++k) {
    const size_t i = raw.pixels[k < n ? k : 0];
    xs[k] = static_cast<double>(i % g.stride) + ox;
    ys[k] = static_cast<double>(i / g.stride) + oy;
    keep[k] = g.junction(i) ? 1 : 0;
  }
  keep[0] = keep[len - 1] = 1;
  if (opt.simplify > 0 && len > 2) {
    // A loop keeps its farthest point from the start, so it stays a loop.
    if (raw.closed) {
      size_t far = 1;
      double far2 = -1;
      for (size_t k = 1; k < n; ++k) {
        const double d2 = (xs[k] - xs[0]) * (xs[k] - xs[0]) +
                          (ys[k] - ys[0]) * (ys[k] - ys[0]);
        if (d2 > far2) {
          far2 = d2;
          far = k;
        }
      }
      keep[far] = 1;
    }
    simplify(xs, ys, keep, opt.simplify, stack);
  } else {
    std::fill(keep.begin(), keep.end(), 1);
  }
  Path p;
  p.closed = raw.closed;
  for (size_t k = 0; k < n; ++k)
    if (keep[k]) p.points.push_back({xs[k], ys[k]});
  out.push_back(std::move(p));
}

}  // namespace

std::vector<Path> trace_lines(const uint8_t* mask, size_t width,
                              size_t height, size_t stride,
                              const TraceOptions& options) {
  std::vector<Path> out;
  if (mask == nullptr || width == 0 || height == 0) return out;
  Grid g;
  load(g, mask, width, height, stride);

  for (const size_t i : g.lines)
    if (!g.junction(i)) link_plain(g, i);
  {
    std::vector<size_t> pixels, stack;
    std::vector<uint32_t> parent;
    for (const size_t i : g.lines)
      if ((g.c[i].s & (kJunction | kSeen)) == kJunction)
        link_cluster(g, i, pixels, stack, parent);
  }
  for (const size_t i : g.lines)
    g.c[i].s |= static_cast<uint8_t>(
        bits(g.c[i].e) << kDegreeShift);

  Raw raw;
  std::vector<double> xs, ys;
  std::vector<uint8_t> keep;
  std::vector<std::pair<size_t, size_t>> stack;
  // Paths from every end and junction, then what is left: loops.
  for (const size_t i : g.lines) {
    if (g.degree(i) == 2) continue;
    if (g.degree(i) == 0) {
      raw.pixels.assign(2, i);
      raw.closed = false;
      emit(g, raw, options, out, xs, ys, keep, stack);
      continue;
    }
    while (g.c[i].e != 0) {
      walk(g, i, std::countr_zero(static_cast<unsigned>(g.c[i].e)), raw);
      emit(g, raw, options, out, xs, ys, keep, stack);
    }
  }
  for (const size_t i : g.lines) {
    if (g.c[i].e == 0) continue;
    walk(g, i, std::countr_zero(static_cast<unsigned>(g.c[i].e)), raw);
    emit(g, raw, options, out, xs, ys, keep, stack);
  }
  return out;
}

namespace {

// Path ends bucketed in a uniform grid for nearest-end look-ups.
class EndIndex {
 public:
  struct End {
    double x, y;
    uint32_t id;  // path * 2 + (1 when entered from its last point)
  };

  void build(const std::vector<End>& ends) {
    double x0 = std::numeric_limits<double>::max(), y0 = x0;
    double x1 = std::numeric_limits<double>::lowest(), y1 = x1;
    for (const End& e : ends) {
      x0 = std::min(x0, e.x);
      y0 = std::min(y0, e.y);
      x1 = std::max(x1, e.x);
      y1 = std::max(y1, e.y);
    }
    x0_ = x0;
    y0_ = y0;
    const double area = std::max(1.0, (x1 - x0 + 1) * (y1 - y0 + 1));
    cell_ = std::max(1.0, std::sqrt(area * 2 / static_cast<double>(ends.size())));
    gw_ = static_cast<size_t>((x1 - x0) / cell_) + 1;
    gh_ = static_cast<size_t>((y1 - y0) / cell_) + 1;
    start_.assign(gw_ * gh_ + 1, 0);
    alive_.assign(gw_ * gh_, 0);
    for (const End& e : ends) ++start_[cell_of(e.x, e.y) + 1];
    for (size_t c = 0; c < gw_ * gh_; ++c) {
      alive_[c] = start_[c + 1];
      start_[c + 1] += start_[c];
    }
    items_.resize(ends.size());
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (const End& e : ends) items_[fill[cell_of(e.x, e.y)]++] = e;
    live_ = ends.size();
  }

  size_t live() const { return live_; }
  size_t cells() const { return gw_ * gh_; }

  // Nearest end whose path is not used yet; ties to the lowest id.
  const End* nearest(double px, double py,
                     const std::vector<uint8_t>& used) const {
    const End* best = nullptr;
    double best2 = std::numeric_limits<double>::max();
    const ptrdiff_t cx = clamp_cell((px - x0_) / cell_, gw_);
    const ptrdiff_t cy = clamp_cell((py - y0_) / cell_, gh_);
    const ptrdiff_t w = static_cast<ptrdiff_t>(gw_);
    const ptrdiff_t h = static_cast<ptrdiff_t>(gh_);
    auto visit = [&](ptrdiff_t i, ptrdiff_t j) {
      if (i < 0 || j < 0 || i >= w || j >= h) return;
      const size_t c = static_cast<size_t>(j * w + i);
      if (alive_[c] == 0) return;
      for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
        const End& e = items_[k];
        if (used[e.id >> 1]) continue;
        const double dx = e.x - px, dy = e.y - py;
        const double d2 = dx * dx + dy * dy;
        if (d2 < best2 || (d2 == best2 && e.id < best->id)) {
          best2 = d2;
          best = &e;
        }
      }
    };
    const ptrdiff_t rings = std::max(w, h) + 1;
    for (ptrdiff_t r = 0; r <= rings; ++r) {
      if (r == 0) {
        visit(cx, cy);
      } else {
        for (ptrdiff_t i = cx - r; i <= cx + r; ++i) {
          visit(i, cy - r);
          visit(i, cy + r);
        }
        for (ptrdiff_t j = cy - r + 1; j <= cy + r - 1; ++j) {
          visit(cx - r, j);
          visit(cx + r, j);
        }
      }
      // Cells beyond ring r are at least r cells away.
      const double reach = static_cast<double>(r) * cell_;
      if (best != nullptr && best2 < reach * reach) break;
    }
    return best;
  }

  void remove(double x, double y) {
    --alive_[cell_of(x, y)];
    --live_;
  }

  std::vector<End> remaining(const std::vector<uint8_t>& used) const {
    std::vector<End> out;
    for (const End& e : items_)
      if (!used[e.id >> 1]) out.push_back(e);
    std::sort(out.begin(), out.end(),
              [](const End& a, const End& b) { return a.id < b.id; });
    return out;
  }

 private:
  static ptrdiff_t clamp_cell(double v, size_t n) {
    if (!(v > 0)) return 0;
    const double top = static_cast<double>(n - 1);
    return static_cast<ptrdiff_t>(v >= top ? top : v);
  }
  size_t cell_of(double x, double y) const {
    return static_cast<size_t>(clamp_cell((y - y0_) / cell_, gh_)) * gw_ +
           static_cast<size_t>(clamp_cell((x - x0_) / cell_, gw_));
  }

  std::vector<End> items_;
  std::vector<uint32_t> start_, alive_;
  double x0_ = 0, y0_ = 0, cell_ = 1;
  size_t gw_ = 1, gh_ = 1, live_ = 0;
};

}  // namespace

void order_paths(std::vector<Path>& paths, Point start) {
  if (paths.empty()) return;
  std::vector<EndIndex::End> ends;
  ends.reserve(paths.size() * 2);
  for (size_t k = 0; k < paths.size(); ++k) {
    const Path& p = paths[k];
    if (p.points.empty()) continue;
    const uint32_t id = static_cast<uint32_t>(k * 2);
    ends.push_back({p.points.front().x, p.points.front().y, id});
    if (!p.closed && p.points.back() != p.points.front())
      ends.push_back({p.points.back().x, p.points.back().y, id + 1});
  }
  std::vector<Path> out;
  out.reserve(paths.size());
  std::vector<uint8_t> used(paths.size(), 0);
  EndIndex index;
  index.build(ends);
  ends.clear();
  Point at = start;
  while (index.live() > 0) {
    const EndIndex::End* e = index.nearest(at.x, at.y, used);
    if (e == nullptr) break;
    const size_t k = e->id >> 1;
    Path& p = paths[k];
    // Both ends of the path leave the index.
    const Point a = p.points.front(), b = p.points.back();
    index.remove(a.x, a.y);
    if (!p.closed && b != a) index.remove(b.x, b.y);
    if ((e->id & 1) != 0) std::reverse(p.points.begin(), p.points.end());
    used[k] = 1;
    at = p.closed ? p.points.front() : p.points.back();
    out.push_back(std::move(p));
    // Mostly empty cells would make the searches slow: rebuild smaller.
    if (index.live() > 0 && index.live() * 8 < index.cells())
      index.build(index.remaining(used));
  }
  // Paths without points keep their place at the end.
  for (size_t k = 0; k < paths.size(); ++k)
    if (!used[k]) out.push_back(std::move(paths[k]));
  paths = std::move(out);
}

double pen_up_travel(const std::vector<Path>& paths, Point start) {
  double total = 0;
  Point at = start;
  for (const Path& p : paths) {
    if (p.points.empty()) continue;
    total += std::hypot(p.points.front().x - at.x, p.points.front().y - at.y);
    at = p.closed ? p.points.front() : p.points.back();
  }
  return total;
}

}  // namespace fw
