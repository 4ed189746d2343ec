// Hilditch thinning with work proportional to the pixels that can change.
//
// A pixel's fate in a pass depends only on its own value and the states of
// its eight neighbours when the raster scan reaches it: foreground, deleted
// earlier in this pass (only the four neighbours visited before it: NW, N,
// NE, W) or background. A neighbour deleted earlier in the pass can only
// turn "delete" into "keep": it still counts as foreground for the
// four-neighbour and connectivity rules, drops out of the survivor count,
// and as N or W it adds a check that can only keep. So a pixel kept in a
// pass, none of whose neighbours that pass deleted, is kept in the next one
// too, whatever the next one deletes around it before reaching it. A pass
// therefore only tests the pixels next to a deletion of the previous pass;
// the first pass tests the foreground pixels with a background edge
// neighbour (the others are kept by the four-neighbour rule). The result is
// the full scan's, deletion for deletion.
//
// Work state lives in the buffer itself: 0 background, 1..251 the marker of
// the pass that deleted the pixel, 252..255 foreground with two inverted
// flag bits ("test in this pass", "test in the next pass"; the roles swap
// every pass). A bit per 64-pixel run and row says where flags are.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {
namespace {

constexpr uint8_t kFg = kThinForeground;  // foreground is 252..255
constexpr int kMarkers = 251;        // markers 1..251, reused in turn
constexpr size_t kRun = 64;          // pixels per flag-summary bit

// Neighbour bits in memory order: NW N NE W E SW S SE.
enum : unsigned { kNW = 1, kN = 2, kNE = 4, kW = 8, kE = 16, kSW = 32, kS = 64, kSE = 128 };

struct Table {
  // Index: foreground-or-deleted bits (8) | deleted bits of NW N NE W << 8.
  uint8_t del[4096];
  Table() {
    // Ring slot of each memory-order bit: E 0, NE 1, N 2, NW 3, W 4, SW 5,
    // S 6, SE 7.
    static const int kSlot[8] = {3, 2, 1, 4, 0, 5, 6, 7};
    for (unsigned idx = 0; idx < 4096; ++idx) {
      const unsigned a = idx & 255;
      const unsigned d = idx >> 8;
      del[idx] = 0;
      if (d & ~a) continue;  // a deleted neighbour is never background
      int ia[9], ic[9];
      for (int j = 0; j < 8; ++j) {
        const bool on = (a >> j) & 1;
        const bool gone = j < 4 && ((d >> j) & 1);
        ia[kSlot[j]] = on ? 255 : 0;
        ic[kSlot[j]] = on && !gone ? 255 : 0;
      }
      ia[8] = ia[0];
      ic[8] = ic[0];
      if (ia[0] + ia[2] + ia[4] + ia[6] == 1020) continue;
      int iv = 0, iw = 0;
      for (int i = 0; i < 8; ++i) {
        iv += ia[i] == 255;
        iw += ic[i] == 255;
      }
      if (iw == 0 || iv <= 1) continue;
      if (cconc(ia) != 1) continue;
      if (d & kN) {
        ia[2] = 0;
        if (cconc(ia) != 1) continue;
        ia[2] = 255;
      }
      if (d & kW) {
        ia[4] = 0;
        if (cconc(ia) != 1) continue;
        ia[4] = 255;
      }
      del[idx] = 1;
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

inline unsigned bits_ge(uint64_t w, uint8_t marker, unsigned* gone) {
#if defined(__SSE2__)
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(w));
  const __m128i fg = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(kFg))), v);
  const __m128i dm = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(marker)));
  *gone = static_cast<unsigned>(_mm_movemask_epi8(dm)) & 15u;
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(fg, dm))) & 255u;
#else
  unsigned a = 0, d = 0;
  for (int j = 0; j < 8; ++j) {
    const uint8_t b = static_cast<uint8_t>(w >> (8 * j));
    a |= static_cast<unsigned>(b >= kFg || b == marker) << j;
    d |= static_cast<unsigned>(b == marker) << j;
  }
  *gone = d & 15u;
  return a;
#endif
}

