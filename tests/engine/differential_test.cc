// The engine against the straightforward reference, bit for bit, on
// generated images of every layout and many sizes, contents and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_util.h"

namespace fwtest {
namespace {

using Content = std::function<void(Image&, Rng&)>;

// Fills the colour channels; alpha (if any) gets noise so a stage that
// touches it shows up.
void fill_alpha(Image& img, const Layout& lay, Rng& rng) {
  // Equal counts mean there is no extra byte per pixel. Returning here also draws nothing from
  // rng, so the images that follow depend on whether the layout has alpha.
  if (lay.bpp == lay.bytes) return;
  for (size_t p = 0; p < img.w * img.h; ++p) {
    // Alpha sits right after the colour bytes. With bpp 4 and bytes 3, pixel 2 has its alpha at 2
    // * 4 + 3 = 11.
    img.px[p * static_cast<size_t>(img.bpp) + static_cast<size_t>(lay.bytes)] =
        rng.byte();
  }
}

// Visits pixels row by row and channels innermost. That order fixes which random draw lands in
// which byte, so changing it changes the images of callers whose f uses rng.
template <typename F>
void per_channel(Image& img, int bytes, bool correlated, F f) {
  for (size_t y = 0; y < img.h; ++y) {
    for (size_t x = 0; x < img.w; ++x) {
      for (int c = 0; c < bytes; ++c) {
        // f runs once per channel even when correlated is set; the flag just pins its channel
        // argument to 0. Channels come out equal when f depends on its arguments alone.
        img.at(x, y, c) = f(x, y, correlated ? 0 : c);
      }
    }
  }
}

// Foreground shapes: filled discs and rectangles, some thick enough to
// need many thinning passes, some with holes.
void draw_blobs(Image& img, int bytes, Rng& rng, int count, bool thick,
                uint8_t bg, uint8_t fg) {
  // The background goes down first, because the shapes below overwrite it in order and later
  // shapes cover earlier ones.
  per_channel(img, bytes, true, [&](size_t, size_t, int) { return bg; });
  const int w = static_cast<int>(img.w);
  const int h = static_cast<int>(img.h);
  for (int k = 0; k < count; ++k) {
    const int cx = static_cast<int>(rng.below(static_cast<uint32_t>(w)));
    const int cy = static_cast<int>(rng.below(static_cast<uint32_t>(h)));
    // Thick shapes may reach a radius of the whole short side, others a third of it. For 23 x 29
    // and thin shapes, lim is 7 and r runs from 1 to 7. The max keeps lim at 1 for tiny images,
    // where 2 / 3 would give 0.
    const int lim = std::max(1, std::min(w, h) / (thick ? 1 : 3));
    const int r = 1 + static_cast<int>(rng.below(static_cast<uint32_t>(lim)));
    const bool disc = rng.coin();
    const uint8_t v = k % 4 == 3 ? bg : fg;  // every fourth shape cuts a hole
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int dx = x - cx;
        const int dy = y - cy;
        // A rectangle reaches r to each side but r / 2 + 1 up and down, so r = 6 gives 13 x 9
        // pixels. Centres lie inside the image and the loops stay within it, so shapes near an
        // edge are clipped.
        const bool in = disc ? dx * dx + dy * dy <= r * r
                             : std::abs(dx) <= r && std::abs(dy) <= r / 2 + 1;
        if (in) {
          for (int c = 0; c < bytes; ++c) {
            img.at(static_cast<size_t>(x), static_cast<size_t>(y), c) = v;
          }
        }
      }
    }
  }
}

// The name is used both in failure messages and by tests that select a content by string, so
// renaming an entry means updating those lists too.
struct NamedContent {
  const char* name;
  std::function<void(Image&, int bytes, Rng&)> fill;
};

