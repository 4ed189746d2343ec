// Pruning: the short end branches of one-pixel lines.
#include "cleanup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "parallel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace fw {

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
// Degrees are counted where they are needed: a walk or a count visits few
// pixels, and the background, most of the block, is then only read once, a
// word of 64 pixels at a time, to find the end pixels. The border is zeroed
// while it runs, so that it never counts as line, and restored afterwards.
namespace {

constexpr uint8_t kVisited = 1;  // cluster pixels seen by one count

// Bit x of `out` (nw + 1 words, the last one 0) is set where p[x] is not 0.
// With `normalise`, other values than 0 and 255 become 255 on the way, as
// the result holds only those two.
void nz_mask(uint8_t* p, size_t w, uint64_t* out, size_t nw, bool normalise) {
  size_t x = 0, k = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  for (; x + 64 <= w; x += 64, ++k) {
    __m128i d[4];
    for (int i = 0; i < 4; ++i)
      d[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 16 * i));
    const __m128i any =
        _mm_or_si128(_mm_or_si128(d[0], d[1]), _mm_or_si128(d[2], d[3]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) {
      out[k] = 0;  // background, most of the block
      continue;
    }
    uint64_t m = 0;
    bool odd = false;
    for (int i = 0; i < 4; ++i) {
      const uint32_t z =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(d[i], zero)));
      m |= static_cast<uint64_t>(~z & 0xFFFF) << (16 * i);
      if (normalise)
        odd |= (z | static_cast<uint32_t>(_mm_movemask_epi8(
                        _mm_cmpeq_epi8(d[i], ones)))) != 0xFFFF;
    }
    out[k] = m;
    if (odd)
      for (size_t i = x; i < x + 64; ++i)
        if (p[i] != 0) p[i] = 255;
  }
#endif
  for (size_t j = k; j <= nw; ++j) out[j] = 0;
  for (; x < w; ++x)
    if (p[x] != 0) {
      out[x >> 6] |= uint64_t{1} << (x & 63);
      if (normalise) p[x] = 255;
    }
}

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

  bool line(size_t i) const { return buf[i] != 0; }
  int degree(size_t i) const {
    const uint8_t* p = buf + i;
    return (p[1] != 0) + (p[-1] != 0) + (p[-static_cast<ptrdiff_t>(s) - 1] != 0) +
           (p[-static_cast<ptrdiff_t>(s)] != 0) +
           (p[-static_cast<ptrdiff_t>(s) + 1] != 0) + (p[s - 1] != 0) +
           (p[s] != 0) + (p[s + 1] != 0);
  }
  bool junction(size_t i) const { return line(i) && degree(i) >= 3; }

  // Hands over the end pixels of rows y0 .. y1 - 1 in raster order. Rows
  // outside that band are only read.
  template <typename F>
  void ends(size_t y0, size_t y1, F&& on_end) {
    const size_t nw = (w + 63) / 64;
    std::vector<uint64_t> m(3 * (nw + 1), 0);
    uint64_t* up = m.data();
    uint64_t* cur = up + nw + 1;
    uint64_t* dn = cur + nw + 1;
    if (y0 > 1) nz_mask(buf + (y0 - 1) * s + 1, w, up, nw, false);
    nz_mask(buf + y0 * s + 1, w, cur, nw, true);
    for (size_t y = y0; y < y1; ++y) {
      if (y < h)
        nz_mask(buf + (y + 1) * s + 1, w, dn, nw, y + 1 < y1);
      else
        std::memset(dn, 0, (nw + 1) * sizeof(uint64_t));
      for (size_t k = 0; k < nw; ++k) {
        const uint64_t c = cur[k];
        if (c == 0) continue;
        const uint64_t pu = k > 0 ? up[k - 1] >> 63 : 0;
        const uint64_t pc = k > 0 ? cur[k - 1] >> 63 : 0;
        const uint64_t pd = k > 0 ? dn[k - 1] >> 63 : 0;
        const uint64_t nb[8] = {
            up[k], (up[k] << 1) | pu, (up[k] >> 1) | (up[k + 1] << 63),
            (cur[k] << 1) | pc, (cur[k] >> 1) | (cur[k + 1] << 63),
            dn[k], (dn[k] << 1) | pd, (dn[k] >> 1) | (dn[k + 1] << 63)};
        uint64_t one = 0, two = 0;
        for (uint64_t b : nb) {
          two |= one & b;
          one |= b;
        }
        for (uint64_t e = c & one & ~two; e != 0; e &= e - 1)
          on_end(y * s + 1 + k * 64 + static_cast<size_t>(__builtin_ctzll(e)));
      }
      uint64_t* t = up;
      up = cur;
      cur = dn;
      dn = t;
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
        if (line(j) && j != prev) {
          next = j;
          break;
        }
      }
      const int d = degree(next);
      if (d >= 3) {
        *jp = next;
        return len;
      }
      if (d != 2) return 0;  // the other end of a bare line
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
    buf[j] = kVisited;
    for (size_t k = 0; k < stack.size(); ++k) {
      const size_t i = stack[k];
      for (ptrdiff_t o : off) {
        const size_t q = i + o;
        const uint8_t v = buf[q];
        if (v == 0) continue;
        if (degree(q) < 3) {
          ++a;
        } else if (v != kVisited) {
          buf[q] = kVisited;
          stack.push_back(static_cast<uint32_t>(q));
        }
      }
    }
    for (uint32_t i : stack) buf[i] = 255;
    return a;
  }

  // False when `cancel` stopped it between two branch lengths.
  bool run(int threads, const std::atomic<bool>* cancel) {
    auto cancelled = [cancel] {
      return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };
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
    if (threads > 1 && h >= 256) {
      // Finding and walking only read the buffer: bands of rows side by
      // side, their results taken in band order, which is raster order.
      struct Walked {
        int32_t len;
        uint32_t end, junction;
      };
      const size_t band = std::max<size_t>(64, (h + 4 * threads - 1) / (4 * threads));
      const size_t bands = (h + band - 1) / band;
      std::vector<std::vector<Walked>> walked(bands);
      parallel_items(bands, threads, [&](size_t b) {
        const size_t y0 = 1 + b * band, y1 = std::min(h + 1, y0 + band);
        ends(y0, y1, [&](size_t e) {
          size_t j;
          const int32_t len = walk(e, &j, nullptr);
          if (len > 0)
            walked[b].push_back({len, static_cast<uint32_t>(e), static_cast<uint32_t>(j)});
        });
      });
      for (const auto& wb : walked)
        for (const Walked& x : wb) push(x.len, x.end, x.junction, false);
    } else {
      ends(1, h + 1, [&](size_t e) {
        size_t j;
        const int32_t len = walk(e, &j, nullptr);
        if (len > 0) push(len, e, j, false);
      });
    }
    std::vector<uint32_t> path;
    for (size_t len = 1; len < bucket.size(); ++len) {
      if (cancelled()) return false;
      if (unsorted[len])
        std::sort(bucket[len].begin(), bucket[len].end(),
                  [](Entry a, Entry b) { return a.end < b.end; });
      // Later pushes go to longer buckets only: this one stays put.
      for (size_t k = 0; k < bucket[len].size(); ++k) {
        // The walk and the count read the rows around both ends.
        if (k + 8 < bucket[len].size()) {
          const Entry ahead = bucket[len][k + 8];
          for (uint32_t at : {ahead.end, ahead.junction}) {
            __builtin_prefetch(buf + at - s);
            __builtin_prefetch(buf + at);
            __builtin_prefetch(buf + at + s);
          }
        }
        const Entry en = bucket[len][k];
        if (buf[en.end] == 0) continue;  // removed
        size_t j = en.junction;
        if (!junction(j)) {
          // Its junction pixel has gone plain: the branch runs on.
          const int32_t longer = walk(en.end, &j, nullptr);
          if (longer > 0) push(longer, en.end, j, true);
          continue;
        }
        if (arms(j) < 3) continue;
        path.clear();
        walk(en.end, &j, &path);
        for (uint32_t p : path) buf[p] = 0;
      }
      std::vector<Entry>().swap(bucket[len]);
    }
    return true;
  }
};

}  // namespace

