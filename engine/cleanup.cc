#include "cleanup.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

namespace fw {

namespace {

// Marks for pixels already visited by a flood fill; both differ from the
// buffer's own values 0 and 255 and are turned back before returning.
constexpr uint8_t kSeenLine = 254;
constexpr uint8_t kSeenHole = 1;

// Breadth-first fill of the component of value `from` that contains `seed`,
// marking every pixel with `mark`. The visited pixels end up in `q`, in the
// order they were reached. `diag` selects 8-connectivity. Returns whether
// the component reaches the block's edge.
bool fill(uint8_t* buf, size_t w, size_t h, size_t seed, uint8_t from,
          uint8_t mark, bool diag, std::vector<uint32_t>& q) {
  const size_t s = w + 2;
  const size_t last = (h + 1) * s;
  bool edge = false;
  q.clear();
  q.push_back(static_cast<uint32_t>(seed));
  buf[seed] = mark;
  for (size_t head = 0; head < q.size(); ++head) {
    const size_t i = q[head];
    const size_t x = i % s;
    const bool left = x == 1, right = x == w, top = i < 2 * s,
               bottom = i >= last - s;
    edge |= left || right || top || bottom;
    auto visit = [&](size_t j) {
      if (buf[j] == from) {
        buf[j] = mark;
        q.push_back(static_cast<uint32_t>(j));
      }
    };
    // The border is never part of a component.
    if (!left) visit(i - 1);
    if (!right) visit(i + 1);
    if (!top) visit(i - s);
    if (!bottom) visit(i + s);
    if (diag) {
      if (!top && !left) visit(i - s - 1);
      if (!top && !right) visit(i - s + 1);
      if (!bottom && !left) visit(i + s - 1);
      if (!bottom && !right) visit(i + s + 1);
    }
  }
  return edge;
}

}  // namespace

void despeckle(uint8_t* buf, size_t w, size_t h, int32_t n) {
  if (n <= 1 || w == 0 || h == 0) return;
  const size_t s = w + 2;
  const size_t limit = static_cast<size_t>(n);
  std::vector<uint32_t> q;

  // Specks: small 8-connected components of 255.
  for (size_t y = 1; y <= h; ++y)
    for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i) {
      if (buf[i] != 255) continue;
      fill(buf, w, h, i, 255, kSeenLine, true, q);
      if (q.size() < limit)
        for (uint32_t j : q) buf[j] = 0;
    }
  // Holes: small 4-connected components of 0 inside the block, found on the
  // result of the first step. Removed specks are 0 again and take part.
  for (size_t y = 1; y <= h; ++y)
    for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i) {
      if (buf[i] != 0) continue;
      const bool edge = fill(buf, w, h, i, 0, kSeenHole, false, q);
      if (!edge && q.size() < limit)
        for (uint32_t j : q) buf[j] = 255;
    }
  for (size_t y = 1; y <= h; ++y)
    for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i)
      buf[i] = buf[i] == kSeenHole ? 0 : 255;
}

// Pruning works on a private map of the interior: deg[i] is 0 off the lines
// (and on the border, which is never line) and 1 + the number of line
// 8-neighbours on them. A junction pixel has three or more line neighbours
// (deg >= 4); junction pixels carry the label of their 8-connected cluster.
//
// Arms of a cluster: the number of (junction pixel, non-junction line pixel)
// neighbour pairs. A path of non-junction pixels leaving the cluster touches
// it with one such pair at each end that ends there, so a branch counts one
// and a path leaving and coming back (a loop through the junction) counts
// two. A branch is removable while its cluster has at least three arms (the
// branch and two others).
//
// Order: the result is that of removing, one at a time, the globally
// shortest removable branch (ties: its end pixel first in raster order) and
// then re-reading every branch, cluster and arm count from the new image,
// until no branch shorter than n is removable. Removing a branch lowers the
// degree of its junction pixel only, so only branches that ended at that
// cluster change, and they can only grow longer or stop being removable:
// queue entries are re-checked when they come up, and re-queued with their
// new length when they have grown. A cluster with fewer than three arms is
// never touched again, so its branches stay as they are.
namespace {

constexpr int kNbr = 8;

struct Pruner {
  uint8_t* buf;
  size_t w, h, s;
  int32_t n;
  std::vector<uint8_t> deg;
  std::unique_ptr<int32_t[]> lab;  // read only at junction pixels
  std::vector<int64_t> arms;       // per label
  std::vector<uint32_t> stack;
  std::array<ptrdiff_t, kNbr> off;

