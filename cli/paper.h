// Real sizes for vector output: lengths with units, paper sizes, and where
// the drawing goes on the sheet.
#pragma once

#include <cstddef>
#include <string>

// A length as given: its value in millimetres, and the unit it was written
// in ("mm", "cm", "in", "pt" or "px"; px is 1/96 inch, as in CSS and SVG).
struct Length {
  double mm = 0;
  std::string unit;
};

// Millimetres in one `unit`; 0 for an unknown unit.
double unit_mm(const std::string& unit);

// "12.5mm", "3in", ... into `out`. `fallback` is the unit of a bare number
// (empty: a bare number is refused). False on anything else, on 0 or less
// and on more than 100 m.
bool parse_length(const std::string& text, const std::string& fallback, Length& out);

enum class Orientation { kAuto, kPortrait, kLandscape };

// What the command line asked for the drawing's size and sheet.
struct Paper {
  // --size: width and height to fit inside (an unset one, mm 0, is free).
  Length size_w, size_h;
  double dpi = 0;  // --dpi; 0 when not given
  bool page = false;
  bool named_page = false;  // a4, letter, ...: turned to suit the drawing
  Length page_w, page_h;
  double margin_mm = 10;
  Orientation orientation = Orientation::kAuto;
  // The drawing's own size applies: no option of this struct was given.
  bool is_default() const { return size_w.mm == 0 && size_h.mm == 0 && dpi == 0 && !page; }
};

// Parses --size W[xH] (or xH): each number with a unit, or a bare one taking
// the other's unit. Throws nothing; false with `error` set.
bool parse_size_option(const std::string& text, Paper& paper, std::string& error);
// Parses --page NAME or WxH.
bool parse_page_option(const std::string& text, Paper& paper, std::string& error);

// Where a width x height pixel drawing lies on its sheet.
struct Placement {
  double sheet_w_mm = 0, sheet_h_mm = 0;
  double mm_per_px = 0;
  // Where pixel coordinate (0, 0) lies, from the sheet's top-left corner.
  double left_mm = 0, top_mm = 0;
  // Units for the SVG's width and height.
  std::string unit_w = "px", unit_h = "px";
  bool is_default = true;
};

// Sizes and places the drawing; false with `error` set when a drawing of
// the size asked for does not fit inside the page's margins.
bool place_drawing(const Paper& paper, size_t width, size_t height, Placement& out,
                   std::string& error);

// "210", "157.5", "0.3333": at most 4 decimals, no trailing zeros.
std::string decimal_text(double v);

// The SVG's width, height and viewBox attributes: the sheet in its units,
// the viewBox in pixel coordinates covering the sheet, so that the paths
// keep their pixel coordinates. The default placement gives the pixel
// size in px, as always.
std::string svg_frame(const Placement& at, size_t width, size_t height);
