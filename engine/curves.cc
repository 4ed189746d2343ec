// Strokes fitted with cubic Beziers.
//
// Each stroke is cut at its fixed points: its ends, the points it shares
// with other strokes or passes twice (junctions), and its corners. Each
// piece between two of them is fitted by least squares on chord-length
// parameters, refined by Newton steps, and split at its worst point until
// every point is within the tolerance of it at its parameter (so within it
// of the curve). Pieces meet with a common tangent except at corners and
// stroke ends.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "fenwire/trace.h"
#include "parallel.h"


namespace fw {

namespace {

// A corner: the stroke turns by more than 60 degrees between the chords to
// the first points at least kReach pixels before and after it, and by more
// than any point between those two (on a tie, the first).
constexpr double kCornerCos = 0.5;
constexpr double kReach = 3.0;
constexpr size_t kMaxReachSteps = 64;
// Newton steps on a fit's parameters, tried while its worst point is within
// kRefineGate times the tolerance.
constexpr int kRefineSteps = 4;
constexpr double kRefineGate = 1.4;
// Refinement stops once a step leaves more than this share of the worst
// squared distance.
constexpr double kProgress = 0.8;

Point sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
Point add(const Point& a, const Point& b) { return {a.x + b.x, a.y + b.y}; }
Point mul(const Point& a, double f) { return {a.x * f, a.y * f}; }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }
double norm(const Point& a) { return std::sqrt(a.x * a.x + a.y * a.y); }
double dist2(const Point& a, const Point& b) {
  const Point d = sub(a, b);
  return dot(d, d);
}
Point unit(const Point& a) {
  const double n = norm(a);
  return n > 0 ? mul(a, 1 / n) : Point{0, 0};
}
bool finite(const Point& a) { return std::isfinite(a.x) && std::isfinite(a.y); }

// Points met more than once among all strokes' points (a closed stroke's
// start counted once): the junctions strokes share or pass twice.
class SharedPoints {
 public:
  void build(const std::vector<Path>& paths) {
    size_t count = 0;
    double x0 = std::numeric_limits<double>::max(), y0 = x0;
    double x1 = std::numeric_limits<double>::lowest(), y1 = x1;
    for (const Path& p : paths) {
      if (!usable(p)) continue;
      for (const Point& q : p.points) {
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
      }
      count += p.points.size();
    }
    if (count == 0) return;
    // Pixel centres: two bits a pixel over the drawing's box, in tiles so
    // that a stroke's steps stay within a cache line for a while, when the
    // box is not far larger than the drawing.
    const double area = (x1 - x0 + 16) * (y1 - y0 + 16);
    if (area <= std::max(double{1 << 22}, 64.0 * static_cast<double>(count)) &&
        mark_grid(paths, x0, y0, x1, y1))
      return;
    bits_.clear();
    std::vector<Point> all;
    all.reserve(count);
    for (const Path& p : paths)
      if (usable(p)) all.insert(all.end(), p.points.begin(), p.points.end());
    std::sort(all.begin(), all.end(), less);
    for (size_t k = 1; k < all.size(); ++k)
      if (all[k] == all[k - 1] && (dups_.empty() || !(dups_.back() == all[k])))
        dups_.push_back(all[k]);
  }

  bool shared(const Point& q) const {
    if (bitmap_) {
      uint64_t bit;
      return (bits_[word(q.x - ox_, q.y - oy_, bit) + 4] & bit) != 0;
    }
    return std::binary_search(dups_.begin(), dups_.end(), q, less);
  }

  static bool usable(const Path& p) {
    for (const Point& q : p.points)
      if (!finite(q)) return false;
    return !p.points.empty();
  }