// Built once on first use. Tests walk the entries in order with one shared Rng, so inserting or
// reordering entries changes the images generated after that point.
const std::vector<NamedContent>& contents() {
  static const std::vector<NamedContent> c = {
      {"noise",
       [](Image& img, int bytes, Rng& rng) {
         per_channel(img, bytes, false,
                     [&](size_t, size_t, int) { return rng.byte(); });
       }},
      {"binary",
       [](Image& img, int bytes, Rng& rng) {
         const uint32_t density = 20 + rng.below(60);
         const bool corr = rng.coin();
         per_channel(img, bytes, corr, [&](size_t, size_t, int) {
           return static_cast<uint8_t>(rng.coin(density) ? 255 : 0);
         });
       }},
      {"steps",
       [](Image& img, int bytes, Rng& rng) {
         // The range includes 0 and the full width. At 0 every column counts as right of the step
         // and at img.w none does, so the straight edge can vanish.
         const size_t sx = rng.below(static_cast<uint32_t>(img.w) + 1);
         const size_t sy = rng.below(static_cast<uint32_t>(img.h) + 1);
         uint8_t lv[3][4];
         // All three rows are filled even for a one-channel layout, which keeps the number of
         // draws here independent of the layout.
         for (auto& ch : lv) {
           for (auto& v : ch) v = rng.pick(std::vector<uint8_t>{0, 50, 127, 128, 200, 255});
         }
         const bool diag = rng.coin(30);
         per_channel(img, bytes, rng.coin(), [&](size_t x, size_t y, int c) {
           // The diagonal form is a slanted edge through (sx, sy). The horizontal split at sy
           // still applies on top of it.
           const bool right = diag ? x + y >= sx + sy : x >= sx;
           // Bit 0 of the index means right of the step, bit 1 means at or below sy. With a
           // straight step at sx = 3, sy = 4, the pixel (5, 1) takes level 1 and (5, 6) takes
           // level 3.
           return lv[c][(right ? 1 : 0) + (y >= sy ? 2 : 0)];
         });
       }},
      {"blobs",
       [](Image& img, int bytes, Rng& rng) {
         draw_blobs(img, bytes, rng, 2 + static_cast<int>(rng.below(6)), false,
                    0, 255);
       }},
      {"thick_blobs",
       [](Image& img, int bytes, Rng& rng) {
         const bool dark = rng.coin();
         draw_blobs(img, bytes, rng, 1 + static_cast<int>(rng.below(3)), true,
                    dark ? 255 : 0, dark ? 0 : 255);
       }},
      {"gradient",
       [](Image& img, int bytes, Rng& rng) {
         int gx[3], gy[3], off[3];
         for (int c = 0; c < 3; ++c) {
           // Slopes run from -20 to 20 in quarter levels, so at most 5 levels per pixel. The
           // integer division makes plateaus: slope 3 gives 0, 0, 1, 2 for x = 0 to 3.
           gx[c] = static_cast<int>(rng.below(41)) - 20;
           gy[c] = static_cast<int>(rng.below(41)) - 20;
           off[c] = static_cast<int>(rng.below(256));
         }
         per_channel(img, bytes, rng.coin(30), [&](size_t x, size_t y, int c) {
           const int v = off[c] + gx[c] * static_cast<int>(x) / 4 +
                         gy[c] * static_cast<int>(y) / 4;
           // The ramp can leave the byte range on wide images. Clamping turns that into flat black
           // or white areas, where a plain cast would wrap around.
           return static_cast<uint8_t>(std::clamp(v, 0, 255));
         });
       }},
      {"near_levels",
       // values around the thresholds under test
       [](Image& img, int bytes, Rng& rng) {
         static const std::vector<uint8_t> lv = {0,   1,   2,   126, 127,
                                                 128, 129, 130, 254, 255};
         per_channel(img, bytes, rng.coin(),
                     [&](size_t, size_t, int) { return rng.pick(lv); });
       }},
      {"blob_near_threshold",
       // shapes whose inside and outside sit one level apart around 128
       [](Image& img, int bytes, Rng& rng) {
         draw_blobs(img, bytes, rng, 3, rng.coin(), 127, 128);
         // Flipping the lowest bit turns 127 into 126 and 128 into 129, so a flipped pixel stays
         // on its side of 128 but can cross a threshold of 127 or 129. The loop covers alpha bytes
         // as well; callers run fill_alpha afterwards, which replaces them.
         for (size_t k = 0; k < img.px.size(); ++k) {
           if (rng.coin(5)) img.px[k] = static_cast<uint8_t>(img.px[k] ^ 1);
         }
       }},
      {"constant",
       [](Image& img, int bytes, Rng& rng) {
         const uint8_t v = rng.pick(std::vector<uint8_t>{0, 128, 255, 77});
         per_channel(img, bytes, true, [&](size_t, size_t, int) { return v; });
       }},
  };
  return c;
}

