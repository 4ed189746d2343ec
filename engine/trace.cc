// Centerline tracing of one-pixel lines.
//
// Each line pixel gets a set of graph edges, one bit per 8-neighbour
// direction: all neighbour pairs, except that a junction cluster keeps only
// a spanning tree of its own pixels, and a pixel beside a junction joins it
// along one edge only. Paths then walk the edges from every pixel whose edge
// count is not two; the edges left over form loops.
#include "fenwire/trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <new>
#include <stdexcept>

#include "internal.h"
#include "parallel.h"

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

// The line pixels alone, in raster order, each with the positions of its
// neighbours: masks are mostly background, and a walk along a line then
// stays within a small, dense array.
struct Grid {
  struct Cell {
    uint32_t x, y;
    // First line pixel of the row above (below) at x - 1 or to its right;
    // the neighbours there follow it in order.
    uint32_t up, down;
    uint8_t around;  // line neighbours, one bit per direction
    uint8_t s;       // kLine | kJunction | kSeen | degree
    uint8_t e;       // graph edges still to be walked, one bit per direction
  };
  std::vector<Cell> c;

  size_t size() const { return c.size(); }
  uint8_t degree(size_t i) const { return c[i].s >> kDegreeShift; }
  bool junction(size_t i) const { return (c[i].s & kJunction) != 0; }
  unsigned around(size_t i) const { return c[i].around; }
  bool has(size_t i, int d) const { return (c[i].around >> d) & 1u; }
  // The neighbour in direction d, which must be a line pixel.
  size_t at(size_t i, int d) const {
    const Cell& p = c[i];
    const unsigned m = p.around;
    switch (d) {
      case 0: return i + 1;
      case 4: return i - 1;
      case 3: return p.down;
      case 2: return p.down + (m >> 3 & 1u);
      case 1: return p.down + (m >> 3 & 1u) + (m >> 2 & 1u);
      case 5: return p.up;
      case 6: return p.up + (m >> 5 & 1u);
      default: return p.up + (m >> 5 & 1u) + (m >> 6 & 1u);
    }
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

// Counts the line pixels of a row, skipping whole words of background, and
// writes them to `out` unless it is null.
size_t scan_row(const uint8_t* src, size_t w, size_t y, Grid::Cell* out) {
  size_t count = 0;
  auto add = [&](size_t x) {
    if (out != nullptr)
      out[count] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0,
                    0, kLine, 0};
    ++count;
  };
  size_t x = 0;
  for (; x + 8 <= w; x += 8) {
    uint64_t word;
    std::memcpy(&word, src + x, 8);
    if (word == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      // The top bit of every non-zero byte.
      constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
      for (uint64_t nz = (((word & kLow7) + kLow7) | word) & ~kLow7; nz != 0;
           nz &= nz - 1)
        add(x + static_cast<size_t>(std::countr_zero(nz)) / 8);
    } else {
      for (size_t k = 0; k < 8; ++k)
        if (src[x + k] != 0) add(x + k);
    }
  }
  for (; x < w; ++x)
    if (src[x] != 0) add(x);
  return count;
}

// Thrown when the host refuses the memory a trace needs.
struct Refused {};

void ask(const TraceOptions& opt, const TraceNeed& need) {
  if (opt.admit && !opt.admit(need)) throw Refused{};
}

// Finds the line pixels and their neighbours, row against row.
void load(Grid& g, const uint8_t* mask, size_t w, size_t h, size_t stride,
          int threads, const TraceOptions& opt) {
  // Counted row by row, then filled in place: rows are independent.
  std::vector<size_t> rows(h + 1, 0);
  const int nt = w * h > (size_t{1} << 20) ? threads : 1;
  parallel_ranges(h, nt, 16, [&](size_t a, size_t b) {
    for (size_t y = a; y < b; ++y) rows[y + 1] = scan_row(mask + y * stride, w, y, nullptr);
  });
  for (size_t y = 0; y < h; ++y) rows[y + 1] += rows[y];
  if (rows[h] >= std::numeric_limits<uint32_t>::max())
    throw std::length_error("too many line pixels to trace");
  {
    TraceNeed need;
    need.line_pixels = rows[h];
    need.held = rows.size() * sizeof(size_t);
    need.peak = need.held + rows[h] * sizeof(Grid::Cell);
    ask(opt, need);
  }
  g.c.resize(rows[h]);
  parallel_ranges(h, nt, 16, [&](size_t a, size_t b) {
    for (size_t y = a; y < b; ++y) scan_row(mask + y * stride, w, y, g.c.data() + rows[y]);
  });
  parallel_ranges(h, nt, 16, [&](size_t ya, size_t yb) {
  for (size_t y = ya; y < yb; ++y) {
    const size_t b = rows[y], e = rows[y + 1];
    // Pointers into the rows above and below move right with x.
    size_t up = y > 0 ? rows[y - 1] : b, up_end = y > 0 ? b : b;
    size_t dn = e, dn_end = rows[y + 1 < h ? y + 2 : h];
    if (y + 1 >= h) dn = dn_end = e;
    for (size_t i = b; i < e; ++i) {
      Grid::Cell& p = g.c[i];
      const uint32_t x = p.x;
      unsigned m = 0;
      if (i > b && g.c[i - 1].x + 1 == x) m |= 1u << 4;
      if (i + 1 < e && g.c[i + 1].x == x + 1) m |= 1u << 0;
      while (up < up_end && g.c[up].x + 1 < x) ++up;
      p.up = static_cast<uint32_t>(up);
      for (size_t k = up; k < up_end && g.c[k].x <= x + 1; ++k)
        m |= 1u << (g.c[k].x + 1 == x ? 5 : g.c[k].x == x ? 6 : 7);
      while (dn < dn_end && g.c[dn].x + 1 < x) ++dn;
      p.down = static_cast<uint32_t>(dn);
      for (size_t k = dn; k < dn_end && g.c[k].x <= x + 1; ++k)
        m |= 1u << (g.c[k].x + 1 == x ? 3 : g.c[k].x == x ? 2 : 1);
      p.around = static_cast<uint8_t>(m);
      if (bits(m) >= 3) p.s |= kJunction;
    }
  }
  });
}

// Edges of a pixel that is not a junction (it has at most two neighbours).
// Of two neighbours that touch each other, only a junction one is joined (the
// orthogonal one when both are): the three pixels would otherwise draw a
// small triangle. Both ends of an edge decide alike.
unsigned plain_edges(const Grid& g, size_t i) {
  const unsigned m = g.around(i);
  if (bits(m) == 2) {
    const int a = std::countr_zero(m);
    const int b = std::countr_zero(m & (m - 1));
    if (touching(a, b)) {
      const bool ja = g.junction(g.at(i, a));
      const bool jb = g.junction(g.at(i, b));
      if (ja && jb) return 1u << ((b & 1) == 0 && (a & 1) != 0 ? b : a);
      if (ja || jb) return 1u << (ja ? a : b);
    }
  }
  return m;
}

// A pixel's edges other than those inside a junction cluster. Each pixel
// finds its own, so pixels can be done in any order.
unsigned own_edges(const Grid& g, size_t i) {
  if (!g.junction(i)) return plain_edges(g, i);
  unsigned e = 0;
  for (unsigned m = g.around(i); m != 0; m &= m - 1) {
    const int d = std::countr_zero(m);
    const size_t q = g.at(i, d);
    if (!g.junction(q) && (plain_edges(g, q) >> opposite(d) & 1u) != 0)
      e |= 1u << d;
  }
  return e;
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
    for (unsigned m = g.around(i); m != 0; m &= m - 1) {
      const size_t j = g.at(i, std::countr_zero(m));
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
        if (!g.has(pixels[k], d)) continue;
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

// Paths as pixel runs in one flat array, simplified afterwards in parallel.
struct Step {
  uint32_t x, y;
  uint32_t junction;
};
struct Run {
  size_t begin, end;
  bool closed;
};

Step step_at(const Grid& g, size_t i) {
  return {g.c[i].x, g.c[i].y, g.junction(i) ? 1u : 0u};
}

// Follows edges from pixel i in direction d until a pixel whose edge count
// is not two, or back to i.
void walk(Grid& g, size_t i, int d, std::vector<Step>& flat,
          std::vector<Run>& runs) {
  const size_t begin = flat.size();
  flat.push_back(step_at(g, i));
  size_t cur = i;
  for (;;) {
    g.c[cur].e &= static_cast<uint8_t>(~(1u << d));
    cur = g.at(cur, d);
    g.c[cur].e &= static_cast<uint8_t>(~(1u << opposite(d)));
    if (cur == i) break;
    flat.push_back(step_at(g, cur));
    if (g.degree(cur) != 2 || g.c[cur].e == 0) break;
    d = std::countr_zero(static_cast<unsigned>(g.c[cur].e));
  }
  const bool closed = cur == i;
  if (closed && flat.size() - begin < 2) flat.push_back(step_at(g, i));
  runs.push_back({begin, flat.size(), closed && flat.size() - begin > 2});
}

// Ramer-Douglas-Peucker between fixed points; marks kept points. Distances
// are compared exactly: coordinates are whole pixels, and a point's squared
// distance to a segment times the segment's squared length is an integer.
// Wide holds those products: int64_t while a run spans less than 2^15
// pixels, __int128 beyond.
template <typename Wide>
void simplify(const std::vector<int64_t>& xs, const std::vector<int64_t>& ys,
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
      const int64_t vx = xs[b] - xs[a], vy = ys[b] - ys[a];
      const int64_t len2 = vx * vx + vy * vy;
      // Each point's squared distance scaled by len2 (by 1 when the
      // segment is a point).
      Wide worst = -1;
      size_t at = a;
      const Wide scale = len2 == 0 ? 1 : len2;
      for (size_t m = a + 1; m < b; ++m) {
        const int64_t wx = xs[m] - xs[a], wy = ys[m] - ys[a];
        const int64_t dot = wx * vx + wy * vy;
        Wide d;
        if (len2 == 0 || dot <= 0) {
          d = static_cast<Wide>(wx * wx + wy * wy) * scale;
        } else if (dot >= len2) {
          const int64_t ux = wx - vx, uy = wy - vy;
          d = static_cast<Wide>(ux * ux + uy * uy) * scale;
        } else {
          const Wide cross =
              static_cast<Wide>(wx) * vy - static_cast<Wide>(wy) * vx;
          d = cross * cross;
        }
        if (d > worst) {
          worst = d;
          at = m;
        }
      }
      // For a whole number, worst > t2 * scale exactly when it exceeds the
      // product's floor.
      const long double limit = std::floor(static_cast<long double>(t2) *
                                           static_cast<long double>(scale));
      if (static_cast<long double>(worst) > limit) {
        keep[at] = 1;
        stack.emplace_back(a, at);
        stack.emplace_back(at, b);
      }
    }
    from = k;
  }
}

struct Scratch {
  std::vector<int64_t> xs, ys;
  std::vector<uint8_t> keep;
  std::vector<std::pair<size_t, size_t>> stack;
};

void emit(const Step* pixels, size_t n, bool closed, const TraceOptions& opt,
          Path& p, Scratch& sc) {
  std::vector<int64_t>& xs = sc.xs;
  std::vector<int64_t>& ys = sc.ys;
  std::vector<uint8_t>& keep = sc.keep;
  // A closed path is simplified as a run that returns to its start.
  const size_t len = closed ? n + 1 : n;
  xs.resize(len);
  ys.resize(len);
  keep.assign(len, 0);
  for (size_t k = 0; k < len; ++k) {
    const Step& q = pixels[k < n ? k : 0];
    xs[k] = q.x;
    ys[k] = q.y;
    keep[k] = q.junction ? 1 : 0;
  }
  keep[0] = keep[len - 1] = 1;
  if (opt.simplify > 0 && len > 2) {
    // A loop keeps its farthest point from the start, so it stays a loop.
    if (closed) {
      size_t far = 1;
      int64_t far2 = -1;
      for (size_t k = 1; k < n; ++k) {
        const int64_t d2 = (xs[k] - xs[0]) * (xs[k] - xs[0]) +
                           (ys[k] - ys[0]) * (ys[k] - ys[0]);
        if (d2 > far2) {
          far2 = d2;
          far = k;
        }
      }
      keep[far] = 1;
    }
    const auto [x0, x1] = std::minmax_element(xs.begin(), xs.end());
    const auto [y0, y1] = std::minmax_element(ys.begin(), ys.end());
    if (std::max(*x1 - *x0, *y1 - *y0) < (int64_t{1} << 15))
      simplify<int64_t>(xs, ys, keep, opt.simplify, sc.stack);
    else
      simplify<__int128>(xs, ys, keep, opt.simplify, sc.stack);
  } else {
    std::fill(keep.begin(), keep.end(), 1);
  }
  p.closed = closed;
  p.points.reserve(static_cast<size_t>(std::count(keep.begin(), keep.begin() + static_cast<ptrdiff_t>(n), 1)));
  const double ox = static_cast<double>(opt.origin_x) + 0.5;
  const double oy = static_cast<double>(opt.origin_y) + 0.5;
  for (size_t k = 0; k < n; ++k)
    if (keep[k])
      p.points.push_back({static_cast<double>(xs[k]) + ox,
                          static_cast<double>(ys[k]) + oy});
}

}  // namespace

