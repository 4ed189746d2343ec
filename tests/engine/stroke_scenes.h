// Photo-like and line-art images of every layout, traced as the SVG output
// traces them, and small drawn fixtures, for the tests of tracing, joined
// strokes and curves.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_util.h"
#include "fenwire/engine.h"
#include "fenwire/trace.h"

namespace fwtest {

using Pix = std::pair<int64_t, int64_t>;  // (x, y)

inline Pix pixel_of(const fw::Point& p) {
  return {static_cast<int64_t>(std::floor(p.x)), static_cast<int64_t>(std::floor(p.y))};
}

// A small drawn fixture: the mask and each line pixel's label.
struct Art {
  size_t w = 0, h = 0;
  std::vector<uint8_t> mask;
  std::map<Pix, char> label;
};

// Rows of text: '.' is background, any other character a line pixel named
// by it.
inline Art draw(const std::vector<std::string>& rows) {
  Art a;
  a.h = rows.size();
  a.w = rows.empty() ? 0 : rows[0].size();
  a.mask.assign(a.w * a.h, 0);
  for (size_t y = 0; y < a.h; ++y)
    for (size_t x = 0; x < a.w; ++x)
      if (rows[y][x] != '.') {
        a.mask[y * a.w + x] = 1;
        a.label[{static_cast<int64_t>(x), static_cast<int64_t>(y)}] = rows[y][x];
      }
  return a;
}

// A photo stand-in (shaded discs on a gradient, with grain) or a line
// drawing (dark strokes and rings on white, with specks).
inline Image stroke_scene(Rng& rng, size_t w, size_t h, const Layout& lay, bool line_art) {
  Image img(w, h, lay.bpp);
  const int colours = lay.bytes;
  struct Shape {
    double cx, cy, r, ring;
    int value[3];
  };
  std::vector<Shape> shapes(1 + rng.below(7));
  for (Shape& s : shapes) {
    s.cx = rng.below(static_cast<uint32_t>(w) + 1);
    s.cy = rng.below(static_cast<uint32_t>(h) + 1);
    s.r = 1 + rng.below(static_cast<uint32_t>(std::max(w, h) / 2 + 1));
    s.ring = line_art ? 0.6 + rng.below(20) / 10.0 : (rng.coin(30) ? s.r / 3 : 1e9);
    for (int& v : s.value) v = line_art ? rng.below(60) : rng.below(256);
  }
  // Straight strokes in line art.
  const int bars = line_art ? static_cast<int>(rng.below(4)) : 0;
  std::vector<std::array<double, 5>> lines(static_cast<size_t>(bars));
  for (auto& l : lines)
    l = {static_cast<double>(rng.below(static_cast<uint32_t>(w) + 1)),
         static_cast<double>(rng.below(static_cast<uint32_t>(h) + 1)),
         static_cast<double>(rng.below(static_cast<uint32_t>(w) + 1)),
         static_cast<double>(rng.below(static_cast<uint32_t>(h) + 1)), 0.6 + rng.below(15) / 10.0};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      int v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = line_art ? 245 : static_cast<int>((x * 180 / std::max<size_t>(w, 1) + y * 60 / std::max<size_t>(h, 1) + 40 * c) % 256);
      for (const Shape& s : shapes) {
        const double d = std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy);
        const bool in = line_art ? std::fabs(d - s.r) <= s.ring : d <= s.r && d >= s.r - s.ring;
        if (in)
          for (int c = 0; c < 3; ++c) v[c] = s.value[c];
      }
      for (const auto& l : lines) {
        const double vx = l[2] - l[0], vy = l[3] - l[1], len2 = vx * vx + vy * vy;
        double t = len2 > 0 ? ((x + 0.5 - l[0]) * vx + (y + 0.5 - l[1]) * vy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        if (std::hypot(l[0] + t * vx - x - 0.5, l[1] + t * vy - y - 0.5) <= l[4])
          for (int& c : v) c = 20;
      }
      const int grain = line_art ? (rng.coin(2) ? -200 : 0) : static_cast<int>(rng.below(41)) - 20;
      for (int c = 0; c < colours; ++c)
        img.at(x, y, c) = static_cast<uint8_t>(std::clamp(v[c] + grain, 0, 255));
      if (colours < lay.bpp) img.at(x, y, colours) = rng.byte();
    }
  return img;
}

// The photo preset's stages, or the line-art preset's.
inline fw::Settings scene_settings(const Layout& lay, bool line_art) {
  fw::Settings s;
  if (line_art) {
    s.vals.mode = BW_COLOR;
    s.auto_threshold = true;
    s.threshold_method = fw::ThresholdMethod::kOtsu;
    s.vals.color = 0;
    s.despeckle = 4;
    s.prune = 4;
  } else {
    s.vals.mode = SOBEL;
    s.smooth = 20;
    s.color_edges = lay.rgb;
    s.nms = true;
    s.auto_threshold = true;
    s.threshold_method = fw::ThresholdMethod::kEdge;
    s.hysteresis_auto = true;
    s.min_length = 6;
  }
  return s;
}

struct Scene {
  std::string what;
  size_t w = 0, h = 0;
  Image img;
  fw::Settings settings;
  Layout layout;
};

// Every layout, both kinds, sizes from 1 x 1 up.
inline std::vector<Scene> stroke_scenes(uint64_t seed) {
  std::vector<Scene> out;
  Rng rng(seed);
  const std::vector<std::pair<size_t, size_t>> sizes = {
      {1, 1}, {2, 3}, {9, 1}, {17, 9}, {40, 40}, {96, 64}, {160, 120}};
  for (const Layout& lay : layouts())
    for (const bool art : {false, true})
      for (const auto& [w, h] : sizes)
        for (int k = 0; k < 2; ++k) {
          Scene s;
          s.what = std::string(lay.name) + (art ? " line-art " : " photo ") + std::to_string(w) +
                   "x" + std::to_string(h) + " #" + std::to_string(k);
          s.w = w;
          s.h = h;
          s.img = stroke_scene(rng, w, h, lay, art);
          s.settings = scene_settings(lay, art);
          s.layout = lay;
          out.push_back(std::move(s));
        }
  return out;
}

// The scene's lines through the public call, at simplify 0.
inline std::vector<fw::Path> trace_scene(const Scene& s, bool join, int threads = 1) {
  Image copy = s.img;
  fw::ImageView view{copy.px.data(), s.w, s.h, s.w * static_cast<size_t>(s.layout.bpp),
                     static_cast<fw::Layout>(s.layout.bpp)};
  fw::TraceOptions o;
  o.simplify = 0;
  o.join = join;
  fw::RunOptions run;
  run.threads = threads;
  std::vector<fw::Path> paths;
  const fw::TraceRun r = fw::trace(view, s.settings, o, run, paths);
  EXPECT_TRUE(r.filter.ok && r.trace.ok) << s.what;
  return paths;
}

}  // namespace fwtest