const std::vector<std::pair<size_t, size_t>>& sizes() {
  static const std::vector<std::pair<size_t, size_t>> s = {
      {1, 1},  {1, 2},  {2, 1},   {1, 9},   {9, 1},   {2, 2},
      {3, 3},  {4, 5},  {5, 4},   {1, 40},  {40, 1},  {2, 23},
      {11, 13}, {16, 16}, {17, 9}, {23, 29}, {37, 19}, {12, 31}};
  return s;
}

// Modes 1 to 6 select an edge operator. The values 7, -1 and 1000 match none, and there the edge
// stage must leave the channel as it is.
const std::vector<int32_t> kModes = {0, 1, 2, 3, 4, 5, 6, 7, -1, 1000};
// The values 0 and -1 have no byte below them and 256 has every byte below it, so these give a
// uniform result. The others sit on or beside levels the contents use.
const std::vector<int32_t> kThresholds = {0, 1, 2, 127, 128, 129, 254, 255,
                                          256, -1, 77};
// For Laplace and Prewitt, amounts 0, 64 and 128 scale by 0.5, 1 and 1.5. On that line the scale
// reaches 0 at -64, with -63 and -65 on either side of the sign change.
const std::vector<int32_t> kAmounts = {
    0, 1, 2, 63, 64, 127, 128, 129, 255, 256, -1, -63, -64, -65, -128,
    -1000, 1000000, INT_MAX, INT_MIN, 77};
// Thinning reports every tenth pass, so 9, 10 and 11 end just before, on and just after the first
// report.
const std::vector<int32_t> kSteps = {0, 1, 2, 3, 5, 9, 10, 11, 20, 1024,
                                     -1, INT_MAX, INT_MIN};

class ApplyFilterVsReference : public ::testing::TestWithParam<Layout> {};

// Every mode and every flag combination at the default values, then random
// draws from the interesting values of the numeric settings.
TEST_P(ApplyFilterVsReference, GeneratedImages) {
  const Layout lay = GetParam();
  // The seed depends on the layout alone, so one layout can be run by itself and still produce the
  // same images.
  Rng rng(static_cast<uint64_t>(lay.bpp) * 1000003u);
  for (const auto& [w, h] : sizes()) {
    for (const auto& content : contents()) {
      Image img(w, h, lay.bpp);
      content.fill(img, lay.bytes, rng);
      fill_alpha(img, lay, rng);
      const std::string what = std::string(content.name);
      for (int32_t mode : kModes) {
        // Each of the four bits drives one setting. For example, 13 is 8 + 4 + 1: colour 255,
        // thinning on, invert off, desaturate on.
        for (int flags = 0; flags < 16; ++flags) {
          LineVals v;
          v.mode = mode;
          v.desaturate = flags & 1;
          v.invert = (flags >> 1) & 1;
          v.thinning = (flags >> 2) & 1;
          v.color = (flags & 8) ? 255 : 0;
          ASSERT_TRUE(same_as_reference(img, lay, v, false, true, what));
        }
      }
      for (int k = 0; k < 40; ++k) {
        LineVals v;
        // Most draws use modes 0 to 6; the rest pick from the full list, which also holds the
        // unmatched values.
        v.mode = rng.coin(85) ? static_cast<int32_t>(rng.below(7))
                              : rng.pick(kModes);
        v.threshold = rng.pick(kThresholds);
        v.amount = rng.pick(kAmounts);
        v.steps = rng.pick(kSteps);
        v.desaturate = static_cast<int32_t>(rng.below(2));
        v.invert = static_cast<int32_t>(rng.below(2));
        v.thinning = static_cast<int32_t>(rng.below(2));
        v.color = rng.coin() ? 255 : 0;
        const bool preview = rng.coin(20);
        const bool with_sink = rng.coin(90);
        ASSERT_TRUE(same_as_reference(img, lay, v, preview, with_sink, what));
      }
    }
  }
}

