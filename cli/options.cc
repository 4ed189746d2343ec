/*
 * Turns the command line into a checked Options value and supplies the help text and the table of
 * options. parse_args lets CLI11 store raw strings and flags in a Parsed, then apply_preset fills
 * the gaps, read_settings converts the strings to engine settings, check_stages refuses or drops
 * stages that would do nothing, and the run and vector options follow. That order matters: a
 * preset must know what the user typed, and check_stages needs the finished settings together with
 * the names the preset filled in. add_options is shared by parse_args and option_table, so both
 * see the same options. Bad input leaves as a UsageError exception.
 */
#include "options.h"

#include "flatten.h"
#include "number.h"
#include "svg_colour.h"
#include "vector_options.h"
#include "fenwire/params.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "fenwire/plan.h"

// The presets: options a run starts from, each only where the command line
// does not give it.
#define PHOTO_TEXT                                                         \
  "--mode sobel --amount 128 --smooth 3 --color-edges --nms --threshold auto " \
  "--hysteresis auto --min-length 10"
// Must stay plain words with one space between them, because apply_preset splits the text at
// spaces and knows no quoting. The wrapped text for the help is a separate literal, so a changed
// value has to be changed in both.
#define LINE_ART_TEXT "--mode none --threshold otsu --target black --despeckle 4 --prune 4"
// The same for --help, broken to fit 80 columns.
#define PHOTO_TEXT_WRAPPED                                                 \
  "--mode sobel --amount 128 --smooth 3\n"                                 \
  "                         --color-edges --nms --threshold auto --hysteresis\n" \
  "                         auto --min-length 10."
#define LINE_ART_TEXT_WRAPPED                                              \
  "--mode none --threshold otsu\n"                                         \
  "                         --target black --despeckle 4 --prune 4"

namespace {

// A preset is a piece of command line kept as text. Each name in `options` has to be a flag listed
// in apply_preset or a key of Given::text, since apply_preset passes over other words without an
// error.
struct Preset {
  const char* name;
  const char* options;
};
// Names are lower case because apply_preset lowers what the user typed before comparing. A new
// preset reaches the completions through option_table, but the help and the error text in
// apply_preset spell the names out.
constexpr Preset kPresets[] = {{"photo", PHOTO_TEXT}, {"line-art", LINE_ART_TEXT}};

// "none | prewitt | ...", or with `last` before the final name.
std::string mode_names(const char* sep, const char* last) {
  // The names come from the engine's operator table, so the help and the error for an unknown mode
  // follow it. With the names a, b and c, the separators ", " and " or " give "a, b or c".
  std::string out;
  for (int i = 0; i < fw::kOperatorCount; ++i) {
    // The condition groups as (final name and `last` not null), so a null `last` puts `sep`
    // between all names.
    if (i > 0) out += i + 1 == fw::kOperatorCount && last ? last : sep;
    out += fw::kOperators[i].name;
  }
  return out;
}

// TEXT broken at spaces into lines of at most WIDTH columns, every line but
// the first indented to column INDENT (the first starts there already).
std::string wrap_words(const std::string& text, size_t indent, size_t width) {
  std::string out;
  // `col` counts screen columns, not characters of `out`: it starts at `indent` because the caller
  // has already printed that much of the first line.
  size_t col = indent;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space that would precede the word. With indent 25 and width 80, a word of 9
    // letters at column 70 just fits (70 + 1 + 9 = 80) and one of 10 moves to the next line. The
    // test `col > indent` keeps a word too long for any line from producing an empty line first;
    // it is written whole.
    if (col > indent && col + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      col = indent;
    } else if (col > indent) {
      out += ' ';
      ++col;
    }
    out += word;
    col += word.size();
    // Steps over the space. After the last word `end` is text.size(), so `start` passes the end
    // and the loop stops.
    start = end + 1;
  }
  return out + "\n";
}

}  // namespace

// Every option has an entry of its own, at most 80 columns wide: the man page
// (help2man) and the completions are made from this text and from the
// parser's options, and a test holds the two together.
std::string usage_text() {
  // The default mode is looked up rather than spelled out, so the help follows LineVals. The
  // pointer is used without a test, which requires the default mode to have an entry in the
  // operator table.
  const fw::OperatorInfo* def = fw::find_operator(LineVals{}.mode);
  return std::string(
             "Usage: fenwire [OPTIONS] INPUT OUTPUT\n"
             "  or:  fenwire [OPTIONS] --output-dir DIR INPUT...\n"
             "  or:  fenwire [OPTIONS] INPUT OUTPUT.svg|.pdf|.eps|.dxf|.hpgl|.plt\n"
             "Turns a photo or scan into a line drawing: optional inversion, an edge\n"
             "operator (or none), a black/white threshold and thinning to one-pixel\n"
             "lines. Reads PNG, JPEG, TIFF, WebP, GIF, HEIF/AVIF and PBM/PGM/PPM\n"
             "(others only with --untrusted); writes those and the other formats\n"
             "libvips writes as one file, chosen by OUTPUT's extension. File names\n"
             "are taken literally.\n"
             "Gray, gray+alpha, RGB and RGBA keep their layout; alpha is copied.\n"
             "\n"
             "Options:\n"
             "  -m, --mode MODE        ") +
         wrap_words("the edge operator: " + mode_names(", ", " or ") + " (default " +
                        def->name + ")",
                    25, 80) +
         "  -t, --threshold N      the black/white threshold, 0..255 (default 128);\n"
         "                         otsu, auto and local[:R] below\n"
         "  -a, --amount N         strength of the edge operator, 0..255 (128)\n"
         "  -s, --steps N          at most N thinning passes, >= 0 (1024)\n"
         "      --desaturate       a colour image is filtered as gray (the default)\n"
         "      --no-desaturate    each colour channel on its own\n"
         "      --invert           invert the image first\n"
         "      --no-thinning      leave out the thinning\n"
         "      --region X,Y,W,H   process only this rectangle, as GIMP does a\n"
         "                         selection; other pixels are copied unchanged\n";
}

