/*
 * Turns the texts of --size and --page into millimetre lengths, works out where a pixel drawing
 * lies on its sheet, and words the result as SVG attributes. The option parsers fill a Paper
 * through parse_length, which keeps the written unit beside the millimetres so that the output can
 * be stated in it. place_drawing turns that Paper into a Placement, which svg_frame then reads.
 * The option parsers and place_drawing report failure by returning false with a message.
 */
#include "paper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "number.h"

namespace {

constexpr double kMaxMm = 100000;  // 100 m: past any plotter or cutter bed

struct NamedPage {
  const char* name;
  double w, h;  // portrait
  // The unit the sheet is stated in; w and h are millimetres even where this is "in".
  const char* unit;
};
constexpr NamedPage kPages[] = {
    {"a0", 841, 1189, "mm"},   {"a1", 594, 841, "mm"},       {"a2", 420, 594, "mm"},
    {"a3", 297, 420, "mm"},    {"a4", 210, 297, "mm"},       {"a5", 148, 210, "mm"},
    {"letter", 215.9, 279.4, "in"}, {"legal", 215.9, 355.6, "in"},
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits "WxH" at its 'x' (not the one of a "px"); `has_x` false when there
// is none.
void split_x(const std::string& text, std::string& w, std::string& h, bool& has_x) {
  // An 'x' straight after a 'p' is passed over, so "800pxx600px" splits into "800px" and "600px".
  // Only lower case is matched; parse_pair lowers the text first.
  size_t x = text.find('x');
  while (x != std::string::npos && x > 0 && text[x - 1] == 'p') x = text.find('x', x + 1);
  has_x = x != std::string::npos;
  w = text.substr(0, x);
  h = has_x ? text.substr(x + 1) : std::string();
}

// A number and its unit letters, apart.
void split_unit(const std::string& text, std::string& number, std::string& unit) {
  size_t k = text.size();
  while (k > 0 && std::isalpha(static_cast<unsigned char>(text[k - 1]))) --k;
  number = text.substr(0, k);
  unit = lower(text.substr(k));
}

// Both parts of "WxH" as lengths; a bare part takes the other's unit. One
// part may be empty when `one_may_be_empty`.
bool parse_pair(const std::string& name, const std::string& text, bool one_may_be_empty,
                Length& w, Length& h, std::string& error) {
  const std::string units = " (units mm, cm, in, pt or px, e.g. 200mm or 8x10in)";
  std::string sw, sh;
  bool has_x = false;
  split_x(lower(text), sw, sh, has_x);
  std::string nw, uw, nh, uh;
  split_unit(sw, nw, uw);
  split_unit(sh, nh, uh);
  // In "8x10in" the first part is bare, so both sides are read in inches; a part with its own unit
  // keeps it, as parse_length uses the fallback only for a bare number.
  const std::string unit = uw.empty() ? uh : uw;
  if (unit.empty()) {
    error = name + ": '" + text + "' has no unit" + units;
    return false;
  }
  // Cleared first, so a side left out ends with mm 0, which place_drawing reads as free.
  w = Length{};
  h = Length{};
  if (!sw.empty() && !parse_length(sw, unit, w)) {
    error = name + ": '" + text + "' is not a length" + units;
    return false;
  }
  if (has_x && !sh.empty() && !parse_length(sh, unit, h)) {
    error = name + ": '" + text + "' is not a length" + units;
    return false;
  }
  // A trailing 'x' as in "200mmx" is refused for either option; "x200mm" passes where one part may
  // be empty.
  if (has_x && (sh.empty() || (sw.empty() && !one_may_be_empty))) {
    error = name + ": '" + text + "' is not WIDTHxHEIGHT" + units;
    return false;
  }
  if (!has_x && !one_may_be_empty) {
    error = name + ": '" + text + "' is not a page name or WIDTHxHEIGHT" + units;
    return false;
  }
  return true;
}

}  // namespace

double unit_mm(const std::string& unit) {
  if (unit == "mm") return 1;
  if (unit == "cm") return 10;
  if (unit == "in") return 25.4;
  if (unit == "pt") return 25.4 / 72;
  if (unit == "px") return 25.4 / 96;
  return 0;
}

bool parse_length(const std::string& text, const std::string& fallback, Length& out) {
  std::string_view rest;
  const std::optional<double> v = read_decimal(text, &rest);
  if (!v) return false;
  std::string unit = lower(std::string(rest));
  if (unit.empty()) unit = fallback;
  const double per = unit_mm(unit);
  // Written as !(v > 0) so that a NaN is refused too. out is set only after this line, so a failed
  // parse leaves it as it was.
  if (per == 0 || !(*v > 0) || *v * per > kMaxMm) return false;
  out.mm = *v * per;
  out.unit = unit;
  return true;
}

bool parse_size_option(const std::string& text, Paper& paper, std::string& error) {
  return parse_pair("--size", text, true, paper.size_w, paper.size_h, error);
}

bool parse_page_option(const std::string& text, Paper& paper, std::string& error) {
  const std::string name = lower(text);
  for (const NamedPage& p : kPages)
    if (name == p.name) {
      paper.page = true;
      paper.named_page = true;
      paper.page_w = Length{p.w, p.unit};
      paper.page_h = Length{p.h, p.unit};
      return true;
    }
  // Without an 'x' or a leading digit the text is taken for a misspelt page name and gets the list
  // of names; "300mm" goes on to parse_pair and its message about units. An empty text is tested
  // as 'a', having no first character.
  if (name.find('x') == std::string::npos &&
      !std::isdigit(static_cast<unsigned char>(name.empty() ? 'a' : name[0]))) {
    error = "--page: '" + text + "' is not a4, a3, letter, ... (a0 to a5, letter, legal) " +
            "or WIDTHxHEIGHT with a unit";
    return false;
  }
  if (!parse_pair("--page", text, false, paper.page_w, paper.page_h, error)) return false;
  paper.page = true;
  paper.named_page = false;
  return true;
}

bool place_drawing(const Paper& paper, size_t width, size_t height, Placement& out,
                   std::string& error) {
  out = Placement{};
  // At least one pixel a side, since both are divisors below.
  const double w = static_cast<double>(std::max<size_t>(width, 1));
  const double h = static_cast<double>(std::max<size_t>(height, 1));
  double scale = 25.4 / 96;  // as the SVG has always been: one pixel, one px
  bool fixed = false;
  if (paper.dpi > 0) {
    scale = 25.4 / paper.dpi;
    fixed = true;
    out.unit_w = out.unit_h = "in";
  } else if (paper.size_w.mm > 0 || paper.size_h.mm > 0) {
    // An unset side gets an infinite scale, so the minimum comes from the other. For 1000 x 500
    // pixels, "200mm" gives 0.2 mm a pixel, and "200mmx50mm" gives min(0.2, 0.1) = 0.1.
    const double sx = paper.size_w.mm > 0 ? paper.size_w.mm / w : HUGE_VAL;
    const double sy = paper.size_h.mm > 0 ? paper.size_h.mm / h : HUGE_VAL;
    scale = std::min(sx, sy);
    fixed = true;
    const std::string& first = paper.size_w.mm > 0 ? paper.size_w.unit : paper.size_h.unit;
    out.unit_w = paper.size_w.mm > 0 ? paper.size_w.unit : first;
    out.unit_h = paper.size_h.mm > 0 ? paper.size_h.unit : first;
  }
  out.is_default = paper.is_default();
  if (!paper.page) {
    out.mm_per_px = scale;
    out.sheet_w_mm = w * scale;
    out.sheet_h_mm = h * scale;
    return true;
  }

  double pw = paper.page_w.mm, ph = paper.page_h.mm;
  bool landscape = false;
  switch (paper.orientation) {
    case Orientation::kLandscape: landscape = true; break;
    case Orientation::kPortrait: landscape = false; break;
    // A named sheet turns to suit the drawing (it is then drawn larger); a
    // WxH sheet is taken as given, as a cutter bed is.
    case Orientation::kAuto: landscape = paper.named_page ? w > h : pw > ph; break;
  }
  if (landscape != (pw > ph)) std::swap(pw, ph);
  const double m = paper.margin_mm;
  const double aw = pw - 2 * m, ah = ph - 2 * m;
  // A size or dpi asked for is kept and may fail to fit; otherwise the drawing fills the space.
  // 1000 x 500 pixels on automatic a4 with 10 mm margins turn it to 297 x 210, leaving 277 x 190,
  // so the scale is min(0.277, 0.38) = 0.277.
  if (!fixed) scale = std::min(aw / w, ah / h);
  const double dw = w * scale, dh = h * scale;
  // A hair over from rounding the size given is still a fit.
  if (dw > aw * (1 + 1e-9) || dh > ah * (1 + 1e-9)) {
    error = "the drawing (" + decimal_text(dw) + " x " + decimal_text(dh) +
            " mm) does not fit inside the margins of the " + decimal_text(pw) + " x " +
            decimal_text(ph) + " mm page (" + decimal_text(aw) + " x " + decimal_text(ah) +
            " mm)";
    return false;
  }
  out.sheet_w_mm = pw;
  out.sheet_h_mm = ph;
  out.mm_per_px = scale;
  out.left_mm = (pw - dw) / 2;
  out.top_mm = (ph - dh) / 2;
  out.unit_w = out.unit_h = paper.page_w.unit;
  return true;
}

std::string decimal_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A zero offset negated by svg_frame prints as "-0.0000" and is cut to "-0" above.
  if (s == "-0") s = "0";
  return s;
}

std::string svg_frame(const Placement& at, size_t width, size_t height) {
  if (at.is_default) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "width=\"" + w + "px\" height=\"" + h + "px\" viewBox=\"0 0 " + w + " " + h + "\"";
  }
  // Dividing millimetres by mm_per_px gives pixels. With a margin the origin is negative, because
  // the sheet starts before pixel (0, 0): a 10 mm left offset at 0.277 mm a pixel starts the
  // viewBox at -36.1011.
  const double s = at.mm_per_px;
  return "width=\"" + decimal_text(at.sheet_w_mm / unit_mm(at.unit_w)) + at.unit_w +
         "\" height=\"" + decimal_text(at.sheet_h_mm / unit_mm(at.unit_h)) + at.unit_h +
         "\" viewBox=\"" + decimal_text(-at.left_mm / s) + " " + decimal_text(-at.top_mm / s) +
         " " + decimal_text(at.sheet_w_mm / s) + " " + decimal_text(at.sheet_h_mm / s) + "\"";
}