std::vector<Path> trace_lines(const uint8_t* mask, size_t width,
                              size_t height, size_t stride,
                              const TraceOptions& options) {
  std::vector<Path> out;
  if (mask == nullptr || width == 0 || height == 0) return out;
  const int threads = thread_limit(options.threads);
  Grid g;
  load(g, mask, width, height, stride, threads, options);

  const size_t n = g.size();
  const int cell_threads = n > 65536 ? threads : 1;
  parallel_ranges(n, cell_threads, 4096, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) g.c[i].e = static_cast<uint8_t>(own_edges(g, i));
  });
  {
    std::vector<size_t> pixels, stack;
    std::vector<uint32_t> parent;
    for (size_t i = 0; i < g.size(); ++i)
      if ((g.c[i].s & (kJunction | kSeen)) == kJunction)
        link_cluster(g, i, pixels, stack, parent);
  }
  parallel_ranges(n, cell_threads, 4096, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      Grid::Cell& c = g.c[i];
      c.s |= static_cast<uint8_t>(bits(c.e) << kDegreeShift);
    }
  });

  // Each pixel is a step of every path that ends at it, a lone pixel two;
  // a pixel inside a path is one step of it. Paths: two ends each, lone
  // pixels, and loops of at least four pixels inside paths.
  uint64_t steps = 0, ends = 0, dots = 0, inner = 0;
