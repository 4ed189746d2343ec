// The order paths are drawn in: nearest end next, so that the pen travels
// little while it is up.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "fenwire/trace.h"

namespace fw {

namespace {

// Path ends bucketed in a uniform grid for nearest-end look-ups.
class EndIndex {
 public:
  struct End {
    double x, y;
    uint32_t id;  // path * 2 + (1 when entered from its last point)
  };

  void build(const std::vector<End>& ends) {
    build(ends.size(), [&](auto&& take) {
      for (const End& e : ends) take(e);
    });
  }

  // `each(take)` calls take(end) for each of the `count` ends, the same
  // ones in the same order every time.
  template <typename Each>
  void build(size_t count, const Each& each) {
    double x0 = std::numeric_limits<double>::max(), y0 = x0;
    double x1 = std::numeric_limits<double>::lowest(), y1 = x1;
    each([&](const End& e) {
      x0 = std::min(x0, e.x);
      y0 = std::min(y0, e.y);
      x1 = std::max(x1, e.x);
      y1 = std::max(y1, e.y);
    });
    x0_ = x0;
    y0_ = y0;
    const double area = std::max(1.0, (x1 - x0 + 1) * (y1 - y0 + 1));
    cell_ = std::max(1.0, std::sqrt(area * 2 / static_cast<double>(count)));
    gw_ = static_cast<size_t>((x1 - x0) / cell_) + 1;
    gh_ = static_cast<size_t>((y1 - y0) / cell_) + 1;
    start_.assign(gw_ * gh_ + 1, 0);
    alive_.assign(gw_ * gh_, 0);
    each([&](const End& e) { ++start_[cell_of(e.x, e.y) + 1]; });
    for (size_t c = 0; c < gw_ * gh_; ++c) {
      alive_[c] = start_[c + 1];
      start_[c + 1] += start_[c];
    }
    items_.resize(count);
    // Filled from the back of each cell: start_ ends as it began.
    each([&](const End& e) { items_[--alive_[cell_of(e.x, e.y)] + start_[cell_of(e.x, e.y)]] = e; });
    for (size_t c = 0; c < gw_ * gh_; ++c) alive_[c] = start_[c + 1] - start_[c];
    live_ = count;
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

bool order_paths(std::vector<Path>& paths, Point start) noexcept {
  if (paths.empty()) return true;
  // Everything that can fail is had before the first path moves; a rebuild
  // that cannot be had keeps the bigger index. The paths are then put in
  // their new order where they are, from a list of indices.
  std::vector<uint32_t> order;
  std::vector<uint8_t> used;
  EndIndex index;
  auto each_end = [&](auto&& take) {
    for (size_t k = 0; k < paths.size(); ++k) {
      const Path& p = paths[k];
      if (p.points.empty()) continue;
      const uint32_t id = static_cast<uint32_t>(k * 2);
      take(EndIndex::End{p.points.front().x, p.points.front().y, id});
      if (!p.closed && p.points.back() != p.points.front())
        take(EndIndex::End{p.points.back().x, p.points.back().y, id + 1});
    }
  };
  size_t ends = 0;
  each_end([&](const EndIndex::End&) { ++ends; });
  try {
    order.reserve(paths.size());
    used.assign(paths.size(), 0);
    if (ends > 0) index.build(ends, each_end);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bool shrink = true;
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
    order.push_back(static_cast<uint32_t>(k));
    // Mostly empty cells would make the searches slow: rebuild smaller.
    if (shrink && index.live() > 0 && index.live() * 8 < index.cells()) {
      try {
        EndIndex smaller;
        smaller.build(index.remaining(used));
        index = std::move(smaller);
      } catch (const std::bad_alloc&) {
        shrink = false;  // slower searches, same order
      }
    }
  }
  index = EndIndex();
  // Paths without points keep their place at the end.
  for (size_t k = 0; k < paths.size(); ++k)
    if (!used[k]) order.push_back(static_cast<uint32_t>(k));
  // paths[j] becomes the old paths[order[j]], one cycle of the
  // permutation at a time.
  std::fill(used.begin(), used.end(), 0);
  for (size_t j = 0; j < paths.size(); ++j) {
    if (used[j]) continue;
    Path first = std::move(paths[j]);
    size_t cur = j;
    for (;;) {
      used[cur] = 1;
      const size_t from = order[cur];
      if (from == j) {
        paths[cur] = std::move(first);
        break;
      }
      paths[cur] = std::move(paths[from]);
      cur = from;
    }
  }
  return true;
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