// The part of the help with nothing to compute at run time, hence one literal. The preset recipes
// are pasted in by the preprocessor, already broken into lines and indented to column 25 like the
// text around them.
const char kMore[] =
    "      --background COLOR  composite the image over COLOR (#rgb, #rrggbb,\n"
    "                         white or black) before filtering, so transparent\n"
    "                         areas count as that colour (a cut-out's outline\n"
    "                         then shows); the result is opaque\n"
    "      --keep-alpha       with --background: keep the alpha channel\n"
    "\n"
    "      --target white|black  which regions are thinned: those at or above\n"
    "                         the threshold (white; with an edge mode, the\n"
    "                         edges) or those below it (black). For black lines\n"
    "                         on white from an edge mode use --lines black, not\n"
    "                         --target black (that thins the background)\n"
    "      --lines black|white  the colour the thinned lines get, whatever\n"
    "                         --target and --invert say (the final inversion\n"
    "                         is set to match); needs thinning\n"
    "\n"
    "Clean-up, for noisy photos (each off by default):\n"
    "  -t, --threshold otsu   pick each channel's threshold from its values\n"
    "                         (Otsu's method); the choice is printed as a note\n"
    "      --despeckle N      before thinning, drop specks of fewer than N\n"
    "                         pixels and fill holes of fewer than N pixels\n"
    "                         (with --target black: the other way round)\n"
    "      --prune N          after thinning, cut end branches shorter than N\n"
    "                         pixels, shortest first; lines and loops stay\n"
    "  The threshold and despeckle need the threshold step (mode none, or\n"
    "  thinning on); prune needs thinning.\n"
    "\n"
    "Photo stages (each off by default):\n"
    "      --preset NAME      start from a recipe; options given explicitly\n"
    "                         win. photo: " PHOTO_TEXT_WRAPPED "\n"
    "                         line-art: " LINE_ART_TEXT_WRAPPED "\n"
    "      --smooth S         Gaussian blur of sigma S pixels (0..10, steps\n"
    "                         of 0.1) before the edge operator (mode none:\n"
    "                         before the threshold)\n"
    "      --color-edges      the operator on each colour channel, keeping the\n"
    "                         strongest edge (RGB, with --desaturate)\n"
    "      --nms              edge thinning: keep an edge only where it is not\n"
    "                         weaker than both neighbours across it (not for\n"
    "                         laplace or mode none)\n"
    "  -t, --threshold auto   pick the threshold from the image: a rule for\n"
    "                         edge strengths in edge modes, Otsu in mode none\n"
    "  -t, --threshold local[:R]  mode none: each pixel against its own\n"
    "                         threshold from the square of radius R around it\n"
    "                         (Sauvola's rule; R 20 by default, for 300 dpi\n"
    "                         scans), for pages with uneven light\n"
    "      --hysteresis LOW   two-level threshold: pixels past the looser LOW\n"
    "                         stay where they connect to pixels past the\n"
    "                         threshold (LOW below the threshold with --target\n"
    "                         white, above it with black); auto derives LOW\n"
    "      --min-length N     after thinning and pruning, drop line pieces of\n"
    "                         fewer than N pixels\n"
    "      --no-color-edges   turn a preset's --color-edges off\n"
    "      --no-nms           turn a preset's --nms off\n"
    "\n"
    "      --output-dir DIR   write each INPUT to DIR under its own file name\n"
    "      --output-format EXT  with --output-dir: write every file as EXT\n"
    "                         (png, tif, ...), its extension replaced\n"
    "      --max-pixels N     refuse images of more than N pixels (default\n"
    "                         1073741824, 32768 x 32768), read from the header\n"
    "                         before any pixel is decoded\n"
    "      --max-memory N     refuse an image whose decoding and filtering\n"
    "                         would need more than N bytes (K, M, G, T for\n"
    "                         KiB..TiB); the process's own limits (ulimit -v,\n"
    "                         ulimit -d, its cgroup) always count\n"
    "      --untrusted        also read formats whose libvips loaders are not\n"
    "                         safe for files from elsewhere (SVG, PDF,\n"
    "                         ImageMagick, JPEG 2000, JPEG XL, ...); their\n"
    "                         memory is capped (--max-memory, default 2G)\n"
    "  -j, --threads N        at most N threads (default: all cores)\n"
    "  -q, --quiet            no progress bar and no notes\n"
    "      --version          print the version and exit\n"
    "  -h, --help             print this help and exit\n"
    "  --                     ends the options: later arguments are files\n"
    "\n"
    "SVG output draws the thinned lines as centerline paths for plotters,\n"
    "cutters and vector editors: one polyline per line between ends and\n"
    "junctions, in image coordinates (pixel x,y is the point x+0.5,y+0.5),\n"
    "ordered to keep the pen-up travel short. It needs thinning, and on a\n"
    "colour image desaturate (the default). The same strokes, in the same\n"
    "order, go to OUTPUT.pdf and .eps (through cairo), .dxf (R2000, one\n"
    "LWPOLYLINE or SPLINE a stroke on layer FENWIRE, millimetres, y up) and\n"
    ".hpgl or .plt (pen 1, 40 units a millimetre, origin bottom left).\n"
    "      --svg              with --output-dir: write DIR/<name>.svg (the same\n"
    "                         as --output-format svg)\n"
    "      --simplify T       drop points while every pixel stays within T\n"
    "                         pixels of its path (default 0.5, 0 keeps all)\n"
    "      --join             go on through junctions along the arm that turns\n"
    "                         least: connected lines take as few strokes as\n"
    "                         their branching allows\n"
    "      --curves           cubic Bezier curves instead of polylines, every\n"
    "                         pixel within --simplify T of them; corners (turns\n"
    "                         over 60 degrees), junctions and ends kept exactly\n"
    "      --stroke COLOR     line colour: #rgb, #rrggbb or an SVG colour name\n"
    "                         such as red (#000000); SVG, PDF and EPS\n"
    "      --stroke-width W   line width in pixels (1), or on paper with a\n"
    "                         unit (0.3mm); SVG, PDF and EPS\n"
    "Sizes (a pixel is 1/96 inch unless one of these is given):\n"
    "      --size W[xH]       the drawing W wide, or fitted inside W x H keeping\n"
    "                         its aspect (xH: H high); units mm, cm, in, pt or\n"
    "                         px (1/96 inch): 200mm, 8x10in\n"
    "      --dpi N            the drawing's size at N pixels per inch\n"
    "      --page PAGE        a sheet (a0..a5, letter, legal or WxH with a\n"
    "                         unit) with the drawing centred on it, fitted\n"
    "                         inside the margins unless --size or --dpi sizes\n"
    "                         it; a named sheet turns landscape for a wide\n"
    "                         drawing, a WxH sheet stays as given\n"
    "      --margin M         with --page: room left at each edge (10mm)\n"
    "      --landscape        with --page: the sheet wider than tall\n"
    "      --portrait         with --page: the sheet taller than wide\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  a file could not be read, decoded or written\n"
    "  2  usage error\n";

