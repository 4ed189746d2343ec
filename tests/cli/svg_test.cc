// SVG output of the fenwire tool: its paths against the tracer run on the
// engine's own result, the options and their errors, batch naming, and the
// files opened by Inkscape and rsvg-convert.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include <vips/vips8>

#include "cli_test_util.h"
#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "svg_colour.h"

namespace fs = std::filesystem;
using vips::VImage;

namespace {

using clitest::have;
using clitest::Pixels;
using clitest::read_image;
using clitest::Result;
using clitest::run_program;
using clitest::slurp;
using clitest::write_image;
// The engine's result on the block at (x, y), as the tool computes it.
using clitest::engine_region;

// Registration has to happen before RUN_ALL_TESTS, which initialising this namespace-scope
// variable ensures. googletest takes ownership of the environment, so nothing here deletes it.
const auto* const kVipsEnv =
    ::testing::AddGlobalTestEnvironment(new clitest::VipsEnv("svg_tests"));

// Soft blobs with noise: thick regions, so the lines have junctions, loops
// and ends.
Pixels photo(int w, int h, int bands, unsigned seed) {
  // The cast comes first so that the whole product is computed in size_t rather than int.
  Pixels p{w, h, bands, std::vector<uint8_t>(static_cast<size_t>(w) * h * bands)};
  // Unsigned arithmetic wraps at 32 bits, so a seed gives the same picture on each run and a
  // failure can be repeated.
  uint32_t s = seed * 2654435761u + 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bands; ++c) {
        s = s * 1664525u + 1013904223u;
        // The top six bits of s give 0 to 63, so the noise runs from -32 to 31. With the wave's 90
        // either way, v stays between 6 and 249 and the noise is not flattened at 0 or 255.
        const double v = 128 + 90 * std::sin(x * 0.31 + c + seed) *
                                   std::cos(y * 0.23 - seed) +
                         static_cast<int>(s >> 26) - 32;
        p.px[p.at(x, y, c)] =
            static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
      }
  return p;
}