 private:
  static bool less(const Point& a, const Point& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  }
  // Tiles of 16 x 16 pixels, each one cache line: four words of "seen"
  // bits, then four of "seen twice". The word of "seen" and the bit.
  size_t word(double dx, double dy, uint64_t& bit) const {
    const size_t x = static_cast<size_t>(dx), y = static_cast<size_t>(dy);
    const size_t in = ((y & 15) << 4) | (x & 15);
    bit = uint64_t{1} << (in & 63);
    return ((y >> 4) * tiles_ + (x >> 4)) * 8 + (in >> 6);
  }
  // False when a point is not a pixel centre.
  bool mark_grid(const std::vector<Path>& paths, double x0, double y0, double x1,
                 double y1) {
    ox_ = x0, oy_ = y0;
    tiles_ = static_cast<size_t>(x1 - x0) / 16 + 1;
    bits_.assign((static_cast<size_t>(y1 - y0) / 16 + 1) * tiles_ * 8, 0);
    for (const Path& p : paths) {
      if (!usable(p)) continue;
      for (const Point& q : p.points) {
        const double dx = q.x - ox_, dy = q.y - oy_;
        if (dx != static_cast<double>(static_cast<int64_t>(dx)) ||
            dy != static_cast<double>(static_cast<int64_t>(dy)))
          return false;
        uint64_t bit;
        const size_t i = word(dx, dy, bit);
        bits_[i + 4] |= bits_[i] & bit;
        bits_[i] |= bit;
      }
    }
    bitmap_ = true;
    return true;
  }

  bool bitmap_ = false;
  double ox_ = 0, oy_ = 0;
  size_t tiles_ = 0;
  std::vector<uint64_t> bits_;
  std::vector<Point> dups_;
};

void straight(const Path& p, CurvePath& c) {
  c.closed = p.closed;
  c.segments.clear();
  if (p.points.empty()) return;
  c.start = p.points.front();
  c.segments.reserve(p.points.size());
  for (size_t i = 1; i < p.points.size(); ++i)
    c.segments.push_back({{}, {}, p.points[i], false});
  if (p.closed && p.points.size() > 1)
    c.segments.push_back({{}, {}, p.points.front(), false});
}

struct Piece {
  size_t a, b;
  Point t0, t1;  // directions of travel at a and b; zero: free
};

// Fits one stroke. `q` holds its points (a closed one's start again at the
// end).
class Fitter {
 public:
  explicit Fitter(double tolerance) : t2_(tolerance * tolerance), tol_(tolerance) {}

  void fit(const Path& p, const SharedPoints& shared, CurvePath& c) {
    const size_t n = p.points.size();
    if (!(tol_ > 0) || n < 3 || !SharedPoints::usable(p)) return straight(p, c);
    closed_ = p.closed;
    n_ = n;
    q_.assign(p.points.begin(), p.points.end());
    if (closed_) q_.push_back(p.points.front());
    const size_t m = q_.size();
    arc_.resize(m);
    arc_[0] = 0;
    for (size_t k = 1; k < m; ++k) arc_[k] = arc_[k - 1] + std::sqrt(dist2(q_[k], q_[k - 1]));
    fixed_.assign(m, 0);
    for (size_t k = 0; k < m; ++k)
      if (shared.shared(q_[k])) fixed_[k] = 1;
    fixed_[0] = fixed_[m - 1] = 1;
    find_corners();

    c.closed = closed_;
    c.start = q_[0];
    c.segments.clear();
    out_ = &c.segments;
    size_t a = 0;
    for (size_t b = 1; b < m; ++b) {
      if (!fixed_[b] && !corner_[b % n_]) continue;
      fit_piece({a, b, end_tangent(a), end_tangent(b)});
      a = b;
    }
  }

 private:
  // The first point at least kReach from point i, stepping by `step` (+1
  // or -1) within the stroke; the farthest one reached when none is.
  size_t reach(size_t i, int step, bool& full) const {
    size_t j = i;
    full = false;
    const size_t limit = closed_ ? std::min(kMaxReachSteps, (n_ - 1) / 2) : kMaxReachSteps;
    for (size_t s = 0; s < limit; ++s) {
      if (!closed_ && (step < 0 ? j == 0 : j + 1 >= n_)) break;
      j = closed_ ? (j + n_ + static_cast<size_t>(step)) % n_ : j + static_cast<size_t>(step);
      if (dist2(q_[j], q_[i]) >= kReach * kReach) {
        full = true;
        break;
      }
    }
    return j;
  }