// Bit j set when byte j of the run is foreground with flag `flag` raised
// (its bit cleared). A foreground byte is 252..255, so with the other flag
// bit forced on it equals 255 - flag exactly when `flag` is raised; no
// marker (1..251) or 0 can.
inline uint64_t flagged(const uint8_t* p, size_t n, uint8_t flag) {
  const uint8_t other = static_cast<uint8_t>(3 ^ flag);
  const uint8_t want = static_cast<uint8_t>(255 ^ flag);
  uint64_t m = 0;
#if defined(__SSE2__)
  if (n == kRun) {
    const __m128i ov = _mm_set1_epi8(static_cast<char>(other));
    const __m128i wv = _mm_set1_epi8(static_cast<char>(want));
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      m |= static_cast<uint64_t>(static_cast<unsigned>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, ov), wv))))
           << (16 * k);
    }
    return m;
  }
#endif
  for (size_t j = 0; j < n; ++j)
    if ((p[j] | other) == want) m |= uint64_t{1} << j;
  return m;
}

inline uint32_t load3(const uint8_t* p) {
  uint16_t lo;
  std::memcpy(&lo, p, 2);
  return uint32_t{lo} | uint32_t{p[2]} << 16;
}

// Clears `bits` in each of the three bytes at p selected by `sel` (bit j:
// byte j). Other bytes, markers among them, keep their value.
inline void clear3(uint8_t* p, unsigned sel, uint8_t bits) {
  const uint8_t keep = static_cast<uint8_t>(~bits);
  p[0] &= (sel & 1) ? keep : 0xFF;
  p[1] &= (sel & 2) ? keep : 0xFF;
  p[2] &= (sel & 4) ? keep : 0xFF;
}

struct Thinner {
  uint8_t* buf;
  size_t width, height;
  size_t runs;   // summary bits per row
  size_t words;  // summary words per row
  size_t stride;  // summary words from one row to the next
  std::vector<uint64_t> sum[2];

  // Row y of one pass; returns whether it deleted anything.
  bool row(int parity, uint8_t marker, size_t y) {
    const Table& t = table();
    const uint8_t cur = static_cast<uint8_t>(1u << parity);
    const uint8_t nxt = static_cast<uint8_t>(2u >> parity);
    uint64_t* sc = sum[parity].data();
    uint64_t* sn = sum[parity ^ 1].data();
    bool any = false;
    const size_t last = width - 2;
    auto raise = [this](uint64_t* s, size_t yy, size_t r) {
      s[yy * stride + r / 64] |= uint64_t{1} << (r % 64);
    };
    {
      uint64_t* srow = sc + y * stride;
      uint8_t* up = buf + (y - 1) * width;
      uint8_t* mid = up + width;
      uint8_t* dn = mid + width;
      // Neighbour rows that are border rows are never flagged.
      unsigned rows_ok = 0xFF;
      if (y == 1) rows_ok &= ~(kNW | kN | kNE);
      if (y + 2 == height) rows_ok &= ~(kSW | kS | kSE);
      for (size_t w = 0; w < words; ++w) {
        while (srow[w] != 0) {
          const unsigned b = static_cast<unsigned>(__builtin_ctzll(srow[w]));
          srow[w] &= srow[w] - 1;
          const size_t run = w * 64 + b;
          const size_t x0 = 1 + run * kRun;
          const size_t n = x0 + kRun - 1 <= last ? kRun : last - x0 + 1;
          uint64_t m = flagged(mid + x0, n, cur);
          while (m != 0) {
            const unsigned j = static_cast<unsigned>(__builtin_ctzll(m));
            m &= m - 1;
            const size_t x = x0 + j;
            mid[x] |= cur;
            const uint32_t u3 = load3(up + x - 1);
            const uint32_t d3 = load3(dn + x - 1);
            const uint64_t nb = uint64_t{u3} | uint64_t{mid[x - 1]} << 24 |
                                uint64_t{mid[x + 1]} << 32 | uint64_t{d3} << 40;
            unsigned gone;
            const unsigned a = bits_ge(nb, marker, &gone);
            if (!t.del[a | gone << 8]) continue;
            mid[x] = marker;
            any = true;
            // Neighbours still in the foreground, border cells left out, are
            // tested in the next pass (not again in this one: see the top).
            unsigned live = a & ~gone & rows_ok;
            if (x == 1) live &= ~(kNW | kW | kSW);
            if (x == last) live &= ~(kNE | kE | kSE);
            // Runs of x - 1 and x + 1, kept inside the interior.
            const size_t rlo = x == 1 ? run : (x - 2) / kRun;
            const size_t rhi = x == last ? run : x / kRun;
            if (live & (kNW | kN | kNE)) {
              clear3(up + x - 1, live & 7, nxt);
              raise(sn, y - 1, rlo);
              raise(sn, y - 1, rhi);
            }
            if (live & (kW | kE)) {
              raise(sn, y, rlo);
              raise(sn, y, rhi);
              if (live & kW) mid[x - 1] &= static_cast<uint8_t>(~nxt);
              if (live & kE) mid[x + 1] &= static_cast<uint8_t>(~nxt);
            }
            if (live & (kSW | kS | kSE)) {
              clear3(dn + x - 1, live >> 5, nxt);
              raise(sn, y + 1, rlo);
              raise(sn, y + 1, rhi);
            }
          }
        }
      }
    }
    return any;
  }