// Turns the w by h block at (x, y) into the tracer's input: one byte per pixel, 1 on a line and 0
// elsewhere, in rows of exactly w bytes. Callers therefore pass the block's width as the stride
// too.
std::vector<uint8_t> line_mask(const Pixels& p, const LineVals& v, int x,
                               int y, int w, int h) {
  const uint8_t line = fw::line_value(v);
  // The second band of two and the fourth of four are left out, so a pixel counts as a line by its
  // gray or its three colour bands alone.
  const int colours = p.bands <= 2 ? 1 : 3;
  std::vector<uint8_t> m(static_cast<size_t>(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // With three colours each band has to equal the line value; a pixel that matches in one or
      // two of them is not a line.
      bool on = true;
      for (int c = 0; c < colours; ++c)
        on = on && p.px[p.at(x + i, y + j, c)] == line;
      m[static_cast<size_t>(j) * w + i] = on;
    }
  return m;
}

// What parse_svg recovers from a file. The sizes stay text so that a test also checks the unit, as
// in "37px".
struct Svg {
  std::string width, height, viewbox;
  std::vector<fw::Path> paths;
  // Set when the group carries the default stroke exactly: black, one wide, with round caps and
  // joins. A file written with --stroke or --stroke-width leaves it false.
  bool styled = false;
};

// Reads the tool's own markup: one path element per path, M/L/Z only.
Svg parse_svg(const std::string& text) {
  Svg s;
  std::smatch m;
  // Stopping at the first > keeps the search inside the opening svg tag, so a width further down
  // cannot match.
  if (std::regex_search(text, m, std::regex("<svg [^>]*width=\"([^\"]*)\"")))
    s.width = m[1];
  if (std::regex_search(text, m, std::regex("<svg [^>]*height=\"([^\"]*)\"")))
    s.height = m[1];
  if (std::regex_search(text, m, std::regex("viewBox=\"([^\"]*)\"")))
    s.viewbox = m[1];
  s.styled = std::regex_search(
      text, std::regex("<g fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" "
                       "stroke-linecap=\"round\" stroke-linejoin=\"round\">"));
  // A path element with any attribute besides d does not match. It would be missing from the
  // result and show up as a wrong path count.
  const std::regex path("<path d=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path);
       it != std::sregex_iterator(); ++it) {
    fw::Path p;
    const std::string d = (*it)[1];
    // The coordinate pair is optional because Z has none. "M1.5,1.5 L1.5,1.5" gives two tokens and
    // so two equal points in an open path.
    const std::regex token("([MLZ])(?:(-?[0-9.]+),(-?[0-9.]+))?");
    for (auto t = std::sregex_iterator(d.begin(), d.end(), token);
         t != std::sregex_iterator(); ++t) {
      if ((*t)[1] == "Z") {
        p.closed = true;
        continue;
      }
      // M must come exactly when the path has no points yet. This fails both for an element that
      // starts with L and for a second M in the same element.
      EXPECT_EQ((*t)[1] == "M", p.points.empty()) << d;
      p.points.push_back({std::stod((*t)[2]), std::stod((*t)[3])});
    }
    s.paths.push_back(p);
  }
  return s;
}

class SvgTest : public clitest::ScratchTest {
 protected:
  SvgTest() : ScratchTest("/tmp/fenwire-svg-XXXXXX") {}
  Result tool(const std::string& bin, const std::vector<std::string>& args) const {
    return run_program(bin, args, root_);
  }
  // Compares the whole directory listing, so a leftover temporary file or a newly made directory
  // fails as surely as a missing output.
  void expect_only(const std::set<std::string>& names) const {
    std::set<std::string> got;
    for (const auto& e : fs::directory_iterator(dir_))
      got.insert(e.path().filename().string());
    EXPECT_EQ(got, names);
  }
};

// Builds the engine settings that match a set of command-line options. Fields not named here, such
// as the threshold, keep their LineVals defaults.
LineVals vals(int mode, int desaturate, int invert, int color) {
  LineVals v;
  v.mode = mode;
  v.desaturate = desaturate;
  v.invert = invert;
  v.color = color;
  return v;
}

// args goes to the tool and vals to the engine, and the test expects the same drawing from both.
// The two must be changed together.
struct Setting {
  const char* name;
  std::vector<std::string> args;
  LineVals vals;
};

// The sobel entry builds its values in a lambda because vals() takes no threshold. It runs at
// once, so the table holds plain values.
const std::vector<Setting> kSettings = {
    {"defaults", {}, LineVals{}},
    {"sobel", {"-m", "sobel", "-t", "100"}, [] {
       LineVals v;
       v.mode = SOBEL;
       v.threshold = 100;
       return v;
     }()},
    // Lines come out black here: the tracer follows the line value.
    {"roberts inverted black", {"-m", "roberts", "--invert", "--target", "black"},
     vals(ROBERTS, 1, 1, 0)},
    {"none black target", {"-m", "none", "--target", "black"}, vals(BW_COLOR, 1, 0, 0)},
    {"none gray no-desaturate", {"-m", "none", "--no-desaturate"}, vals(BW_COLOR, 0, 0, 255)},
};

TEST_F(SvgTest, PathsAreTheTracedEngineLines) {
  for (int bands = 1; bands <= 4; ++bands) {
    const Pixels in = photo(37, 29, bands, static_cast<unsigned>(bands));
    write_image(path("in.png"), in);
    for (const Setting& s : kSettings) {
      // The tool refuses colour input without desaturate, so that setting is run on one and two
      // bands only.
      if (bands >= 3 && s.vals.desaturate == 0) continue;
      for (const char* simplify : {"0", "0.5", "2"}) {
        const std::string what = std::string(s.name) + ", " +
                                 std::to_string(bands) + " bands, simplify " +
                                 simplify;
        std::vector<std::string> args = s.args;
        // At 0.5 the option is left off, while the expected paths are still traced at 0.5. This
        // pins the tool's default tolerance.
        if (std::string(simplify) != "0.5")
          args.insert(args.end(), {"--simplify", simplify});
        args.insert(args.end(), {path("in.png"), path("out.svg")});
        const Result r = run(args);
        // The test has to stop here on failure: out.svg is reused, and the checks below would
        // otherwise read the file of the previous round.
        ASSERT_EQ(r.code, 0) << what << ": " << r.err;
        const Svg svg = parse_svg(slurp(path("out.svg")));
        EXPECT_EQ(svg.width, "37px") << what;
        EXPECT_EQ(svg.height, "29px") << what;
        EXPECT_EQ(svg.viewbox, "0 0 37 29") << what;
        EXPECT_TRUE(svg.styled) << what;

        // The expected drawing is rebuilt from the same input through the library: engine, mask,
        // trace, then order.
        const Pixels done = engine_region(in, s.vals, 0, 0, in.w, in.h);
        const std::vector<uint8_t> mask = line_mask(done, s.vals, 0, 0, in.w, in.h);
        fw::TraceOptions o;
        o.simplify = std::stod(simplify);
        std::vector<fw::Path> want = fw::trace_lines(mask.data(), 37, 29, 37, o);
        // Paths are compared by index below, so the traced list must first be put into the order
        // in which the tool draws.
        fw::order_paths(want);
        // Without this, a fixture with no lines would pass by comparing two empty drawings.
        ASSERT_FALSE(want.empty()) << what << ": the fixture has no lines";
        ASSERT_EQ(svg.paths.size(), want.size()) << what;
        for (size_t k = 0; k < want.size(); ++k) {
          EXPECT_EQ(svg.paths[k].points, want[k].points) << what << " path " << k;
          EXPECT_EQ(svg.paths[k].closed, want[k].closed) << what << " path " << k;
        }
        // At simplify 0 the points are exactly the line pixels' centres.
        if (std::string(simplify) == "0") {
          // Points lie at pixel centres, so 12.5 stands for pixel 12. Sets are used because a
          // pixel may appear in more than one path, and equality catches both missing and extra
          // pixels.
          std::set<std::pair<int, int>> got, lines;
          for (const fw::Path& p : svg.paths)
            for (const fw::Point& q : p.points)
              got.insert({static_cast<int>(q.x - 0.5), static_cast<int>(q.y - 0.5)});
          for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x)
              if (mask[static_cast<size_t>(y) * in.w + x]) lines.insert({x, y});
          EXPECT_EQ(got, lines) << what;
        }
      }
    }
  }
}