  void find_corners() {
    back_.resize(n_);
    fwd_.resize(n_);
    cos_.assign(n_, 2.0);
    corner_.assign(n_, 0);
    for (size_t i = 0; i < n_; ++i) {
      bool fb = false, ff = false;
      back_[i] = reach(i, -1, fb);
      fwd_[i] = reach(i, 1, ff);
      if (!fb || !ff) continue;
      const Point u = sub(q_[i], q_[back_[i]]), v = sub(q_[fwd_[i]], q_[i]);
      cos_[i] = dot(u, v) / (norm(u) * norm(v));
    }
    for (size_t i = 0; i < n_; ++i) {
      if (!(cos_[i] < kCornerCos)) continue;
      bool best = true;
      for (size_t j = back_[i]; best && j != i; j = closed_ ? (j + 1) % n_ : j + 1)
        if (j != back_[i] && !(cos_[j] > cos_[i])) best = false;
      for (size_t j = fwd_[i]; best && j != i; j = closed_ ? (j + n_ - 1) % n_ : j - 1)
        if (j != fwd_[i] && cos_[j] < cos_[i]) best = false;
      corner_[i] = best ? 1 : 0;
    }
  }

  // The direction of travel through fixed point k: free at a stroke's ends
  // and corners, else the chord between the points kReach either side.
  Point end_tangent(size_t k) const {
    const size_t i = k % n_;
    if (corner_[i] || (!closed_ && (k == 0 || k + 1 == q_.size()))) return {0, 0};
    return unit(sub(q_[fwd_[i]], q_[back_[i]]));
  }

  // The same within a piece, for a point it is split at.
  Point inner_tangent(size_t a, size_t b, size_t s) const {
    size_t i = s, j = s;
    while (i > a && dist2(q_[i], q_[s]) < kReach * kReach && s - i < kMaxReachSteps) --i;
    while (j < b && dist2(q_[j], q_[s]) < kReach * kReach && j - s < kMaxReachSteps) ++j;
    return unit(sub(q_[j], q_[i]));
  }

  void fit_piece(Piece first) {
    stack_.clear();
    stack_.push_back(first);
    while (!stack_.empty()) {
      const Piece p = stack_.back();
      stack_.pop_back();
      size_t worst = 0;
      if (p.b - p.a < 2) {
        out_->push_back({{}, {}, q_[p.b], false});
        continue;
      }
      Segment seg;
      if (fit_cubic(p, seg, worst)) {
        out_->push_back(seg);
        continue;
      }
      const Point t = inner_tangent(p.a, p.b, worst);
      stack_.push_back({worst, p.b, t, p.t1});
      stack_.push_back({p.a, worst, p.t0, t});
    }
  }

  // One cubic for the piece; false with the worst point when it strays.
  bool fit_cubic(const Piece& p, Segment& seg, size_t& worst) {
    const size_t m = p.b - p.a + 1;
    u_.resize(m);
    const double total = arc_[p.b] - arc_[p.a];
    if (!(total > 0)) {
      seg = {q_[p.a], q_[p.b], q_[p.b], true};
      worst = p.a + m / 2;
      return max_error(p, seg, worst) <= t2_;
    }
    for (size_t k = 0; k < m; ++k) u_[k] = (arc_[p.a + k] - arc_[p.a]) / total;
    u_[m - 1] = 1;
    solve(p, total, seg);
    double err = max_error(p, seg, worst);
    // Newton steps on the parameters while they help.
    for (int it = 0; it < kRefineSteps && err > t2_ && err < kRefineGate * kRefineGate * t2_;
         ++it) {
      reparameterise(p, seg);
      solve(p, total, seg);
      const double before = err;
      err = max_error(p, seg, worst);
      if (err > kProgress * before) break;
    }
    if (worst <= p.a) worst = p.a + 1;
    if (worst >= p.b) worst = p.b - 1;
    return err <= t2_;
  }

