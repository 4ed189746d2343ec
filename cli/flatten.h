// Cut-outs: an image composited over a background colour before it is
// filtered, so that transparent areas count as that colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image_io.h"

using Rgb = std::array<uint8_t, 3>;

// #rgb, #rrggbb, white or black; false when `text` is none of them.
bool parse_background(const std::string& text, Rgb& out);

// Each colour channel c with alpha a becomes (c a + b (255 - a) + 127) / 255,
// b the background's channel (on a gray layout its luminance). The alpha is
// then dropped, unless `keep_alpha`; rasters without alpha are left alone.
void flatten(Raster& r, const Rgb& background, bool keep_alpha);
