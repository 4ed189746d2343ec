// Line colours an SVG renderer draws: #rgb, #rrggbb and the SVG colour
// keywords. Anything else (a typo, "inherit", "none", "currentColor")
// would leave the drawing empty or depend on the viewer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// `text` as the stroke attribute's value, keywords in lower case (XML
// attribute values are case-sensitive, and the keywords are defined in
// lower case), or nullopt when it is not such a colour.
std::optional<std::string> svg_colour(std::string_view text);

// The keywords, in alphabetical order.
extern const char* const kSvgColourKeywords[];
extern const size_t kSvgColourKeywordCount;
