// Despeckling: the small specks and holes of a bordered binary buffer.
#include "cleanup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "parallel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace fw {

namespace {

// Despeckling runs two sweeps: one for the specks (value 255, 8-connected),
// then, on its result, one for the holes (value 0, 4-connected, a component
// touching the block's edge never counting as small). Each sweep only reads
// the buffer while it finds the small components, then replaces them, so
// bands of rows can look for them side by side: a band owns the components
// whose top row lies in it and reads as far below it as a small component
// can reach. Within a band the rows go top to bottom. When a row comes up,
// every pixel above it and to the left of the current run is settled: it
// belongs to a big component, to a small one already found, or to one the
// band above owns. A run touching a settled pixel of its own value is
// therefore not the start of a small component the band owns; the rows' bit
// masks find those runs a word at a time. Only the other runs get a flood
// fill, which stops as soon as it has n pixels or touches a settled pixel.
struct Sweep {
  uint8_t value;    // the components' value
  uint8_t replace;  // what a small component becomes
  bool diag;        // 8-connected
  bool edge_is_big;
};

inline int popcount64(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

// One band's search: rows y0 .. y1 - 1 of the block, with private bit
// planes from row y0 - 1 (read as settled) down to the last row a fill or a
// look below can reach. Collects the pixels of the small components found.
class Band {
 public:
  // `masks`: ws_ words per row of the block, rows 0 .. h (row 0 empty), bit
  // x set where the sweep's value is. A band covering the whole block works
  // on them in place.
  Band(uint64_t* masks, size_t w, size_t h, size_t n, const Sweep& sw,
       size_t y0, size_t y1, size_t reach)
      : w_(w), h_(h), s_(w + 2), n_(n), nw_((w + 63) / 64),
        ws_(nw_ + 1), sw_(sw), y0_(y0), y1_(y1),
        last_(std::min(h, y1 - 1 + reach)) {
    const size_t rows = last_ - (y0 - 1) + 1;
    p_.assign(rows * ws_, 0);
    if (y0 == 1 && y1 == h + 1) {
      vb_ = masks;
    } else {
      v_.resize(rows * ws_);
      std::memcpy(v_.data(), masks + (y0 - 1) * ws_, rows * ws_ * sizeof(uint64_t));
      vb_ = v_.data();
    }
    for (auto* m : {&f_, &t_, &win_, &next_}) m->resize(ws_);
    edges_.assign(ws_, 0);
    edges_[0] |= 1;
    edges_[(w - 1) >> 6] |= uint64_t{1} << ((w - 1) & 63);
  }

  void run() {
    for (size_t y = y0_; y < y1_; ++y) row(y);
  }

  std::vector<uint32_t> small;  // buffer indices

 private:
  uint64_t* plane(std::vector<uint64_t>& pl, size_t y) {
    return pl.data() + (y - (y0_ - 1)) * ws_;
  }
  uint64_t* plane(uint64_t* base, size_t y) {
    return base + (y - (y0_ - 1)) * ws_;
  }

  void row(size_t y) {
    // Every run of the block's first and last rows touches its edge.
    if (sw_.edge_is_big && (y == 1 || y == h_)) return;
    std::memcpy(f_.data(), plane(vb_, y), ws_ * sizeof(uint64_t));
    const uint64_t* f = f_.data();
    const uint64_t* m = plane(p_, y);
    const uint64_t* av = plane(vb_, y - 1);
    const uint64_t* ap = plane(p_, y - 1);
    // Seeds: run pixels next to a settled pixel of the same value. Runs
    // without a seed: adding each run's start to its non-seed pixels
    // carries through the whole run only when it has no seed, setting the
    // bit just past its end. No test to skip quiet words: on photos it
    // goes either way too often and costs more than it saves.
    unsigned long long carry = 0;
    for (size_t k = 0; k < ws_; ++k) {
      const uint64_t a = av[k] | ap[k];
      const uint64_t a0 = k > 0 ? av[k - 1] | ap[k - 1] : 0;
      const uint64_t a2 = k + 1 < ws_ ? av[k + 1] | ap[k + 1] : 0;
      const uint64_t m0 = k > 0 ? m[k - 1] : 0;
      const uint64_t m2 = k + 1 < ws_ ? m[k + 1] : 0;
      const uint64_t near = (m[k] << 1) | (m[k] >> 1) | (m0 >> 63) | (m2 << 63);
      uint64_t up = a;
      if (sw_.diag) up |= (a << 1) | (a >> 1) | (a0 >> 63) | (a2 << 63);
      uint64_t sd = f[k] & (near | up);
      if (sw_.edge_is_big) sd |= f[k] & edges_[k];
      const uint64_t x = f[k] & ~sd;
      const uint64_t prev = k > 0 ? f[k - 1] >> 63 : 0;
      const uint64_t starts = f[k] & ~((f[k] << 1) | prev);
      unsigned long long sum;
      const bool c1 = __builtin_uaddll_overflow(x, starts & x, &sum);
      const bool c2 = __builtin_uaddll_overflow(sum, carry, &sum);
      carry = c1 || c2;
      t_[k] = sum & ~x & ~f[k];
    }
    touched_ = false;
    for (size_t k = 0; k < ws_; ++k)
      for (uint64_t ends = t_[k]; ends != 0; ends &= ends - 1) {
        const size_t b = k * 64 + static_cast<size_t>(__builtin_ctzll(ends));
        settle(y, run_start(b), b);
      }
  }

  // The first pixel of the run of f_ that ends just before pixel b.
  size_t run_start(size_t b) const {
    size_t k = (b - 1) >> 6;
    uint64_t z = ~f_[k] & (~uint64_t{0} >> (63 - ((b - 1) & 63)));
    while (z == 0) {
      if (k == 0) return 0;
      z = ~f_[--k];
    }
    return k * 64 + 64 - static_cast<size_t>(__builtin_clzll(z));
  }

  // Pixels of the run's value reachable row by row below it show most
  // components big without a fill, and when there are none the run is a
  // component of its own.
  enum Below { kUnknown, kBig, kAlone };
  Below below(size_t y, size_t x0, size_t x1) {
    size_t lo = x0 >> 6, hi = (x1 - 1) >> 6;
    for (size_t k = lo; k <= hi; ++k) {
      uint64_t bits = ~uint64_t{0};
      if (k == lo) bits &= ~uint64_t{0} << (x0 & 63);
      if (k == hi) bits &= ~uint64_t{0} >> (63 - ((x1 - 1) & 63));
      win_[k] = bits;
    }
    size_t count = x1 - x0;
    const size_t depth = std::min(n_, last_ - y);
    for (size_t yy = y + 1; yy <= y + depth; ++yy) {
      const uint64_t* v = plane(vb_, yy);
      const uint64_t* p = plane(p_, yy);
      size_t nl = lo, nh = hi;
      if (sw_.diag) {
        nl = lo > 0 ? lo - 1 : 0;
        nh = std::min(hi + 1, ws_ - 1);
      }
      bool any = false;
      for (size_t k = nl; k <= nh; ++k) {
        const uint64_t c = k >= lo && k <= hi ? win_[k] : 0;
        uint64_t d = c;
        if (sw_.diag) {
          const uint64_t l = k >= lo + 1 && k - 1 <= hi ? win_[k - 1] : 0;
          const uint64_t r = k + 1 >= lo && k + 1 <= hi ? win_[k + 1] : 0;
          d |= (c << 1) | (c >> 1) | (l >> 63) | (r << 63);
        }
        if (p[k] & d) return kBig;  // touches a pixel known big
        uint64_t got = v[k] & d;
        if (got == 0) {
          next_[k] = 0;
          continue;
        }
        // Along the row too, a few pixels each way (within the word).
        for (int step = 0; step < 8; ++step) {
          const uint64_t more = got | (((got << 1) | (got >> 1)) & v[k]);
          if (more == got) break;
          got = more;
        }
        if (p[k] & ((got << 1) | (got >> 1))) return kBig;
        next_[k] = got;
        any = true;
        count += static_cast<size_t>(popcount64(got));
        if (sw_.edge_is_big && (yy == h_ || (got & edges_[k]) != 0))
          return kBig;
      }
      if (!any) return yy == y + 1 ? kAlone : kUnknown;
      if (count >= n_) return kBig;
      std::swap(win_, next_);
      lo = nl;
      hi = nh;
    }
    return y == h_ ? kAlone : kUnknown;
  }

  // Settles the seedless run [x0, x1) of row y (block columns x0 + 1 ...).
  void settle(size_t y, size_t x0, size_t x1) {
    // A fill earlier in this row may have reached the run already; it then
    // settled the whole run (found it small) or found it big.
    if (touched_)
      for (size_t x = x0; x < x1; ++x)
        if (!(plane(vb_, y)[x >> 6] >> (x & 63)) & 1) return;
    // Big: nothing to mark, it counts as settled from now on.
    if (x1 - x0 >= n_) return;
    const size_t first = y * s_ + 1 + x0;
    switch (below(y, x0, x1)) {
      case kBig:
        return;
      case kAlone: {
        // Its settled neighbours above and beside are of the other value.
        uint64_t* v = plane(vb_, y);
        for (size_t x = x0; x < x1; ++x) {
          v[x >> 6] &= ~(uint64_t{1} << (x & 63));
          small.push_back(static_cast<uint32_t>(first + (x - x0)));
        }
        touched_ = true;
        return;
      }
      case kUnknown:
        break;
    }
    touched_ = true;
    q_.clear();
    for (size_t x = x0; x < x1; ++x) {
      plane(vb_, y)[x >> 6] &= ~(uint64_t{1} << (x & 63));
      q_.push_back({static_cast<uint32_t>(x + 1), static_cast<uint32_t>(y)});
    }
    static const int kDx[8] = {1, 0, -1, 0, 1, -1, -1, 1};
    static const int kDy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
    const int nd = sw_.diag ? 8 : 4;
    uint64_t* vp = vb_;
    const uint64_t* pp = p_.data();
    const size_t top = y0_ - 1;  // the planes' first row
    bool big = false;
    for (size_t head = 0; head < q_.size() && !big; ++head) {
      const size_t bx = q_[head].x - 1, yy = q_[head].y;
      const size_t row = (yy - top) * ws_;
      for (int d = 0; d < nd; ++d) {
        const size_t nx = bx + static_cast<size_t>(kDx[d]);  // wraps below 0
        const size_t ny = yy + static_cast<size_t>(kDy[d]);
        // Border cells never count.
        if (nx >= w_ || ny < 1 || ny > h_) continue;
        const size_t wi = row + static_cast<size_t>(kDy[d] * static_cast<ptrdiff_t>(ws_)) + (nx >> 6);
        const uint64_t bitm = uint64_t{1} << (nx & 63);
        if (pp[wi] & bitm) {
          big = true;
          break;
        }
        if (!(vp[wi] & bitm)) continue;  // other value, or this fill's
        // Settled: above the run, or before it in its row.
        if (ny < y || (ny == y && nx < x0)) {
          big = true;
          break;
        }
        vp[wi] &= ~bitm;
        q_.push_back({static_cast<uint32_t>(nx + 1), static_cast<uint32_t>(ny)});
        if (q_.size() >= n_ || (sw_.edge_is_big &&
                                (nx == 0 || nx == w_ - 1 || ny == 1 || ny == h_))) {
          big = true;
          break;
        }
      }
    }
    for (const Px& q : q_) {
      if (big)
        plane(p_, q.y)[(q.x - 1) >> 6] |= uint64_t{1} << ((q.x - 1) & 63);
      else
        small.push_back(static_cast<uint32_t>(q.y * s_ + q.x));
    }
  }

  struct Px {
    uint32_t x, y;  // buffer column and row
  };

  size_t w_, h_, s_, n_, nw_, ws_;
  Sweep sw_;
  size_t y0_, y1_, last_;
  // Per row, ws_ words: pixels of the sweep's value no fill has reached,
  // and pixels a fill found to be in a big component.
  std::vector<uint64_t> v_, p_;
  uint64_t* vb_;  // v_, or the caller's masks
  std::vector<uint64_t> f_, t_, edges_, win_, next_;
  std::vector<Px> q_;
  bool touched_ = false;
};

// Bit x of word row y is set where interior pixel x of row y is 255
// (`hi`) or 0 (`lo`): one read of the block serves both sweeps.
void masks(const uint8_t* buf, size_t w, size_t h, uint64_t* hi, uint64_t* lo,
           int threads) {
  const size_t s = w + 2, ws = (w + 63) / 64 + 1;
  parallel_ranges(h, h >= 256 ? threads : 1, 64, [&](size_t r0, size_t r1) {
  for (size_t y = r0 + 1; y <= r1; ++y) {
    const uint8_t* p = buf + y * s + 1;
    uint64_t* a = hi + y * ws;
    uint64_t* b = lo + y * ws;
    size_t x = 0, k = 0;
#ifdef __SSE2__
    const __m128i ones = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
    for (; x + 64 <= w; x += 64, ++k) {
      uint64_t ma = 0, mb = 0;
      for (int i = 0; i < 4; ++i) {
        const __m128i d =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 16 * i));
        ma |= static_cast<uint64_t>(static_cast<uint32_t>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(d, ones))))
              << (16 * i);
        mb |= static_cast<uint64_t>(static_cast<uint32_t>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(d, zero))))
              << (16 * i);
      }
      a[k] = ma;
      b[k] = mb;
    }