TEST_F(SvgTest, RegionTracesOnlyItsRectangleInImageCoordinates) {
  const Pixels in = photo(40, 30, 3, 5);
  write_image(path("in.png"), in);
  // Each case pairs the option's text with the rectangle left after clipping to the 40 by 30
  // image. "-3,-2,12,9" spans x -3 to 9 and y -2 to 7, which leaves 9 by 7 at the origin;
  // "30,20,50,50" leaves 10 by 10.
  struct Case {
    const char* region;
    int x, y, w, h;
  } cases[] = {{"7,5,20,17", 7, 5, 20, 17}, {"-3,-2,12,9", 0, 0, 9, 7},
               {"30,20,50,50", 30, 20, 10, 10}};
  for (const Case& c : cases) {
    const Result r = run({"-q", "--simplify", "0", "--region", c.region,
                          path("in.png"), path("out.svg")});
    ASSERT_EQ(r.code, 0) << r.err;
    const Svg svg = parse_svg(slurp(path("out.svg")));
    // The drawing keeps the size of the whole image, whatever the region.
    EXPECT_EQ(svg.viewbox, "0 0 40 30");
    const LineVals v;
    const Pixels done = engine_region(in, v, c.x, c.y, c.w, c.h);
    const std::vector<uint8_t> mask = line_mask(done, v, c.x, c.y, c.w, c.h);
    // The mask starts at the region's corner, so the origin is what moves the traced points back
    // into image coordinates. Without it the paths would be right in shape but shifted.
    fw::TraceOptions o;
    o.simplify = 0;
    o.origin_x = c.x;
    o.origin_y = c.y;
    std::vector<fw::Path> want = fw::trace_lines(
        mask.data(), static_cast<size_t>(c.w), static_cast<size_t>(c.h),
        static_cast<size_t>(c.w), o);
    fw::order_paths(want);
    ASSERT_FALSE(want.empty()) << c.region;
    ASSERT_EQ(svg.paths.size(), want.size()) << c.region;
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(svg.paths[k].points, want[k].points) << c.region;
      // The upper bounds are strict because points are pixel centres: in a region 20 wide at x =
      // 7, the last centre is 26.5, below 27.
      for (const fw::Point& q : svg.paths[k].points) {
        EXPECT_GE(q.x, c.x);
        EXPECT_LT(q.x, c.x + c.w);
        EXPECT_GE(q.y, c.y);
        EXPECT_LT(q.y, c.y + c.h);
      }
    }
  }
  // A region beside the image draws nothing, and says so.
  const Result r = run({"--region", "100,0,5,5", path("in.png"), path("out.svg")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("no lines drawn"), std::string::npos) << r.err;
  // The result is still a complete SVG of the image's size, so a caller that expects a file finds
  // one.
  const Svg empty = parse_svg(slurp(path("out.svg")));
  EXPECT_EQ(empty.viewbox, "0 0 40 30");
  EXPECT_TRUE(empty.paths.empty());
}

TEST_F(SvgTest, LonePixelIsADotAndLoopsClose) {
  // A white dot and a white ring on black, mode none: the dot stays a dot,
  // the ring thins to a loop.
  Pixels in{12, 12, 1, std::vector<uint8_t>(144, 0)};
  in.px[in.at(1, 1, 0)] = 255;
  for (int y = 4; y <= 10; ++y)
    for (int x = 4; x <= 10; ++x) {
      // Squared distance from (7, 7), so the ring covers radii 2 to 3. (9, 7) gives 4 and (9, 9)
      // gives 8, both white; (8, 8) gives 2 and stays part of the hole.
      const int d = (x - 7) * (x - 7) + (y - 7) * (y - 7);
      if (d >= 4 && d <= 9) in.px[in.at(x, y, 0)] = 255;
    }
  write_image(path("in.png"), in);
  ASSERT_EQ(run({"-m", "none", "--simplify", "0", path("in.png"), path("out.svg")}).code, 0);
  const std::string text = slurp(path("out.svg"));
  // A single pixel is written as a segment of zero length. With round line caps SVG draws that as
  // a dot, whereas a lone M would draw nothing.
  EXPECT_NE(text.find("<path d=\"M1.5,1.5 L1.5,1.5\"/>"), std::string::npos) << text;
  const Svg svg = parse_svg(text);
  // The dot comes first and the ring second, so index 1 is the loop.
  ASSERT_EQ(svg.paths.size(), 2u) << text;
  EXPECT_TRUE(svg.paths[1].closed) << text;
  EXPECT_NE(text.find(" Z\"/>"), std::string::npos);
}

TEST_F(SvgTest, UsageErrorsWriteNothing) {
  write_image(path("rgb.png"), photo(16, 16, 3, 1));
  write_image(path("gray.png"), photo(16, 16, 1, 1));
  const std::string rgb = path("rgb.png"), gray = path("gray.png"),
                    out = path("out.svg");
  // Each case holds the arguments and a piece of text the error must contain, so that the message
  // names the option at fault. The --simplify values include nan, inf, 0x10 and the overflowing
  // 1e400, which strtod-style parsing would accept or turn into infinity.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--no-thinning", gray, out}, "--no-thinning"},
      {{"-m", "none", "--no-thinning", gray, out}, "--no-thinning"},
      {{"--no-desaturate", rgb, out}, "--no-desaturate"},
      {{"--simplify", "-1", gray, out}, "--simplify"},
      {{"--simplify", "abc", gray, out}, "--simplify"},
      {{"--simplify", "", gray, out}, "--simplify"},
      {{"--simplify", "nan", gray, out}, "--simplify"},
      {{"--simplify", "inf", gray, out}, "--simplify"},
      {{"--simplify", "1e400", gray, out}, "--simplify"},
      {{"--simplify", "0x10", gray, out}, "--simplify"},
      {{"--simplify", "1", gray, path("out.png")}, "only for SVG output"},
      {{"--stroke", "red", gray, path("out.png")}, "only for SVG output"},
      {{"--join", gray, path("out.png")}, "--join: only for SVG output"},
      {{"--curves", gray, path("out.png")}, "--curves: only for SVG output"},
      {{"--svg", gray, path("out.png")}, "--svg"},
      {{"--stroke", "red\"/><script", gray, out}, "--stroke"},
      {{"--stroke", "#12345", gray, out}, "--stroke"},
      {{"--stroke-width", "0", gray, out}, "--stroke-width"},
      {{"--stroke-width", "-2", gray, out}, "--stroke-width"},
      {{"--stroke-width", "wide", gray, out}, "--stroke-width"},
      {{"--simplify", "1", "--output-dir", path("dir"), gray}, "only for SVG output"},
      {{"--svg", "--no-thinning", "--output-dir", path("dir"), gray}, "--no-thinning"},
  };
  for (const auto& [args, culprit] : cases) {
    std::string what;
    for (const std::string& a : args) what += a + " ";
    const Result r = run(args);
    // Exit code 2 stands for wrong usage. A file that cannot be processed gives 1, as the batch
    // tests below show.
    EXPECT_EQ(r.code, 2) << what << r.err;
    EXPECT_NE(r.err.find(culprit), std::string::npos) << what << r.err;
    // Checked after each case, so a stray output is reported with the arguments that made it. It
    // also covers the directory named by --output-dir.
    expect_only({"rgb.png", "gray.png"});
  }
  // Gray input needs no desaturate.
  EXPECT_EQ(run({"--no-desaturate", gray, out}).code, 0);
}

