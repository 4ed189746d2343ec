#include "vector_options.h"

#include <cstdio>
#include <optional>

#include "number.h"
#include "options.h"
#include "svg.h"
#include "svg_colour.h"

void add_vector_options(CLI::App& app, VectorArgs& args) {
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_flag("--svg", args.svg);
  app.add_flag("--join", args.join);
  app.add_flag("--curves", args.curves);
  app.add_option("--simplify", args.simplify)->multi_option_policy(last);
  app.add_option("--stroke", args.stroke)->multi_option_policy(last);
  app.add_option("--stroke-width", args.stroke_width)
      ->multi_option_policy(last);
}

void apply_vector_options(const CLI::App& app, const VectorArgs& args,
                          Options& o) {
  VectorOptions& v = o.vector;
  const bool batch = app.count("--output-dir") > 0;
  if (batch) {
    // --svg is --output-format svg: the batch names its outputs <name>.svg.
    if (args.svg && !o.output_format.empty() && o.output_format != "svg")
      throw UsageError{"--svg: cannot be combined with --output-format " +
                       o.output_format};
    v.on = args.svg || o.output_format == "svg";
    if (v.on) o.output_format = "svg";
  } else {
    v.on = o.files.size() == 2 && is_svg_path(o.files[1]);
    if (args.svg && !v.on) throw UsageError{"--svg: OUTPUT must end in .svg"};
  }

  for (const char* name : {"--simplify", "--stroke", "--stroke-width", "--join", "--curves"})
    if (app.count(name) > 0 && !v.on)
      throw UsageError{std::string(name) +
                       ": only for SVG output (OUTPUT.svg, or --svg with "
                       "--output-dir)"};
  if (app.count("--simplify") > 0) {
    const std::optional<double> t = read_decimal(args.simplify);
    if (!t || *t < 0 || *t > 1e6)
      throw UsageError{"--simplify: '" + args.simplify +
                       "' is not a distance in pixels (0 or more)"};
    v.simplify = *t;
  }
  v.join = args.join;
  v.curves = args.curves;
  if (app.count("--stroke") > 0) {
    const std::optional<std::string> colour = svg_colour(args.stroke);
    if (!colour)
      throw UsageError{"--stroke: '" + args.stroke +
                       "' is not a colour (#rgb, #rrggbb or an SVG colour "
                       "name such as red)"};
    v.stroke = *colour;
  }
  if (app.count("--stroke-width") > 0) {
    const std::optional<double> wd = read_decimal(args.stroke_width);
    if (!wd || !(*wd > 0) || *wd > 1e6)
      throw UsageError{"--stroke-width: '" + args.stroke_width +
                       "' is not a width in pixels (more than 0)"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", *wd);
    v.stroke_width = buf;
  }
  if (v.on) {
    const std::string why = vector_refusal(o.settings.vals, 1);
    if (!why.empty()) throw UsageError{why};
  }
}
