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
#include <vector>

#include "internal.h"
#include "parallel.h"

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

// Bit j set when byte j of the run equals v.
inline uint64_t equal_to(const uint8_t* p, size_t n, uint8_t v) {
  uint64_t m = 0;
#if defined(__SSE2__)
  if (n == kRun) {
    const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
    for (int k = 0; k < 4; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      m |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vv))))
           << (16 * k);
    }
    return m;
  }
#endif
  for (size_t j = 0; j < n; ++j)
    if (p[j] == v) m |= uint64_t{1} << j;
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

// Runs body(k, n) for every k in [0, n), on up to n threads, and waits for
// all of them; an exception from any of them comes out here, once all are
// done. The calls are independent: a thread may run several.
template <typename F>
void team(int n, const F& body) {
  RegionErrors errors;
  parallel_for(static_cast<size_t>(n), n, [&](size_t k) {
    errors.run([&] { body(static_cast<int>(k), n); });
  });
  errors.rethrow();
}

struct alignas(64) Line {
  uint64_t w[8] = {};
};

struct Thinner {
  uint8_t* buf;
  size_t width, height;
  size_t runs;   // summary bits per row
  size_t words;  // summary words per row
  size_t stride;  // summary words from one row to the next
  std::vector<Line> lines[2];  // summary words, rows a cache line apart with threads
  uint64_t* sum_of(int parity) { return lines[parity][0].w; }

  // Neighbour rows of row y that are interior rows (border rows are never
  // flagged).
  unsigned rows_ok(size_t y) const {
    unsigned ok = 0xFF;
    if (y == 1) ok &= ~(kNW | kN | kNE);
    if (y + 2 == height) ok &= ~(kSW | kS | kSE);
    return ok;
  }

  // The pass's test of pixel x of row `mid`, rows `up` and `dn` around it:
  // whether it goes, and which neighbours are in the foreground or went in
  // this pass.
  struct Verdict {
    bool del;
    unsigned a, gone;
    // Its neighbours still in the foreground, border cells left out: they
    // are tested in the next pass if it goes.
    unsigned live(size_t x, size_t last, unsigned rows) const {
      unsigned l = a & ~gone & rows;
      if (x == 1) l &= ~(kNW | kW | kSW);
      if (x == last) l &= ~(kNE | kE | kSE);
      return l;
    }
  };
  static Verdict test(const Table& t, const uint8_t* up, const uint8_t* mid, const uint8_t* dn,
                      size_t x, uint8_t marker) {
    const uint64_t nb = uint64_t{load3(up + x - 1)} | uint64_t{mid[x - 1]} << 24 |
                        uint64_t{mid[x + 1]} << 32 | uint64_t{load3(dn + x - 1)} << 40;
    Verdict v;
    v.a = bits_ge(nb, marker, &v.gone);
    v.del = t.del[v.a | v.gone << 8] != 0;
    return v;
  }

  // Row y in one pass; returns the number of pixels it deleted. With
  // `up_row` or `dn_row` the row above or below is read from (and its flags
  // raised in) that copy instead, and its summary bits are left alone: see
  // strip_pass.
  size_t row(int parity, uint8_t marker, size_t y, uint8_t* up_row = nullptr,
             uint8_t* dn_row = nullptr) {
    const Table& t = table();
    const uint8_t cur = static_cast<uint8_t>(1u << parity);
    const uint8_t nxt = static_cast<uint8_t>(2u >> parity);
    uint64_t* sn = sum_of(parity ^ 1);
    size_t deleted = 0;
    const size_t last = width - 2;
    auto raise = [this, sn](size_t yy, size_t r) {
      sn[yy * stride + r / 64] |= uint64_t{1} << (r % 64);
    };
    uint64_t* srow = sum_of(parity) + y * stride;
    uint8_t* mid = buf + y * width;
    uint8_t* up = up_row != nullptr ? up_row : mid - width;
    uint8_t* dn = dn_row != nullptr ? dn_row : mid + width;
    const unsigned rows = rows_ok(y);
    for (size_t w = 0; w < words; ++w) {
      uint64_t todo = srow[w];
      srow[w] = 0;
      while (todo != 0) {
        const size_t run = w * 64 + static_cast<size_t>(__builtin_ctzll(todo));
        todo &= todo - 1;
        const size_t x0 = 1 + run * kRun;
        uint64_t m = flagged(mid + x0, std::min(kRun, width - 1 - x0), cur);
        while (m != 0) {
          const unsigned j = static_cast<unsigned>(__builtin_ctzll(m));
          m &= m - 1;
          const size_t x = x0 + j;
          mid[x] |= cur;
          const Verdict v = test(t, up, mid, dn, x, marker);
          if (!v.del) continue;
          mid[x] = marker;
          ++deleted;
          // Its neighbours still standing are tested in the next pass (not
          // again in this one: see the top).
          const unsigned live = v.live(x, last, rows);
          // Runs of x - 1 and x + 1, kept inside the interior.
          const size_t rlo = x == 1 ? run : (x - 2) / kRun;
          const size_t rhi = x == last ? run : x / kRun;
          if (live & (kNW | kN | kNE)) {
            clear3(up + x - 1, live & 7, nxt);
            if (up_row == nullptr) {
              raise(y - 1, rlo);
              raise(y - 1, rhi);
            }
          }
          if (live & (kW | kE)) {
            raise(y, rlo);
            raise(y, rhi);
            if (live & kW) mid[x - 1] &= static_cast<uint8_t>(~nxt);
            if (live & kE) mid[x + 1] &= static_cast<uint8_t>(~nxt);
          }
          if (live & (kSW | kS | kSE)) {
            clear3(dn + x - 1, live >> 5, nxt);
            if (dn_row == nullptr) {
              raise(y + 1, rlo);
              raise(y + 1, rhi);
            }
          }
        }
      }
    }
    return deleted;
  }