TEST_F(SvgTest, StrokeOptionsAreWritten) {
  write_image(path("in.png"), photo(16, 16, 1, 2));
  // The width is parsed and written anew, not copied: 2.50 comes out as 2.5.
  ASSERT_EQ(run({"--stroke", "#c0ffee", "--stroke-width", "2.50", path("in.png"),
                 path("out.svg")})
                .code,
            0);
  const std::string text = slurp(path("out.svg"));
  EXPECT_NE(text.find("stroke=\"#c0ffee\" stroke-width=\"2.5\""), std::string::npos)
      << text;
  // An upper-case extension selects SVG as well.
  ASSERT_EQ(run({"--stroke", "Red", path("in.png"), path("OUT.SVG")}).code, 0);
  EXPECT_NE(slurp(path("OUT.SVG")).find("stroke=\"red\""), std::string::npos);
}

// --stroke takes only what renderers draw: a misspelt or CSS-only word
// would give an SVG that shows nothing.
TEST_F(SvgTest, StrokeIsAColourRenderersDraw) {
  write_image(path("in.png"), photo(16, 16, 1, 2));
  // Besides misspellings, the list has CSS words, stray spaces, the empty string and hex of the
  // wrong length. A value has to match as a whole; nothing is trimmed.
  for (const char* bad : {"balck", "inherit", "notacolour", "none", "transparent",
                          "currentColor", "red ", " red", "", "#12345", "#1234", "#ggg",
                          "red;", "rgb(0,0,0)", "url(#a)", "darkgrey2"}) {
    const Result r = run({"--stroke", bad, path("in.png"), path("out.svg")});
    EXPECT_EQ(r.code, 2) << "'" << bad << "': " << r.err;
    // rfind with position 0 tests for a prefix, so the message must begin with this text and quote
    // the value as it was given.
    EXPECT_EQ(r.err.rfind("fenwire: --stroke: '" + std::string(bad) + "' is not a colour", 0), 0u)
        << r.err;
    expect_only({"in.png"});
  }
  // Keywords are written as SVG defines them, in lower case; hex as given.
  const std::pair<const char*, const char*> good[] = {
      {"RED", "red"}, {"LightGoldenrodYellow", "lightgoldenrodyellow"},
      {"grey", "grey"}, {"#ABC", "#ABC"}, {"#00ff7F", "#00ff7F"}};
  for (const auto& [given, written] : good) {
    ASSERT_EQ(run({"--stroke", given, path("in.png"), path("out.svg")}).code, 0) << given;
    EXPECT_NE(slurp(path("out.svg")).find(std::string("stroke=\"") + written + "\""),
              std::string::npos)
        << given;
  }
}

