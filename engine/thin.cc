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

// How a row piece's work is ordered against the other threads' when the
// image is shared out in bands (Thinner::bands); on one thread it is free.
struct Alone {
  // Returns the bits of `mask` in *word and clears those of `clear`.
  static uint64_t take(uint64_t* word, uint64_t mask, uint64_t clear) {
    const uint64_t got = *word & mask;
    *word &= ~clear;
    return got;
  }
  static void raise(uint64_t* word, uint64_t bit) { *word |= bit; }
  void start() {}
};

inline void pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// How far one band has got, alone on its cache line: (pass in the batch +
// 1) * (rows + 1) + rows done, so it only grows.
struct alignas(64) Progress {
  std::atomic<uint64_t> v{0};
  std::atomic<uint32_t> sleepers{0};  // threads blocked on v

  void publish(uint64_t x) {
    // Sequentially consistent, with the sleepers' count below and in
    // wait_for: either this sees the sleeper or the sleeper sees x.
    v.store(x, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) v.notify_all();
  }

  // Waits until v >= at_least and returns the value seen: spins a little,
  // then sleeps, so that when there are more threads than processors the
  // waiting ones leave them to the ones working.
  uint64_t wait_for(uint64_t at_least) {
    uint64_t seen;
    for (int spins = 0; spins < 2000; ++spins) {
      if ((seen = v.load(std::memory_order_acquire)) >= at_least) return seen;
      pause();
    }
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while ((seen = v.load(std::memory_order_seq_cst)) < at_least)
      v.wait(seen, std::memory_order_seq_cst);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    return seen;
  }
};

struct Band {
  Progress* left;  // the band to the left, or null
  uint64_t need;   // its value once done with this row
  uint64_t* seen;

  static uint64_t take(uint64_t* word, uint64_t mask, uint64_t clear) {
    // Nobody raises these bits while this piece runs (only other bits of
    // the word change), so a plain load and a separate clear will do.
    std::atomic_ref<uint64_t> a(*word);
    const uint64_t got = a.load(std::memory_order_relaxed) & mask;
    if ((got & clear) != 0) a.fetch_and(~(got & clear), std::memory_order_relaxed);
    return got;
  }
  static void raise(uint64_t* word, uint64_t bit) {
    std::atomic_ref<uint64_t> a(*word);
    if ((a.load(std::memory_order_relaxed) & bit) == 0)
      a.fetch_or(bit, std::memory_order_relaxed);
  }
  static void wait(Progress* p, uint64_t* seen, uint64_t at_least) {
    if (p != nullptr && *seen < at_least) *seen = p->wait_for(at_least);
  }
  void start() { wait(left, seen, need); }
};