  // Passes first + j0 .. first + j1 - 1 as a wavefront: pass j + 1 takes
  // row y once pass j is done with row y + 1. By then row y and the rows
  // around it hold what pass j left there (a pass changes only the row it
  // is on, and pass j + 1 reads rows y - 1 .. y + 1), and pass j has used
  // up its flags in rows up to y + 1, so pass j + 2 may reuse that flag bit
  // there. The result is that of the passes one after another, with the
  // rows the passes share still in cache.
  //
  // With `before`, pass j0 also waits, before each row y, until the pass
  // before it (run by another thread) has finished row y + 3; that keeps a
  // whole row between what the two threads touch. With `after`, the last
  // pass publishes each row it finishes.
  void wavefront(int64_t first, int j0, int j1, bool* any,
                 const std::atomic<size_t>* before, std::atomic<size_t>* after) {
    const size_t rows = height - 2;
    const int count = j1 - j0;
    for (int j = j0; j < j1; ++j) any[j] = false;
    for (size_t t = 1; t <= rows + 2 * static_cast<size_t>(count - 1); ++t) {
      for (int i = 0; i < count; ++i) {
        const size_t lag = 2 * static_cast<size_t>(i);
        if (t <= lag) break;
        const size_t y = t - lag;
        if (y > rows) continue;
        if (i == 0 && before != nullptr) {
          const size_t need = std::min(y + 3, rows);
          // Spin a little, then give the processor away, so a thread that
          // was put aside gets it back.
          for (int spins = 0; before->load(std::memory_order_acquire) < need; ++spins) {
            if (spins < 256)
              pause();
            else
              std::this_thread::yield();
          }
        }
        const int64_t k = first + j0 + i;
        any[j0 + i] |= row(static_cast<int>(k & 1), static_cast<uint8_t>(1 + k % kMarkers), y);
        if (i == count - 1 && after != nullptr) after->store(y, std::memory_order_release);
      }
    }
  }

  void passes(int64_t first, int count, bool* any) {
    wavefront(first, 0, count, any, nullptr, nullptr);
  }

  // The same passes on several threads, each taking a run of consecutive
  // passes as its own wavefront; a thread's first pass stays a whole row
  // behind the last pass of the thread before.
  void passes_threaded(int64_t first, int count, bool* any, int nt) {
    std::vector<std::atomic<size_t>> done(static_cast<size_t>(nt));
    for (auto& d : done) d.store(0, std::memory_order_relaxed);
#pragma omp parallel num_threads(nt)
    {
#ifdef _OPENMP
      const int tid = omp_get_thread_num();
      const int team = omp_get_num_threads();
#else
      const int tid = 0, team = 1;
#endif
      const int per = (count + team - 1) / team;
      const int j0 = std::min(count, tid * per);
      const int j1 = std::min(count, j0 + per);
      if (j0 < j1) {
        wavefront(first, j0, j1, any, tid > 0 ? &done[static_cast<size_t>(tid - 1)] : nullptr,
                  &done[static_cast<size_t>(tid)]);
      } else {
        // Nothing to do; let a later thread (none has work) pass.
        done[static_cast<size_t>(tid)].store(height, std::memory_order_release);
      }
    }
  }