#pragma omp parallel for schedule(static) if (n > 65536) num_threads(threads) \
    reduction(+ : steps, ends, dots, inner)
  for (ptrdiff_t i = 0; i < n; ++i) {
    const unsigned d = g.degree(static_cast<size_t>(i));
    steps += d == 0 ? 2 : d == 2 ? 1 : d;
    if (d == 0) ++dots;
    else if (d == 2) ++inner;
    else ends += d;
  }
  const uint64_t path_bound = ends / 2 + dots + inner / 4 + 1;
  // The most held from the walks on: the steps and runs (`held`) with the
  // paths given (a vector's heap block carries up to 16 bytes more than
  // its points) and each thread's simplification scratch; then, once the
  // steps are gone, the paths with their ordering (two ends a path listed
  // and in the index with their places and exit points, the cells, the
  // order, a mark and the new set of paths).
  auto result_peak = [&](uint64_t held, uint64_t paths, uint64_t points, uint64_t longest) {
    const uint64_t given = paths * (sizeof(Path) + 16) + points * sizeof(Point);
    const uint64_t scratch = static_cast<uint64_t>(std::max(threads, 1)) * longest * 33;
    const uint64_t ordering =
        paths * (2 * 24 + 2 * 24 + 2 * 4 + 2 * sizeof(Point) + 12 + 4 + 1 + sizeof(Path));
    return std::max(held + given + scratch, given + ordering);
  };
  {
    TraceNeed need;
    need.line_pixels = g.size();
    need.paths = path_bound;
    need.points = steps;
    need.held = g.size() * sizeof(Grid::Cell);
    need.peak = need.held + steps * sizeof(Step) + path_bound * sizeof(Run);
    ask(options, need);
  }
  std::vector<Step> flat;
  std::vector<Run> runs;
  flat.reserve(steps);
  runs.reserve(path_bound);
  // Paths from every end and junction, then what is left: loops.
  for (size_t i = 0; i < g.size(); ++i) {
    if (g.degree(i) == 2) continue;
    if (g.degree(i) == 0) {
      flat.insert(flat.end(), 2, step_at(g, i));
      runs.push_back({flat.size() - 2, flat.size(), false});
      continue;
    }
    while (g.c[i].e != 0)
      walk(g, i, std::countr_zero(static_cast<unsigned>(g.c[i].e)), flat,
           runs);
  }
  for (size_t i = 0; i < g.size(); ++i)
    if (g.c[i].e != 0)
      walk(g, i, std::countr_zero(static_cast<unsigned>(g.c[i].e)), flat,
           runs);

  // The walks are done: only the steps are read from here on.
  const uint64_t grid_bytes = g.size() * sizeof(Grid::Cell);
  std::vector<Grid::Cell>().swap(g.c);
  {
    size_t longest = 0;
    for (const Run& r : runs) longest = std::max(longest, r.end - r.begin);
    TraceNeed need;
    need.line_pixels = grid_bytes / sizeof(Grid::Cell);
    need.paths = runs.size();
    need.points = flat.size();
    need.held = flat.capacity() * sizeof(Step) + runs.capacity() * sizeof(Run);
    need.peak = result_peak(need.held, runs.size(), flat.size(), longest);
    ask(options, need);
  }
  out.resize(runs.size());
  // Pieces of paths, each with its scratch space.
  parallel_ranges(runs.size(), flat.size() > 65536 ? threads : 1, 16, [&](size_t a, size_t b) {
    Scratch sc;
    for (size_t k = a; k < b; ++k) {
      const Run& r = runs[k];
      emit(flat.data() + r.begin, r.end - r.begin, r.closed, options, out[k], sc);
    }
  });
  return out;
}

TraceResult trace_lines(const uint8_t* mask, size_t width, size_t height,
                        size_t stride, const TraceOptions& options,
                        std::vector<Path>& paths) noexcept {
  TraceResult res;
  paths.clear();
  try {
    paths = trace_lines(mask, width, height, stride, options);
    return res;
  } catch (const std::bad_alloc&) {
    res.out_of_memory = true;
    res.error = "not enough memory to trace";
  } catch (const Refused&) {
    res.out_of_memory = true;
    res.error = "not enough memory to trace";
  } catch (const std::length_error&) {
    res.too_many_pixels = true;
    res.error = "too many line pixels to trace (more than 4294967294)";
  } catch (...) {
    res.error = "the tracer failed";
  }
  res.ok = false;
  std::vector<Path>().swap(paths);
  return res;
}

}  // namespace fw