// Runs body(thread, team) on up to n threads and waits for all of them.
template <typename F>
void team(int n, const F& body) {
#if defined(__SANITIZE_THREAD__)
  // Threads the race detector can follow.
  std::vector<std::thread> ts;
  for (int i = 1; i < n; ++i) ts.emplace_back([&body, i, n] { body(i, n); });
  body(0, n);
  for (auto& t : ts) t.join();
#elif defined(_OPENMP)
#pragma omp parallel num_threads(n)
  body(omp_get_thread_num(), omp_get_num_threads());
#else
  (void)n;
  body(0, 1);
#endif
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
  std::vector<Progress> progress;  // per band, when bands run on several threads

  // Columns xa .. xb - 1 of row y in one pass; returns whether it deleted
  // anything. A run shared with the piece to the right keeps its summary
  // bit for that piece; a run shared with the piece to the left loses it
  // only once that piece is done (it reads the bit first).
  template <typename Order>
  bool row(int parity, uint8_t marker, size_t y, size_t xa, size_t xb, Order& order) {
    const Table& t = table();
    const uint8_t cur = static_cast<uint8_t>(1u << parity);
    const uint8_t nxt = static_cast<uint8_t>(2u >> parity);
    uint64_t* sn = sum_of(parity ^ 1);
    bool any = false;
    const size_t last = width - 2;
    auto raise = [this](uint64_t* s, size_t yy, size_t r) {
      Order::raise(&s[yy * stride + r / 64], uint64_t{1} << (r % 64));
    };
    uint64_t* srow = sum_of(parity) + y * stride;
    uint8_t* up = buf + (y - 1) * width;
    uint8_t* mid = up + width;
    uint8_t* dn = mid + width;
    // Neighbour rows that are border rows are never flagged.
    unsigned rows_ok = 0xFF;
    if (y == 1) rows_ok &= ~(kNW | kN | kNE);
    if (y + 2 == height) rows_ok &= ~(kSW | kS | kSE);
    const size_t ra = (xa - 1) / kRun, rb = (xb - 2) / kRun;
    const bool shared_last = xb <= last && rb * kRun + kRun >= xb;
    const bool shared_first = xa > 1 + ra * kRun && !(shared_last && ra == rb);
    auto bit = [](size_t r) { return uint64_t{1} << (r % 64); };
    bool started = false;
    for (size_t w = ra / 64; w <= rb / 64; ++w) {
      const size_t lo = std::max(ra, w * 64) - w * 64, hi = std::min(rb + 1, w * 64 + 64) - w * 64;
      const uint64_t mask =
          (hi == 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1) & ~((uint64_t{1} << lo) - 1);
      uint64_t clear = mask;
      if (shared_last && rb / 64 == w) clear &= ~bit(rb);
      if (shared_first && ra / 64 == w) clear &= ~bit(ra);
      uint64_t todo = Order::take(&srow[w], mask, clear);
      if (todo != 0 && !started) {
        order.start();
        started = true;
        if (shared_first && (todo & bit(ra)) != 0 && ra / 64 == w)
          Order::take(&srow[w], bit(ra), bit(ra));
      }
      while (todo != 0) {
        const size_t run = w * 64 + static_cast<size_t>(__builtin_ctzll(todo));
        todo &= todo - 1;
        const size_t x0 = 1 + run * kRun;
        // Only this piece's columns: the others may be changing.
        const size_t xs = std::max(x0, xa), xe = std::min(x0 + kRun - 1, xb - 1);
        uint64_t m = flagged(mid + xs, xe - xs + 1, cur) << (xs - x0);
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
    Alone alone;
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
        any[j0 + i] |= row(static_cast<int>(k & 1), static_cast<uint8_t>(1 + k % kMarkers), y, 1,
                           width - 1, alone);
        if (i == count - 1 && after != nullptr) after->store(y, std::memory_order_release);
      }
    }
  }

  void passes(int64_t first, int count, bool* any) {
    wavefront(first, 0, count, any, nullptr, nullptr);
  }

  // The same passes on several threads, each taking a run of consecutive
  // passes as its own wavefront; a thread's first pass stays a whole row
  // behind the last pass of the thread before. Suits many passes of
  // similar work; the few heavy passes at the start go by bands instead.
  void passes_threaded(int64_t first, int count, bool* any, int nt) {
    std::vector<std::atomic<size_t>> done(static_cast<size_t>(nt));
    for (auto& d : done) d.store(0, std::memory_order_relaxed);
    team(nt, [&](int tid, int size) {
      const int per = (count + size - 1) / size;
      const int j0 = std::min(count, tid * per);
      const int j1 = std::min(count, j0 + per);
      if (j0 < j1) {
        wavefront(first, j0, j1, any, tid > 0 ? &done[static_cast<size_t>(tid - 1)] : nullptr,
                  &done[static_cast<size_t>(tid)]);
      } else {
        // Nothing to do; let a later thread (none has work) pass.
        done[static_cast<size_t>(tid)].store(height, std::memory_order_release);
      }
    });
  }

  // The same passes on nt threads. The image is cut into bands that lean
  // left two columns a row: band s holds columns [b(s, y), b(s + 1, y)) of
  // row y, b(s, y) = 1 + s * width - 2 * (y - 1). The bands of a pass are
  // handed out in turn, left to right, each worked top to bottom.
  //
  // The plain scan decides pixel (x, y) seeing row y - 1 as this pass left
  // it up to x + 1, row y up to x - 1, and the rest as the pass before left
  // it; testing it reads and writes (flags) only columns x - 1 .. x + 1 of
  // rows y - 1 .. y + 1. With the lean, what a band's piece of row y reads
  // of the band to its right (columns from b(s + 1, y) in row y, from
  // b(s + 1, y) - 2 below) is still as the pass before left it, and
  // nothing the right band does near its own piece of row y - 1 or above
  // comes within reach. So a band never waits for the one to its right; a
  // piece that has flags waits until the band to its left is done with the
  // same row (its pixels up to b(s, y) - 1 in rows up to y are then final,
  // and its later rows stay two columns clear). Pixels the right band
  // deleted in this pass ahead of the plain order read as foreground, as
  // they would before it. A piece of pass k reads its flags once pass k - 1
  // is done with rows up to y + 2 in the bands around it, so every deletion
  // of that pass that flags a pixel here, or touches a byte this piece
  // touches, is made; a band's pass starts once its pass before is done.
  // Summary words are shared by neighbouring bands, hence changed
  // atomically.
  void bands(int64_t first, int count, bool* any, int nt) {
    const size_t rows = height - 2, last = width - 2;
    // Two runs wide at least, so that no run meets more than two bands,
    // and the bits of a run are raised only from the bands around it.
    const int64_t bw = static_cast<int64_t>(
        std::max<size_t>(2 * kRun, (last + nt - 1) / static_cast<size_t>(nt)));
    const int64_t lean = 2 * static_cast<int64_t>(rows - 1);
    const size_t nb = static_cast<size_t>((static_cast<int64_t>(last) + lean + bw - 1) / bw);
    // Band s at row y: [b(s, y), b(s + 1, y)), clipped to the interior.
    auto edge = [&](size_t s, size_t y) {
      return 1 + static_cast<int64_t>(s) * bw - 2 * (static_cast<int64_t>(y) - 1);
    };
    auto clip = [&](int64_t x) {
      return static_cast<size_t>(std::clamp<int64_t>(x, 1, static_cast<int64_t>(last) + 1));
    };
    progress = std::vector<Progress>(nb);
    for (auto& p : progress) p.v.store(rows, std::memory_order_relaxed);
    std::atomic<bool> found[kMaxBatch];
    for (int j = 0; j < count; ++j) found[j].store(false, std::memory_order_relaxed);
    team(nt, [&](int tid, int size) {
      const size_t items = nb * static_cast<size_t>(count);
      for (size_t i = static_cast<size_t>(tid); i < items; i += static_cast<size_t>(size)) {
        const size_t j = i / nb, s = i % nb;
        const int64_t k = first + static_cast<int64_t>(j);
        const uint64_t base = (j + 1) * (rows + 1);
        Progress* left = s > 0 ? &progress[s - 1] : nullptr;
        Progress* right = s + 1 < nb ? &progress[s + 1] : nullptr;
        uint64_t seen_self = 0, seen_left = 0, seen_right = 0;
        Band::wait(&progress[s], &seen_self, base - 1);
        bool deleted = false, entered = false;
        size_t last_row = 0;
        for (size_t y = 1; y <= rows; ++y) {
          const size_t xa = clip(edge(s, y)), xb = clip(edge(s + 1, y));
          if (xa >= xb) continue;
          last_row = y;
          if (!entered) {
            // Rows above the band's first piece need nothing from it.
            progress[s].publish(base + y - 1);
            entered = true;
          }
          if (j > 0) {
            const uint64_t before = base - (rows + 1) + std::min(y + 2, rows);
            Band::wait(left, &seen_left, before);
            Band::wait(right, &seen_right, before);
          }
          // Three rows behind the band to the left rather than one: the
          // two then touch no cache line of the image or the summary in
          // common.
          Band order{left, base + std::min(y + 3, rows), &seen_left};
          deleted |= row(static_cast<int>(k & 1), static_cast<uint8_t>(1 + k % kMarkers), y, xa,
                         xb, order);
          // The last row's value lets the band's next pass start: nothing
          // may be published after it.
          progress[s].publish(base + y);
        }
        if (!entered || rows > last_row) progress[s].publish(base + rows);
        if (deleted) found[j].store(true, std::memory_order_relaxed);
      }
    });
    for (int j = 0; j < count; ++j) any[j] = found[j].load(std::memory_order_relaxed);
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

  static constexpr int kMaxBatch = 64;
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
  // Threads pay off on big images only: a thread for every megapixel. The
  // passes' wavefronts stop gaining beyond eight threads (rows handed between
  // cores cost more than they bring) and lose badly once a thread is
  // descheduled, so more are never asked for.
  constexpr size_t kMaxThreads = 8;
  const int nt = static_cast<int>(std::min<size_t>(
      std::min<size_t>(kMaxThreads, static_cast<size_t>(std::max(1, exec.threads))),
      std::max<size_t>(1, width * height / (4 * std::max<size_t>(1, exec.pixels_per_thread)))));
  Thinner th{buf, width, height, 0, 0, 0, {}, {}};
  if (interior && overflow_max > 0) {
    th.runs = (width - 2 + kRun - 1) / kRun;
    th.words = (th.runs + 63) / 64;
    // A cache line per row when rows run on several threads.
    th.stride = nt > 1 ? (th.words + 7) / 8 * 8 : th.words;
    for (auto& l : th.lines) l.assign((height * th.stride + 7) / 8, Line{});
    th.seed(nt);
  }
  // Passes in batches; a batch never holds two passes with the same marker.
  // With threads, the first two passes, which after an edge operator do
  // most of the deleting, go by bands; the rest, often many lighter passes,
  // a run of passes per thread, so those threads get longer batches.
  constexpr int kMaxBatch = Thinner::kMaxBatch;
  constexpr int kHeavy = 2;
  const int batch = nt > 1 ? std::min(kMaxBatch, std::max(16, 4 * nt)) : 16;
  bool any[kMaxBatch];
  for (int64_t first = 0; first < overflow_max;) {
    const int64_t room = kMarkers - first % kMarkers;
    const bool heavy = nt > 1 && first < kHeavy;
    const int count = static_cast<int>(
        std::min<int64_t>({heavy ? kHeavy - first : batch, overflow_max - first, room}));
    if (interior) {
      if (first > 0 && first % kMarkers == 0) th.retire(nt);
      if (heavy)
        th.bands(first, count, any, nt);
      else if (nt > 1 && width >= 16 && height >= 16)
        th.passes_threaded(first, count, any, std::min(nt, count));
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
  Thinner::rows_on(nt, 0, height, [buf, width](size_t y) {
    uint8_t* row = buf + y * width;
    const size_t n = width;  // a copy the stores cannot alias
    for (size_t x = 0; x < n; ++x) row[x] = row[x] >= kFg ? 255 : 0;
  });
}

}  // namespace fw
