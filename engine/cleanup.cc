#include "cleanup.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// Pruning. Junction pixels have three or more line 8-neighbours; a junction
// is an 8-connected cluster of them.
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
// then reading every branch, cluster and arm count afresh from the new
// image, until no branch shorter than n is removable. Removing a branch
// lowers the degree of its junction pixel only, so only branches that ended
// at that cluster change, and they can only grow longer (when the pixel
// stops being a junction pixel, they run on through it) or stop being
// removable. So entries wait in buckets by length, are checked again when
// their turn comes, and move to a later bucket when they have grown. A
// cluster with fewer than three arms loses no branch, and nothing elsewhere
// changes it, so it never becomes removable again.
//
// While it runs, the buffer holds 1 + the number of line neighbours at each
// interior line pixel (1..9), so that no other map is needed; the border's
// 0 and 255 are outside that range and never count as line.
namespace {

constexpr uint8_t kVisited = 0x40;  // cluster pixels seen by one count

inline bool line(uint8_t v) { return static_cast<uint8_t>((v & 0x3F) - 1) < 9; }
inline int degree(uint8_t v) { return (v & 0x3F) - 1; }
inline bool junction(uint8_t v) { return line(v) && degree(v) >= 3; }

struct Pruner {
  uint8_t* buf;
  size_t w, h, s;
  int32_t n;
  std::array<ptrdiff_t, 8> off;
  std::vector<uint32_t> stack;

  Pruner(uint8_t* b, size_t w_, size_t h_, int32_t n_)
      : buf(b), w(w_), h(h_), s(w_ + 2), n(n_) {
    const ptrdiff_t si = static_cast<ptrdiff_t>(s);
    off = {1, -si + 1, -si, -si - 1, -1, si - 1, si, si + 1};
  }

  // Writes the degree codes and hands over the end pixels in raster order. Rows
  // are copied with a background border first, so that one plain loop,
  // which the compiler vectorises, serves the edges too.
  template <typename F>
  void degrees(F&& on_end) {
    std::vector<uint32_t> ends;
    size_t done = 0;
    // A walk from row y reaches rows up to y + n - 2: it starts once they
    // hold codes, while they are still in the cache.
    const size_t lag = static_cast<size_t>(n) - 1;
    std::vector<uint8_t> rows(4 * s, 0);
    uint8_t* prev = rows.data();
    uint8_t* cur = prev + s;
    uint8_t* next = cur + s;
    uint8_t* out = next + s;
    std::memcpy(cur + 1, buf + s + 1, w);
    for (size_t y = 1; y <= h; ++y) {
      if (y < h)
        std::memcpy(next + 1, buf + (y + 1) * s + 1, w);
      else
        std::memset(next, 0, s);
      count_row(prev, cur, next, out);
      uint8_t* row = buf + y * s;
      std::memcpy(row + 1, out + 1, w);
      for (const uint8_t* p = out + 1;
           (p = static_cast<const uint8_t*>(
                std::memchr(p, 2, static_cast<size_t>(out + w + 1 - p)))) !=
           nullptr;
           ++p)
        ends.push_back(static_cast<uint32_t>(y * s + (p - out)));
      for (; done < ends.size() && ends[done] / s + lag <= y; ++done)
        on_end(ends[done]);
      uint8_t* t = prev;
      prev = cur;
      cur = next;
      next = t;
      next[0] = next[w + 1] = 0;
    }
    for (; done < ends.size(); ++done) on_end(ends[done]);
  }

  void count_row(const uint8_t* __restrict a, const uint8_t* __restrict r,
                 const uint8_t* __restrict b, uint8_t* __restrict out) const {
    for (size_t x = 1; x <= w; ++x) {
      const uint8_t c = static_cast<uint8_t>(
          (a[x - 1] != 0) + (a[x] != 0) + (a[x + 1] != 0) + (r[x - 1] != 0) +
          (r[x + 1] != 0) + (b[x - 1] != 0) + (b[x] != 0) + (b[x + 1] != 0));
      out[x] = r[x] != 0 ? static_cast<uint8_t>(1 + c) : 0;
    }
  }