  Pruner(uint8_t* b, size_t w_, size_t h_, int32_t n_)
      : buf(b), w(w_), h(h_), s(w_ + 2), n(n_) {
    const ptrdiff_t si = static_cast<ptrdiff_t>(s);
    off = {1, -si + 1, -si, -si - 1, -1, si - 1, si, si + 1};
  }

  bool junction(size_t i) const { return deg[i] >= 4; }

  // Labels the cluster of junction pixel `seed` with `l`; returns its arms.
  int64_t label_cluster(size_t seed, int32_t l) {
    int64_t a = 0;
    stack.clear();
    stack.push_back(static_cast<uint32_t>(seed));
    lab[seed] = l;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      for (ptrdiff_t o : off) {
        const size_t j = i + o;
        if (deg[j] == 0) continue;
        if (!junction(j)) {
          ++a;
        } else if (lab[j] != l) {
          lab[j] = l;
          stack.push_back(static_cast<uint32_t>(j));
        }
      }
    }
    return a;
  }

  int32_t new_label() {
    arms.push_back(0);
    return static_cast<int32_t>(arms.size() - 1);
  }

  // Follows the branch from end pixel e. Returns its length when it reaches
  // a junction (stored in *jp) within n - 1 pixels; 0 when it is too long
  // or ends without a junction (both final: lengths only grow).
  int32_t walk(size_t e, size_t* jp, std::vector<uint32_t>* path) const {
    size_t prev = SIZE_MAX, cur = e;
    int32_t len = 1;
    if (path) path->clear();
    for (;;) {
      if (path) path->push_back(static_cast<uint32_t>(cur));
      size_t next = SIZE_MAX;
      for (ptrdiff_t o : off) {
        const size_t j = cur + o;
        if (deg[j] != 0 && j != prev) {
          next = j;
          break;
        }
      }
      if (junction(next)) {
        *jp = next;
        return len;
      }
      if (deg[next] != 3) return 0;  // the other end of a bare line
      if (++len >= n) return 0;
      prev = cur;
      cur = next;
    }
  }

  void run() {
    const size_t total = s * (h + 2);
    deg.assign(total, 0);
    for (size_t y = 1; y <= h; ++y)
      for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i)
        deg[i] = buf[i] == 255;
    for (size_t y = 1; y <= h; ++y)
      for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i) {
        if (deg[i] == 0) continue;
        uint8_t c = 1;
        for (ptrdiff_t o : off) c += deg[i + o] != 0;
        deg[i] = c;
      }
    lab.reset(new int32_t[total]);
    // Labels start out unset: -1 at every junction pixel.
    for (size_t y = 1; y <= h; ++y)
      for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i)
        if (junction(i)) lab[i] = -1;
    for (size_t y = 1; y <= h; ++y)
      for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i)
        if (junction(i) && lab[i] == -1) {
          const int32_t l = new_label();
          arms[l] = label_cluster(i, l);
        }

    // Min-heap on (length, end pixel index): raster order is index order.
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> pq;
    auto key = [](int32_t len, size_t i) {
      return (static_cast<uint64_t>(len) << 40) | i;
    };
    for (size_t y = 1; y <= h; ++y)
      for (size_t i = y * s + 1, e = y * s + w + 1; i < e; ++i) {
        if (deg[i] != 2) continue;
        size_t j;
        const int32_t len = walk(i, &j, nullptr);
        if (len > 0 && arms[lab[j]] >= 3) pq.push(key(len, i));
      }

    std::vector<uint32_t> path;
    while (!pq.empty()) {
      const uint64_t k = pq.top();
      pq.pop();
      const size_t e = k & ((uint64_t{1} << 40) - 1);
      const int32_t old_len = static_cast<int32_t>(k >> 40);
      if (deg[e] != 2) continue;  // already removed
      size_t j;
      const int32_t len = walk(e, &j, &path);
      if (len == 0) continue;
      if (len > old_len) {
        pq.push(key(len, e));
        continue;
      }
      const int32_t l = lab[j];
      if (arms[l] < 3) continue;
      remove(path, j, l);
    }
  }

  void remove(const std::vector<uint32_t>& path, size_t j, int32_t l) {
    for (uint32_t p : path) {
      deg[p] = 0;
      buf[p] = 0;
    }
    --deg[j];
    --arms[l];
    if (junction(j)) return;
    // j now has two line neighbours and leaves its cluster.
    size_t kn[2];
    int c = 0, a = 0;
    for (ptrdiff_t o : off) {
      const size_t q = j + o;
      if (deg[q] == 0) continue;
      if (junction(q))
        kn[c++] = q;
      else
        ++a;
    }
    arms[l] += c - a;
    if (c < 2) return;  // still one cluster (or none left)
    bool adjacent = false;
    for (ptrdiff_t o : off) adjacent |= kn[0] + o == kn[1];
    if (adjacent) return;
    // The cluster may have split in two: label what kn[0] still reaches,
    // then, if kn[1] is not part of it, kn[1]'s side.
    const int32_t l0 = new_label();
    arms[l0] = label_cluster(kn[0], l0);
    if (lab[kn[1]] != l0) {
      const int32_t l1 = new_label();
      arms[l1] = label_cluster(kn[1], l1);
    }
  }
};

}  // namespace