// Every keyword the tool takes is drawn by rsvg-convert: a fill it did not
// know would fall back to the group's "none" and leave its square clear.
TEST_F(SvgTest, RsvgDrawsEveryKeyword) {
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin)";
  // The tool's own table drives the test, so a keyword added there is drawn here without a change,
  // apart from the expected count.
  const size_t n = kSvgColourKeywordCount;
  EXPECT_EQ(n, 147u);  // SVG 1.1's list
  // Squares are 4 wide at steps of 5, so square i covers columns 5i to 5i+3 and column 5i+4 stays
  // clear. With 147 keywords the image is 735 wide.
  std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(5 * n) + "\" height=\"4\"><g fill=\"none\">\n";
  for (size_t i = 0; i < n; ++i) {
    // A table entry must map to itself, so the table holds keywords in the form in which they are
    // written out.
    ASSERT_EQ(svg_colour(kSvgColourKeywords[i]), kSvgColourKeywords[i]);
    if (i > 0) {
      // Strictly increasing order shows that the table is sorted and has no duplicates.
      EXPECT_LT(std::string(kSvgColourKeywords[i - 1]), kSvgColourKeywords[i]);
    }
    doc += "<rect x=\"" + std::to_string(5 * i) + "\" y=\"0\" width=\"4\" height=\"4\" fill=\"" +
           kSvgColourKeywords[i] + "\"/>\n";
  }
  doc += "</g></svg>\n";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before rsvg-convert opens it.
  std::ofstream(path("keywords.svg")) << doc;
  const Result r = tool("rsvg-convert", {path("keywords.svg"), "-o", path("keywords.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  const Pixels ink = read_image(path("keywords.png"));
  // Band 3 is read as alpha below, so the image must really have four bands.
  ASSERT_EQ(ink.bands, 4);
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(ink.px[ink.at(static_cast<int>(5 * i + 2), 2, 3)], 255) << kSvgColourKeywords[i];
  // Shows that the background is clear; if it were opaque, the check on the squares would prove
  // nothing.
  EXPECT_EQ(ink.px[ink.at(4, 2, 3)], 0);  // the gap between two squares
}

// A batch keeps an SVG input's name, so its output would be .svg: the tool
// writes SVG, but only as vectors when asked; it says so, writes nothing for
// that file and goes on with the others. With --svg the same input is traced.
TEST_F(SvgTest, BatchOfAnSvgInputSaysWhatToDo) {
  std::ofstream(path("a.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" "
                                  "height=\"20\"><rect x=\"3\" y=\"3\" width=\"12\" "
                                  "height=\"9\" fill=\"white\"/></svg>\n";
  write_image(path("b.png"), photo(20, 16, 1, 1));
  const Result r = run({"--untrusted", "--output-dir", path("out"), path("a.svg"), path("b.png")});
  // The refusal concerns one file, so the exit code is 1 and not the 2 of a usage error, even
  // though b.png was written.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("out/a.svg: an .svg output holds centerline vectors: give --svg (or "
                       "--output-format svg) for them, or --output-format png for pixels"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("unknown output format"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("out/a.svg")));
  EXPECT_TRUE(fs::exists(path("out/b.png")));
  // The message offers two ways out, pixels or vectors. Each is now tried on the same input, in a
  // directory of its own.
  ASSERT_EQ(run({"-q", "--untrusted", "--output-format", "png", "--output-dir", path("px"),
                 path("a.svg")}).code, 0);
  EXPECT_TRUE(fs::exists(path("px/a.png")));
  ASSERT_EQ(run({"-q", "--untrusted", "--svg", "--output-dir", path("vec"), path("a.svg")}).code, 0);
  EXPECT_NE(slurp(path("vec/a.svg")).find("<path"), std::string::npos);
}

TEST_F(SvgTest, BatchWritesNameDotSvg) {
  write_image(path("a.png"), photo(20, 16, 1, 1));
  write_image(path("b.tif"), photo(20, 16, 3, 2));
  // a.png and a.jpg both lead to a.svg. One of them is refused rather than replacing the other's
  // result, and the batch ends with exit code 1.
  write_image(path("a.jpg"), photo(20, 16, 3, 3));
  const std::string out = root_ + "/out";
  Result r = run({"-q", "--svg", "--output-dir", out, path("a.png"), path("b.tif"),
                  path("a.jpg")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("was already written from"), std::string::npos) << r.err;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"a.svg", "b.svg"}));
  EXPECT_FALSE(parse_svg(slurp(out + "/b.svg")).paths.empty());

  // --output-format svg is the same request.
  fs::remove_all(out);
  r = run({"-q", "--output-format", "svg", "--output-dir", out, path("b.tif")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(out + "/b.svg"));
  // --svg together with another output format is a contradiction and counts as wrong usage.
  EXPECT_EQ(run({"--svg", "--output-format", "png", "--output-dir", out, path("b.tif")}).code,
            2);

  // A colour file without desaturate is refused (usage, exit 2) while the
  // gray one is still written.
  fs::remove_all(out);
  r = run({"-q", "--svg", "--no-desaturate", "--output-dir", out, path("a.png"),
           path("b.tif")});
  // The usage code is reported for the batch as a whole, although a.svg was written.
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("--no-desaturate"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out + "/a.svg"));
  EXPECT_FALSE(fs::exists(out + "/b.svg"));
}

TEST_F(SvgTest, ExistingFileIsReplacedOnlyOnSuccess) {
  write_image(path("in.png"), photo(16, 16, 1, 4));
  // A known content that is no SVG, so any write to the file can be told from none.
  std::ofstream(path("out.svg")) << "keep";
  // Two kinds of failure are tried, an input that cannot be read (1) and a refused option (2).
  // Both must leave the old file as it was.
  EXPECT_EQ(run({path("missing.png"), path("out.svg")}).code, 1);
  EXPECT_EQ(slurp(path("out.svg")), "keep");
  EXPECT_EQ(run({"--no-thinning", path("in.png"), path("out.svg")}).code, 2);
  EXPECT_EQ(slurp(path("out.svg")), "keep");
  EXPECT_EQ(run({path("in.png"), path("out.svg")}).code, 0);
  EXPECT_EQ(slurp(path("out.svg")).rfind("<?xml", 0), 0u);
  // The successful replacement must not leave a temporary file beside the output either.
  expect_only({"in.png", "out.svg"});
}

// The sample photo: at every tolerance each line pixel of the PNG output
// lies within it of the drawing, and no point is off the lines.
TEST_F(SvgTest, SamplePhotoStaysWithinTolerance) {
  const std::string sample = FENWIRE_SAMPLE;
  // The reference PNG is made with the same mode and threshold as the SVGs below, so its line
  // pixels are the ones the paths have to follow.
  ASSERT_EQ(run({"-q", "-m", "sobel", "-t", "100", sample, path("out.png")}).code, 0);
  const Pixels png = read_image(path("out.png"));
  // Used only to look up the line value. The pixels come from the tool's PNG, so the threshold is
  // not repeated here.
  LineVals v;
  v.mode = SOBEL;
  const uint8_t lv = fw::line_value(v);
  for (const char* simplify : {"0", "0.5", "1.5"}) {
    ASSERT_EQ(run({"-q", "-m", "sobel", "-t", "100", "--simplify", simplify,
                   sample, path("out.svg")})
                  .code,
              0);
    const Svg svg = parse_svg(slurp(path("out.svg")));
    const double t = std::stod(simplify);
    // Segments bucketed by the pixel rows they cross, for a quick search.
    std::vector<std::vector<std::pair<fw::Point, fw::Point>>> rows(
        static_cast<size_t>(png.h));
    for (const fw::Path& p : svg.paths) {
      const size_t n = p.points.size();
      // An open path of n points has n - 1 segments. A closed one has one more, from the last
      // point back to the first through the modulo: with four points, k runs to 2 or to 3.
      for (size_t k = 0; k + 1 < n + (p.closed ? 1 : 0); ++k) {
        const fw::Point a = p.points[k], b = p.points[(k + 1) % n];
        // Truncating a centre such as 12.5 gives its pixel, 12.
        EXPECT_EQ(png.px[png.at(static_cast<int>(a.x), static_cast<int>(a.y), 0)], lv);
        // Widening by the tolerance plus one row puts a segment into the bucket of each row where
        // it could be close enough. A level segment at y = 10.5 with tolerance 0.5 goes into rows
        // 9 to 12, clipped to the image.
        const int y0 = static_cast<int>(std::floor(std::min(a.y, b.y) - t - 1));
        const int y1 = static_cast<int>(std::ceil(std::max(a.y, b.y) + t + 1));
        for (int y = std::max(0, y0); y <= std::min(png.h - 1, y1); ++y)
          rows[static_cast<size_t>(y)].push_back({a, b});
      }
    }
    int lines = 0;
    for (int y = 0; y < png.h; ++y)
      for (int x = 0; x < png.w; ++x) {
        if (png.px[png.at(x, y, 0)] != lv) continue;
        ++lines;
        const double px = x + 0.5, py = y + 0.5;
        // If no segment is near the row, this start value remains and the check below fails.
        double best = 1e9;
        for (const auto& [a, b] : rows[static_cast<size_t>(y)]) {
          const double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
          // Position along the segment of the point nearest the pixel's centre, 0 at a and 1 at b.
          // From (0.5, 0.5) to (4.5, 0.5), the centre (2.5, 1.5) gives 8 / 16 = 0.5 and a distance
          // of 1. A dot has length zero, so u is set to 0 to avoid dividing by it.
          double u = len2 > 0 ? ((px - a.x) * vx + (py - a.y) * vy) / len2 : 0;
          // Clamping makes this the distance to the segment and not to the endless line through
          // it.
          u = std::clamp(u, 0.0, 1.0);
          best = std::min(best, std::hypot(a.x + u * vx - px, a.y + u * vy - py));
        }
        // The small slack is for rounding in the distance, which matters most at tolerance 0.
        EXPECT_LE(best, t + 1e-9) << "simplify " << simplify << ": pixel " << x << "," << y;
      }
    // Makes sure the loop above judged a real number of line pixels.
    EXPECT_GT(lines, 5000);
  }
}

// Real consumers: rsvg-convert renders the file at the image's size, and
// every line pixel of the PNG output is inked while pixels far from any
// line stay clear; Inkscape reads every path.
TEST_F(SvgTest, RsvgRendersTheLines) {
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin)";
  for (int bands : {1, 3}) {
    const Pixels in = photo(48, 40, bands, 9);
    write_image(path("in.png"), in);
    // The last set joins and fits curves, so curved strokes must meet the same ink checks as
    // straight ones.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{"--simplify", "0"},
                                               {"--simplify", "0.5"},
                                               {"--simplify", "0.5", "--join", "--curves"}}) {
      std::string what = std::to_string(bands) + " bands,";
      for (const std::string& e : extra) what += " " + e;
      std::vector<std::string> args = {"-m", "sobel"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {path("in.png"), path("out.svg")});
      ASSERT_EQ(run(args).code, 0);
      // The PNG of the same input and mode tells which pixels are lines; the rendered SVG is
      // judged against it.
      ASSERT_EQ(run({"-m", "sobel", path("in.png"), path("out.png")}).code, 0);
      const Result r = tool("rsvg-convert", {path("out.svg"), "-o", path("render.png")});
      ASSERT_EQ(r.code, 0) << r.err;
      const Pixels lines = read_image(path("out.png"));
      const Pixels ink = read_image(path("render.png"));
      // The render has the image's own size, so its pixels can be compared with the PNG's one to
      // one.
      ASSERT_EQ(ink.w, 48);
      ASSERT_EQ(ink.h, 40);
      ASSERT_EQ(ink.bands, 4);
      const LineVals v = [] {
        LineVals x;
        x.mode = SOBEL;
        return x;
      }();
      const uint8_t lv = fw::line_value(v);
      // The bounds are tested before the pixel is read, because the search around a pixel below
      // reaches up to two beyond the edge.
      auto is_line = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < 48 && y < 40 &&
               lines.px[lines.at(x, y, 0)] == lv;
      };
      int count = 0;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
          const int alpha = ink.px[ink.at(x, y, 3)];
          if (is_line(x, y)) {
            ++count;
            // Any ink is enough, since an anti-aliased stroke may cover a pixel only in part.
            EXPECT_GT(alpha, 0) << what << ": line pixel " << x << "," << y << " not inked";
            EXPECT_EQ(ink.px[ink.at(x, y, 0)], 0) << what << ": not black";
          }
          // A pixel must stay clear only if the 5 by 5 block around it holds no line pixel. Those
          // closer to a line are not judged, because a stroke may spill into them.
          bool near = false;
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) near = near || is_line(x + dx, y + dy);
          if (!near) {
            EXPECT_EQ(alpha, 0) << what << ": ink at " << x << "," << y;
          }
        }
      EXPECT_GT(count, 50) << what;
    }
  }
}

