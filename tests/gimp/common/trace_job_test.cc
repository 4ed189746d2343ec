// The path procedure's shared layer: the traced block, read in bands of any
// size, gives the tool's tracing of the filtered pixels; nothing is written
// back; the refusals and the simplify range; and the run's rules against a
// scripted host.
#include "trace_job.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/trace.h"

namespace gimp = fw::gimp;

namespace {

// A source that hands out rows and only counts writes, since tracing must leave the image alone.
struct BlockIo final : gimp::PixelIo {
  // A reference, not a copy: the caller's vector has to outlive this object, and a temporary must
  // not be passed in.
  const std::vector<uint8_t>& pixels;
  size_t row_bytes;
  int writes = 0;
  BlockIo(const std::vector<uint8_t>& p, size_t rb) : pixels(p), row_bytes(rb) {}
  void read(uint8_t* rows, size_t y, size_t n) override {
    std::copy_n(pixels.data() + y * row_bytes, n * row_bytes, rows);
  }
  void write(const uint8_t*, size_t, size_t) override { ++writes; }
};

std::vector<uint8_t> generated(size_t w, size_t h, int bpp, unsigned seed) {
  std::vector<uint8_t> p(w * h * bpp);
  unsigned s = seed;
  for (size_t i = 0; i < p.size(); ++i) {
    s = s * 1103515245u + 12345u;
    // Dividing by bpp first gives all channels of a pixel the same position and so the same
    // pattern; the noise still differs from byte to byte.
    const size_t x = (i / bpp) % w, y = (i / bpp) / w;
    // Blocks and a diagonal for lines, noise for specks and junctions.
    p[i] = static_cast<uint8_t>(((x / 5 + y / 4) % 2) * 160 + (x == y ? 90 : 0) +
                                ((s >> 16) & 31));
  }
  return p;
}

// What the fenwire tool does for an SVG: the filtered copy, its line pixels
// by every colour channel, traced and ordered from the image's corner.
// With `curves` the tool traces every pixel centre and fits curves within
// `simplify`; with `join` the strokes go on through junctions first.
std::vector<fw::CurvePath> tool_paths(std::vector<uint8_t> px, size_t w, size_t h,
                                      fw::Layout layout, const fw::Settings& s,
                                      int64_t ox, int64_t oy, double simplify,
                                      bool curves = false, bool join = false) {
  const size_t bpp = static_cast<size_t>(fw::channels(layout));
  // The filter works in place on px, which was passed by value, so the caller's pixels stay
  // unfiltered for the run under test.
  EXPECT_TRUE(fw::process({px.data(), w, h, w * bpp, layout}, s, {}).ok);
  const uint8_t line = fw::line_value(s.vals);
  // Alpha is left out of the comparison: gray with alpha tests one channel, RGBA tests three.
  const size_t colours = fw::is_gray(layout) ? 1 : 3;
  std::vector<uint8_t> mask(w * h);
  for (size_t i = 0; i < w * h; ++i) {
    bool on = true;
    // A pixel belongs to a line only if each of its colour channels has the line value; one
    // differing channel takes it out of the mask.
    for (size_t c = 0; c < colours; ++c) on = on && px[i * bpp + c] == line;
    mask[i] = on;
  }
  fw::TraceOptions o;
  // The tolerance is spent in one place: here for polylines, or in the curve fit below. The other
  // step gets 0, so the error is not allowed twice.
  o.simplify = curves ? 0 : simplify;
  o.origin_x = ox;
  o.origin_y = oy;
  std::vector<fw::Path> paths = fw::trace_lines(mask.data(), w, h, w, o);
  // Joining changes which strokes exist and where they end, so it has to come before they are
  // ordered and fitted.
  if (join) EXPECT_TRUE(fw::join_paths(paths));
  fw::order_paths(paths, {0, 0});
  fw::CurveOptions c;
  c.tolerance = curves ? simplify : 0;
  std::vector<fw::CurvePath> out;
  EXPECT_TRUE(fw::fit_curves(paths, c, out));
  return out;
}

void expect_same(const std::vector<fw::CurvePath>& got, const std::vector<fw::CurvePath>& want) {
  // The size checks are fatal because the loops index both lists by the same number. A fatal
  // failure leaves this helper only; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].start, want[k].start) << "stroke " << k;
    EXPECT_EQ(got[k].closed, want[k].closed) << "stroke " << k;
    ASSERT_EQ(got[k].segments.size(), want[k].segments.size()) << "stroke " << k;
    for (size_t j = 0; j < got[k].segments.size(); ++j) {
      const fw::Segment &a = got[k].segments[j], &b = want[k].segments[j];
      // The control points count for cubic pieces alone; on a straight piece they may differ
      // without failing the comparison.
      EXPECT_TRUE(a.end == b.end && a.cubic == b.cubic && (!a.cubic || (a.c1 == b.c1 && a.c2 == b.c2)))
          << "stroke " << k << " piece " << j;
    }
  }
}

}  // namespace