  // Passes first .. first + count - 1 on one thread as a wavefront: pass
  // j + 1 takes row y once pass j is done with row y + 1. By then row y and
  // the rows around it hold what pass j left there (a pass changes only the
  // row it is on, and pass j + 1 reads rows y - 1 .. y + 1), and pass j has
  // used up its flags in rows up to y + 1, so pass j + 2 may reuse that
  // flag bit there. The result is that of the passes one after another,
  // with the rows the passes share still in cache. deleted[j] is pass
  // first + j's count.
  void passes(int64_t first, int count, size_t* deleted) {
    const size_t rows = height - 2;
    for (int j = 0; j < count; ++j) deleted[j] = 0;
    for (size_t t = 1; t <= rows + 2 * static_cast<size_t>(count - 1); ++t) {
      for (int i = 0; i < count; ++i) {
        const size_t lag = 2 * static_cast<size_t>(i);
        if (t <= lag) break;
        const size_t y = t - lag;
        if (y > rows) continue;
        const int64_t k = first + i;
        deleted[i] += row(static_cast<int>(k & 1), static_cast<uint8_t>(1 + k % kMarkers), y);
      }
    }
  }

  // One pass on nt threads, the interior cut into strips of whole rows
  // worked side by side. A strip cannot know what this pass deletes in the
  // row above it before the strip above is done, so it first guesses
  // "nothing" and is put right afterwards. That guess is all that can be
  // wrong: a pixel's test reads the row below, and the rest of the row
  // above, as the pass found them (the strip reads both from copies taken
  // before the pass), and the deleted neighbours it reads are its own
  // strip's. A test's result depends on which of NW, N, NE, W this pass
  // deleted, so once the strip above is right, repair() retests the pixels
  // of the strip's first row below a deletion and, row by row, the ones
  // next to a pixel whose result changed; the change dies out within a
  // few rows as a rule.
  //
  // Flags: a pixel that is tested with no neighbour deleted in the pass
  // before is kept, whatever it is tested against (see the top), so extra
  // flags change nothing but the work. The guessed deletions that repair()
  // undoes keep the flags they raised; every deletion, guessed or repaired,
  // raises the flags of its neighbours still standing. Flags a strip
  // raises in the copies are carried over into the rows.
  //
  // Returns the number of pixels the pass deleted.
  size_t strip_pass(int64_t k, int nt, size_t strips) {
    const size_t rows = height - 2;
    const int parity = static_cast<int>(k & 1);
    const uint8_t marker = static_cast<uint8_t>(1 + k % kMarkers);
    strips = std::max<size_t>(1, std::min(strips, rows));
    std::vector<size_t> start(strips + 1);
    for (size_t i = 0; i <= strips; ++i) start[i] = 1 + rows * i / strips;
    // Copies of the rows on either side of each boundary: above[i] is the
    // row above strip i, below[i] that strip's first row.
    std::vector<uint8_t> copies(2 * strips * width);
    auto above = [&](size_t i) { return copies.data() + 2 * i * width; };
    auto below = [&](size_t i) { return copies.data() + (2 * i + 1) * width; };
    for (size_t i = 1; i < strips; ++i) {
      std::memcpy(above(i), buf + (start[i] - 1) * width, width);
      std::memcpy(below(i), buf + start[i] * width, width);
    }
    std::vector<size_t> deleted(strips, 0);
    parallel_items(strips, nt, [&](size_t i) {
      const size_t a = start[i], b = start[i + 1];
      size_t n = 0;
      for (size_t y = a; y < b; ++y)
        n += row(parity, marker, y, y == a && i > 0 ? above(i) : nullptr,
                 y + 1 == b && i + 1 < strips ? below(i + 1) : nullptr);
      deleted[i] = n;
    });
    int64_t total = static_cast<int64_t>(deleted[0]);
    for (size_t i = 1; i < strips; ++i) {
      carry_flags(parity, start[i] - 1, above(i));
      carry_flags(parity, start[i], below(i));
      total += static_cast<int64_t>(deleted[i]) + repair(parity, marker, start[i], start[i + 1]);
    }
    return static_cast<size_t>(total);
  }

