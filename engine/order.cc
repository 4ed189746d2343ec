// The order paths are drawn in: nearest end next, so that the pen travels
// little while it is up.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "fenwire/pool.h"
#include "fenwire/trace.h"

namespace fw {

namespace {

// Path ends bucketed in a uniform grid for nearest-end look-ups. The ends
// still wanted come first in their cell: a used one swaps places with the
// cell's last wanted one, so searches never step over used ends. Blocks of
// kBlock x kBlock cells keep counts too: once the pen has emptied the
// cells around it, a search steps over empty blocks instead of cells.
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
    bw_ = (gw_ + kBlock - 1) / kBlock;
    bh_ = (gh_ + kBlock - 1) / kBlock;
    block_alive_.assign(bw_ * bh_, 0);
    for (const End& e : ends) ++block_alive_[block_of(cell_of(e.x, e.y))];
    for (const End& e : ends) ++start_[cell_of(e.x, e.y) + 1];
    for (size_t c = 0; c < gw_ * gh_; ++c) {
      alive_[c] = start_[c + 1];
      start_[c + 1] += start_[c];
    }
    items_.resize(ends.size());
    uint32_t top = 0;
    for (const End& e : ends) top = std::max(top, e.id + 1);
    pos_.assign(top, 0);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (const End& e : ends) {
      const uint32_t k = fill[cell_of(e.x, e.y)]++;
      items_[k] = e;
      pos_[e.id] = k;
    }
    live_ = ends.size();
  }

  size_t live() const { return live_; }
  size_t cells() const { return gw_ * gh_; }

  // Nearest end whose path is not used yet; ties to the lowest id.
  const End* nearest(double px, double py) const {
    const End* best = nullptr;
    double best2 = std::numeric_limits<double>::max();
    const ptrdiff_t cx = clamp_cell((px - x0_) / cell_, gw_);
    const ptrdiff_t cy = clamp_cell((py - y0_) / cell_, gh_);
    const ptrdiff_t w = static_cast<ptrdiff_t>(gw_);
    const ptrdiff_t h = static_cast<ptrdiff_t>(gh_);
    auto visit = [&](ptrdiff_t i, ptrdiff_t j) {
      if (i < 0 || j < 0 || i >= w || j >= h) return;
      const size_t c = static_cast<size_t>(j * w + i);
      const End* it = items_.data() + start_[c];
      for (const End* stop = it + alive_[c]; it != stop; ++it) {
        const End& e = *it;
        const double dx = e.x - px, dy = e.y - py;
        const double d2 = dx * dx + dy * dy;
        if (d2 < best2 || (d2 == best2 && e.id < best->id)) {
          best2 = d2;
          best = &e;
        }
      }
    };
    // Calls f(i, j) for the cells (or blocks) of ring r around (ci, cj).
    auto ring = [](ptrdiff_t ci, ptrdiff_t cj, ptrdiff_t r, auto&& f) {
      if (r == 0) {
        f(ci, cj);
        return;
      }
      for (ptrdiff_t i = ci - r; i <= ci + r; ++i) {
        f(i, cj - r);
        f(i, cj + r);
      }
      for (ptrdiff_t j = cj - r + 1; j <= cj + r - 1; ++j) {
        f(ci - r, j);
        f(ci + r, j);
      }
    };
    // Near: cell by cell. Cells beyond ring r are at least r cells away.
    const ptrdiff_t rings = std::max(w, h) + 1;
    const ptrdiff_t near = std::min<ptrdiff_t>(rings, kBlock);
    for (ptrdiff_t r = 0; r <= near; ++r) {
      ring(cx, cy, r, visit);
      const double reach = static_cast<double>(r) * cell_;
      if (best != nullptr && best2 < reach * reach) return best;
    }
    // Far: block by block, the blocks with wanted ends cell by cell (the
    // near cells again: the nearest of a set does not change). Blocks
    // beyond ring r are at least r blocks away.
    const ptrdiff_t bx = cx / static_cast<ptrdiff_t>(kBlock);
    const ptrdiff_t by = cy / static_cast<ptrdiff_t>(kBlock);
    const ptrdiff_t bw = static_cast<ptrdiff_t>(bw_), bh = static_cast<ptrdiff_t>(bh_);
    const ptrdiff_t k = static_cast<ptrdiff_t>(kBlock);
    for (ptrdiff_t r = 0; r <= std::max(bw, bh) + 1; ++r) {
      ring(bx, by, r, [&](ptrdiff_t i, ptrdiff_t j) {
        if (i < 0 || j < 0 || i >= bw || j >= bh) return;
        if (block_alive_[static_cast<size_t>(j * bw + i)] == 0) return;
        for (ptrdiff_t y = j * k; y < j * k + k; ++y)
          for (ptrdiff_t x = i * k; x < i * k + k; ++x) visit(x, y);
      });
      const double reach = static_cast<double>(r * k) * cell_;
      if (best != nullptr && best2 < reach * reach) break;
    }
    return best;
  }

