// Strokes continued through junctions.
//
// Path ends that sit on the same point make a node. At every node the ends
// are paired, straightest continuation first, so each node leaves at most
// one end open; the pairs link the paths into trails. A trail that closes
// on itself while it shares a node with another trail is then spliced into
// that one, so that a connected drawing takes as few strokes as its odd
// nodes allow (half their number, or one when there are none).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numeric>
#include <vector>

#include "fenwire/trace.h"

namespace fw {

namespace {

// How far along an arm its direction is measured: far enough to see past
// the pixel steps, near enough to be the arm's own start.
constexpr double kArmReach = 4.0;
// More ends than this at one point (which tracing never gives) are paired
// in input order instead of by direction.
constexpr size_t kMaxPairedByDirection = 16;

constexpr uint32_t kNone = UINT32_MAX;

// End e of path e / 2: its first point for even e, its last for odd. A
// closed path is taken as running from its first point back to it.
struct Walker {
  const std::vector<Path>& paths;
  size_t length(uint32_t path) const {
    const Path& p = paths[path];
    return p.points.size() + (p.closed ? 1 : 0);
  }
  // The k-th point from end e.
  const Point& at(uint32_t e, size_t k) const {
    const Path& p = paths[e / 2];
    const size_t n = length(e / 2);
    const size_t i = (e & 1) ? n - 1 - k : k;
    return p.points[i < p.points.size() ? i : 0];
  }
};

// The unit direction from an end into its path, measured at kArmReach
// along it (or at its far end when it is shorter); zero when the path has
// no length.
Point arm_direction(const Walker& w, uint32_t e) {
  const size_t n = w.length(e / 2);
  const Point o = w.at(e, 0);
  double run = 0;
  Point far = o;
  for (size_t k = 1; k < n; ++k) {
    const Point& a = w.at(e, k - 1);
    const Point& b = w.at(e, k);
    const double step = std::hypot(b.x - a.x, b.y - a.y);
    if (run + step >= kArmReach && step > 0) {
      const double f = (kArmReach - run) / step;
      far = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
      run = kArmReach;
      break;
    }
    run += step;
    far = b;
  }
  const double dx = far.x - o.x, dy = far.y - o.y;
  const double len = std::hypot(dx, dy);
  if (!(len > 0)) return {0, 0};
  return {dx / len, dy / len};
}

// How much a stroke coming in along arm a and leaving along arm b turns:
// the cosine between the two arms, -1 for straight on, 1 for turning back.
double bend(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }

struct UnionFind {
  std::vector<uint32_t> parent;
  uint32_t root(uint32_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  }
};

class Joiner {
 public:
  explicit Joiner(const std::vector<Path>& paths) : paths_(paths), walk_{paths} {}

  void run(std::vector<Path>& out) {
    const uint32_t ends = static_cast<uint32_t>(paths_.size() * 2);
    partner_.assign(ends, kNone);
    dir_.assign(ends, Point{});
    find_nodes();
    for (size_t k = 0; k + 1 < node_start_.size(); ++k) pair_node(k);
    find_trails();
    for (size_t k = 0; k + 1 < node_start_.size(); ++k) splice_node(k);
    emit(out);
  }

 private:
  bool joinable(uint32_t path) const {
    const Path& p = paths_[path];
    if (p.points.empty()) return false;
    bool length = false;
    for (const Point& q : p.points) {
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
      length = length || !(q == p.points[0]);
    }
    return length;  // not a dot or a point: something to continue
  }