  // Follows the branch from end pixel e. Returns its length when it reaches
  // a junction pixel (stored in *jp) within n - 1 pixels; 0 when it is too
  // long or ends without a junction (both final: lengths only grow).
  int32_t walk(size_t e, size_t* jp, std::vector<uint32_t>* path) const {
    size_t prev = SIZE_MAX, cur = e;
    int32_t len = 1;
    for (;;) {
      if (path) path->push_back(static_cast<uint32_t>(cur));
      size_t next = SIZE_MAX;
      for (ptrdiff_t o : off) {
        const size_t j = cur + o;
        if (line(buf[j]) && j != prev) {
          next = j;
          break;
        }
      }
      if (junction(buf[next])) {
        *jp = next;
        return len;
      }
      if (degree(buf[next]) != 2) return 0;  // the other end of a bare line
      if (++len >= n) return 0;
      prev = cur;
      cur = next;
    }
  }

  // Arms of the cluster holding junction pixel j.
  int64_t arms(size_t j) {
    int64_t a = 0;
    stack.clear();
    stack.push_back(static_cast<uint32_t>(j));
    buf[j] |= kVisited;
    for (size_t k = 0; k < stack.size(); ++k) {
      const size_t i = stack[k];
      for (ptrdiff_t o : off) {
        const size_t q = i + o;
        const uint8_t v = buf[q];
        if (!line(v)) continue;
        if (degree(v) < 3) {
          ++a;
        } else if (!(v & kVisited)) {
          buf[q] = v | kVisited;
          stack.push_back(static_cast<uint32_t>(q));
        }
      }
    }
    for (uint32_t i : stack) buf[i] &= static_cast<uint8_t>(~kVisited);
    return a;
  }

  void run() {
    struct Entry {
      uint32_t end, junction;
    };
    // Lengths run from 1 to n - 1 and never exceed the count of end pixels'
    // lines; buckets are made as they are needed.
    std::vector<std::vector<Entry>> bucket;
    std::vector<bool> unsorted;
    auto push = [&](int32_t len, size_t e, size_t j, bool late) {
      if (bucket.size() <= static_cast<size_t>(len)) {
        bucket.resize(static_cast<size_t>(len) + 1);
        unsorted.resize(static_cast<size_t>(len) + 1);
      }
      bucket[len].push_back({static_cast<uint32_t>(e), static_cast<uint32_t>(j)});
      if (late) unsorted[len] = true;
    };
    degrees([&](uint32_t e) {
      size_t j;
      const int32_t len = walk(e, &j, nullptr);
      if (len > 0) push(len, e, j, false);
    });
    std::vector<uint32_t> path;
    for (size_t len = 1; len < bucket.size(); ++len) {
      if (unsorted[len])
        std::sort(bucket[len].begin(), bucket[len].end(),
                  [](Entry a, Entry b) { return a.end < b.end; });
      // Later pushes go to longer buckets only: this one stays put.
      for (size_t k = 0; k < bucket[len].size(); ++k) {
        if (k + 8 < bucket[len].size())
          __builtin_prefetch(buf + bucket[len][k + 8].end);
        const Entry en = bucket[len][k];
        if (buf[en.end] == 0) continue;  // removed
        size_t j = en.junction;
        if (!junction(buf[j])) {
          // Its junction pixel has gone plain: the branch runs on.
          const int32_t longer = walk(en.end, &j, nullptr);
          if (longer > 0) push(longer, en.end, j, true);
          continue;
        }
        if (arms(j) < 3) continue;
        path.clear();
        walk(en.end, &j, &path);
        for (uint32_t p : path) buf[p] = 0;
        --buf[j];
      }
      std::vector<Entry>().swap(bucket[len]);
    }
  }

  void finish() {
    for (size_t y = 1; y <= h; ++y) {
      uint8_t* row = buf + y * s;
      for (size_t x = 1; x <= w; ++x) row[x] = row[x] != 0 ? 255 : 0;
    }
  }
};

}  // namespace

void prune(uint8_t* buf, size_t w, size_t h, int32_t n) {
  if (n <= 1 || w == 0 || h == 0) return;
  Pruner p(buf, w, h, n);
  p.run();
  p.finish();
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