  static void pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
  }

  // Retires every marker, so the marker values can be used again. Without
  // it a pixel deleted 251 passes ago would read as deleted in this pass,
  // and a pixel can still be tested that long after a neighbour went: a
  // thick band is eaten from one end a pixel or two a pass.
  void retire() {
    for (size_t y = 1; y + 1 < height; ++y) {
      uint8_t* row = buf + y * width;
      for (size_t x = 1; x + 1 < width; ++x)
        row[x] = row[x] >= kFg ? row[x] : 0;
    }
  }

  // First pass: foreground pixels with a background edge neighbour. The
  // buffer holds 0/255 here; flags leave bit 7 alone.
  void seed() {
    std::vector<uint8_t> flags(width);
    for (size_t y = 1; y + 1 < height; ++y) {
      const uint8_t* up = buf + (y - 1) * width;
      uint8_t* mid = buf + y * width;
      const uint8_t* dn = mid + width;
      const size_t n = width - 2;
      for (size_t x = 1; x <= n; ++x) {
        const uint8_t all = static_cast<uint8_t>(up[x] & dn[x] & mid[x - 1] & mid[x + 1]);
        flags[x] = static_cast<uint8_t>((mid[x] >> 7) & ~(all >> 7) & 1);
      }
      for (size_t x = 1; x <= n; ++x) mid[x] = static_cast<uint8_t>(mid[x] ^ flags[x]);
      uint64_t* srow = sum[0].data() + y * stride;
      for (size_t r = 0; r < runs; ++r) {
        const size_t x0 = 1 + r * kRun;
        const size_t x1 = x0 + kRun - 1 <= n ? x0 + kRun - 1 : n;
        uint8_t any = 0;
        for (size_t x = x0; x <= x1; ++x) any |= flags[x];
        if (any) srow[r / 64] |= uint64_t{1} << (r % 64);
      }
    }
  }
};

}  // namespace

bool only_black_white(const uint8_t* p, size_t n) {
  uint8_t bad = 0;
  for (size_t k = 0; k < n; ++k) bad |= static_cast<uint8_t>(p[k] != 0 && p[k] != 255);
  return bad == 0;
}

void thin_fast(uint8_t* buf, size_t width, size_t height, bool preview,
               const LineVals& vals, Sink* sink, const Exec& exec,
               bool decode) {
  const int64_t overflow_max = vals.steps;
  const bool interior = height >= 3 && width > 2;
  const int threads = std::max(1, exec.threads);
  Thinner th{buf, width, height, 0, 0, 0, {}};
  if (interior && overflow_max > 0) {
    th.runs = (width - 2 + kRun - 1) / kRun;
    th.words = (th.runs + 63) / 64;
    // A cache line per row when passes run on several threads, so two
    // passes a few rows apart never share one.
    th.stride = threads > 1 ? (th.words + 7) / 8 * 8 : th.words;
    th.sum[0].assign(height * th.stride, 0);
    th.sum[1].assign(height * th.stride, 0);
    th.seed();
  }
  // Passes in batches; a batch never holds two passes with the same marker.
  // Threads each take whole passes, so they get longer batches.
  constexpr int kMaxBatch = 64;
  const int batch = threads > 1 ? std::min(kMaxBatch, std::max(16, 4 * threads)) : 16;
  bool any[kMaxBatch];
  for (int64_t first = 0; first < overflow_max;) {
    const int64_t room = kMarkers - first % kMarkers;
    const int count = static_cast<int>(
        std::min<int64_t>({batch, overflow_max - first, room}));
    if (interior) {
      if (first > 0 && first % kMarkers == 0) th.retire();
      // Threads pay off on big images only: a thread for every megapixel.
      const int nt = static_cast<int>(std::min<size_t>(
          static_cast<size_t>(std::min(threads, count)),
          width * height / (4 * std::max<size_t>(1, exec.pixels_per_thread))));
      if (nt > 1 && width >= 16 && height >= 16)
        th.passes_threaded(first, count, any, nt);
      else
        th.passes(first, count, any);
    } else {
      for (int j = 0; j < count; ++j) any[j] = false;
    }
    bool stop = false;
    for (int j = 0; j < count && !stop; ++j) {
      const int64_t done = first + j + 1;
      if (!preview && sink != nullptr && done % 10 == 0)
        sink->progress(static_cast<double>(done) /
                              static_cast<double>(overflow_max));
      stop = !any[j];
    }
    if (stop) break;
    first += count;
  }
  if (!decode) return;
  const size_t n = width * height;
  for (size_t k = 0; k < n; ++k) buf[k] = buf[k] >= kFg ? 255 : 0;
}

}  // namespace fw