bool prune(uint8_t* buf, size_t w, size_t h, int32_t n, int threads,
           const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
  if (n <= 1 || w == 0 || h == 0) return true;
  threads = std::max(1, threads);
  const size_t s = w + 2;
  // The border, saved and zeroed: top row, bottom row, then the sides.
  std::vector<uint8_t> border(2 * s + 2 * h);
  std::memcpy(border.data(), buf, s);
  std::memcpy(border.data() + s, buf + (h + 1) * s, s);
  std::memset(buf, 0, s);
  std::memset(buf + (h + 1) * s, 0, s);
  for (size_t y = 1; y <= h; ++y) {
    border[2 * s + 2 * (y - 1)] = buf[y * s];
    border[2 * s + 2 * (y - 1) + 1] = buf[y * s + w + 1];
    buf[y * s] = buf[y * s + w + 1] = 0;
  }
  // Put back however the run ends, a failed allocation included.
  struct Restore {
    uint8_t* buf;
    size_t w, h, s;
    const std::vector<uint8_t>& border;
    ~Restore() {
      std::memcpy(buf, border.data(), s);
      std::memcpy(buf + (h + 1) * s, border.data() + s, s);
      for (size_t y = 1; y <= h; ++y) {
        buf[y * s] = border[2 * s + 2 * (y - 1)];
        buf[y * s + w + 1] = border[2 * s + 2 * (y - 1) + 1];
      }
    }
  } restore{buf, w, h, s, border};
  Pruner p(buf, w, h, n);
  return p.run(threads, cancel);
}

void prune(uint8_t* buf, size_t w, size_t h, int32_t n, int threads) {
  prune(buf, w, h, n, threads, nullptr);
}

void prune(uint8_t* buf, size_t w, size_t h, int32_t n) { prune(buf, w, h, n, 1, nullptr); }

}  // namespace fw