// Larger images with thick shapes: many thinning passes, every tenth one
// reported, and the edge operators' progress over many rows.
TEST_P(ApplyFilterVsReference, LargerImagesManyPasses) {
  const Layout lay = GetParam();
  Rng rng(77 + static_cast<uint64_t>(lay.bpp));
  const std::vector<std::pair<size_t, size_t>> big = {
      {97, 61}, {64, 130}, {150, 3}, {3, 150}};
  for (const auto& [w, h] : big) {
    for (const char* name : {"thick_blobs", "noise", "blob_near_threshold"}) {
      Image img(w, h, lay.bpp);
      for (const auto& c : contents()) {
        // The lookup compares strings, so a name missing from contents() would leave the colours
        // unfilled without failing the test.
        if (std::string(c.name) == name) c.fill(img, lay.bytes, rng);
      }
      fill_alpha(img, lay, rng);
      for (int32_t mode : {0, 1, 5, 6, 9}) {
        // Three steps end before the first report at pass 10, ten steps end exactly on it, and
        // 1024 leaves room for the thinning to finish by itself.
        for (int32_t steps : {3, 10, 1024}) {
          for (int flags = 0; flags < 4; ++flags) {
            LineVals v;
            v.mode = mode;
            v.steps = steps;
            v.desaturate = flags & 1;
            v.color = (flags & 2) ? 255 : 0;
            v.threshold = rng.pick(kThresholds);
            ASSERT_TRUE(same_as_reference(img, lay, v, false, true, name));
          }
        }
      }
    }
  }
}

// Sizes that cross the row bands, tiles and vector widths a faster engine
// may use, with their odd tails.
TEST_P(ApplyFilterVsReference, BandAndVectorBoundaries) {
  const Layout lay = GetParam();
  Rng rng(123 + static_cast<uint64_t>(lay.bpp));
  // Several sides sit just past a power of two: 513, 257, 129, 65 and 33 leave a tail of one, and
  // 1031 leaves seven after 1024.
  const std::vector<std::pair<size_t, size_t>> dims = {
      {513, 7}, {7, 513}, {300, 257}, {1031, 2}, {65, 33}, {129, 63}};
  for (const auto& [w, h] : dims) {
    for (const char* name : {"noise", "thick_blobs", "near_levels"}) {
      Image img(w, h, lay.bpp);
      for (const auto& c : contents()) {
        if (std::string(c.name) == name) c.fill(img, lay.bytes, rng);
      }
      fill_alpha(img, lay, rng);
      for (int32_t mode = 0; mode <= 6; ++mode) {
        for (int32_t thinning : {0, 1}) {
          LineVals v;
          v.mode = mode;
          v.thinning = thinning;
          v.desaturate = static_cast<int32_t>(rng.below(2));
          v.invert = static_cast<int32_t>(rng.below(2));
          v.color = rng.coin() ? 255 : 0;
          v.amount = rng.pick(kAmounts);
          v.threshold = rng.pick(kThresholds);
          ASSERT_TRUE(same_as_reference(img, lay, v, false, true, name));
        }
      }
    }
  }
}