// Reads the tool's curved strokes: M, then L and C pieces, then Z; a Z
// after a straight piece closes with one more.
std::vector<fw::CurvePath> parse_curves(const std::string& text) {
  std::vector<fw::CurvePath> out;
  const std::regex path("<path d=\"([^\"]*)\"/>");
  const std::string num = "(-?[0-9.]+),(-?[0-9.]+)";
  // Groups 1 to 3 are M or L and its point, 4 to 9 the two control points and the end of a C, and
  // 10 is Z. The calls to at() below depend on these numbers.
  const std::regex token("([ML])" + num + "|C" + num + " " + num + " " + num + "|(Z)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path);
       it != std::sregex_iterator(); ++it) {
    fw::CurvePath c;
    const std::string d = (*it)[1];
    bool first = true;
    for (auto t = std::sregex_iterator(d.begin(), d.end(), token); t != std::sregex_iterator();
         ++t) {
      const std::smatch& m = *t;
      // Reads the point whose x is in group k and whose y is in group k + 1.
      auto at = [&](int k) { return fw::Point{std::stod(m[k]), std::stod(m[k + 1])}; };
      // Z has to be tested first: its groups 1 to 9 are empty, so in the last branch std::stod
      // would throw.
      if (m[10].matched) {
        c.closed = true;
        // Z adds a straight closing piece only if the path has not yet returned to its start. An
        // M, two L and a Z give three pieces, while a curve that already ends at the start gains
        // none.
        if (c.segments.empty() || !(c.segments.back().end == c.start))
          c.segments.push_back({{}, {}, c.start, false});
      } else if (m[1] == "M") {
        EXPECT_TRUE(first) << d;
        c.start = at(2);
      } else if (m[1] == "L") {
        c.segments.push_back({{}, {}, at(2), false});
      } else {
        c.segments.push_back({at(4), at(6), at(8), true});
      }
      first = false;
    }
    out.push_back(c);
  }
  return out;
}