namespace {

// A whole number in [lo, hi], as every numeric option reads numbers.
int64_t parse_int(const std::string& name, const std::string& text, int64_t lo,
                  int64_t hi, const std::string& range) {
  // read_whole also gives nothing for a number past int64_t, so such a value is reported as not a
  // whole number and not as out of range.
  const std::optional<int64_t> v = read_whole(text);
  // int_or_word searches for the words "is not a whole number" in this message, so the two must
  // change together.
  if (!v) throw UsageError{name + ": '" + text + "' is not a whole number"};
  // `range` is only text for the message; the test uses `lo` and `hi`. Callers that cast the
  // result to a narrower type rely on these bounds fitting that type.
  if (*v < lo || *v > hi)
    throw UsageError{name + ": " + text + " is out of range (" + range + ")"};
  return *v;
}

// A byte count: a whole number with an optional K, M, G or T (powers of
// 1024).
uint64_t parse_size(const std::string& name, const std::string& text) {
  // Scanned only to find what follows the number; the value itself is read below from `digits`.
  // For "2G" `rest` is "G", `unit` becomes 2^30 and `digits` "2".
  const std::optional<NumberText> n = scan_number(text);
  std::string digits = text;
  uint64_t unit = 1;
  // Just a single character can be a unit. For "2GB" `rest` has two, so `digits` keeps the whole
  // text and read_whole refuses it; an unknown letter as in "2x" ends the same way.
  if (n && n->rest.size() == 1) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(n->rest[0])));
    const char* const kUnits = "KMGT";
    for (int i = 0; i < 4; ++i)
      if (u == kUnits[i]) {
        // Each step in "KMGT" is another factor of 1024: K is i = 0 and gives 2^10, T is i = 3 and
        // gives 2^40.
        unit = uint64_t{1} << (10 * (i + 1));
        digits.pop_back();
      }
  }
  // No fraction is accepted, even with a unit: "1.5G" leaves "1.5" here and is refused.
  const std::optional<int64_t> v = read_whole(digits);
  if (!v) throw UsageError{name + ": '" + text + "' is not a whole number"};
  if (*v < 1) throw UsageError{name + ": " + text + " is out of range (>= 1)"};
  // Tests before multiplying, because an unsigned product would wrap around silently. For T the
  // limit is 16777215: one more would be exactly 2^64.
  if (static_cast<uint64_t>(*v) > UINT64_MAX / unit)
    throw UsageError{name + ": " + text + " is out of range"};
  return static_cast<uint64_t>(*v) * unit;
}