  // Calls f(x) for each interior pixel x of row p whose bit match(run, n)
  // sets, a run of 64 pixels at a time.
  template <typename Match, typename F>
  void each_pixel(const uint8_t* p, const Match& match, const F& f) const {
    for (size_t r0 = 0; r0 < runs; ++r0) {
      const size_t x0 = 1 + r0 * kRun;
      for (uint64_t m = match(p + x0, std::min(kRun, width - 1 - x0)); m != 0; m &= m - 1)
        f(x0 + static_cast<size_t>(__builtin_ctzll(m)));
    }
  }

  // Raises in row y the next pass's flags raised in its copy.
  void carry_flags(int parity, size_t y, const uint8_t* copy) {
    const uint8_t nxt = static_cast<uint8_t>(2u >> parity);
    const uint8_t* r = buf + y * width;
    each_pixel(
        copy, [nxt](const uint8_t* p, size_t n) { return flagged(p, n, nxt); },
        [&](size_t x) {
          if (r[x] >= kFg) raise_flag(parity, x, y);
        });
  }

  // Raises the next pass's flag of pixel (x, y) and its summary bit.
  void raise_flag(int parity, size_t x, size_t y) {
    buf[y * width + x] &= static_cast<uint8_t>(~(2u >> parity));
    const size_t r = (x - 1) / kRun;
    sum_of(parity ^ 1)[y * stride + r / 64] |= uint64_t{1} << (r % 64);
  }

  // Retests rows a .. b - 1 (a strip) once everything above them is as the
  // plain scan leaves it; returns the deletions it added less those it took
  // back.
  int64_t repair(int parity, uint8_t marker, size_t a, size_t b) {
    const Table& t = table();
    const uint8_t cur = static_cast<uint8_t>(1u << parity);
    const size_t last = width - 2;
    const size_t nw = (width + 63) / 64;
    std::vector<uint64_t> now(nw, 0), later(nw, 0);
    auto mark = [](std::vector<uint64_t>& m, size_t x) { m[x / 64] |= uint64_t{1} << (x % 64); };
    // First row: below a pixel the pass deleted in the row above.
    each_pixel(
        buf + (a - 1) * width,
        [marker](const uint8_t* p, size_t n) { return equal_to(p, n, marker); },
        [&](size_t x) {
          mark(now, x - 1 < 1 ? 1 : x - 1);
          mark(now, x);
          if (x + 1 <= last) mark(now, x + 1);
        });
    int64_t change = 0;
    for (size_t y = a; y < b; ++y) {
      uint8_t* mid = buf + y * width;
      const uint8_t* up = mid - width;
      const uint8_t* dn = mid + width;
      const unsigned rows = rows_ok(y);
      bool any = false;
      for (size_t w = 0; w < nw; ++w) {
        while (now[w] != 0) {
          const unsigned j = static_cast<unsigned>(__builtin_ctzll(now[w]));
          now[w] &= now[w] - 1;
          const size_t x = w * 64 + j;
          if (x < 1 || x > last) continue;
          const uint8_t v = mid[x];
          if (v < kFg && v != marker) continue;
          const Verdict verdict = test(t, up, mid, dn, x, marker);
          const bool del = verdict.del;
          if (del == (v == marker)) continue;
          any = true;
          if (x + 1 <= last) mark(now, x + 1);
          mark(later, x - 1 < 1 ? 1 : x - 1);
          mark(later, x);
          if (x + 1 <= last) mark(later, x + 1);
          if (!del) {
            mid[x] = static_cast<uint8_t>(kFg | cur);
            raise_flag(parity, x, y);
            --change;
            continue;
          }
          mid[x] = marker;
          ++change;
          const unsigned live = verdict.live(x, last, rows);
          static const int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
          static const int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
          for (int n = 0; n < 8; ++n) {
            if (((live >> n) & 1) == 0) continue;
            const size_t nx = x + static_cast<size_t>(kDx[n]), ny = y + static_cast<size_t>(kDy[n]);
            if (buf[ny * width + nx] >= kFg) raise_flag(parity, nx, ny);
          }
        }
      }
      if (!any) break;  // nothing further down can change
      now.swap(later);
      std::fill(later.begin(), later.end(), 0);
    }
    return change;
  }