TEST_F(SvgTest, JoinedAndCurvedStrokesAreTheEnginesOwn) {
  // --join: the traced paths joined, then ordered; --curves: traced at
  // simplify 0 and fitted within T; --curves at simplify 0: the polylines,
  // byte for byte.
  for (int bands = 1; bands <= 4; ++bands) {
    const Pixels in = photo(41, 33, bands, static_cast<unsigned>(bands) + 20);
    write_image(path("in.png"), in);
    LineVals v;
    v.mode = SOBEL;
    v.threshold = 100;
    const Pixels done = engine_region(in, v, 0, 0, in.w, in.h);
    const std::vector<uint8_t> mask = line_mask(done, v, 0, 0, in.w, in.h);
    // simplify is the tolerance T as the user gives it. The first case passes no --simplify and so
    // relies on the default of 0.5.
    struct Case {
      std::vector<std::string> args;
      double simplify;
      bool join, curves;
    };
    for (const Case& c : std::vector<Case>{{{"--join"}, 0.5, true, false},
                                           {{"--curves", "--simplify", "1"}, 1.0, false, true},
                                           {{"--join", "--curves", "--simplify", "0.4"}, 0.4, true, true}}) {
      std::string what = std::to_string(bands) + " bands";
      for (const std::string& a : c.args) what += " " + a;
      std::vector<std::string> args = {"-q", "-m", "sobel", "-t", "100"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {path("in.png"), path("out.svg")});
      ASSERT_EQ(run(args).code, 0) << what;
      fw::TraceOptions o;
      // With curves the tracer keeps each point and the fitter gets T; without them the tracer
      // uses T and the fitter gets 0. T is applied once, not twice.
      o.simplify = c.curves ? 0 : c.simplify;
      std::vector<fw::Path> want = fw::trace_lines(mask.data(), 41, 33, 41, o);
      // Taken before joining, to show below that joining really lowered the number of strokes.
      const size_t traced = want.size();
      if (c.join) {
        // Joining comes before ordering because it changes the list of paths that is put in order.
        ASSERT_TRUE(fw::join_paths(want));
      }
      ASSERT_TRUE(fw::order_paths(want));
      fw::CurveOptions co;
      co.tolerance = c.curves ? c.simplify : 0;
      std::vector<fw::CurvePath> curves;
      ASSERT_TRUE(fw::fit_curves(want, co, curves));
      const std::vector<fw::CurvePath> got = parse_curves(slurp(path("out.svg")));
      ASSERT_EQ(got.size(), curves.size()) << what;
      if (c.join) {
        EXPECT_LT(got.size(), traced) << what;
      }
      size_t cubic = 0;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].start, curves[k].start) << what << " path " << k;
        EXPECT_EQ(got[k].closed, curves[k].closed) << what << " path " << k;
        ASSERT_EQ(got[k].segments.size(), curves[k].segments.size()) << what << " path " << k;
        for (size_t j = 0; j < got[k].segments.size(); ++j) {
          const fw::Segment &a = got[k].segments[j], &b = curves[k].segments[j];
          // Control points are compared for cubic pieces only; in a straight piece they carry no
          // meaning.
          EXPECT_TRUE(a.end == b.end && a.cubic == b.cubic && (!a.cubic || (a.c1 == b.c1 && a.c2 == b.c2)))
              << what << " path " << k << " piece " << j;
          cubic += a.cubic;
        }
      }
      // Cubic pieces must appear with --curves and be absent without it. Two polyline results that
      // merely agree would not pass for curves.
      EXPECT_EQ(cubic > 0, c.curves) << what;
    }
    ASSERT_EQ(run({"-q", "-m", "sobel", "--simplify", "0", path("in.png"), path("a.svg")}).code, 0);
    ASSERT_EQ(run({"-q", "-m", "sobel", "--simplify", "0", "--curves", path("in.png"), path("b.svg")}).code, 0);
    EXPECT_EQ(slurp(path("a.svg")), slurp(path("b.svg")));
  }
}