// Splits at every comma first and checks the count before reading any number. Empty pieces are
// kept, so "1,,3,4" has four parts and fails on Y, while "1,2,3,4," has five and fails on the
// count.
Region parse_region(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last piece `comma` is npos; the length is then huge and substr cuts it at the end of
    // the text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4)
    throw UsageError{"--region: expected X,Y,W,H, got '" + text + "'"};
  constexpr int64_t kMax = 2147483647;
  Region r;
  r.set = true;
  // X and Y may be negative, so a rectangle may start left of or above the image origin; width and
  // height must be at least 1. The limit is symmetric, so -2147483648 is refused.
  r.x = parse_int("--region X", parts[0], -kMax, kMax, "32-bit");
  r.y = parse_int("--region Y", parts[1], -kMax, kMax, "32-bit");
  r.w = parse_int("--region W", parts[2], 1, kMax, ">= 1");
  r.h = parse_int("--region H", parts[3], 1, kMax, ">= 1");
  return r;
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, which a plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t parse_mode(const std::string& text) {
  // Lowered before the lookup, so "Sobel" and "sobel" are the same mode. The error shows the text
  // as typed.
  if (const fw::OperatorInfo* op = fw::find_operator(lower(text))) return op->mode;
  throw UsageError{"unknown mode '" + text + "' (" + mode_names(", ", " or ") + ")"};
}

// A decimal number with at most one digit after the point, in tenths, from
// 0 to `hi` tenths.
int32_t parse_tenths(const std::string& name, const std::string& text, int32_t hi,
                     const std::string& range) {
  // Scaled by ten so that tenths stay exact integers: "2.5" becomes 25 and "3" becomes 30, while
  // "2.55" has too many digits and gives nothing.
  const std::optional<int64_t> v = read_fixed(text, 1);
  // The sign is tested on the text because "-0" reads as 0 and would pass a test of the value. A
  // successful read has at least one digit, so text[0] exists when it is reached.
  if (!v || text[0] == '-')
    throw UsageError{name + ": '" + text + "' is not a number with at most one decimal"};
  if (*v > hi) throw UsageError{name + ": " + text + " is out of range (" + range + ")"};
  return static_cast<int32_t>(*v);
}

// Refused rather than ignored: the user asked for something that would
// silently do nothing. A stage a preset asked for is dropped instead. Whether
// a stage applies is the plan's to say; an RGB block is assumed, where every
// stage can apply.
void check_stages(fw::Settings& s, const std::set<std::string>& preset) {
  // Decides between the two outcomes: an option the user typed throws `why`, while one that came
  // from the preset runs `off`, which resets the setting, and checking goes on. `option` must be
  // the long name, as apply_preset records it.
  auto refuse = [&](const char* option, auto off, const std::string& why) {
    if (preset.count(option) == 0) throw UsageError{why};
    off();
  };
  // Made once, from the settings before anything is dropped; the tests below read `s` for what is
  // still switched on and `p` for what the mode and thinning permit.
  const fw::Plan p = fw::make_plan(s, fw::Layout::kRgb);
  // A local threshold is settled first. For example, --preset photo with --mode none --threshold
  // local loses the preset's automatic hysteresis here and runs on, but a --hysteresis typed by
  // the user is an error.
  if (s.auto_threshold && s.threshold_method == fw::ThresholdMethod::kLocal) {
    if (p.edge)
      refuse("--threshold", [&] { s.auto_threshold = false; },
             "--threshold local: compares each pixel with its neighbourhood; mode none only");
    else if (s.hysteresis > 0 || s.hysteresis_auto)
      refuse("--hysteresis", [&] { s.hysteresis = 0, s.hysteresis_auto = false; },
             "--hysteresis: needs one threshold for the whole image, not --threshold local");
  }
  // Three options depend on the threshold step, and each is tested separately, so a preset can
  // lose its own stages while one the user typed still stops the run.
  if (!p.can_threshold_stages) {
    // Two names are enough for an edge mode: a local threshold there was refused or switched off
    // above.
    if (s.auto_threshold)
      refuse("--threshold", [&] { s.auto_threshold = false; },
             "--threshold " +
                 std::string(s.threshold_method == fw::ThresholdMethod::kEdge ? "auto" : "otsu") +
                 ": an edge mode with --no-thinning has no threshold step");
    if (s.despeckle > 0)
      refuse("--despeckle", [&] { s.despeckle = 0; },
             "--despeckle: an edge mode with --no-thinning has no threshold step "
             "to clean up after");
    if (s.hysteresis > 0 || s.hysteresis_auto)
      refuse("--hysteresis", [&] { s.hysteresis = 0, s.hysteresis_auto = false; },
             "--hysteresis: an edge mode with --no-thinning has no threshold step");
  }
  // These settings act on the thinned lines. kClassic and 0 are their "not asked for" values, so a
  // stage left at its default is not reported.
  if (!p.can_line_stages) {
    if (s.lines != fw::LineColor::kClassic)
      refuse("--lines", [&] { s.lines = fw::LineColor::kClassic; },
             "--lines: colours thinned lines; drop --no-thinning");
    if (s.prune > 0)
      refuse("--prune", [&] { s.prune = 0; }, "--prune: prunes thinned lines; drop --no-thinning");
    if (s.min_length > 0)
      refuse("--min-length", [&] { s.min_length = 0; },
             "--min-length: measures thinned lines; drop --no-thinning");
  }
  // Two causes share this refusal, so the message is chosen by mode: without an edge operator
  // there is nothing to apply per channel, otherwise the missing desaturation is named.
  if (s.color_edges && !p.can_color_edges)
    refuse("--color-edges", [&] { s.color_edges = false; },
           s.vals.mode == BW_COLOR
               ? "--color-edges: mode none has no edge operator"
               : "--color-edges: works with --desaturate (without it each "
                 "channel is thinned on its own)");
  if (s.nms && !p.can_nms)
    refuse("--nms", [&] { s.nms = false; },
           "--nms: mode " + std::string(fw::find_operator(s.vals.mode)->name) +
               " gives no edge direction");
  // A bound on the strict side of a fixed threshold would change nothing.
  if (s.hysteresis > 0 && !s.auto_threshold) {
    // "Looser" depends on the side being thinned. With white and threshold 128, a LOW of 100 or
    // 128 is accepted and 200 refused; with black, 200 is accepted and 100 refused. Equal values
    // pass on both sides.
    const bool white = s.vals.color == 255;
    if (white ? s.hysteresis > s.vals.threshold : s.hysteresis < s.vals.threshold)
      throw UsageError{"--hysteresis: " + std::to_string(s.hysteresis) +
                       " is not looser than the threshold " + std::to_string(s.vals.threshold) +
                       " (it must be " + (white ? "at most" : "at least") +
                       " the threshold with --target " + (white ? "white" : "black") + ")"};
  }
}

}  // namespace