  // Least-squares control points with the ends fixed: P1 = P0 + d1 and
  // P2 = P3 + d2, each offset along its end's tangent, or free when the
  // tangent is free. The normal equations need five sums.
  void solve(const Piece& p, double chord, Segment& seg) const {
    const Point P0 = q_[p.a], P3 = q_[p.b];
    const bool f0 = p.t0.x == 0 && p.t0.y == 0, f1 = p.t1.x == 0 && p.t1.y == 0;
    double s11 = 0, s12 = 0, s22 = 0;
    Point r1{0, 0}, r2{0, 0};
    const size_t m = p.b - p.a + 1;
    for (size_t i = 1; i + 1 < m; ++i) {
      const double u = u_[i], v = 1 - u;
      const double b1 = 3 * u * v * v, b2 = 3 * u * u * v;
      const double e0 = v * v * v + b1, e3 = b2 + u * u * u;
      const Point& q = q_[p.a + i];
      const Point r{q.x - P0.x * e0 - P3.x * e3, q.y - P0.y * e0 - P3.y * e3};
      s11 += b1 * b1;
      s12 += b1 * b2;
      s22 += b2 * b2;
      r1.x += b1 * r.x, r1.y += b1 * r.y;
      r2.x += b2 * r.x, r2.y += b2 * r.y;
    }
    Point d1{0, 0}, d2{0, 0};
    bool ok = true;
    const double eps = 1e-6 * chord;
    if (f0 && f1) {
      const double det = s11 * s22 - s12 * s12;
      ok = std::fabs(det) > 1e-12;
      if (ok) {
        d1 = mul(sub(mul(r1, s22), mul(r2, s12)), 1 / det);
        d2 = mul(sub(mul(r2, s11), mul(r1, s12)), 1 / det);
      }
    } else if (!f0 && !f1) {
      // d1 = a t0, d2 = -b t1.
      const double c = dot(p.t0, p.t1);
      const double det = s11 * s22 - s12 * s12 * c * c;
      ok = std::fabs(det) > 1e-12;
      if (ok) {
        const double x = dot(p.t0, r1), y = -dot(p.t1, r2);
        const double alpha = (x * s22 + s12 * c * y) / det;
        const double beta = (s11 * y + s12 * c * x) / det;
        ok = alpha > eps && beta > eps;
        d1 = mul(p.t0, alpha);
        d2 = mul(p.t1, -beta);
      }
    } else if (!f0) {
      // d1 = a t0, d2 free.
      const double den = s11 - s12 * s12 / s22;
      ok = s22 > 1e-12 && std::fabs(den) > 1e-12;
      if (ok) {
        const double alpha = (dot(p.t0, r1) - s12 * dot(p.t0, r2) / s22) / den;
        ok = alpha > eps;
        d1 = mul(p.t0, alpha);
        d2 = mul(sub(r2, mul(p.t0, alpha * s12)), 1 / s22);
      }
    } else {
      // d1 free, d2 = -b t1.
      const double den = s22 - s12 * s12 / s11;
      ok = s11 > 1e-12 && std::fabs(den) > 1e-12;
      if (ok) {
        const double beta = (-dot(p.t1, r2) + s12 * dot(p.t1, r1) / s11) / den;
        ok = beta > eps;
        d2 = mul(p.t1, -beta);
        d1 = mul(add(r1, mul(p.t1, beta * s12)), 1 / s11);
      }
    }
    Point P1 = add(P0, d1), P2 = add(P3, d2);
    // Handles longer than half the piece make loops between the points.
    if (norm(d1) > chord / 2 || norm(d2) > chord / 2) ok = false;
    if (!ok || !finite(P1) || !finite(P2)) {
      // A third of the length along each tangent (or along the chord).
      const Point along = unit(sub(P3, P0));
      P1 = add(P0, mul(f0 ? along : p.t0, chord / 3));
      P2 = sub(P3, mul(f1 ? along : p.t1, chord / 3));
    }
    // Handles on a grid of 0.001 px keep the written numbers short; the
    // distances are checked on the rounded curve.
    seg = {round_handle(P1), round_handle(P2), P3, true};
  }

