/*
 * Declares the options for vector output and turns their texts into the run's settings.
 * add_vector_options comes before parsing and apply_vector_options after it, as the latter asks
 * the parser which options were given. It settles first whether and in which format the run writes
 * vectors, then refuses options that do not fit, then reads the values, and last checks that the
 * line settings can be traced. Errors leave as a UsageError, possibly with the Options partly
 * filled.
 */
#include "vector_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "colour_names.h"
#include "number.h"
#include "options.h"
#include "paper.h"
#include "plot.h"
#include "svg.h"
#include "svg_colour.h"

// The parser writes into `args` later, so it must outlive the parse. Values are kept as text,
// which lets the readers below quote them in their messages, and a repeated option takes its last
// value.
void add_vector_options(CLI::App& app, VectorArgs& args) {
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_flag("--svg", args.svg);
  app.add_flag("--join", args.join);
  app.add_flag("--curves", args.curves);
  app.add_option("--simplify", args.simplify)->multi_option_policy(last);
  app.add_option("--stroke", args.stroke)->multi_option_policy(last);
  app.add_option("--stroke-width", args.stroke_width,
                 "Line width: pixels, or with a unit (mm, cm, in, pt, px)")
      ->type_name("W")
      ->multi_option_policy(last);
  app.add_option("--size", args.size,
                 "Drawing size, fitted keeping its aspect (200mm, 8x10in)")
      ->type_name("W[xH]")
      ->multi_option_policy(last);
  app.add_option("--dpi", args.dpi, "Drawing size from pixels per inch")
      ->type_name("N")
      ->multi_option_policy(last);
  app.add_option("--page", args.page,
                 "Sheet: a0..a5, letter, legal or WxH; drawing centred")
      ->type_name("PAGE")
      ->multi_option_policy(last);
  app.add_option("--margin", args.margin, "With --page: room kept at each edge (10mm)")
      ->type_name("M")
      ->multi_option_policy(last);
  app.add_flag("--landscape", args.landscape, "With --page: the sheet wider than tall");
  app.add_flag("--portrait", args.portrait, "With --page: the sheet taller than wide");
}

namespace {

// The width on paper, or in pixels for a bare number (as it always was).
void read_stroke_width(const std::string& text, VectorOptions& v) {
  // A bare number is tried first: "2" is two pixels, while "2mm" goes on to parse_length.
  if (const std::optional<double> bare = read_decimal(text)) {
    const double wd = *bare;
    // Written as !(wd > 0) so that a NaN is refused as well.
    if (!(wd > 0) || wd > 1e6)
      throw UsageError{"--stroke-width: '" + text + "' is not a width (more than 0)"};
    // The SVG text is rounded to six significant digits, while stroke_px keeps the full value:
    // 1.23456789 is written as "1.23457".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", wd);
    v.stroke_width = buf;
    v.stroke_px = wd;
    return;
  }
  Length len;
  if (!parse_length(text, "", len))
    throw UsageError{"--stroke-width: '" + text +
                     "' is not a width (pixels, or more than 0 with a unit: mm, cm, in, "
                     "pt or px)"};
  // The pixel fields keep their defaults here; a stroke_mm above 0 is what marks the width as one
  // on paper.
  v.stroke_mm = len.mm;
}

// "0", "0mm", "0.0in": no margin (which parse_length, wanting more than
// 0, refuses).
bool is_zero(const std::string& text) {
  // Splits off the trailing letters: "0.0in" gives "0.0" and "in". Letters alone, or a unit that
  // unit_mm does not know, are not a zero.
  size_t k = text.size();
  while (k > 0 && std::isalpha(static_cast<unsigned char>(text[k - 1]))) --k;
  const std::string unit = text.substr(k);
  if (k == 0 || (!unit.empty() && unit_mm(unit) == 0)) return false;
  // At least one 0 is required, so that "." does not pass for a number.
  bool digit = false;
  for (size_t i = 0; i < k; ++i) {
    if (text[i] != '0' && text[i] != '.') return false;
    digit = digit || text[i] == '0';
  }
  return digit;
}

void read_paper(const CLI::App& app, const VectorArgs& args, Paper& paper) {
  std::string error;
  if (app.count("--size") > 0 && app.count("--dpi") > 0)
    throw UsageError{"--size and --dpi: give one of them (each sets the drawing's size)"};
  if (app.count("--size") > 0 && !parse_size_option(args.size, paper, error))
    throw UsageError{error};
  if (app.count("--dpi") > 0) {
    const std::optional<double> dpi = read_decimal(args.dpi);
    if (!dpi || !(*dpi > 0) || *dpi > 1e6)
      throw UsageError{"--dpi: '" + args.dpi +
                       "' is not a resolution in pixels per inch (more than 0)"};
    paper.dpi = *dpi;
  }
  const bool page = app.count("--page") > 0;
  // Tested before the early return below, so that these options are refused without --page and not
  // silently ignored.
  for (const char* name : {"--margin", "--landscape", "--portrait"})
    if (app.count(name) > 0 && !page)
      throw UsageError{std::string(name) + ": only with --page"};
  if (args.landscape && args.portrait)
    throw UsageError{"--landscape and --portrait: give one of them"};
  if (!page) return;
  if (!parse_page_option(args.page, paper, error)) throw UsageError{error};
  paper.orientation = args.landscape  ? Orientation::kLandscape
                      : args.portrait ? Orientation::kPortrait
                                      : Orientation::kAuto;
  if (app.count("--margin") > 0) {
    Length m;
    if (is_zero(args.margin))
      m.mm = 0;
    else if (!parse_length(args.margin, "", m))
      throw UsageError{"--margin: '" + args.margin +
                       "' is not a length with a unit (mm, cm, in, pt or px), or 0"};
    paper.margin_mm = m.mm;
  }
  // The margin is taken off the shorter side twice, so the test holds whichever way the sheet is
  // turned. On A4, 210 mm wide, a margin of 100 mm leaves 10 mm and passes; 105 mm leaves 0 and is
  // refused.
  const double room = std::min(paper.page_w.mm, paper.page_h.mm) - 2 * paper.margin_mm;
  if (!(room > 0))
    throw UsageError{"--margin: " + args.margin + " leaves no room on the " +
                     decimal_text(paper.page_w.mm) + " x " + decimal_text(paper.page_h.mm) +
                     " mm page"};
}

}  // namespace