namespace {

// Whole-number settings, read against the table's valid range.
struct IntOption {
  // Index into fw::kParams, which supplies both the option's long name and its valid range.
  fw::ParamId param;
  const char* short_name;  // nullptr: long name only
  // Returns a reference to the setting to write, so one loop can serve fields of Settings itself
  // and fields of its nested `vals`. The table's lambdas capture nothing, which is what lets them
  // convert to this plain function pointer.
  int32_t& (*field)(fw::Settings&);
};
// add_options registers an option for each row and read_settings reads it, so a new row needs no
// parsing code of its own. The help text is written by hand, and a stage that can be without
// effect also needs a test in check_stages.
const IntOption kIntOptions[] = {
    {fw::kParamAmount, "-a", [](fw::Settings& s) -> int32_t& { return s.vals.amount; }},
    {fw::kParamSteps, "-s", [](fw::Settings& s) -> int32_t& { return s.vals.steps; }},
    {fw::kParamDespeckle, nullptr, [](fw::Settings& s) -> int32_t& { return s.despeckle; }},
    {fw::kParamPrune, nullptr, [](fw::Settings& s) -> int32_t& { return s.prune; }},
    {fw::kParamMinLength, nullptr, [](fw::Settings& s) -> int32_t& { return s.min_length; }},
};

// The result is used both as the option's name in the parser and as its key in Given::text, so the
// two cannot drift apart.
std::string long_name(fw::ParamId p) { return std::string("--") + fw::kParams[p].name; }

// A maximum at the top of the 32-bit range is shown as no limit: 0 to 2147483647 reads ">= 0",
// while 0 to 255 reads "0..255".
std::string range_text(const fw::ParamInfo& p) {
  return p.max >= 2147483647 ? ">= " + std::to_string(p.min)
                             : std::to_string(p.min) + ".." + std::to_string(p.max);
}

// A whole number, or one of `words` (already lower case) when it is one of
// them; the error names both.
int64_t int_or_word(const std::string& name, const std::string& text, const fw::ParamInfo& p,
                    const char* words) {
  // The caller has already compared the text with its words, so only a number is left to accept
  // here. The exception is caught just to add the words to its message.
  try {
    return parse_int(name, text, p.min, p.max, range_text(p));
  } catch (UsageError& e) {
    // Extended only when the text was no number at all; for a number out of range, listing the
    // words would not help. Catching by reference and rethrowing with a bare `throw` passes on the
    // changed object.
    if (e.text.find("is not a whole number") != std::string::npos) e.text += words;
    throw;
  }
}

// The option values as given, by long name; flags apart.
struct Given {
  // Keys are the long names with their dashes, all created in add_options. The parser keeps
  // references to the mapped strings, which std::map leaves in place when more keys are added; an
  // entry must not be erased before parsing ends.
  std::map<std::string, std::string> text;
  // These initial values are the defaults: the parser writes a flag only when it is given, and
  // read_settings copies the flags without asking whether they were.
  bool desaturate = true, invert = false, no_thinning = false, color_edges = false,
       nms = false;
};

// Fills in what the preset lists and the command line does not give; the
// names it filled go into `from_preset`.
void apply_preset(const CLI::App& app, const std::string& name, Given& g,
                  std::set<std::string>& from_preset) {
  // Stays null when no name matches, which is how an unknown preset is noticed.
  const Preset* p = nullptr;
  for (const Preset& k : kPresets)
    if (lower(name) == k.name) p = &k;
  if (p == nullptr) throw UsageError{"--preset: '" + name + "' is not photo or line-art"};
  // Options that stand alone in a preset's text; a name found here takes no value, a name found in
  // g.text takes the next word.
  const std::map<std::string, bool*> flags = {{"--color-edges", &g.color_edges},
                                              {"--nms", &g.nms},
                                              {"--invert", &g.invert},
                                              {"--desaturate", &g.desaturate}};
  // "--name value" and "--flag" words.
  std::vector<std::string> words;
  // Splits by hand at spaces. `e` stops at a space or at the terminator, and only a space is
  // stepped over, so `c` ends on the terminator and not past it.
  for (const char* c = p->options; *c != '\0';) {
    const char* e = c;
    while (*e != '\0' && *e != ' ') ++e;
    words.emplace_back(c, e);
    c = *e == ' ' ? e + 1 : e;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& opt = words[i];
    if (auto f = flags.find(opt); f != flags.end()) {
      // Either spelling counts as the user's choice: with --preset photo --no-nms, the preset must
      // not switch nms back on.
      if (app.count(opt) == 0 && app.count("--no-" + opt.substr(2)) == 0) {
        *f->second = true;
        // Recorded so that `given` in parse_args reports the option as present and check_stages
        // may drop it instead of refusing it.
        from_preset.insert(opt);
      }
    } else if (auto t = g.text.find(opt); t != g.text.end() && i + 1 < words.size()) {
      // A typed value wins wherever it stands on the line, because the whole line has been parsed
      // by now: --preset photo --amount 90 keeps 90.
      if (app.count(opt) == 0) {
        t->second = words[i + 1];
        from_preset.insert(opt);
      }
      // Skips the value whether or not it was used, so that it is not taken for an option name.
      ++i;
    }
  }
}

// The engine's settings from the options given (or filled in by a preset).
void read_settings(const Given& g, const std::function<bool(const std::string&)>& given,
                   fw::Settings& s) {
  // at() throws for a name add_options did not register, where operator[] would quietly add an
  // empty entry.
  auto text = [&](const std::string& n) -> const std::string& { return g.text.at(n); };
  // Here and below, a setting whose option was not given keeps the value it had in `s`.
  if (given("--mode")) s.vals.mode = parse_mode(text("--mode"));
  if (given("--threshold")) {
    const std::string t = lower(text("--threshold"));
    if (t == "otsu" || t == "auto") {
      s.auto_threshold = true;
      // check_stages uses the method again to tell which of the two words to name in its message.
      s.threshold_method = t == "auto" ? fw::ThresholdMethod::kEdge : fw::ThresholdMethod::kOtsu;
    } else if (t == "local" || t.rfind("local:", 0) == 0) {
      s.auto_threshold = true;
      s.threshold_method = fw::ThresholdMethod::kLocal;
      // "local:" has 6 characters, so anything longer carries a radius: "local:15" reads "15".
      // Plain "local" keeps the radius already in `s`.
      if (t.size() > 6) {
        const fw::ParamInfo& p = fw::kParams[fw::kParamLocalRadius];
        s.local_radius = static_cast<int32_t>(
            parse_int("--threshold local", t.substr(6), p.min, p.max, range_text(p)));
      }
    } else {
      // Gets the text as typed and not `t`, so the error quotes the user's own spelling. Only this
      // branch sets the fixed threshold; the words above set auto_threshold instead.
      s.vals.threshold = static_cast<int32_t>(int_or_word(
          "--threshold", text("--threshold"), fw::kParams[fw::kParamThreshold], ", otsu, auto or local[:R]"));
    }
  }
  for (const IntOption& io : kIntOptions) {
    const std::string n = long_name(io.param);
    const fw::ParamInfo& p = fw::kParams[io.param];
    // The cast to 32 bits relies on parse_int having held the value to the table's bounds.
    if (given(n)) io.field(s) = static_cast<int32_t>(parse_int(n, text(n), p.min, p.max, range_text(p)));
  }
  // No `given` here: Given's initial values stand for flags not used, and a preset has already
  // changed them where it applies.
  s.vals.desaturate = g.desaturate ? 1 : 0;
  s.vals.invert = g.invert ? 1 : 0;
  s.vals.thinning = g.no_thinning ? 0 : 1;
  if (given("--target")) {
    const std::string t = lower(text("--target"));
    if (t == "white")
      s.vals.color = 255;
    else if (t == "black")
      s.vals.color = 0;
    else
      throw UsageError{"--target: '" + text("--target") + "' is not white or black"};
  }
  if (given("--lines")) {
    const std::string t = lower(text("--lines"));
    if (t == "white")
      s.lines = fw::LineColor::kWhite;
    else if (t == "black")
      s.lines = fw::LineColor::kBlack;
    else
      throw UsageError{"--lines: '" + text("--lines") + "' is not white or black"};
  }
  // The table holds this limit in tenths, as the setting does, so it goes to parse_tenths
  // unchanged and is divided by 10 only for the message.
  const fw::ParamInfo& smooth = fw::kParams[fw::kParamSmooth];
  if (given("--smooth"))
    s.smooth = parse_tenths("--smooth", text("--smooth"), static_cast<int32_t>(smooth.max),
                            "0.." + std::to_string(smooth.max / 10));
  s.color_edges = g.color_edges;
  s.nms = g.nms;
  // "auto" and a number go to separate fields. check_stages therefore tests both, and turning the
  // stage off has to clear both.
  if (given("--hysteresis")) {
    if (lower(text("--hysteresis")) == "auto")
      s.hysteresis_auto = true;
    else
      s.hysteresis = static_cast<int32_t>(int_or_word("--hysteresis", text("--hysteresis"),
                                                      fw::kParams[fw::kParamHysteresis], " or auto"));
  }
}

// Where and how the run goes: region, threads, limits and output names.
void read_run_options(const CLI::App& app, const std::string& region,
                      const std::string& threads, const std::string& max_pixels,
                      const std::string& max_memory, Options& o) {
  // Asks the parser alone, not the preset's names: apply_preset fills only settings kept in Given,
  // and none of these options is among them.
  auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (given("--region")) o.region = parse_region(region);
  if (given("--threads"))
    o.threads =
        static_cast<int>(parse_int("--threads", threads, 1, 4096, "1..4096"));
  if (given("--max-pixels"))
    o.max_pixels = static_cast<uint64_t>(parse_int(
        "--max-pixels", max_pixels, 1, INT64_MAX, ">= 1"));
  if (given("--max-memory")) o.max_memory = parse_size("--max-memory", max_memory);

  if (app.count("--output-format") > 0) {
    if (app.count("--output-dir") == 0)
      throw UsageError{"--output-format: only with --output-dir"};
    // A reference, so the clean-up below changes the stored option itself. ".PNG" loses its dot,
    // passes the test and ends as "png"; the error message shows the text without that dot.
    std::string& f = o.output_format;
    if (!f.empty() && f[0] == '.') f.erase(0, 1);
    // Letters and digits only, so neither a path separator nor a second dot can get into the
    // output name through the extension.
    if (f.empty() || f.size() > 8 ||
        !std::all_of(f.begin(), f.end(), [](unsigned char c) { return std::isalnum(c); }))
      throw UsageError{"--output-format: '" + o.output_format +
                       "' is not a file extension such as png"};
    f = lower(f);
  }
  // The folder option changes what the file arguments mean: with it each one is an input and one
  // is enough, without it there must be exactly two, input then output.
  if (app.count("--output-dir") > 0) {
    if (o.output_dir.empty()) throw UsageError{"--output-dir: empty folder name"};
    if (o.files.empty()) throw UsageError{"no INPUT given"};
  } else if (o.files.size() != 2) {
    throw UsageError{o.files.size() < 2
                         ? "expected INPUT and OUTPUT"
                         : "expected INPUT and OUTPUT, got " +
                               std::to_string(o.files.size()) +
                               " files (use --output-dir DIR for several)"};
  }
}

}  // namespace