  // Rows [y0, y1) of the interior, shared out over nt threads.
  template <typename F>
  static void rows_on(int nt, size_t y0, size_t y1, const F& f) {
    if (nt <= 1) {
      for (size_t y = y0; y < y1; ++y) f(y);
      return;
    }
    team(nt, [&](int tid, int size) {
      const size_t n = y1 - y0;
      const size_t a = y0 + n * static_cast<size_t>(tid) / static_cast<size_t>(size);
      const size_t b = y0 + n * static_cast<size_t>(tid + 1) / static_cast<size_t>(size);
      for (size_t y = a; y < b; ++y) f(y);
    });
  }

  // Retires every marker, so the marker values can be used again. Without
  // it a pixel deleted 251 passes ago would read as deleted in this pass,
  // and a pixel can still be tested that long after a neighbour went: a
  // thick band is eaten from one end a pixel or two a pass.
  void retire(int nt) {
    const size_t w = width;
    uint8_t* const b = buf;
    rows_on(nt, 1, height - 1, [b, w](size_t y) {
      uint8_t* row = b + y * w;
      const size_t n = w - 1;  // a copy the stores cannot alias
      for (size_t x = 1; x < n; ++x) row[x] = row[x] >= kFg ? row[x] : 0;
    });
  }

  // Flags of row y for the first pass, into f[1 .. width - 2], and its
  // summary bits: foreground pixels with a background edge neighbour. The
  // buffer holds 0/255 here; flags leave bit 7 alone.
  void seed_flags(size_t y, uint8_t* f) {
    const uint8_t* up = buf + (y - 1) * width;
    const uint8_t* mid = up + width;
    const uint8_t* dn = mid + width;
    const size_t n = width - 2;
    for (size_t x = 1; x <= n; ++x) {
      const uint8_t all = static_cast<uint8_t>(up[x] & dn[x] & mid[x - 1] & mid[x + 1]);
      f[x] = static_cast<uint8_t>((mid[x] >> 7) & ~(all >> 7) & 1);
    }
    uint64_t* srow = sum_of(0) + y * stride;
    for (size_t r = 0; r < runs; ++r) {
      const size_t x0 = 1 + r * kRun;
      const size_t x1 = x0 + kRun - 1 <= n ? x0 + kRun - 1 : n;
      uint8_t any = 0;
      for (size_t x = x0; x <= x1; ++x) any |= f[x];
      if (any) srow[r / 64] |= uint64_t{1} << (r % 64);
    }
  }

  void seed_apply(size_t y, const uint8_t* f) {
    uint8_t* mid = buf + y * width;
    const size_t n = width - 2;
    for (size_t x = 1; x <= n; ++x) mid[x] = static_cast<uint8_t>(mid[x] ^ f[x]);
  }