// A square thicker than 310 pixels needs more than 155 deleting passes.
TEST_P(ApplyFilterVsReference, SquareBeyond155Passes) {
  const Layout lay = GetParam();
  Rng rng(99);
  Image img(334, 336, lay.bpp);
  for (size_t y = 0; y < img.h; ++y) {
    for (size_t x = 0; x < img.w; ++x) {
      // The square is 330 pixels on a side, with margins of 2 columns and 3 rows. Each pass peels
      // one pixel from every side, so it takes 330 / 2 = 165 deleting passes.
      const bool in = x >= 2 && x < 332 && y >= 3 && y < 333;
      for (int c = 0; c < lay.bytes; ++c) {
        // Inside values are 200 to 249 and outside values 0 to 99, so the noise never crosses the
        // default threshold of 128 and the thresholded shape stays a solid square.
        img.at(x, y, c) = in ? static_cast<uint8_t>(200 + rng.below(50))
                             : static_cast<uint8_t>(rng.below(100));
      }
    }
  }
  fill_alpha(img, lay, rng);
  // With 165 passes needed, 1024 lets the thinning finish, while 160 and 156 cut it off with a
  // partly thinned shape that must match too.
  for (int32_t steps : {1024, 160, 156}) {
    LineVals v;
    v.mode = BW_COLOR;
    v.steps = steps;
    ASSERT_TRUE(same_as_reference(img, lay, v, false, true, "square"));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ApplyFilterVsReference,
                         ::testing::ValuesIn(layouts()),
                         [](const auto& info) {
                           // The layout name becomes part of the test name, so googletest needs it
                           // to be unique and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Colours whose luminance lands next to a whole number, where the order of
// the sum, the narrowing to float or the truncation decide the byte.
std::vector<uint8_t> tricky_luminance_pixels() {
  std::vector<uint8_t> out;
  for (int c0 = 0; c0 < 256; ++c0) {
    for (int c1 = 0; c1 < 256; ++c1) {
      for (int c2 = 0; c2 < 256; ++c2) {
        const double g = (0.587 * c1 + 0.299 * c0) + 0.114 * c2;
        const double other = 0.299 * c0 + (0.587 * c1 + 0.114 * c2);
        const float gf = 0.299f * c0 + 0.587f * c1 + 0.114f * c2;
        const int exact = static_cast<int>(g);
        const int narrowed = static_cast<int>(static_cast<float>(g));
        // Keeps a colour when float narrowing, another summing order or all-float arithmetic
        // changes the truncated byte, or when the sum is practically whole. For 128, 128, 128 the
        // double sum is just under 128 and truncates to 127, but narrowing first gives 128.
        if (narrowed != exact || static_cast<int>(other) != exact ||
            static_cast<int>(gf) != narrowed ||
            std::fabs(g - std::round(g)) < 1e-9) {
          // Caps the list at 60000 colours of three bytes each. Checking before the pushes keeps
          // the list in whole triples.
          if (out.size() >= 3 * 60000) return out;
          out.push_back(static_cast<uint8_t>(c0));
          out.push_back(static_cast<uint8_t>(c1));
          out.push_back(static_cast<uint8_t>(c2));
        }
      }
    }
  }
  return out;
}

// Sweeping the threshold over every level reveals each pixel's luminance
// byte exactly.
TEST(LuminanceVsReference, EveryThresholdOnBoundaryColours) {
  const std::vector<uint8_t> rgb = tricky_luminance_pixels();
  // Guards against an empty search: more than 300 bytes means over 100 colours were found.
  ASSERT_GT(rgb.size(), 300u);
  Rng rng(5);
  // Picked by position, and the loop below writes channels 0 to 2, so entries 2 and 3 of layouts()
  // must have three colour channels.
  for (const Layout& lay : {layouts()[2], layouts()[3]}) {
    const size_t n = rgb.size() / 3 + 2000;
    Image img(n, 1, lay.bpp);
    for (size_t p = 0; p < n; ++p) {
      for (int c = 0; c < 3; ++c) {
        img.at(p, 0, c) = p < rgb.size() / 3 ? rgb[p * 3 + static_cast<size_t>(c)]
                                             : rng.byte();
      }
    }
    fill_alpha(img, lay, rng);
    // A pixel flips between t equal to its luminance and t one higher: pure green, at 149, gives 0
    // for threshold 149 and 255 for 150. The values at both ends lie outside the byte range and
    // give a uniform result.
    for (int32_t t = -1; t <= 257; ++t) {
      LineVals v;
      v.mode = BW_COLOR;
      v.thinning = 0;
      v.threshold = t;
      ASSERT_TRUE(same_as_reference(img, lay, v, true, false, "luminance"));
    }
  }
}

// The operators and thinning called directly on bordered buffers whose
// border is not a copy of the edge, as any caller of the public entry
// points may hand over.
TEST(OperatorsVsReference, ArbitraryBorderedBuffers) {
  Rng rng(11);
  // These sizes include the border, so 3 is the first with an interior pixel; below that there is
  // nothing to process.
  const std::vector<size_t> dims = {0, 1, 2, 3, 4, 5, 7, 12, 13, 27, 33};
  for (size_t width : dims) {
    for (size_t height : dims) {
      for (int32_t mode : kModes) {
        for (int k = 0; k < 6; ++k) {
          std::vector<uint8_t> buf(width * height);
          // Rounds 2 and 5 use pure black and white, and round 5 is also the preview round. Round
          // 0 keeps the amount at 128, so each mode sees noise at that setting.
          const bool binary = k % 3 == 2;
          for (auto& b : buf) b = binary ? (rng.coin() ? 255 : 0) : rng.byte();
          LineVals v;
          v.mode = mode;
          v.amount = k == 0 ? 128 : rng.pick(kAmounts);
          const bool preview = k == 5;
          // Both calls work in place, so each side needs its own copy of the same input.
          std::vector<uint8_t> e = buf;
          std::vector<uint8_t> r = buf;
          RecordingSink se;
          RecordingSink sr;
          engine_edge_detect(e.data(), width, height, preview, v, &se);
          ref::edge_detect(r.data(), width, height, preview, fwtest::ref_vals(v), &sr);
          ASSERT_EQ(e, r) << width << "x" << height << " " << describe(v);
          // The recorded progress must agree as well as the pixels, in content and in order.
          ASSERT_EQ(se.events, sr.events)
              << width << "x" << height << " " << describe(v);
        }
      }
    }
  }
}

TEST(ThinningVsReference, ArbitraryBorderedBuffers) {
  Rng rng(12);
  const std::vector<size_t> dims = {0, 1, 2, 3, 4, 5, 8, 13, 30, 47};
  for (size_t width : dims) {
    for (size_t height : dims) {
      for (int k = 0; k < 12; ++k) {
        std::vector<uint8_t> buf(width * height);
        // Densities run from 30 to 94 percent foreground, from scattered specks to nearly solid
        // areas with small holes.
        const uint32_t density = 30 + rng.below(65);
        for (auto& b : buf) b = rng.coin(density) ? 255 : 0;
        LineVals v;
        // The first four rounds allow 1024 passes, ample for a buffer of at most 47 x 47; the
        // others may stop early or get zero or negative steps.
        v.steps = k < 4 ? 1024 : rng.pick(kSteps);
        const bool preview = k == 11;
        std::vector<uint8_t> e = buf;
        std::vector<uint8_t> r = buf;
        RecordingSink se;
        RecordingSink sr;
        engine_thinning(e.data(), width, height, preview, v, &se);
        ref::thinning(r.data(), width, height, preview, fwtest::ref_vals(v), &sr);
        ASSERT_EQ(e, r) << width << "x" << height << " steps=" << v.steps;
        ASSERT_EQ(se.events, sr.events)
            << width << "x" << height << " steps=" << v.steps;
      }
    }
  }
}

TEST(StoreDataVsReference, GatherAndScatterEveryChannel) {
  Rng rng(13);
  for (int bpp = 1; bpp <= 4; ++bpp) {
    for (size_t w : {1, 2, 3, 8}) {
      for (size_t h : {1, 2, 5}) {
        for (int ch = 0; ch < bpp; ++ch) {
          Image img(w, h, bpp);
          for (auto& b : img.px) b = rng.byte();
          // The channel buffer has a border one cell wide on every side, hence two more in each
          // direction than the block.
          std::vector<uint8_t> be((w + 2) * (h + 2));
          for (auto& b : be) b = rng.byte();
          // Both buffers start with the same noise, so a cell that just one side leaves unwritten
          // shows up as a difference.
          std::vector<uint8_t> br = be;
          std::vector<uint8_t> ie = img.px;
          std::vector<uint8_t> ir = img.px;
          // The last argument chooses the direction: 0 gathers a channel from the block into the
          // buffer, 1 scatters the buffer's interior back into the block.
          engine_store_data(ie.data(), be.data(), ch, bpp, 0, w, 0, h, 0);
          ref::store_data(ir.data(), br.data(), ch, bpp, 0, w, 0, h, 0);
          ASSERT_EQ(be, br) << "gather " << w << "x" << h << " bpp " << bpp;
          ASSERT_EQ(ie, img.px) << "gather must not write the block";
          // Fresh noise also fills the border, so it no longer repeats the edge pixels and a
          // scatter that read border cells would give different bytes.
          for (auto& b : be) b = rng.byte();
          br = be;
          engine_store_data(ie.data(), be.data(), ch, bpp, 0, w, 0, h, 1);
          ref::store_data(ir.data(), br.data(), ch, bpp, 0, w, 0, h, 1);
          ASSERT_EQ(ie, ir) << "scatter " << w << "x" << h << " bpp " << bpp;
          ASSERT_EQ(be, br) << "scatter must not write the buffer";
        }
      }
    }
  }
}

TEST(CconcVsReference, EveryRing) {
  // Nine cells with two values each give 512 patterns, so this covers every black and white input.
  // Bit i sets cell i: bits = 5 sets cells 0 and 2 to 255.
  for (int bits = 0; bits < 512; ++bits) {
    int ia[9];
    for (int i = 0; i < 9; ++i) ia[i] = (bits >> i) & 1 ? 255 : 0;
    EXPECT_EQ(fw::cconc(ia), ref::cconc(ia)) << "ring bits " << bits;
  }
}

}  // namespace
}  // namespace fwtest