namespace {

// Where the parser puts what it reads before it is checked.
struct Parsed {
  // The parser writes straight into these members through references taken in add_options, so a
  // Parsed must stay where it is from that call until parsing is over.
  Options o;
  Given g;
  // Kept as text so that number.h's syntax and this tool's own messages apply, not CLI11's number
  // conversion.
  std::string region, threads, max_pixels, max_memory, preset, background;
  VectorArgs vector_args;
};

// Every option of the tool, once: parsing, and the option table the
// completions and the documentation checks are made from.
void add_options(CLI::App& app, Parsed& p) {
  Options& o = p.o;
  Given& g = p.g;
  // Called without a name, this removes CLI11's built-in help flag, which would end parsing with
  // an exception. -h is then an ordinary flag that parse_args looks at itself.
  app.set_help_flag();
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);

  // Creates an empty entry for each name, so that apply_preset can recognise the name and
  // read_settings can look it up even when the option is not on the command line.
  for (const char* n : {"--mode", "--threshold", "--target", "--smooth", "--hysteresis", "--lines"})
    g.text[n];
  for (const IntOption& io : kIntOptions) g.text[long_name(io.param)];
  // CLI11 by default reports a repeated single-value option as an error. With this policy the last
  // one counts, so "-t 100 -t 120" gives 120.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("-m,--mode", g.text["--mode"])->multi_option_policy(last);
  app.add_option("-t,--threshold", g.text["--threshold"])->multi_option_policy(last);
  for (const IntOption& io : kIntOptions) {
    const std::string n = long_name(io.param);
    // CLI11 takes the spellings as one list separated by commas, such as "-a,--amount".
    app.add_option(io.short_name != nullptr ? std::string(io.short_name) + "," + n : n,
                   g.text[n])
        ->multi_option_policy(last);
  }
  // The "!" marks a name that stores false. Both names belong to one option, so with the last-one
  // policy "--no-desaturate --desaturate" ends as true.
  app.add_flag("--desaturate,!--no-desaturate", g.desaturate)->multi_option_policy(last);
  app.add_flag("--invert", g.invert);
  app.add_flag("--no-thinning", g.no_thinning);
  app.add_option("--target", g.text["--target"])->multi_option_policy(last);
  app.add_option("--lines", g.text["--lines"])->multi_option_policy(last);
  app.add_option("--preset", p.preset)->multi_option_policy(last);
  app.add_option("--smooth", g.text["--smooth"])->multi_option_policy(last);
  app.add_flag("--color-edges,!--no-color-edges", g.color_edges)->multi_option_policy(last);
  app.add_flag("--nms,!--no-nms", g.nms)->multi_option_policy(last);
  app.add_option("--hysteresis", g.text["--hysteresis"])->multi_option_policy(last);
  app.add_option("--region", p.region)->multi_option_policy(last);
  app.add_option("-j,--threads", p.threads)->multi_option_policy(last);
  app.add_option("--max-pixels", p.max_pixels)->multi_option_policy(last);
  app.add_option("--max-memory", p.max_memory)->multi_option_policy(last);
  app.add_flag("--untrusted", o.untrusted);
  app.add_option("--background", p.background)->multi_option_policy(last);
  app.add_flag("--keep-alpha", o.keep_alpha);
  app.add_flag("-q,--quiet", o.quiet);
  app.add_option("--output-dir", o.output_dir)->multi_option_policy(last);
  app.add_option("--output-format", o.output_format)->multi_option_policy(last);
  // A name without dashes makes this the positional argument, which collects the files. How many
  // are allowed depends on --output-dir, so read_run_options counts them.
  app.add_option("files", o.files);
  add_vector_options(app, p.vector_args);
}

}  // namespace