TEST(PathTrace, EveryLayoutAndBandSizeGivesTheToolsPaths) {
  struct Size { size_t w, h; };
  // One pixel is the smallest block. The other heights do not divide by three: 5 rows in bands of
  // 3 leave a band of 2, and 31 rows leave a band of 1, so a short last band is covered.
  const Size sizes[] = {{1, 1}, {7, 5}, {40, 31}};
  const fw::Layout layouts[] = {fw::Layout::kGray, fw::Layout::kGrayAlpha,
                                fw::Layout::kRgb, fw::Layout::kRgba};
  fw::Settings s;
  s.vals.mode = 6;
  s.vals.threshold = 100;
  s.prune = 2;
  for (const Size& z : sizes)
    for (fw::Layout layout : layouts) {
      const size_t bpp = static_cast<size_t>(fw::channels(layout));
      const std::vector<uint8_t> px = generated(z.w, z.h, static_cast<int>(bpp), 7);
      // Polylines, curves, joined curves, and curves at simplify 0 (the
      // polylines again).
      struct Kind {
        double simplify;
        bool curves, join;
      };
      for (const Kind& kind : {Kind{0.5, false, false}, Kind{1.0, true, false},
                               Kind{0.7, true, true}, Kind{0, true, true}}) {
        // Worked out once per kind, outside the loop over bands: every band size is held to the
        // same paths, so the result cannot depend on how the block was read.
        const std::vector<fw::CurvePath> want =
            tool_paths(px, z.w, z.h, layout, s, 13, 4, kind.simplify, kind.curves, kind.join);
        for (size_t band_rows : {size_t{1}, size_t{3}, z.h}) {
          SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " bpp " << bpp
                                          << " bands of " << band_rows << " rows, simplify "
                                          << kind.simplify << " curves " << kind.curves
                                          << " join " << kind.join);
          BlockIo io(px, z.w * bpp);
          gimp::TraceJob job;
          // The last value is the band limit in bytes, so rows become bytes here: three rows of 40
          // RGBA pixels are 3 * 40 * 4 = 480.
          job.block = {z.w, z.h, layout, band_rows * z.w * bpp};
          // The same 13 and 4 went into tool_paths, so the expected points carry this offset too.
          // An origin that was dropped or applied twice would show in every start point.
          job.origin_x = 13;
          job.origin_y = 4;
          job.simplify = kind.simplify;
          job.curves = kind.curves;
          job.join = kind.join;
          std::vector<fw::CurvePath> got;
          std::string message;
          ASSERT_TRUE(gimp::trace_block(job, io, s, nullptr, "%ld x %ld", got, message))
              << message;
          EXPECT_EQ(io.writes, 0);
          expect_same(got, want);
          // Without curves, or with no tolerance to fit within, each piece must be straight. This
          // is checked on the result itself, as the expected paths come from the same library.
          if (!kind.curves || kind.simplify == 0)
            for (const fw::CurvePath& c : got)
              for (const fw::Segment& g : c.segments) EXPECT_FALSE(g.cubic);
        }
      }
    }
}

TEST(PathTrace, AnEmptyBlockHasNoPaths) {
  const std::vector<uint8_t> none;
  BlockIo io(none, 0);
  gimp::TraceJob job;
  // One stale path goes in: an empty block counts as a success, yet it must still clear the
  // output.
  std::vector<fw::CurvePath> got(1);
  std::string message;
  EXPECT_TRUE(gimp::trace_block(job, io, {}, nullptr, "%ld x %ld", got, message));
  EXPECT_TRUE(got.empty());
}

