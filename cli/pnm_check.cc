/*
 * Walks a PNM or PFM header byte by byte through a buffered reader, then proves that the samples
 * are there. The reader's position is the state the steps share, so magic, width, height, maximum
 * or scale, and the one closing whitespace byte must be read in that order. Binary kinds are then
 * judged by file length alone, while ASCII kinds have each sample parsed. The first failed test
 * ends the check with its reason.
 */
#include "pnm_check.h"

#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// Largest width or height libvips takes.
constexpr uint64_t kMaxSide = 10000000;

struct Reader {
  explicit Reader(int f) : fd(f) {}
  int fd;
  // File offset of the byte next() returns next, not of the buffer's end; after the header it is
  // where the samples start.
  uint64_t pos = 0;
  unsigned char buf[1 << 16];
  size_t have = 0, at = 0;
  bool failed = false;

  // Next byte, or -1 at the end of the file.
  int next() {
    if (at == have) {
      const ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(pos));
      if (n <= 0) {
        failed = n < 0;
        return -1;
      }
      have = static_cast<size_t>(n);
      at = 0;
    }
    ++pos;
    return buf[at++];
  }
  // Stepping back is possible even after a refill, since next() has just moved `at` to 1 or more.
  // At the end of the file nothing was consumed, so nothing is undone.
  int peek() {
    const int c = next();
    if (c >= 0) {
      --at;
      --pos;
    }
    return c;
  }
};

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips whitespace and comments (a '#' to the end of its line).
void skip(Reader& r) {
  for (;;) {
    const int c = r.peek();
    if (is_space(c)) {
      r.next();
    } else if (c == '#') {
      int d;
      do d = r.next(); while (d >= 0 && d != '\n' && d != '\r');
    } else {
      return;
    }
  }
}

// A decimal number of at most `limit`; false if missing or too large.
bool number(Reader& r, uint64_t limit, uint64_t& v) {
  skip(r);
  v = 0;
  int digits = 0;
  while (r.peek() >= '0' && r.peek() <= '9') {
    v = v * 10 + static_cast<uint64_t>(r.next() - '0');
    // Testing after each digit keeps v from overflowing however long the digit run is: with limit
    // 65535, "65536" goes 6553, 65536 and fails.
    if (v > limit) return false;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

std::string check_pnm(int fd) {
  Reader r(fd);
  if (r.next() != 'P') return "not a PNM file";
  const int kind = r.next();
  const bool pfm = kind == 'f' || kind == 'F';
  if (!pfm && (kind < '1' || kind > '6')) return "not a PNM file";
  uint64_t w = 0, h = 0, maxval = 1;
  // Read a little past the limit so that the message can tell "too large".
  if (!number(r, kMaxSide, w) || !number(r, kMaxSide, h))
    return "bad header: the width or height is missing or larger than " +
           std::to_string(kMaxSide);
  if (w == 0 || h == 0) return "bad header: a width or height of 0";
  if (pfm) {
    skip(r);
    int c, n = 0;
    // The scale only has to be present; its text is not parsed as a number.
    while ((c = r.peek()) >= 0 && !is_space(c)) {
      r.next();
      ++n;
    }
    if (n == 0) return "bad header: no scale";
  } else if (kind != '1' && kind != '4') {
    if (!number(r, 65535, maxval) || maxval == 0)
      return "bad header: the maximum value must be 1 to 65535";
  }
  // Exactly one whitespace byte ends the header.
  if (!is_space(r.next())) return "bad header: no whitespace after it";

  const uint64_t channels = (kind == '3' || kind == '6' || kind == 'F') ? 3 : 1;
  // At most 10^7 * 10^7 * 3, so this and the byte counts below fit in 64 bits.
  const uint64_t samples = w * h * channels;
  if (kind >= '4' || pfm) {
    uint64_t bytes;
    // Bits are packed and each row is padded to a whole byte: 10 x 3 pixels take 2 * 3 = 6 bytes.
    if (kind == '4')
      bytes = (w + 7) / 8 * h;
    else if (pfm)
      bytes = samples * 4;
    else
      bytes = samples * (maxval > 255 ? 2 : 1);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return "cannot read the file";
    if (static_cast<uint64_t>(end) < r.pos + bytes)
      return "truncated: " + std::to_string(bytes) + " bytes of samples declared, " +
             std::to_string(static_cast<uint64_t>(end) - r.pos) + " present";
    return "";
  }
  // ASCII: every sample must be there and within maxval.
  for (uint64_t i = 0; i < samples; ++i) {
    skip(r);
    if (kind == '1') {
      // One byte is one sample here, as the digits may stand without spaces: "101" is three
      // samples, which number() would read as one.
      const int c = r.next();
      if (c != '0' && c != '1')
        return c < 0 ? "truncated: " + std::to_string(samples) +
                           " samples declared, " + std::to_string(i) + " present"
                     : "bad sample in the data";
      continue;
    }
    uint64_t v;
    if (r.peek() < 0)
      return "truncated: " + std::to_string(samples) + " samples declared, " +
             std::to_string(i) + " present";
    if (!number(r, maxval, v)) return "bad sample in the data (not a number up to the maximum value)";
  }
  if (r.failed) return "cannot read the file";
  return "";
}