// Builds a parser just to list its options; nothing is parsed, and `p` exists only because
// add_options needs somewhere to bind them.
std::vector<OptionEntry> option_table() {
  CLI::App app{"fenwire"};
  Parsed p;
  add_options(app, p);
  std::vector<OptionEntry> out;
  for (const CLI::Option* opt : app.get_options()) {
    OptionEntry e, negated;
    // A flag's "!--no-x" names are an entry of their own.
    const std::vector<std::string>& off = opt->get_fnames();
    // Compares the name both with and without its dashes, so the match does not depend on which
    // form the parser keeps.
    auto is_off = [&](const std::string& n) {
      return std::find(off.begin(), off.end(), n) != off.end() ||
             std::find(off.begin(), off.end(), "--" + n) != off.end();
    };
    // Short names go in first; the lookup of `lname` below depends on that order.
    for (const std::string& n : opt->get_snames()) e.names.push_back("-" + n);
    for (const std::string& n : opt->get_lnames())
      (is_off(n) ? negated : e).names.push_back("--" + n);
    if (e.names.empty()) continue;  // the files
    // A flag expects no items, so its maximum is 0.
    e.takes_value = opt->get_items_expected_max() > 0;
    // The words a value may be, from the tables the parser reads them with.
    const std::string& lname = e.names.back();
    if (lname == "--mode") {
      for (int i = 0; i < fw::kOperatorCount; ++i) e.words.push_back(fw::kOperators[i].name);
    } else if (lname == "--threshold") {
      e.words = {"otsu", "auto", "local"};
    } else if (lname == "--target" || lname == "--lines" || lname == "--background") {
      e.words = {"white", "black"};
    } else if (lname == "--stroke") {
      e.words.assign(kSvgColourKeywords, kSvgColourKeywords + kSvgColourKeywordCount);
    } else if (lname == "--preset") {
      for (const Preset& pr : kPresets) e.words.push_back(pr.name);
    } else if (lname == "--hysteresis") {
      e.words = {"auto"};
    } else if (lname == "--page") {
      e.words = {"a0", "a1", "a2", "a3", "a4", "a5", "letter", "legal"};
    } else if (lname == "--output-dir") {
      e.directory = true;
    }
    out.push_back(std::move(e));
    // Pushed right after its positive form, with names only; the other fields keep their defaults.
    if (!negated.names.empty()) out.push_back(std::move(negated));
  }
  return out;
}