void apply_vector_options(const CLI::App& app, const VectorArgs& args,
                          Options& o) {
  VectorOptions& v = o.vector;
  const bool batch = app.count("--output-dir") > 0;
  // In a batch the format comes from --output-format, where --svg may stand in for it or agree
  // with it: --svg with "pdf" or "png" is refused.
  if (batch) {
    // --svg is --output-format svg: the batch names its outputs <name>.svg.
    const VectorFormat f = vector_format_of_extension(o.output_format);
    if (args.svg && !o.output_format.empty() && f != VectorFormat::kSvg)
      throw UsageError{"--svg: cannot be combined with --output-format " +
                       o.output_format};
    v.on = args.svg || f != VectorFormat::kNone;
    if (v.on) {
      v.format = args.svg ? VectorFormat::kSvg : f;
      if (o.output_format.empty()) o.output_format = "svg";
    }
  } else {
    // With an input and an output file, the output's extension alone turns vector output on:
    // "in.png out.pdf" needs no flag. Any other number of files leaves it off.
    v.format = o.files.size() == 2 ? vector_format_of_path(o.files[1]) : VectorFormat::kNone;
    v.on = v.format != VectorFormat::kNone;
    if (args.svg && v.format != VectorFormat::kSvg)
      throw UsageError{"--svg: OUTPUT must end in .svg"};
  }

  // This needs v.on from above and comes before any value is read, so a misplaced option is
  // reported as misplaced even if its value is bad too.
  for (const char* name : {"--simplify", "--stroke", "--stroke-width", "--join", "--curves",
                           "--size", "--dpi", "--page", "--margin", "--landscape",
                           "--portrait"})
    if (app.count(name) > 0 && !v.on)
      throw UsageError{std::string(name) +
                       ": only for SVG output and the other vector formats: OUTPUT.svg, "
                       ".pdf, .eps, .dxf, .hpgl or .plt (or --svg or --output-format with "
                       "--output-dir)"};
  for (const char* name : {"--stroke", "--stroke-width"})
    if (app.count(name) > 0 && v.on && !has_line_style(v.format))
      throw UsageError{std::string(name) + ": only for SVG, PDF and EPS output (" +
                       vector_format_name(v.format) +
                       " leaves the line's colour and width to the pen or the program)"};
  if (app.count("--simplify") > 0) {
    const std::optional<double> t = read_decimal(args.simplify);
    // 0 is accepted here, unlike for widths; with --curves it makes the strokes stay polylines.
    if (!t || *t < 0 || *t > 1e6)
      throw UsageError{"--simplify: '" + args.simplify +
                       "' is not a distance in pixels (0 or more)"};
    v.simplify = *t;
  }
  v.join = args.join;
  v.curves = args.curves;
  if (app.count("--stroke") > 0) {
    // The SVG text and the numeric colour are taken from the same result, so all formats draw one
    // colour.
    const std::optional<std::string> colour = svg_colour(args.stroke);
    // PDF and EPS need the colour as numbers.
    if (!colour || !colour_rgb(*colour, v.stroke_rgb))
      throw UsageError{"--stroke: '" + args.stroke +
                       "' is not a colour (#rgb, #rrggbb or an SVG colour "
                       "name such as red)"};
    v.stroke = *colour;
  }
  if (app.count("--stroke-width") > 0) read_stroke_width(args.stroke_width, v);
  // Without vector output the loop above has already refused every paper option, so this call then
  // changes nothing.
  read_paper(app, args, v.paper);
  if (v.on) {
    // Asked for a single channel, so only settings that rule out tracing even a grey image stop
    // the run here. Whether a colour image can be traced depends on its own channel count.
    const std::string why = vector_refusal(o.settings.vals, 1);
    if (!why.empty()) throw UsageError{why};
  }
}
