// The command-line options of vector output (SVG, HPGL, DXF, PDF, EPS),
// kept apart from the others.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

struct Options;

struct VectorArgs {
  bool svg = false, join = false, curves = false;
  std::string simplify, stroke, stroke_width;
  std::string size, dpi, page, margin;
  bool landscape = false, portrait = false;
};

void add_vector_options(CLI::App& app, VectorArgs& args);

// Decides whether the run writes SVG and checks the options that go with
// it; throws UsageError. Call once the files and settings are known.
void apply_vector_options(const CLI::App& app, const VectorArgs& args,
                          Options& o);