  // Ends grouped by position: node k holds order_[node_start_[k] ..
  // node_start_[k + 1]), in end order.
  void find_nodes() {
    std::vector<uint32_t> all;
    all.reserve(partner_.size());
    for (uint32_t p = 0; p < paths_.size(); ++p)
      if (joinable(p)) {
        all.push_back(2 * p);
        all.push_back(2 * p + 1);
      }
    auto pos = [this](uint32_t e) { return walk_.at(e, 0); };
    std::sort(all.begin(), all.end(), [&](uint32_t a, uint32_t b) {
      const Point pa = pos(a), pb = pos(b);
      if (pa.x != pb.x) return pa.x < pb.x;
      if (pa.y != pb.y) return pa.y < pb.y;
      return a < b;
    });
    order_.clear();
    node_start_.clear();
    for (size_t i = 0; i < all.size();) {
      size_t j = i + 1;
      while (j < all.size() && pos(all[j]) == pos(all[i])) ++j;
      // A path alone at its own two ends stays as it is.
      const bool alone = j - i == 2 && all[i] / 2 == all[i + 1] / 2;
      if (j - i >= 2 && !alone) {
        node_start_.push_back(order_.size());
        order_.insert(order_.end(), all.begin() + static_cast<ptrdiff_t>(i),
                      all.begin() + static_cast<ptrdiff_t>(j));
      }
      i = j;
    }
    node_start_.push_back(order_.size());
    for (const uint32_t e : order_) dir_[e] = arm_direction(walk_, e);
  }

  // The straightest pairs first; ties to the pair whose first end comes
  // first in end order, then whose second does.
  void pair_node(size_t k) {
    const size_t b = node_start_[k], n = node_start_[k + 1] - b;
    const uint32_t* e = order_.data() + b;
    if (n > kMaxPairedByDirection) {
      for (size_t i = 0; i + 1 < n; i += 2) link(e[i], e[i + 1]);
      return;
    }
    struct Pair {
      double bend;
      uint8_t i, j;
    };
    Pair pairs[kMaxPairedByDirection * (kMaxPairedByDirection - 1) / 2];
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        pairs[count++] = {bend(dir_[e[i]], dir_[e[j]]), static_cast<uint8_t>(i),
                          static_cast<uint8_t>(j)};
    std::sort(pairs, pairs + count, [](const Pair& a, const Pair& c) {
      if (a.bend != c.bend) return a.bend < c.bend;
      if (a.i != c.i) return a.i < c.i;
      return a.j < c.j;
    });
    for (size_t p = 0; p < count; ++p)
      if (partner_[e[pairs[p].i]] == kNone && partner_[e[pairs[p].j]] == kNone)
        link(e[pairs[p].i], e[pairs[p].j]);
  }

  void link(uint32_t a, uint32_t b) {
    partner_[a] = b;
    partner_[b] = a;
  }

  // Numbers the trails, each path with its trail, and notes which close.
  void find_trails() {
    const uint32_t n = static_cast<uint32_t>(paths_.size());
    trail_.assign(n, kNone);
    closed_.clear();
    uint32_t count = 0;
    auto mark = [&](uint32_t e) {
      // Follows the trail from end e; true when it comes back round.
      for (;;) {
        trail_[e / 2] = count;
        const uint32_t next = partner_[e ^ 1];
        if (next == kNone) return false;
        if (trail_[next / 2] != kNone) return true;
        e = next;
      }
    };
    for (uint32_t e = 0; e < 2 * n; ++e)
      if (trail_[e / 2] == kNone && partner_[e] == kNone) {
        mark(e);
        closed_.push_back(0);
        ++count;
      }
    for (uint32_t p = 0; p < n; ++p)
      if (trail_[p] == kNone) {
        closed_.push_back(mark(2 * p) ? 1 : 0);
        ++count;
      }
    sets_.parent.resize(count);
    std::iota(sets_.parent.begin(), sets_.parent.end(), 0u);
  }

