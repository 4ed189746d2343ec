/*
 * Decides whether a text is a line colour that can go into an SVG file, and returns it in the form
 * to write. Hex colours are checked by length and digits; other texts are lower-cased and looked
 * up in the keyword table by binary search. The table must stay in strcmp order, or names that are
 * in it would not be found.
 */
#include "svg_colour.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

// The colour keywords of SVG 1.1 (section 4.4): the ones every SVG
// renderer knows. Kept sorted for the binary search.
const char* const kSvgColourKeywords[] = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige",
    "bisque", "black", "blanchedalmond", "blue", "blueviolet", "brown",
    "burlywood", "cadetblue", "chartreuse", "chocolate", "coral", "cornflowerblue",
    "cornsilk", "crimson", "cyan", "darkblue", "darkcyan", "darkgoldenrod",
    "darkgray", "darkgreen", "darkgrey", "darkkhaki", "darkmagenta", "darkolivegreen",
    "darkorange", "darkorchid", "darkred", "darksalmon", "darkseagreen", "darkslateblue",
    "darkslategray", "darkslategrey", "darkturquoise", "darkviolet", "deeppink", "deepskyblue",
    "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite", "forestgreen",
    "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray",
    "green", "greenyellow", "grey", "honeydew", "hotpink", "indianred",
    "indigo", "ivory", "khaki", "lavender", "lavenderblush", "lawngreen",
    "lemonchiffon", "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray",
    "lightgreen", "lightgrey", "lightpink", "lightsalmon", "lightseagreen", "lightskyblue",
    "lightslategray", "lightslategrey", "lightsteelblue", "lightyellow", "lime", "limegreen",
    "linen", "magenta", "maroon", "mediumaquamarine", "mediumblue", "mediumorchid",
    "mediumpurple", "mediumseagreen", "mediumslateblue", "mediumspringgreen", "mediumturquoise", "mediumvioletred",
    "midnightblue", "mintcream", "mistyrose", "moccasin", "navajowhite", "navy",
    "oldlace", "olive", "olivedrab", "orange", "orangered", "orchid",
    "palegoldenrod", "palegreen", "paleturquoise", "palevioletred", "papayawhip", "peachpuff",
    "peru", "pink", "plum", "powderblue", "purple", "red",
    "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen",
    "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray",
    "slategrey", "snow", "springgreen", "steelblue", "tan", "teal",
    "thistle", "tomato", "turquoise", "violet", "wheat", "white",
    "whitesmoke", "yellow", "yellowgreen",
};
// Counted here, where the array's size is known, because the header declares the table without
// one. The extern declarations in that header are also what make these two constants visible
// outside this file.
const size_t kSvgColourKeywordCount = std::size(kSvgColourKeywords);

std::optional<std::string> svg_colour(std::string_view text) {
  if (!text.empty() && text[0] == '#') {
    // The lengths include the '#': 4 for "#rgb" and 7 for "#rrggbb", so "#abcd" is refused.
    if (text.size() != 4 && text.size() != 7) return std::nullopt;
    for (size_t k = 1; k < text.size(); ++k)
      if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
    // Hex digits mean the same in either case, so "#FFF" is returned as written.
    return std::string(text);
  }
  std::string name;
  for (const char c : text) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto end = kSvgColourKeywords + kSvgColourKeywordCount;
  // The search gives the first keyword that is not below the name, which need not be a match:
  // "gren" lands on "grey". That is why equality is tested afterwards, and the end of the table
  // before it, as "zzz" lands there and it must not be read. An empty text lands on "aliceblue"
  // and is refused too.
  const auto it = std::lower_bound(kSvgColourKeywords, end, name, [](const char* k, const std::string& n) {
    return std::strcmp(k, n.c_str()) < 0;
  });
  if (it == end || name != *it) return std::nullopt;
  return name;
}