#endif
    for (; k < ws; ++k) a[k] = b[k] = 0;
    for (; x < w; ++x) {
      if (p[x] == 255) a[x >> 6] |= uint64_t{1} << (x & 63);
      if (p[x] == 0) b[x >> 6] |= uint64_t{1} << (x & 63);
    }
  }
  });
}

// Finds the small components of the sweep's value in `m` (see masks) and
// replaces them in the buffer; `other`, when given, is the other value's
// masks, which gain the replaced pixels.
void sweep(uint8_t* buf, size_t w, size_t h, size_t n, const Sweep& sw,
           uint64_t* m, uint64_t* other, int threads) {
  // A fill from a band's last row stays within n - 1 rows below it, a look
  // below within n.
  const size_t reach = n + 1;
  const size_t s = w + 2, ws = (w + 63) / 64 + 1;
  size_t band = h;
  if (threads > 1 && n <= 64 && h >= 256) band = std::max<size_t>(128, 8 * n);
  const size_t bands = (h + band - 1) / band;
  std::vector<std::vector<uint32_t>> found(bands);
  parallel_items(bands, threads, [&](size_t b) {
    const size_t y0 = 1 + b * band, y1 = std::min(h + 1, y0 + band);
    Band bd(m, w, h, n, sw, y0, y1, reach);
    bd.run();
    found[b] = std::move(bd.small);
  });
  // Nothing is replaced yet: a failed search leaves the buffer as it was.
  // Components are disjoint: the bands write different pixels (and, found
  // in rows of their own or below, mask words that may be shared: those
  // are set one band at a time).
  parallel_for(bands, threads, [&](size_t b) {
    for (uint32_t i : found[b]) buf[i] = sw.replace;
  });
  if (other)
    for (size_t b = 0; b < bands; ++b)
      for (uint32_t i : found[b]) {
        const size_t y = i / s, x = i % s - 1;
        other[y * ws + (x >> 6)] |= uint64_t{1} << (x & 63);
      }
}

}  // namespace

