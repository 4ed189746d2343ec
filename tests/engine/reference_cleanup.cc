// The clean-up stages of the reference pipeline, plainly: components by
// flood fill, pruning one branch at a time, Otsu on exact integers.
#include <gmpxx.h>

#include <vector>

#include "reference.h"

namespace ref {

namespace {

// The interior of a bordered buffer, addressed by block coordinates.
struct Block {
  uint8_t* buf;
  int w, h;
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  uint8_t& at(int x, int y) const {
    // Skips the one-byte border on every side: with w = 4 a row is 6 bytes, so (0, 0) is buf[7].
    return buf[(static_cast<size_t>(y) + 1) * (static_cast<size_t>(w) + 2) +
               static_cast<size_t>(x) + 1];
  }
};

struct Point {
  int x, y;
};

// The x and y tables are read with the same index. The order of directions does not affect which
// pixels are grouped or erased.
const int kDx8[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kDy8[8] = {0, -1, -1, -1, 0, 1, 1, 1};
const int kDx4[4] = {1, 0, -1, 0};
const int kDy4[4] = {0, -1, 0, 1};

// Components of pixels with value `value`, numbered in raster order of their
// first pixel; returns the pixels of each.
std::vector<std::vector<Point>> components(const Block& b, uint8_t value,
                                           bool eight) {
  std::vector<int> id(static_cast<size_t>(b.w) * b.h, -1);
  std::vector<std::vector<Point>> out;
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      if (b.at(x, y) != value || id[y * b.w + x] != -1) continue;
      const int c = static_cast<int>(out.size());
      out.emplace_back();
      std::vector<Point> todo = {{x, y}};
      id[y * b.w + x] = c;
      while (!todo.empty()) {
        const Point p = todo.back();
        todo.pop_back();
        out[c].push_back(p);
        for (int k = 0; k < (eight ? 8 : 4); ++k) {
          const int nx = p.x + (eight ? kDx8[k] : kDx4[k]);
          const int ny = p.y + (eight ? kDy8[k] : kDy4[k]);
          if (b.inside(nx, ny) && b.at(nx, ny) == value &&
              id[ny * b.w + nx] == -1) {
            // Marked when queued, not when popped; otherwise a pixel reached from two neighbours
            // would be listed twice and inflate the piece's size.
            id[ny * b.w + nx] = c;
            todo.push_back({nx, ny});
          }
        }
      }
    }
  return out;
}

}  // namespace

void despeckle(uint8_t* buf, size_t w, size_t h, int n) {
  const Block b{buf, static_cast<int>(w), static_cast<int>(h)};
  for (const auto& c : components(b, 255, true))
    if (static_cast<int>(c.size()) < n)
      for (Point p : c) b.at(p.x, p.y) = 0;
  // Searched after the specks are gone, so a speck inside a hole now counts toward that hole's
  // size. Holes use 4-connection because lines use 8: a diagonal step in a line still closes a
  // hole.
  for (const auto& c : components(b, 0, false)) {
    bool edge = false;
    for (Point p : c)
      if (p.x == 0 || p.y == 0 || p.x == b.w - 1 || p.y == b.h - 1) edge = true;
    if (!edge && static_cast<int>(c.size()) < n)
      for (Point p : c) b.at(p.x, p.y) = 255;
  }
}

void prune(uint8_t* buf, size_t w, size_t h, int n) {
  const Block b{buf, static_cast<int>(w), static_cast<int>(h)};
  // Pixels outside the block count as background, so the border bytes are never read.
  auto line = [&](int x, int y) { return b.inside(x, y) && b.at(x, y) == 255; };
  auto neighbours = [&](int x, int y) {
    int c = 0;
    for (int k = 0; k < 8; ++k) c += line(x + kDx8[k], y + kDy8[k]);
    return c;
  };
  auto junction = [&](int x, int y) { return line(x, y) && neighbours(x, y) >= 3; };

  // Everything is rebuilt after a removal, since erasing a branch changes neighbour counts and can
  // turn a junction pixel into a plain path pixel. Every round that continues erases at least one
  // pixel, so the loop ends.
  for (;;) {
    // Junction clusters and their arms, from the image as it is now.
    std::vector<int> cluster(static_cast<size_t>(b.w) * b.h, -1);
    // Touching junction pixels share one entry. In a T with a bar at x 0..4 and a stem down from x
    // = 2, the pixels (1,0), (2,0), (3,0) and (2,1) all have three or more neighbours and form one
    // cluster with 3 arms.
    std::vector<int> arms;
    for (int y = 0; y < b.h; ++y)
      for (int x = 0; x < b.w; ++x) {
        if (!junction(x, y) || cluster[y * b.w + x] != -1) continue;
        const int c = static_cast<int>(arms.size());
        arms.push_back(0);
        std::vector<Point> todo = {{x, y}};
        cluster[y * b.w + x] = c;
        while (!todo.empty()) {
          const Point p = todo.back();
          todo.pop_back();
          for (int k = 0; k < 8; ++k) {
            const int nx = p.x + kDx8[k], ny = p.y + kDy8[k];
            if (!line(nx, ny)) continue;
            if (!junction(nx, ny)) {
              ++arms[c];  // one end of a path leaving the cluster
            } else if (cluster[ny * b.w + nx] == -1) {
              cluster[ny * b.w + nx] = c;
              todo.push_back({nx, ny});
            }
          }
        }
      }

    // The shortest removable end branch, the first in raster order on ties.
    std::vector<Point> best;
    for (int y = 0; y < b.h; ++y)
      for (int x = 0; x < b.w; ++x) {
        if (!line(x, y) || neighbours(x, y) != 1) continue;
        std::vector<Point> path = {{x, y}};
        Point prev = {-1, -1}, cur = {x, y};
        int cl = -1;
        for (;;) {
          Point next = {-1, -1};
          for (int k = 0; k < 8; ++k) {
            const int nx = cur.x + kDx8[k], ny = cur.y + kDy8[k];
            // Exactly one neighbour qualifies: an end has a single one, and a path pixel has two,
            // one of them prev.
            if (line(nx, ny) && !(nx == prev.x && ny == prev.y)) next = {nx, ny};
          }
          // Tested before the neighbour count below, which would also stop at a junction but leave
          // cl at -1.
          if (junction(next.x, next.y)) {
            cl = cluster[next.y * b.w + next.x];
            break;
          }
          // cl stays -1 here, so a line without junctions is kept however short it is.
          if (neighbours(next.x, next.y) != 2) break;  // a line's other end
          path.push_back(next);
          prev = cur;
          cur = next;
        }
        // The path excludes junction pixels, so n = 2 removes just one-pixel branches.
        if (cl < 0 || static_cast<int>(path.size()) >= n || arms[cl] < 3)
          continue;
        if (best.empty() || path.size() < best.size()) best = path;
      }
    if (best.empty()) return;
    for (Point p : best) b.at(p.x, p.y) = 0;
  }
}

int otsu_threshold(const uint64_t hist[256]) {
  // Imports the 64-bit count as a single word, whatever the width of the platform's long.
  auto big = [](uint64_t v) {
    mpz_class z;
    mpz_import(z.get_mpz_t(), 1, 1, sizeof v, 0, 0, &v);
    return z;
  };
  mpz_class total = 0, sum = 0;
  for (int v = 0; v < 256; ++v) {
    total += big(hist[v]);
    sum += big(hist[v]) * v;
  }
  int best = 128;
  // A numerator of -1 lets the first valid split win, even one that scores 0.
  mpz_class best_num = -1, best_den = 1;
  for (int t = 1; t <= 255; ++t) {
    mpz_class n0 = 0, s0 = 0;
    for (int v = 0; v < t; ++v) {
      n0 += big(hist[v]);
      s0 += big(hist[v]) * v;
    }
    // An empty class would make the denominator zero. A histogram that is empty or has a single
    // value skips every t and returns 128.
    if (n0 == 0 || n0 == total) continue;
    const mpz_class a = total * s0 - n0 * sum;
    const mpz_class num = a * a;
    const mpz_class den = n0 * (total - n0);
    // Compares the fractions by cross-multiplying, exact because both denominators are positive.
    // One pixel at 10 and one at 20 score 100/1 for every t from 11 to 20, and the strict
    // comparison keeps 11.
    if (num * best_den > best_num * den) {
      best = t;
      best_num = num;
      best_den = den;
    }
  }
  return best;
}

}  // namespace ref
