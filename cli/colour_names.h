// The colours --stroke takes, as RGB for the formats that need numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// #rgb, #rrggbb or one of the 147 SVG/CSS colour keywords (any case) into
// `rgb`; false for anything else.
bool colour_rgb(const std::string& text, std::array<uint8_t, 3>& rgb);