bool despeckle(uint8_t* buf, size_t w, size_t h, int32_t n, int threads,
               const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };
  if (cancelled()) return false;
  if (n <= 1 || w == 0 || h == 0) return true;
  const size_t nn = static_cast<size_t>(n);
  threads = std::max(1, threads);
  // Specks first; the holes are looked for in the result, removed specks
  // taking part as 0.
  const size_t ws = (w + 63) / 64 + 1;
  std::unique_ptr<uint64_t[]> hi(new uint64_t[(h + 1) * ws]),
      lo(new uint64_t[(h + 1) * ws]);
  std::fill(hi.get(), hi.get() + ws, 0);
  std::fill(lo.get(), lo.get() + ws, 0);
  masks(buf, w, h, hi.get(), lo.get(), threads);
  sweep(buf, w, h, nn, {255, 0, true, false}, hi.get(), lo.get(), threads);
  if (cancelled()) return false;
  sweep(buf, w, h, nn, {0, 255, false, true}, lo.get(), nullptr, threads);
  return true;
}

void despeckle(uint8_t* buf, size_t w, size_t h, int32_t n, int threads) {
  despeckle(buf, w, h, n, threads, nullptr);
}

void despeckle(uint8_t* buf, size_t w, size_t h, int32_t n) {
  despeckle(buf, w, h, n, 1, nullptr);
}

}  // namespace fw