TEST(PathTrace, StrokesArePolylinesThroughEveryPoint) {
  fw::Path p;
  p.points = {{0.5, 1.5}, {2.5, 1.5}};
  // Six numbers per point: handle in, anchor and handle out, each an x and a y. With no curves all
  // three coincide, so each point appears three times and two points make twelve numbers.
  EXPECT_EQ(gimp::stroke_points(p),
            (std::vector<double>{0.5, 1.5, 0.5, 1.5, 0.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5}));
  // The same polyline as straight pieces, open and closed.
  p.points.push_back({2.5, 4.5});
  // The two overloads of stroke_points have to agree. Closing matters because a closed curve path
  // ends with a piece back to its start, which must not add a fourth anchor to these three points.
  for (const bool closed : {false, true}) {
    p.closed = closed;
    std::vector<fw::CurvePath> c;
    ASSERT_TRUE(fw::fit_curves({p}, {0, 1}, c));
    EXPECT_EQ(gimp::stroke_points(c[0]), gimp::stroke_points(p)) << closed;
  }
}

TEST(PathTrace, CurvedStrokesHandTheirHandlesToTheAnchors) {
  // Handle in, anchor, handle out: a straight piece's handles sit on its
  // anchors, a cubic's where it has them; a closed stroke's first anchor
  // takes its handle in from the last piece.
  fw::CurvePath c;
  c.start = {0, 0};
  // Each piece holds its first control point, its second, its end and whether it is cubic. The
  // straight middle piece leaves its control points empty, and they must not leak out as handles
  // at 0, 0.
  c.segments = {{{1, 2}, {3, 4}, {5, 0}, true}, {{}, {}, {5, 5}, false}, {{6, 6}, {1, 7}, {0, 0}, true}};
  c.closed = true;
  // Three pieces give three anchors, not four, as the last piece ends on the start. Its second
  // control point, 1, 7, becomes the first anchor's handle in, and its first, 6, 6, the third
  // anchor's handle out.
  EXPECT_EQ(gimp::stroke_points(c), (std::vector<double>{1, 7, 0, 0, 1, 2,  //
                                                         3, 4, 5, 0, 5, 0,  //
                                                         5, 5, 5, 5, 6, 6}));
  c.closed = false;
  // An open stroke keeps its last end as an anchor of its own, so there are now four anchors and
  // 24 numbers. The outermost handles have no piece to come from and sit on their anchors: 0, 0 at
  // the start and 9, 9 at the end.
  c.segments.back().end = {9, 9};
  EXPECT_EQ(gimp::stroke_points(c), (std::vector<double>{0, 0, 0, 0, 1, 2,  //
                                                         3, 4, 5, 0, 5, 0,  //
                                                         5, 5, 5, 5, 6, 6,  //
                                                         1, 7, 9, 9, 9, 9}));
}

