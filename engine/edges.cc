// The photo stages' operator with the direction across each edge, and
// edge thinning along it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernels.h"
#include "operator_table.h"
#include "photo_stages.h"

namespace fw {

namespace {

// Bordered copy of plane row `r` (0..h + 1, edges replicated) into w + 2 bytes.
void bordered_row(const uint8_t* p, size_t w, size_t h, size_t r, uint8_t* row) {
  const size_t y = r == 0 ? 0 : std::min(r - 1, h - 1);
  std::memcpy(row + 1, p + y * w, w);
  row[0] = row[1];
  row[w + 1] = row[w];
}

// The response of 3x3 weights `m` at every cell of a bordered row triple.
FW_CLONES void response_row(const int8_t* m, const uint8_t* up, const uint8_t* mid,
                            const uint8_t* dn, int32_t* out, size_t n) {
  const uint8_t* rows[3] = {up, mid, dn};
  for (size_t x = 0; x < n; ++x) out[x] = 0;
  for (int i = 0; i < 9; ++i) {
    const int32_t wi = m[i];
    if (wi == 0) continue;
    const uint8_t* src = rows[i / 3] + i % 3;
    for (size_t x = 0; x < n; ++x) out[x] += wi * src[x];
  }
}

// Two-mask operators: the direction from the gradient in image axes,
// quantised by tan 22.5 and tan 67.5 degrees in 2^15ths.
FW_CLONES void across_row2(const int8_t* axes, const int32_t* p, const int32_t* q,
                           uint8_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const int64_t gx = int64_t{axes[0]} * p[x] + int64_t{axes[1]} * q[x];
    const int64_t gy = int64_t{axes[2]} * p[x] + int64_t{axes[3]} * q[x];
    const int64_t a = gx < 0 ? -gx : gx, b = gy < 0 ? -gy : gy;
    const uint8_t diag = (gx > 0) == (gy > 0) && gx != 0 && gy != 0 ? kAcrossD1 : kAcrossD2;
    const uint8_t h = kAcrossH, v = kAcrossV;
    out[x] = 32768 * b < 13573 * a ? h : 32768 * b > 79109 * a ? v : diag;
  }
}

// The direction across the edge at each cell of a bordered row triple.
void across_row(const OperatorInfo& op, const uint8_t* up, const uint8_t* mid,
                const uint8_t* dn, uint8_t* out, size_t n) {
  thread_local std::vector<int32_t> a, b, best;
  thread_local std::vector<uint8_t> win;
  a.resize(n);
  b.resize(n);
  if (op.kind == OperatorKind::kCompass) {
    // The first mask with the largest response wins.
    best.resize(n);
    win.resize(n);
    response_row(op.masks[0], up, mid, dn, best.data(), n);
    std::fill(win.begin(), win.end(), 0);
    for (int m = 1; m < op.mask_count; ++m) {
      response_row(op.masks[m], up, mid, dn, a.data(), n);
      for (size_t x = 0; x < n; ++x)
        if (a[x] > best[x]) best[x] = a[x], win[x] = static_cast<uint8_t>(m);
    }
    for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(op.mask_across[win[x]]);
    return;
  }
  response_row(op.masks[0], up, mid, dn, a.data(), n);
  response_row(op.masks[1], up, mid, dn, b.data(), n);
  across_row2(op.axes, a.data(), b.data(), out, n);
}

}  // namespace

// The operator's result bytes of a plane into `mag` and, when `across` is
// not null, the direction across the edge at each pixel.
void edge_plane(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                uint8_t* mag, uint8_t* across, const Exec& exec) {
  const RowKernel kernel = row_kernel(mode);
  const OperatorInfo& op = *find_operator(mode);
  for_rows(h, w, exec, [&](size_t y) {
    // The kernels may write past n results: they get a row of their own.
    thread_local std::vector<uint8_t> rows;
    rows.resize(4 * (w + 2) + 64);
    uint8_t* up = rows.data();
    uint8_t* mid = up + w + 2;
    uint8_t* dn = mid + w + 2;
    uint8_t* out = dn + w + 2;
    bordered_row(p, w, h, y, up);
    bordered_row(p, w, h, y + 1, mid);
    bordered_row(p, w, h, y + 2, dn);
    kernel(up, mid, dn, out, w, amp);
    std::memcpy(mag + y * w, out, w);
    if (across != nullptr) across_row(op, up, mid, dn, across + y * w, w);
  });
}