Options parse_args(int argc, const char* const* argv) {
  CLI::App app{"fenwire"};
  Parsed p;
  add_options(app, p);
  Options& o = p.o;
  Given& g = p.g;
  const std::string& preset = p.preset;
  const std::string& region = p.region;
  const std::string& threads = p.threads;
  const std::string& max_pixels = p.max_pixels;
  const std::string& max_memory = p.max_memory;
  const std::string& background = p.background;
  const VectorArgs& vector_args = p.vector_args;

  // Translates the parser's exceptions, so that callers meet one type for every usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw UsageError{e.what()};
  }
  // Before all checks, so that --help works without files or beside options that would be refused.
  if (o.help || o.version) return o;

  // Long names the preset filled in. It stays empty without --preset, and check_stages then
  // refuses every stage that does not apply.
  std::set<std::string> from_preset;
  if (app.count("--preset") > 0) apply_preset(app, preset, g, from_preset);
  // An option given with an empty value is still an option given.
  read_settings(g, [&](const std::string& n) {
    return app.count(n) > 0 || from_preset.count(n) > 0;
  }, o.settings);
  // After read_settings, because the checks compare finished values such as LOW against the
  // threshold, and may still change the settings.
  check_stages(o.settings, from_preset);
  read_run_options(app, region, threads, max_pixels, max_memory, o);
  if (app.count("--background") > 0) {
    if (!parse_background(background, o.background))
      throw UsageError{"--background: '" + background +
                       "' is not a colour (#rgb, #rrggbb, white or black)"};
    // Set only after the colour has been read; the --keep-alpha test below depends on it.
    o.flatten = true;
  }
  if (o.keep_alpha && !o.flatten)
    throw UsageError{"--keep-alpha: only with --background (without it alpha is always kept)"};
  // Comes last, when `o` already holds the settings, the files and the output names.
  apply_vector_options(app, vector_args, o);
  // `o` is a reference into `p`, not a local object, so a plain return would copy it; the move is
  // needed to avoid that.
  return std::move(o);
}