  // With several threads each takes a block of rows; the first and last row
  // of a block, which the neighbouring blocks read, get their flags after
  // every block is done reading.
  void seed(int nt) {
    const size_t rows = height - 2;
    if (nt <= 1) {
      std::vector<uint8_t> f(width);
      for (size_t y = 1; y <= rows; ++y) {
        seed_flags(y, f.data());
        seed_apply(y, f.data());
      }
      return;
    }
    std::vector<uint8_t> edges(2 * static_cast<size_t>(nt) * width);
    auto block = [&](int tid, int size, size_t* a, size_t* b) {
      *a = 1 + rows * static_cast<size_t>(tid) / static_cast<size_t>(size);
      *b = 1 + rows * static_cast<size_t>(tid + 1) / static_cast<size_t>(size);
    };
    team(nt, [&](int tid, int size) {
      size_t a, b;
      block(tid, size, &a, &b);
      std::vector<uint8_t> f(width);
      uint8_t* e = edges.data() + 2 * static_cast<size_t>(tid) * width;
      for (size_t y = a; y < b; ++y) {
        if (y == a || y + 1 == b) {
          seed_flags(y, y == a ? e : e + width);
        } else {
          seed_flags(y, f.data());
          seed_apply(y, f.data());
        }
      }
    });
    team(nt, [&](int tid, int size) {
      size_t a, b;
      block(tid, size, &a, &b);
      const uint8_t* e = edges.data() + 2 * static_cast<size_t>(tid) * width;
      if (a < b) seed_apply(a, e);
      if (a + 1 < b) seed_apply(b - 1, e + width);
    });
  }

};

}  // namespace

bool only_black_white(const uint8_t* p, size_t n) {
  uint8_t bad = 0;
  for (size_t k = 0; k < n; ++k) bad |= static_cast<uint8_t>(p[k] != 0 && p[k] != 255);
  return bad == 0;
}

bool thin_fast(uint8_t* buf, size_t width, size_t height, bool preview,
               const LineVals& vals, Sink* sink, const Exec& exec,
               bool decode) {
  auto cancelled = [&exec] {
    return exec.cancel != nullptr && exec.cancel->load(std::memory_order_relaxed);
  };
  const int64_t overflow_max = vals.steps;
  const bool interior = height >= 3 && width > 2;
  // Threads pay off on big images only: a thread for every megapixel.
  const int nt = exec.threads_for(width * height / 4);
  Thinner th{buf, width, height, 0, 0, 0, {}};
  if (interior && overflow_max > 0) {
    th.runs = (width - 2 + kRun - 1) / kRun;
    th.words = (th.runs + 63) / 64;
    // A cache line per row when rows run on several threads.
    th.stride = nt > 1 ? (th.words + 7) / 8 * 8 : th.words;
    for (auto& l : th.lines) l.assign((height * th.stride + 7) / 8, Line{});
    th.seed(nt);
  }
  // Passes in batches; a batch never holds two passes with the same marker.
  // With threads, a pass with much to test (the first ones after an edge
  // operator, which do most of the deleting, and most passes on a thick
  // shape) goes alone by strips of rows; what the pass before deleted says
  // how much it has. Light passes go on one thread in batches, short ones
  // at first, so that few passes are run beyond the last that deletes.
  constexpr int kMaxBatch = 16;
  const size_t heavy_min = std::max<size_t>(1, exec.pixels_per_thread / 16);
  // Two strips a thread, handed out as threads come free, so that a thread
  // that loses its processor holds up little; each strip but the first
  // costs a repair on one thread.
  const size_t strips = 2 * static_cast<size_t>(nt);
  bool heavy = nt > 1;  // the first pass tests every edge pixel
  int batch = nt > 1 ? 2 : kMaxBatch;
  size_t deleted[kMaxBatch];
  for (int64_t first = 0; first < overflow_max;) {
    if (cancelled()) return false;
    const int64_t room = kMarkers - first % kMarkers;
    const int count =
        static_cast<int>(std::min<int64_t>({heavy ? 1 : batch, overflow_max - first, room}));
    if (interior) {
      if (first > 0 && first % kMarkers == 0) th.retire(nt);
      if (heavy) {
        deleted[0] = th.strip_pass(first, nt, strips);
      } else {
        th.passes(first, count, deleted);
        batch = std::min(kMaxBatch, 2 * batch);
      }
      heavy = nt > 1 && deleted[count - 1] >= heavy_min;
    } else {
      for (int j = 0; j < count; ++j) deleted[j] = 0;
    }
    bool stop = false;
    for (int j = 0; j < count && !stop; ++j) {
      const int64_t done = first + j + 1;
      if (!preview && sink != nullptr && done % 10 == 0)
        sink->progress(static_cast<double>(done) /
                              static_cast<double>(overflow_max));
      stop = deleted[j] == 0;
    }
    if (stop) break;
    first += count;
  }
  if (!decode) return true;
  Thinner::rows_on(nt, 0, height, [buf, width](size_t y) {
    uint8_t* row = buf + y * width;
    const size_t n = width;  // a copy the stores cannot alias
    for (size_t x = 0; x < n; ++x) row[x] = row[x] >= kFg ? 255 : 0;
  });
  return true;
}

}  // namespace fw