namespace {

// One row of the suppression; a, m, b are the rows above, at and below
// (replicated at the block's edge), and the first and last cells are done
// by the caller.
FW_CLONES void suppress_row(const uint8_t* a, const uint8_t* m, const uint8_t* b,
                            const uint8_t* across, uint8_t* out, size_t x0, size_t x1) {
  for (size_t x = x0; x < x1; ++x) {
    const uint8_t hn = std::max(m[x - 1], m[x + 1]);
    const uint8_t vn = std::max(a[x], b[x]);
    const uint8_t d1 = std::max(a[x - 1], b[x + 1]);
    const uint8_t d2 = std::max(a[x + 1], b[x - 1]);
    const uint8_t k = across[x];
    const uint8_t nb = k == kAcrossH ? hn : k == kAcrossV ? vn : k == kAcrossD1 ? d1 : d2;
    out[x] = m[x] >= nb ? m[x] : 0;
  }
}

// A whole row: the first and last cells with their neighbours clamped to
// the row, the rest by suppress_row.
void suppress_full_row(const uint8_t* a, const uint8_t* m, const uint8_t* b,
                       const uint8_t* k, uint8_t* o, size_t w) {
  auto one = [&](size_t x) {
    const size_t xl = x > 0 ? x - 1 : 0, xr = std::min(x + 1, w - 1);
    uint8_t nb;
    switch (k[x]) {
      case kAcrossH: nb = std::max(m[xl], m[xr]); break;
      case kAcrossV: nb = std::max(a[x], b[x]); break;
      case kAcrossD1: nb = std::max(a[xl], b[xr]); break;
      default: nb = std::max(a[xr], b[xl]); break;
    }
    o[x] = m[x] >= nb ? m[x] : 0;
  };
  one(0);
  if (w > 2) suppress_row(a, m, b, k, o, 1, w - 1);
  if (w > 1) one(w - 1);
}

}  // namespace

// Keeps a magnitude only where it is not below either neighbour across the
// edge (the block's edge replicated).
void suppress(const uint8_t* mag, const uint8_t* across, size_t w, size_t h,
              uint8_t* out, const Exec& exec) {
  for_rows(h, w, exec, [&](size_t y) {
    const uint8_t* a = mag + (y > 0 ? y - 1 : 0) * w;
    const uint8_t* m = mag + y * w;
    const uint8_t* b = mag + std::min(y + 1, h - 1) * w;
    const uint8_t* k = across + y * w;
    uint8_t* o = out + y * w;
    suppress_full_row(a, m, b, k, o, w);
  });
}

// The operator and the suppression in one sweep, for a single source: each
// band of rows keeps the magnitudes of three rows and the directions of
// one, so neither plane is ever stored.
void edge_suppressed(const uint8_t* p, size_t w, size_t h, int32_t mode, float amp,
                     uint8_t* out, const Exec& exec) {
  const RowKernel kernel = row_kernel(mode);
  const OperatorInfo& op = *find_operator(mode);
  const int nt = exec.threads_for(w * h);
  const size_t bands = nt > 1 ? std::min<size_t>(h, 4 * static_cast<size_t>(nt)) : 1;
  parallel_items(bands, nt, [&](size_t band) {
    const size_t y0 = h * band / bands, y1 = h * (band + 1) / bands;
    std::vector<uint8_t> rows(4 * (w + 2) + 64), mags(3 * w), dir(w);
    uint8_t* up = rows.data();
    uint8_t* mid = up + w + 2;
    uint8_t* dn = mid + w + 2;
    uint8_t* res = dn + w + 2;
    // Magnitudes of image row q in ring slot q % 3; `have` is one past the
    // last row computed.
    size_t have = 0, first = 0;
    auto magnitudes = [&](size_t q, bool direction) {
      bordered_row(p, w, h, q, up);
      bordered_row(p, w, h, q + 1, mid);
      bordered_row(p, w, h, q + 2, dn);
      kernel(up, mid, dn, res, w, amp);
      std::memcpy(mags.data() + (q % 3) * w, res, w);
      if (direction) across_row(op, up, mid, dn, dir.data(), w);
    };
    first = y0 > 0 ? y0 - 1 : 0;
    for (size_t q = first; q < y0; ++q) magnitudes(q, false);
    have = y0;
    for (size_t y = y0; y < y1; ++y) {
      // Row y with its direction, then row y + 1 for the comparison.
      if (have <= y) {
        magnitudes(y, true);
        have = y + 1;
      } else {
        bordered_row(p, w, h, y, up);
        bordered_row(p, w, h, y + 1, mid);
        bordered_row(p, w, h, y + 2, dn);
        across_row(op, up, mid, dn, dir.data(), w);
      }
      if (y + 1 < h && have <= y + 1) {
        magnitudes(y + 1, false);
        have = y + 2;
      }
      const uint8_t* a = mags.data() + ((y > 0 ? y - 1 : 0) % 3) * w;
      const uint8_t* m = mags.data() + (y % 3) * w;
      const uint8_t* b = mags.data() + ((y + 1 < h ? y + 1 : y) % 3) * w;
      uint8_t* o = out + y * w;
      const uint8_t* k = dir.data();
      suppress_full_row(a, m, b, k, o, w);
    }
  });
}

}  // namespace fw