  // End `id` is used: it leaves its cell's wanted ends.
  void remove(uint32_t id) {
    const uint32_t k = pos_[id];
    const size_t c = cell_of(items_[k].x, items_[k].y);
    const uint32_t last = start_[c] + --alive_[c];
    --block_alive_[block_of(c)];
    std::swap(items_[k], items_[last]);
    pos_[items_[k].id] = k;
    pos_[id] = last;
    --live_;
  }

  std::vector<End> remaining() const {
    std::vector<End> out;
    out.reserve(live_);
    for (size_t c = 0; c < gw_ * gh_; ++c)
      out.insert(out.end(), items_.begin() + start_[c], items_.begin() + start_[c] + alive_[c]);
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
  size_t block_of(size_t cell) const {
    return cell / gw_ / kBlock * bw_ + cell % gw_ / kBlock;
  }
  size_t cell_of(double x, double y) const {
    return static_cast<size_t>(clamp_cell((y - y0_) / cell_, gh_)) * gw_ +
           static_cast<size_t>(clamp_cell((x - x0_) / cell_, gw_));
  }

  std::vector<End> items_;
  static constexpr size_t kBlock = 8;
  std::vector<uint32_t> start_, alive_, pos_, block_alive_;
  double x0_ = 0, y0_ = 0, cell_ = 1;
  size_t gw_ = 1, gh_ = 1, bw_ = 1, bh_ = 1, live_ = 0;
};

}  // namespace

bool order_paths(std::vector<Path>& paths, Point start) noexcept {
  if (paths.empty()) return true;
  // Everything that can fail is had before the first path moves; a rebuild
  // that cannot be had keeps the bigger index.
  std::vector<EndIndex::End> ends;
  std::vector<Point> exit;         // by end: where the pen stops after the path
  std::vector<uint32_t> order;     // the ends entered, in turn
  std::vector<uint8_t> used;
  std::vector<Path> out;
  EndIndex index;
  try {
    ends.reserve(paths.size() * 2);
    exit.resize(paths.size() * 2);
    order.reserve(paths.size());
    used.assign(paths.size(), 0);
    out.resize(paths.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The paths' points are read once, here: the search needs only the ends.
  for (size_t k = 0; k < paths.size(); ++k) {
    const Path& p = paths[k];
    if (p.points.empty()) continue;
    const uint32_t id = static_cast<uint32_t>(k * 2);
    const Point a = p.points.front(), b = p.points.back();
    ends.push_back({a.x, a.y, id});
    exit[id] = p.closed ? a : b;
    if (!p.closed && b != a) {
      ends.push_back({b.x, b.y, id + 1});
      exit[id + 1] = a;
      used[k] = 2;  // two ends
    }
  }
  try {
    index.build(ends);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<EndIndex::End>().swap(ends);
  bool shrink = true;
  Point at = start;
  while (index.live() > 0) {
    const EndIndex::End* e = index.nearest(at.x, at.y);
    if (e == nullptr) break;
    const uint32_t id = e->id;
    const size_t k = id >> 1;
    // Both ends of the path leave the index.
    index.remove(static_cast<uint32_t>(k * 2));
    if (used[k] == 2) index.remove(static_cast<uint32_t>(k * 2 + 1));
    used[k] = 1;
    order.push_back(id);
    at = exit[id];
    // Mostly empty cells would make the searches slow: rebuild smaller.
    if (shrink && index.live() > 0 && index.live() * 8 < index.cells()) {
      try {
        EndIndex smaller;
        smaller.build(index.remaining());
        index = std::move(smaller);
      } catch (const std::bad_alloc&) {
        shrink = false;  // slower searches, same order
      }
    }
  }
  // The paths move into place, turned where entered from their last point;
  // each lands in a slot of its own, so many go on the worker threads.
  const size_t n = order.size();
  const size_t pieces = n >= 32768 ? n / 4096 : 1;
  parallel_for(pieces, usable_cores(), [&](size_t c) {
    for (size_t i = n * c / pieces, e = n * (c + 1) / pieces; i < e; ++i) {
      Path& p = out[i];
      p = std::move(paths[order[i] >> 1]);
      if ((order[i] & 1) != 0) std::reverse(p.points.begin(), p.points.end());
    }
  });
  // Paths without points keep their place at the end.
  size_t next = n;
  for (size_t k = 0; k < paths.size(); ++k)
    if (!used[k]) out[next++] = std::move(paths[k]);
  paths = std::move(out);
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