  static Point round_handle(const Point& p) {
    const Point r{std::round(p.x * 1000) / 1000, std::round(p.y * 1000) / 1000};
    return finite(r) ? r : p;
  }

  static Point bezier(const Point& P0, const Segment& s, double u) {
    const double v = 1 - u;
    const double b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
    return {P0.x * b0 + s.c1.x * b1 + s.c2.x * b2 + s.end.x * b3,
            P0.y * b0 + s.c1.y * b1 + s.c2.y * b2 + s.end.y * b3};
  }

  // The largest squared distance of an inner point from the curve at its
  // parameter, and that point.
  double max_error(const Piece& p, const Segment& s, size_t& worst) const {
    double most = 0;
    const size_t m = p.b - p.a + 1;
    worst = p.a + m / 2;
    for (size_t i = 1; i + 1 < m; ++i) {
      const double d = dist2(bezier(q_[p.a], s, u_[i]), q_[p.a + i]);
      if (d > most) {
        most = d;
        worst = p.a + i;
      }
    }
    return most;
  }

  // One Newton step towards each point's nearest parameter.
  void reparameterise(const Piece& p, const Segment& s) {
    const Point P0 = q_[p.a];
    const Point d1[3] = {mul(sub(s.c1, P0), 3), mul(sub(s.c2, s.c1), 3), mul(sub(s.end, s.c2), 3)};
    const Point d2[2] = {mul(sub(d1[1], d1[0]), 2), mul(sub(d1[2], d1[1]), 2)};
    const size_t m = p.b - p.a + 1;
    for (size_t i = 1; i + 1 < m; ++i) {
      const double u = u_[i], v = 1 - u;
      const Point b = sub(bezier(P0, s, u), q_[p.a + i]);
      const Point db = add(add(mul(d1[0], v * v), mul(d1[1], 2 * u * v)), mul(d1[2], u * u));
      const Point ddb = add(mul(d2[0], v), mul(d2[1], u));
      const double den = dot(db, db) + dot(b, ddb);
      if (!(std::fabs(den) > 1e-12)) continue;
      const double next = u - dot(b, db) / den;
      if (std::isfinite(next)) u_[i] = std::clamp(next, 0.0, 1.0);
    }
  }

  double t2_, tol_;
  bool closed_ = false;
  size_t n_ = 0;
  std::vector<Point> q_;
  std::vector<uint8_t> fixed_, corner_;
  std::vector<size_t> back_, fwd_;
  std::vector<double> arc_, cos_, u_;
  std::vector<Piece> stack_;
  std::vector<Segment>* out_ = nullptr;
};

}  // namespace

bool fit_curves(const std::vector<Path>& paths, const CurveOptions& options,
                std::vector<CurvePath>& curves) noexcept {
  try {
    curves.clear();
    curves.resize(paths.size());
    SharedPoints shared;
    const bool fitting = options.tolerance > 0;
    if (fitting) shared.build(paths);
    const int threads = options.threads > 0 ? options.threads : usable_cores();
    const size_t count = paths.size();
    // Pieces of paths, each with its fitter.
    parallel_ranges(count, count > 64 ? threads : 1, 64, [&](size_t a, size_t b) {
      Fitter f(fitting ? options.tolerance : 0);
      for (size_t k = a; k < b; ++k) f.fit(paths[k], shared, curves[k]);
    });
    return true;
  } catch (...) {
    // Only memory can run out here (bad_alloc, or length_error past the
    // address space).
    std::vector<CurvePath>().swap(curves);
    return false;
  }
}

}  // namespace fw