TEST_F(SvgTest, InkscapeReadsEveryPath) {
  if (!have("inkscape")) GTEST_SKIP() << "inkscape is not installed";
  write_image(path("in.png"), photo(48, 40, 3, 11));
  ASSERT_EQ(run({"-m", "sobel", path("in.png"), path("out.svg")}).code, 0);
  const size_t paths = parse_svg(slurp(path("out.svg"))).paths.size();
  ASSERT_GT(paths, 3u);
  // Inkscape wants a writable home for its preferences.
  setenv("HOME", root_.c_str(), 1);
  const Result r = tool("inkscape", {"--query-all", path("out.svg")});
  ASSERT_EQ(r.code, 0) << r.err;
  // One line per object: the document, the group and each path, as
  // id,x,y,width,height; every box lies within the image.
  std::vector<std::string> rows;
  std::string line;
  for (std::istringstream s(r.out); std::getline(s, line);)
    if (!line.empty()) rows.push_back(line);
  // The 2 stands for the document and the group.
  ASSERT_EQ(rows.size(), paths + 2) << r.out;
  for (const std::string& row : rows) {
    std::vector<double> box;
    // Cuts the id off at the first comma, which leaves the four numbers of the box.
    std::istringstream s(row.substr(row.find(',') + 1));
    for (std::string f; std::getline(s, f, ',');) box.push_back(std::stod(f));
    ASSERT_EQ(box.size(), 4u) << row;
    // One unit of margin on each side of the 48 by 40 image leaves room for the stroke's width,
    // hence 49 and 41 below.
    EXPECT_GE(box[0], -1) << row;
    EXPECT_GE(box[1], -1) << row;
    EXPECT_LE(box[0] + box[2], 49) << row;
    EXPECT_LE(box[1] + box[3], 41) << row;
  }
}

}  // namespace

namespace {

// The subpaths of every <path> element in order, read without std::regex
// (the file has millions of points); `elements` gets the element count.
std::vector<fw::Path> subpaths(const std::string& text, size_t& elements,
                               size_t& most_points) {
  std::vector<fw::Path> out;
  // The second count is the largest number of points found in any one element, a measure of how
  // much was grouped together.
  elements = most_points = 0;
  for (size_t at = text.find("<path d=\""); at != std::string::npos;
       at = text.find("<path d=\"", at)) {
    // Skips the 9 characters of the search text, so that at points to the first command.
    at += 9;
    const size_t end = text.find('"', at);
    ++elements;
    size_t points = 0;
    const char* c = text.c_str() + at;
    const char* stop = text.c_str() + end;
    while (c < stop) {
      if (*c == ' ') {
        ++c;
      } else if (*c == 'Z') {
        // Z belongs to the subpath begun last, so an M must have come before it.
        out.back().closed = true;
        ++c;
      } else {
        // M opens a new subpath and L adds to the current one; after that both are read alike, as
        // a letter and a pair of numbers.
        if (*c == 'M') out.emplace_back();
        ++c;
        char* next;
        fw::Point p;
        // strtod stops at the comma and next + 1 steps over it. Reading in place avoids a copy for
        // each number.
        p.x = std::strtod(c, &next);
        p.y = std::strtod(next + 1, &next);
        c = next;
        out.back().points.push_back(p);
        ++points;
      }
    }
    most_points = std::max(most_points, points);
    at = end;
  }
  return out;
}

}  // namespace

// Past librsvg's 1,000,000 elements (noise gives over a million short
// paths), consecutive short paths share <path> elements: the subpaths are
// the traced paths in their drawing order, and rsvg-convert and Inkscape
// load the file.
TEST_F(SvgTest, HugeFilesGroupShortPathsInDrawingOrder) {
  // 2600 by 2600 is 6,760,000 pixels, enough for the noise to give over a million paths.
  const int n = 2600;
  Pixels in{n, n, 1, std::vector<uint8_t>(static_cast<size_t>(n) * n)};
  uint32_t s = 12345;
  for (uint8_t& v : in.px) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(s >> 24);
  }
  write_image(path("in.png"), in);
  ASSERT_EQ(run({"-q", "-m", "none", "--target", "black", path("in.png"), path("out.svg")}).code,
            0);
  // Must describe the same settings as the options of the run above.
  const LineVals v = vals(BW_COLOR, 1, 0, 0);
  const Pixels done = engine_region(in, v, 0, 0, n, n);
  const std::vector<uint8_t> mask = line_mask(done, v, 0, 0, n, n);
  std::vector<fw::Path> want = fw::trace_lines(mask.data(), n, n, n, fw::TraceOptions{});
  fw::order_paths(want);
  // The 2 counts the svg and group elements, which use up part of the limit as well.
  ASSERT_GT(want.size() + 2, 1000000u) << "the fixture must pass the element limit";

  size_t elements = 0, most = 0;
  const std::vector<fw::Path> got = subpaths(slurp(path("out.svg")), elements, most);
  EXPECT_LE(elements + 2, 1000000u);
  // Grouping is bounded too: an element may hold at most 4096 points.
  EXPECT_LE(most, 4096u);
  // The loops use ASSERT so that a shift in the order stops at the first difference and does not
  // print a million failures.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(got[k].points, want[k].points) << "subpath " << k;
    ASSERT_EQ(got[k].closed, want[k].closed) << "subpath " << k;
  }

  if (have("rsvg-convert")) {
    const Result r = tool("rsvg-convert", {path("out.svg"), "-o", path("render.png")});
    EXPECT_EQ(r.code, 0) << r.err;
    // The width shows that the file was really rendered, not just accepted.
    EXPECT_EQ(read_image(path("render.png")).w, n);
  }
  if (have("inkscape")) {
    setenv("HOME", root_.c_str(), 1);
    const Result r = tool("inkscape", {"--query-all", path("out.svg")});
    EXPECT_EQ(r.code, 0) << r.err;
    // Inkscape prints one line per object, so grouped subpaths count as one path here; the 2 is
    // again the document and the group.
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), elements + 2);
  }
}