void prune(uint8_t* buf, size_t w, size_t h, int32_t n) {
  if (n <= 1 || w == 0 || h == 0) return;
  Pruner p(buf, w, h, n);
  p.run();
}

namespace {

// Unsigned integer of 8 x 64 bits: enough for the comparison's products
// whenever the histogram's total count fits 64 bits (at most 400 bits).
struct U512 {
  std::array<uint64_t, 8> v{};

  static U512 of(unsigned __int128 x) {
    U512 r;
    r.v[0] = static_cast<uint64_t>(x);
    r.v[1] = static_cast<uint64_t>(x >> 64);
    return r;
  }
  friend U512 operator*(const U512& a, const U512& b) {
    U512 r;
    for (int i = 0; i < 8; ++i) {
      if (a.v[i] == 0) continue;
      unsigned __int128 carry = 0;
      for (int k = 0; i + k < 8; ++k) {
        const unsigned __int128 t =
            static_cast<unsigned __int128>(a.v[i]) * b.v[k] + r.v[i + k] +
            carry;
        r.v[i + k] = static_cast<uint64_t>(t);
        carry = t >> 64;
      }
    }
    return r;
  }
  // a - b for a >= b.
  friend U512 operator-(const U512& a, const U512& b) {
    U512 r;
    uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
      const uint64_t d = a.v[i] - b.v[i];
      const uint64_t d2 = d - borrow;
      borrow = (a.v[i] < b.v[i]) || (d < borrow);
      r.v[i] = d2;
    }
    return r;
  }
  friend int cmp(const U512& a, const U512& b) {
    for (int i = 7; i >= 0; --i)
      if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
    return 0;
  }
};

}  // namespace

int otsu_threshold(const uint64_t hist[256]) {
  uint64_t total = 0;
  unsigned __int128 sum = 0;
  for (int v = 0; v < 256; ++v) {
    total += hist[v];
    sum += static_cast<unsigned __int128>(hist[v]) * static_cast<unsigned>(v);
  }
  int best = 128;
  bool found = false;
  U512 best_num, best_den;  // best score as a fraction
  uint64_t n0 = 0;
  unsigned __int128 s0 = 0;
  for (int t = 1; t <= 255; ++t) {
    n0 += hist[t - 1];
    s0 += static_cast<unsigned __int128>(hist[t - 1]) *
          static_cast<unsigned>(t - 1);
    const uint64_t n1 = total - n0;
    if (n0 == 0 || n1 == 0) continue;
    // N*S0 - n0*S = n1*S0 - n0*S1, kept non-negative: it is squared.
    const U512 a = U512::of(n1) * U512::of(s0);
    const U512 b = U512::of(n0) * U512::of(sum - s0);
    const U512 d = cmp(a, b) >= 0 ? a - b : b - a;
    const U512 num = d * d;
    const U512 den = U512::of(n0) * U512::of(n1);
    // Strictly greater only: ties keep the lowest t.
    if (!found || cmp(num * best_den, best_num * den) > 0) {
      found = true;
      best = t;
      best_num = num;
      best_den = den;
    }
  }
  return best;
}

}  // namespace fw