  // Splices closed trails at this node into the other trails there. An
  // open end and a pair, or two pairs, of different trails are re-paired
  // the one of the two ways that turns less (the first on a tie).
  void splice_node(size_t k) {
    const size_t b = node_start_[k], n = node_start_[k + 1] - b;
    const uint32_t* e = order_.data() + b;
    if (n > kMaxPairedByDirection) return;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        const uint32_t x = e[i], y = e[j];
        if (i == j || trail_of(x) == trail_of(y)) continue;
        // x: an open end or the first end of its pair; y: the first end of
        // a pair.
        const uint32_t px = partner_[x], py = partner_[y];
        if (py == kNone || py < y || (px != kNone && px < x)) continue;
        const uint32_t tx = trail_of(x), ty = trail_of(y);
        if (!closed_[tx] && !closed_[ty]) continue;
        const double straight = px == kNone
                                    ? bend(dir_[x], dir_[y])
                                    : bend(dir_[x], dir_[y]) + bend(dir_[px], dir_[py]);
        const double crossed = px == kNone
                                   ? bend(dir_[x], dir_[py])
                                   : bend(dir_[x], dir_[py]) + bend(dir_[px], dir_[y]);
        const uint32_t ox = px, oy = py;
        partner_[y] = partner_[py] = kNone;
        if (ox != kNone) partner_[ox] = kNone;
        if (straight <= crossed) {
          link(x, y);
          if (ox != kNone) link(ox, oy);
        } else {
          link(x, oy);
          if (ox != kNone) link(ox, y);
        }
        const uint32_t merged = std::min(tx, ty), other = std::max(tx, ty);
        sets_.parent[other] = merged;
        closed_[merged] = closed_[tx] && closed_[ty];
      }
    }
  }

  uint32_t trail_of(uint32_t e) { return sets_.root(trail_[e / 2]); }

  // Appends the path entered at end e, without its first point unless
  // `first`.
  void append(uint32_t e, bool first, std::vector<Point>& pts) const {
    const size_t n = walk_.length(e / 2);
    for (size_t k = first ? 0 : 1; k < n; ++k) pts.push_back(walk_.at(e, k));
  }

  // Open trails from their open ends in end order, then closed ones from
  // their first path; a path nothing was joined to stays as it was.
  void emit(std::vector<Path>& out) {
    const uint32_t n = static_cast<uint32_t>(paths_.size());
    std::vector<uint8_t> used(n, 0);
    auto trail = [&](uint32_t e) {
      Path p;
      if (partner_[e] == kNone && partner_[e ^ 1] == kNone) {
        used[e / 2] = 1;
        out.push_back(paths_[e / 2]);
        return;
      }
      bool first = true;
      for (;;) {
        used[e / 2] = 1;
        append(e, first, p.points);
        first = false;
        const uint32_t next = partner_[e ^ 1];
        if (next == kNone || used[next / 2]) break;
        e = next;
      }
      if (partner_[e ^ 1] != kNone && p.points.size() > 1) {
        p.points.pop_back();  // back at the start
        p.closed = true;
      }
      out.push_back(std::move(p));
    };
    for (uint32_t e = 0; e < 2 * n; ++e)
      if (!used[e / 2] && partner_[e] == kNone) trail(e);
    for (uint32_t p = 0; p < n; ++p)
      if (!used[p]) trail(2 * p);
  }

  const std::vector<Path>& paths_;
  Walker walk_;
  std::vector<uint32_t> partner_;  // the end each end is joined to
  std::vector<Point> dir_;         // each end's direction into its path
  std::vector<uint32_t> order_;
  std::vector<size_t> node_start_;
  std::vector<uint32_t> trail_;  // each path's trail before splicing
  std::vector<uint8_t> closed_;
  UnionFind sets_;
};

}  // namespace

bool join_paths(std::vector<Path>& paths) noexcept {
  try {
    if (paths.size() >= UINT32_MAX / 2) return false;
    std::vector<Path> out;
    out.reserve(paths.size());
    Joiner(paths).run(out);
    paths.swap(out);
    return true;
  } catch (...) {
    // Only memory can run out here (bad_alloc, or length_error past the
    // address space).
    return false;
  }
}

}  // namespace fw