TEST(PathTrace, RefusalsAndTheSimplifyRange) {
  LineVals v;
  // The second argument says whether the image is RGB, and nullptr means that the values are
  // accepted. The defaults must pass even for RGB.
  EXPECT_EQ(gimp::path_refusal(v, true), nullptr);
  v.desaturate = 0;
  EXPECT_EQ(gimp::path_refusal(v, false), nullptr);  // gray has one set of lines
  EXPECT_STREQ(gimp::path_refusal(v, true), gimp::no_desaturate_message());
  // Both faults are now present for RGB. The thinning message must win, so thinning has to be
  // tested before desaturate.
  v.thinning = 0;
  EXPECT_STREQ(gimp::path_refusal(v, false), gimp::no_thinning_message());
  EXPECT_STREQ(gimp::path_refusal(v, true), gimp::no_thinning_message());

  // Both ends belong to the range. NaN compares false with every number, so it is refused only by
  // asking whether a value lies inside the range; asking whether it lies outside would let it
  // through.
  for (double ok : {0.0, 0.5, 1e6}) EXPECT_TRUE(gimp::simplify_valid(ok)) << ok;
  for (double bad : {-1e-9, 1e6 + 1, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(gimp::simplify_valid(bad)) << bad;
}

// ---- The path procedure's run ---------------------------------------------

namespace {

// A host that answers from its fields and writes down what was asked of it.
// Its catalogue marks every text it translates.
struct FakePathHost final : gimp::PathHost {
  // Setting both rgb and gray to false makes a drawable of neither kind, as the indexed case below
  // does.
  bool rgb = false, gray = true, meets = true, display = true;
  bool dialog_ok = true, trace_ok = true, lines = true;
  // While this is false, restore leaves the settings as they came, which is how a first run gets
  // to keep its defaults.
  bool have_stored = false;
  gimp::PathSettings stored;
  gimp::PathSettings dialog_edit;  // what the user leaves in the dialog
  gimp::PathSettings dialog_saw, traced;
  // Holds the order of the recorded calls. The questions about the image's kind and about the
  // display are not recorded, so an empty list does not mean that the host was left alone
  // entirely.
  std::vector<std::string> calls, messages;
  // Owns the text that translate returns a pointer to. The next translation overwrites it, so a
  // caller has to use or copy the text before asking for another.
  std::string translated;

  bool is_rgb() override { return rgb; }
  bool is_gray() override { return gray; }
  void restore(gimp::PathSettings& p) override {
    calls.push_back("restore");
    if (have_stored) p = stored;
  }
  void store(const gimp::PathSettings& p) override {
    calls.push_back("store");
    stored = p;
    have_stored = true;
  }
  bool selection_meets() override {
    calls.push_back("meets");
    return meets;
  }
  bool display_available() override { return display; }
  bool dialog(gimp::PathSettings& p) override {
    calls.push_back("dialog");
    // Saved before the edit replaces it. The edit is put in place even when the dialog is
    // cancelled, so the false result alone must stop the run.
    dialog_saw = p;
    p = dialog_edit;
    return dialog_ok;
  }
  bool trace(const gimp::PathSettings& p, std::vector<fw::CurvePath>& paths,
             std::string& message) override {
    calls.push_back("trace");
    traced = p;
    if (!trace_ok) {
      // Handed over without the "T:" mark, so a test can see whether the run translated it.
      message = "no room";
      return false;
    }
    // The paths are empty ones, since only their number is looked at: it comes back as "add 2".
    // With lines off the trace still succeeds but leaves no path.
    if (lines) paths.resize(2);
    return true;
  }
  void add_path(const std::vector<fw::CurvePath>& paths) override {
    calls.push_back("add " + std::to_string(paths.size()));
  }
  void flush_displays() override { calls.push_back("flush"); }
  void message(const char* text) override { messages.push_back(text); }
  const char* translate(const char* msgid) override {
    translated = std::string("T:") + msgid;
    return translated.c_str();
  }
};

using Calls = std::vector<std::string>;

gimp::PathSettings path_values(LineVals v, int32_t despeckle, int32_t prune,
                               double simplify) {
  // The nine numbers in the braces passed as v stand in the order that expect_same lists below:
  // mode, threshold, amount, steps, desaturate, invert, thinning, isolation, color.
  gimp::PathSettings p;
  p.s.vals = v;
  p.s.despeckle = despeckle;
  p.s.prune = prune;
  p.simplify = simplify;
  return p;
}

void expect_same(const gimp::PathSettings& got, const gimp::PathSettings& want,
                 const char* what) {
  const LineVals& g = got.s.vals;
  const LineVals& w = want.s.vals;
  // All eleven integers are compared as one vector, so a failure prints both complete sets instead
  // of a single field.
  EXPECT_EQ((std::vector<int32_t>{g.mode, g.threshold, g.amount, g.steps,
                                  g.desaturate, g.invert, g.thinning,
                                  g.isolation, g.color, got.s.despeckle,
                                  got.s.prune}),
            (std::vector<int32_t>{w.mode, w.threshold, w.amount, w.steps,
                                  w.desaturate, w.invert, w.thinning,
                                  w.isolation, w.color, want.s.despeckle,
                                  want.s.prune}))
      << what;
  EXPECT_EQ(got.simplify, want.simplify) << what;
}

}  // namespace

TEST(PathRun, ScriptValuesAreNormalisedThenRefusedBeforeTheSelectionIsAsked) {
  struct Case {
    const char* what;
    bool rgb;
    // The first case traced: threshold 300 is held to 255, the flags 2, 5 and 9 become 1, colour 7
    // becomes 255, and a despeckle of -3 and a prune of INT_MIN become 0. Amount -5 and steps 7
    // pass unchanged. Desaturate may stay 0 because the image is gray.
    gimp::PathSettings in;
    // A simplify out of range is the caller's error, while thinning or desaturate turned off is an
    // execution error. The case with two faults expects the first kind, so simplify has to be
    // checked before the others.
    gimp::Status status;
    const char* message;  // message id, translated by the host
    gimp::PathSettings traced;
  } cases[] = {
      {"raw flags, gray", false,
       path_values({6, 300, -5, 7, 0, 2, 5, 9, 7}, -3, INT_MIN, 2.5),
       gimp::Status::kSuccess, nullptr,
       path_values({6, 255, -5, 7, 0, 1, 1, 1, 255}, 0, 0, 2.5)},
      {"rgb, desaturated by a large flag", true,
       path_values({1, -9, 128, 1024, INT_MIN, 0, 1, 0, 0}, 4, 6, 0),
       gimp::Status::kSuccess, nullptr,
       path_values({1, 0, 128, 1024, 1, 0, 1, 0, 0}, 4, 6, 0)},
      {"simplify below 0", false,
       path_values({6, 128, 128, 1024, 1, 0, 1, 0, 255}, 0, 0, -0.25),
       gimp::Status::kCallingError, gimp::bad_simplify_message(), {}},
      {"simplify past the top, thinning off too", false,
       path_values({6, 128, 128, 1024, 1, 0, 0, 0, 255}, 0, 0, 1e6 + 1),
       gimp::Status::kCallingError, gimp::bad_simplify_message(), {}},
      {"thinning off", true,
       path_values({6, 128, 128, 1024, 1, 0, 0, 0, 255}, 0, 0, 0.5),
       gimp::Status::kExecutionError, gimp::no_thinning_message(), {}},
      {"rgb not desaturated", true,
       path_values({6, 128, 128, 1024, 0, 0, 1, 0, 255}, 0, 0, 0.5),
       gimp::Status::kExecutionError, gimp::no_desaturate_message(), {}},
  };
  for (const Case& c : cases) {
    // The refusals do not depend on where the selection is.
    for (bool meets : {true, false}) {
      // A new host for each pass, since its list of calls only grows.
      FakePathHost host;
      host.rgb = c.rgb;
      host.gray = !c.rgb;
      host.meets = meets;
      const gimp::RunResult r =
          gimp::run_path(gimp::RunMode::kNonInteractive, &c.in, host);
      EXPECT_EQ(r.status, c.status) << c.what;
      if (c.message != nullptr) {
        EXPECT_EQ(r.message, std::string("T:") + c.message) << c.what;
        // Not even "meets" may be recorded: a script with bad values gets the same answer wherever
        // the selection lies.
        EXPECT_EQ(host.calls, Calls{}) << c.what;
      } else if (meets) {
        EXPECT_EQ(r.message, "") << c.what;
        // Scripts neither flush the displays nor store anything.
        EXPECT_EQ(host.calls, (Calls{"meets", "trace", "add 2"})) << c.what;
        expect_same(host.traced, c.traced, c.what);
      } else {
        // A selection beside the layer ends a script's run quietly: a success, with no trace and
        // no message shown.
        EXPECT_EQ(host.calls, Calls{"meets"}) << c.what;
        EXPECT_TRUE(host.messages.empty()) << c.what;
      }
    }
  }
}

TEST(PathRun, TheKindAndTheArgumentCountComeFirst) {
  // Thinning is off and simplify is below 0, and each of these would bring a message of its own.
  // The empty message below shows that neither was looked at before the image's kind.
  const gimp::PathSettings bad = path_values({6, 128, 128, 1024, 1, 0, 0, 0, 255}, 0, 0, -1);
  FakePathHost indexed;
  indexed.gray = false;
  gimp::RunResult r = gimp::run_path(gimp::RunMode::kNonInteractive, &bad, indexed);
  EXPECT_EQ(r.status, gimp::Status::kExecutionError);
  EXPECT_EQ(r.message, "");
  // The interactive run on the same host must stop just as early, before the stored values are
  // read or a dialog opens.
  r = gimp::run_path(gimp::RunMode::kInteractive, nullptr, indexed);
  EXPECT_EQ(r.status, gimp::Status::kExecutionError);
  EXPECT_EQ(indexed.calls, Calls{});

  FakePathHost short_call;
  // A null pointer for the values stands for a script call with the wrong number of arguments. The
  // image's kind is fine here, so the calling error comes from the null alone.
  r = gimp::run_path(gimp::RunMode::kNonInteractive, nullptr, short_call);
  EXPECT_EQ(r.status, gimp::Status::kCallingError);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(short_call.calls, Calls{});
}

TEST(PathRun, LastValuesAreNormalisedWithThinningOnAndDesaturateOnForRgb) {
  // Thinning is stored as 0, which a script would be refused for; here it is switched on instead.
  // Desaturate 0 becomes 1 for RGB and stays 0 for gray. The rest follows the usual limits: 300 to
  // 255, flags 2 and 3 to 1, colour 7 to 255, despeckle -4 to 0.
  const gimp::PathSettings stored =
      path_values({5, 300, 77, 9, 0, 2, 0, 3, 7}, -4, 2, 1.5);
  struct Case {
    bool rgb;
    gimp::PathSettings traced;
  } cases[] = {
      {false, path_values({5, 255, 77, 9, 0, 1, 1, 1, 255}, 0, 2, 1.5)},
      {true, path_values({5, 255, 77, 9, 1, 1, 1, 1, 255}, 0, 2, 1.5)},
  };
  for (const Case& c : cases) {
    FakePathHost host;
    host.rgb = c.rgb;
    host.gray = !c.rgb;
    host.have_stored = true;
    host.stored = stored;
    const gimp::RunResult r =
        gimp::run_path(gimp::RunMode::kWithLastVals, nullptr, host);
    EXPECT_EQ(r.status, gimp::Status::kSuccess);
    // Compared with a script, this run restores first and flushes last. There is no "store", as
    // the values came from the store in the first place.
    EXPECT_EQ(host.calls,
              (Calls{"restore", "meets", "trace", "add 2", "flush"}));
    expect_same(host.traced, c.traced, c.rgb ? "rgb" : "gray");
  }
  // Before any interactive run: the defaults, which trace.
  FakePathHost fresh;
  EXPECT_EQ(gimp::run_path(gimp::RunMode::kWithLastVals, nullptr, fresh).status,
            gimp::Status::kSuccess);
  expect_same(fresh.traced, gimp::PathSettings{}, "defaults");
}

TEST(PathRun, InteractiveRuns) {
  struct Case {
    const char* what;
    // The value ok is what the dialog returns. It has no effect in the cases that end before the
    // dialog opens.
    bool meets, display, ok;
    // The selection is asked about before the display. With both against it, the run therefore
    // ends as a success with the no-pixels message, not as an error about the display.
    Calls calls;
    gimp::Status status;
    const char* message;  // returned, or shown when the run succeeds
  } cases[] = {
      {"OK", true, true, true,
       {"restore", "meets", "dialog", "store", "trace", "add 2", "flush"},
       gimp::Status::kSuccess, nullptr},
      {"cancelled", true, true, false, {"restore", "meets", "dialog"},
       gimp::Status::kCancelled, nullptr},
      {"no display", true, false, true, {"restore", "meets"},
       gimp::Status::kExecutionError, gimp::no_display_message()},
      {"beside the layer", false, true, true, {"restore", "meets"},
       gimp::Status::kSuccess, gimp::no_pixels_message()},
      {"beside the layer, no display", false, false, true, {"restore", "meets"},
       gimp::Status::kSuccess, gimp::no_pixels_message()},
  };
  for (const Case& c : cases) {
    FakePathHost host;
    host.rgb = true;
    host.gray = false;
    host.meets = c.meets;
    host.display = c.display;
    host.dialog_ok = c.ok;
    host.have_stored = true;
    host.stored = path_values({6, 90, 128, 1024, 0, 0, 0, 0, 0}, 3, 1, 0.75);
    // Out of range in the dialog's entries: traced and kept normalised.
    host.dialog_edit = path_values({2, 999, 64, 12, 1, 5, 1, 0, 255}, -2, 4, 2);
    const gimp::RunResult r =
        gimp::run_path(gimp::RunMode::kInteractive, nullptr, host);
    // The order matters as well as the set: "store" stands before "trace", so the user's values
    // are kept before the tracing that might fail.
    EXPECT_EQ(host.calls, c.calls) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    const std::string want =
        c.message != nullptr ? std::string("T:") + c.message : "";
    // A run that succeeds shows its text through the host and returns an empty message. One that
    // does not succeed returns the text in its result; a cancelled run has none.
    if (c.status == gimp::Status::kSuccess) {
      EXPECT_EQ(r.message, "") << c.what;
      EXPECT_EQ(host.messages,
                c.message != nullptr ? std::vector<std::string>{want}
                                     : std::vector<std::string>{})
          << c.what;
    } else {
      EXPECT_EQ(r.message, want) << c.what;
    }
    // Only the first case gets past the dialog; in the others nothing is traced, so there is
    // nothing to compare.
    if (c.ok && c.meets && c.display) {
      // The dialog opens on the last values with thinning and desaturate on.
      expect_same(host.dialog_saw,
                  path_values({6, 90, 128, 1024, 1, 0, 1, 0, 0}, 3, 1, 0.75),
                  c.what);
      // Threshold 999 becomes 255, invert 5 becomes 1 and despeckle -2 becomes 0. The store must
      // receive these limited values too, not the raw ones from the dialog.
      const gimp::PathSettings want_run =
          path_values({2, 255, 64, 12, 1, 1, 1, 0, 255}, 0, 4, 2);
      expect_same(host.traced, want_run, c.what);
      expect_same(host.stored, want_run, c.what);
    }
  }
}

TEST(PathRun, NoLinesAddNoPathAndOnlyAnInteractiveRunSaysSo) {
  for (gimp::RunMode mode : {gimp::RunMode::kInteractive,
                             gimp::RunMode::kNonInteractive,
                             gimp::RunMode::kWithLastVals}) {
    FakePathHost host;
    // The trace itself succeeds and returns an empty list, which must not be mistaken for a
    // failure.
    host.lines = false;
    const gimp::PathSettings args;
    const gimp::RunResult r = gimp::run_path(mode, &args, host);
    EXPECT_EQ(r.status, gimp::Status::kSuccess);
    for (const std::string& call : host.calls) {
      // Only the first three letters are compared, as the recorded call also carries the number of
      // paths. With no path added the image is unchanged, so a flush would be pointless as well.
      EXPECT_NE(call.substr(0, 3), "add");
      EXPECT_NE(call, "flush");
    }
    // Scripts and repeated runs stay silent and report plain success, so their callers cannot
    // learn from the status that no path was made.
    EXPECT_EQ(host.messages,
              mode == gimp::RunMode::kInteractive
                  ? std::vector<std::string>{std::string("T:") +
                                             gimp::no_lines_message()}
                  : std::vector<std::string>{});
  }
}

TEST(PathRun, AFailedTraceIsAnExecutionErrorWithItsMessageTranslated) {
  for (gimp::RunMode mode : {gimp::RunMode::kInteractive,
                             gimp::RunMode::kNonInteractive,
                             gimp::RunMode::kWithLastVals}) {
    FakePathHost host;
    host.trace_ok = false;
    const gimp::PathSettings args;
    const gimp::RunResult r = gimp::run_path(mode, &args, host);
    EXPECT_EQ(r.status, gimp::Status::kExecutionError);
    // The trace's own text comes back with the mark in front: the run passes it through translate,
    // and does so in all three modes.
    EXPECT_EQ(r.message, "T:no room");
    for (const std::string& call : host.calls) {
      // A failed trace must leave the image without a new path, so neither an add nor a flush may
      // follow it.
      EXPECT_NE(call.substr(0, 3), "add");
      EXPECT_NE(call, "flush");
    }
  }
}
