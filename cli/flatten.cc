/*
 * Turns a background colour given as text into three bytes, then blends two- and four-band rasters
 * over it in place, using the colour's luminance when the raster is gray.
 */
#include "flatten.h"

#include <cctype>

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which the parser rejects.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The threshold step's luminance rule, so a gray background is the gray
// the filter would make of that colour.
uint8_t luminance(const Rgb& c) {
  const float g = static_cast<float>((0.587 * c[1] + 0.299 * c[0]) + 0.114 * c[2]);
  // The cast truncates: pure red gives 76.245, so 76.
  return g > 255.0f ? 255 : static_cast<uint8_t>(g);
}

}  // namespace

bool parse_background(const std::string& text, Rgb& out) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "white") return out = {255, 255, 255}, true;
  if (t == "black") return out = {0, 0, 0}, true;
  if ((t.size() != 4 && t.size() != 7) || t[0] != '#') return false;
  const bool shorthand = t.size() == 4;
  for (int i = 0; i < 3; ++i) {
    const int hi = hex(t[shorthand ? 1 + i : 1 + 2 * i]);
    const int lo = hex(t[shorthand ? 1 + i : 2 + 2 * i]);
    // A bad later digit leaves earlier channels of `out` already overwritten.
    if (hi < 0 || lo < 0) return false;
    // Times 17 repeats the digit: #f80 gives 255, 136, 0.
    out[i] = static_cast<uint8_t>(shorthand ? hi * 17 : hi * 16 + lo);
  }
  return true;
}

void flatten(Raster& r, const Rgb& background, bool keep_alpha) {
  if (r.bands != 2 && r.bands != 4) return;
  const size_t in = static_cast<size_t>(r.bands);
  const size_t colours = in - 1;
  const size_t out = keep_alpha ? in : colours;
  const uint8_t gray = luminance(background);
  const size_t n = r.width * r.height;
  uint8_t* p = r.pixels.data();
  // Front to back in place: a pixel's output never lies past its input.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* src = p + i * in;
    uint8_t* dst = p + i * out;
    const unsigned a = src[colours];
    uint8_t px[4];
    for (size_t c = 0; c < colours; ++c) {
      const unsigned b = colours == 1 ? gray : background[c];
      // Adding 127 rounds to nearest: 200 at alpha 128 over 255 is 58112 / 255, so 227.
      px[c] = static_cast<uint8_t>((src[c] * a + b * (255 - a) + 127) / 255);
    }
    px[colours] = static_cast<uint8_t>(a);
    for (size_t c = 0; c < out; ++c) dst[c] = px[c];
  }
  if (!keep_alpha) {
    r.bands = static_cast<int>(colours);
    // Shrinks only after the loop, which reads input up to the old end.
    r.pixels.resize(n * out);
  }
}
