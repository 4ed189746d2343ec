// libFuzzer target: the engine (fw::process, and its stages on their own)
// against the straightforward reference, clean-up stages included, and the
// centerline tracer on the result. The input's first bytes choose the
// layout, size and settings, the rest is pixel data. Any difference in
// pixels, sink calls or chosen thresholds aborts, and so does a traced path
// that leaves the lines or skips a pixel.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/trace.h"
#include "internal.h"
#include "reference.h"
#include "reference_adapter.h"

namespace {

// One sink call as both sides record it: kind is 'i' for a stage start, 'u' for a progress update
// and 'm' for a message. Fields a kind does not use hold fixed values, so they never cause a
// mismatch.
struct Call {
  char kind;
  std::string text;
  double fraction;
  bool translatable;
  // The fraction is compared by its bytes, so the two sides must compute the very same double: 0.0
  // and -0.0 count as different, and a NaN equals itself when the bits agree.
  bool operator==(const Call& o) const {
    return kind == o.kind && text == o.text &&
           translatable == o.translatable &&
           std::memcmp(&fraction, &o.fraction, sizeof fraction) == 0;
  }
};

// Takes the reference's calls and the engine's, in the reference's words.
struct Recorder : ref::Sink, fw::Sink {
  // Both interfaces append to this one list, so a single comparison covers the order of stages,
  // updates and messages as well as their content.
  std::vector<Call> calls;
  void progress_init(const char* t) override {
    calls.push_back({'i', t, 0.0, false});
  }
  void progress_update(double f) override { calls.push_back({'u', "", f, false}); }
  void message(const char* t, bool tr) override {
    calls.push_back({'m', t, 0.0, tr});
  }
  void stage(const char* t) override { progress_init(t); }
  void progress(double f) override { progress_update(f); }
  void guard(fw::Guard g) override {
    // The engine reports a guard as a code where the reference sends a text, so the code is turned
    // into that text here. Any guard other than kNoOperator becomes the translatable "Error!".
    if (g == fw::Guard::kNoOperator)
      message("Oh?", false);
    else
      message("Error!", true);
  }
};

// A null sink stays null when converted to the base class pointer, so callers can pass null to run
// without one.
fw::Call engine_call(const fw::Settings& s, bool preview, Recorder* sink) {
  fw::Call call;
  call.settings = s;
  call.preview = preview;
  call.sink = sink;
  call.exec.threads = fw::thread_limit(0);
  return call;
}

// Reads bytes from the input, then zeros once it runs out.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    // Running out is not an error: the decoders need no length checks, and even an empty input
    // describes a complete run.
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// Indexed by a byte modulo 10, so the number of entries and the modulus in decode_vals must change
// together.
const int32_t kBigAmounts[] = {INT_MAX, INT_MIN, 1000000, -1000000, 65536,
                               -65, -64, 256, INT_MAX - 127, -129};
const int32_t kOddModes[] = {7, 8, -1, 255, INT_MIN, INT_MAX, 1000};

LineVals decode_vals(Reader& in) {
  LineVals v;
  const uint8_t flags = in.byte();
  v.desaturate = flags & 1;
  v.invert = (flags >> 1) & 1;
  v.thinning = (flags >> 2) & 1;
  v.color = (flags >> 3) & 1 ? 255 : 0;

  const uint8_t m = in.byte();
  // The first 224 values split evenly over modes 0 to 6, 32 each. The other 32 pick a mode from
  // outside that range: 224 % 7 is 0 and gives 7, 255 % 7 is 3 and gives 255.
  v.mode = m < 224 ? m % 7 : kOddModes[m % 7];

  const uint8_t t = in.byte();
  // Six of eight selector values keep the threshold within 0 to 255; the other two push it below
  // (down to -255) or above (256 to 511).
  switch (in.byte() % 8) {
    case 6: v.threshold = -static_cast<int32_t>(t); break;
    case 7: v.threshold = 256 + t; break;
    default: v.threshold = t; break;
  }

  const uint8_t a = in.byte();
  switch (in.byte() % 8) {
    case 5: v.amount = -static_cast<int32_t>(a); break;
    case 6: v.amount = kBigAmounts[a % 10]; break;
    // Multiplied as unsigned because the product passes INT_MAX from a = 128 on. The cast then
    // spreads amounts over both signs: 127 gives 2130757613, 255 gives -16674451.
    case 7: v.amount = static_cast<int32_t>(a * 16777619u); break;
    default: v.amount = a; break;
  }

  const uint8_t s = in.byte();
  // Half of the selector values keep steps at 0 to 15; the others try a full byte, 1024, INT_MAX
  // and zero or negative counts.
  switch (in.byte() % 8) {
    case 4: v.steps = s; break;
    case 5: v.steps = 1024; break;
    case 6: v.steps = INT_MAX; break;
    case 7: v.steps = -static_cast<int32_t>(s); break;
    default: v.steps = s % 16; break;
  }
  v.isolation = in.byte() & 1;
  return v;
}

// The clean-up stages, and whether to trace the result and with how many
// threads: one byte.
struct Extras {
  int32_t despeckle = 0;
  int32_t prune = 0;
  bool auto_threshold = false;
  bool trace = false;
  int trace_threads = 1;
};

// Bits 0 to 2 index the despeckle table, bits 3 and 4 the prune table, and bits 5, 6 and 7 are the
// flags. For example 0xEB gives despeckle 2, prune 1, automatic threshold on, tracing on and three
// threads. A zero byte turns everything off.
Extras decode_extras(Reader& in) {
  static const int32_t kDespeckle[8] = {0, 0, 1, 2, 3, 5, 10, 40};
  static const int32_t kPrune[4] = {0, 1, 3, 8};
  const uint8_t b = in.byte();
  Extras x;
  x.despeckle = kDespeckle[b & 7];
  x.prune = kPrune[(b >> 3) & 3];
  x.auto_threshold = (b >> 5) & 1;
  x.trace = (b >> 6) & 1;
  x.trace_threads = (b >> 7) & 1 ? 3 : 1;
  return x;
}

// Pixel content: raw bytes, 0/255 bits, levels around the threshold, or
// rectangles (thick shapes that need many thinning passes).
void fill(std::vector<uint8_t>& px, size_t w, size_t h, int bpp, int kind,
          int32_t threshold, Reader& in) {
  // The direct operator runs can have a width or height of 0, and the rectangle case below would
  // then take a remainder by zero.
  if (px.empty()) return;
  switch (kind) {
    case 0:
      for (auto& b : px) b = in.byte();
      break;
    case 1: {
      uint8_t bits = 0;
      for (size_t k = 0; k < px.size(); ++k) {
        // One input byte supplies eight buffer bytes, lowest bit first: 0x05 sets the first and
        // third to 255 and the other six to 0.
        if (k % 8 == 0) bits = in.byte();
        px[k] = (bits >> (k % 8)) & 1 ? 255 : 0;
      }
      break;
    }
    case 2: {
      // Held as int because the threshold and its neighbours may lie outside a byte; the clamp
      // below brings them back, so a threshold of 300 yields 255 for all three.
      const int lv[8] = {0, 255, threshold - 1, threshold, threshold + 1,
                         127, 128, 1};
      for (auto& b : px) {
        const int v = lv[in.byte() % 8];
        b = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      break;
    }
    default: {
      std::memset(px.data(), in.byte() & 1 ? 255 : 0, px.size());
      const int rects = in.byte() % 6;
      // Later rectangles overwrite earlier ones, so one in the background's value can cut holes or
      // notches into a shape.
      for (int r = 0; r < rects; ++r) {
        const size_t x0 = in.byte() % w, y0 = in.byte() % h;
        // The far edges are exclusive and may equal the image size. With w = 10 and x0 = 7, a byte
        // of 5 gives 7 + 5 % 4 = 8, one column wide. A remainder of 0 gives an empty rectangle.
        const size_t x1 = x0 + in.byte() % (w - x0 + 1);
        const size_t y1 = y0 + in.byte() % (h - y0 + 1);
        const uint8_t v = in.byte();
        for (size_t y = y0; y < y1; ++y) {
          for (size_t x = x0; x < x1; ++x) {
            for (int c = 0; c < bpp; ++c) px[(y * w + x) * bpp + c] = v;
          }
        }
      }
      break;
    }
  }
}

[[noreturn]] void fail(const char* what, const fw::Settings& s, size_t w, size_t h,
                       int bpp, const std::vector<uint8_t>& a,
                       const std::vector<uint8_t>& b) {
  const LineVals& v = s.vals;
  std::fprintf(stderr,
               "engine differs from reference (%s): %zux%zu bpp %d mode %d "
               "threshold %d amount %d steps %d desaturate %d invert %d "
               "thinning %d color %d despeckle %d prune %d auto %d\n",
               what, w, h, bpp, v.mode, v.threshold, v.amount, v.steps,
               v.desaturate, v.invert, v.thinning, v.color, s.despeckle,
               s.prune, s.auto_threshold ? 1 : 0);
  // Only the first difference is printed. Callers with no buffers to show pass empty vectors,
  // which skip the loop. Some pass the untouched input as b, and the "reference" value printed is
  // then the input's.
  for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
    if (a[k] != b[k]) {
      std::fprintf(stderr, "first byte %zu: engine %d reference %d\n", k, a[k],
                   b[k]);
      break;
    }
  }
  std::abort();
}

void check_calls(const Recorder& e, const Recorder& r, const fw::Settings& v,
                 size_t w, size_t h, int bpp) {
  // Without a sink both lists stay empty and compare equal.
  if (e.calls == r.calls) return;
  std::fprintf(stderr, "sink calls differ: engine %zu, reference %zu\n",
               e.calls.size(), r.calls.size());
  fail("sink calls", v, w, h, bpp, {}, {});
}

// The tracer at simplify 0 on the result's line pixels (channel 0 at the
// line value): every step goes to an 8-neighbour and the paths visit every
// line pixel and no other. Simplified, every point stays inside the block.
// Unsimplified paths: pixel centres of `want` only, 8-neighbour steps,
// every pixel of `want` visited.
void check_paths(const std::vector<fw::Path>& paths,
                 const std::set<std::pair<long, long>>& want, const char* who,
                 const fw::Settings& v, size_t w, size_t h, int bpp) {
  std::set<std::pair<long, long>> seen;
  for (const fw::Path& path : paths) {
    // Even a single pixel must come as two points, so that each path has a start and an end.
    if (path.points.size() < 2) fail(who, v, w, h, bpp, {}, {});
    for (size_t k = 0; k < path.points.size(); ++k) {
      const fw::Point a = path.points[k];
      // Pixel (3, 2) appears as the point (3.5, 2.5). Taking off the half must leave whole
      // numbers, which then serve as the pixel's key.
      const double fx = a.x - 0.5, fy = a.y - 0.5;
      if (fx != std::floor(fx) || fy != std::floor(fy)) fail(who, v, w, h, bpp, {}, {});
      const std::pair<long, long> at{static_cast<long>(fx), static_cast<long>(fy)};
      if (!want.count(at)) fail(who, v, w, h, bpp, {}, {});
      seen.insert(at);
      // An open path ends at its last point, while a closed one is also checked for the step from
      // its last point back to its first.
      const bool last = k + 1 == path.points.size();
      if (last && !path.closed) break;
      const fw::Point b = path.points[last ? 0 : k + 1];
      // The larger of the two offsets is 1 for straight and diagonal neighbours alike, and 0 only
      // when the point repeats.
      const double d = std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y));
      // A repeated point is accepted only as the two-point form of an isolated pixel; anywhere
      // else a step of length 0 fails.
      const bool lone = path.points.size() == 2 && !path.closed;
      if (d > 1 || (d == 0 && !lone)) fail(who, v, w, h, bpp, {}, {});
    }
  }
  // Points outside want have already failed above, so a difference here means a missed pixel. A
  // pixel visited several times counts once.
  if (seen != want) fail(who, v, w, h, bpp, {}, {});
}

void check_trace(const std::vector<uint8_t>& px, size_t w, size_t h, int bpp,
                 const fw::Settings& v, int threads) {
  const uint8_t line = fw::line_value(v.vals);
  std::vector<uint8_t> mask(w * h);
  std::set<std::pair<long, long>> want;
  for (size_t p = 0; p < w * h; ++p)
    if (px[p * static_cast<size_t>(bpp)] == line) {
      // The mask and the set hold the same pixels: the mask is the tracer's input, the set is what
      // its paths are checked against.
      mask[p] = 1;
      want.insert({static_cast<long>(p % w), static_cast<long>(p / w)});
    }
  fw::TraceOptions o;
  o.simplify = 0;
  o.threads = threads;
  const std::vector<fw::Path> exact = fw::trace_lines(mask.data(), w, h, w, o);
  check_paths(exact, want, "the tracer on the result's lines", v, w, h, bpp);
  // Joined strokes step the same way over the same pixels, in no more
  // strokes; their curves start and end where they do.
  std::vector<fw::Path> joined = exact;
  // Joining works in place on a copy, so exact keeps the stroke count to compare with.
  if (!fw::join_paths(joined) || joined.size() > exact.size())
    fail("joining the paths failed", v, w, h, bpp, {}, {});
  check_paths(joined, want, "the joined strokes", v, w, h, bpp);
  std::vector<fw::CurvePath> curves;
  if (!fw::fit_curves(joined, {0.7, threads}, curves) || curves.size() != joined.size())
    fail("fitting curves failed", v, w, h, bpp, {}, {});
  // Curves pair with strokes by index, which the size check above allows. The strokes have passed
  // check_paths, so each has at least two points and front() and back() are valid.
  for (size_t k = 0; k < curves.size(); ++k) {
    const fw::Path& p = joined[k];
    const fw::CurvePath& c = curves[k];
    // The empty test must come first, since the later back() needs a segment. A closed curve has
    // to end where it started.
    if (c.segments.empty() || !(c.start == p.points.front()) || c.closed != p.closed ||
        !(c.segments.back().end == (p.closed ? p.points.front() : p.points.back())))
      fail("a curve off its stroke's ends", v, w, h, bpp, {}, {});
  }
  // The thread count stays as set, and both remaining calls use these same options so that their
  // results can be compared exactly.
  o.simplify = 0.5;
  const std::vector<fw::Path> simple = fw::trace_lines(mask.data(), w, h, w, o);
  // Simplified points need not be pixel centres, so only the bounds are checked, far edges
  // included. The negated form makes a NaN coordinate fail too.
  for (const fw::Path& path : simple)
    for (const fw::Point& a : path.points)
      if (!(a.x >= 0 && a.y >= 0 && a.x <= static_cast<double>(w) &&
            a.y <= static_cast<double>(h)))
        fail("a simplified point outside the block", v, w, h, bpp, {}, {});
  // The hosts' form, which reports instead of throwing, traces the same.
  std::vector<fw::Path> hosts;
  if (!fw::trace_lines(mask.data(), w, h, w, o, hosts).ok)
    fail("the reporting tracer failed", v, w, h, bpp, {}, {});
  bool same = hosts.size() == simple.size();
  for (size_t k = 0; same && k < hosts.size(); ++k)
    same = hosts[k].closed == simple[k].closed && hosts[k].points == simple[k].points;
  if (!same) fail("the two tracer forms differ", v, w, h, bpp, {}, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  // Bits 0 and 1 give the bytes per pixel less one, bit 2 preview, bits 3 and 4 the sink and
  // channel variant, bits 5 and 6 the fill kind, bit 7 the direct run. With the 12 bytes read
  // after it the header is 13 bytes long; changing the order or number of reads changes what saved
  // inputs mean.
  const uint8_t head = in.byte();
  const LineVals vals = decode_vals(in);
  const Extras extras = decode_extras(in);
  fw::Settings set;
  set.vals = vals;
  set.despeckle = extras.despeckle;
  set.prune = extras.prune;
  set.auto_threshold = extras.auto_threshold;
  const ref::Vals rvals = fwtest::ref_vals(vals);
  const size_t w = 1 + in.byte() % 40;
  const size_t h = 1 + in.byte() % 40;
  const int bpp = 1 + (head & 3);
  const bool preview = (head >> 2) & 1;
  const bool no_sink = ((head >> 3) & 3) == 3;
  const int kind = (head >> 5) & 3;
  const bool direct = (head >> 7) & 1;

  Recorder se, sr;
  Recorder* pe = no_sink ? nullptr : &se;
  Recorder* pr = no_sink ? nullptr : &sr;

  if (direct) {
    // The operators on a bordered buffer with an arbitrary border, sizes
    // from 0 up; thinning gets the 0/255 buffer its callers hand it.
    const size_t bw = w - 1;
    const size_t bh = h - 1;
    std::vector<uint8_t> buf(bw * bh);
    fill(buf, bw, bh, 1, kind, vals.threshold, in);
    const bool thin = vals.thinning == 1;
    if (thin) {
      // Thresholding at 128 also covers the border, so both sides start from the same two-level
      // buffer.
      for (auto& b : buf) b = b < 128 ? 0 : 255;
    }
    std::vector<uint8_t> e = buf, r = buf;
    if (thin) {
      fw::thinning(e.data(), bw, bh, engine_call(set, preview, pe));
      ref::thinning(r.data(), bw, bh, preview, rvals, pr);
    } else {
      fw::edge_detect(e.data(), bw, bh, engine_call(set, preview, pe));
      ref::edge_detect(r.data(), bw, bh, preview, rvals, pr);
    }
    if (e != r) fail(thin ? "thinning" : "edge_detect", set, bw, bh, 1, e, r);
    check_calls(se, sr, set, bw, bh, 1);
    return 0;
  }

  // The colour channels without alpha: 1 for one or two bytes per pixel, 3 for three or four.
  const int bytes = bpp == 2 || bpp == 4 ? bpp - 1 : bpp;
  bool gray = bpp <= 2;
  bool rgb = !gray;
  // Neither flag set is a combination that a layout passed to fw::process does not express, so
  // this case goes to fw::apply_filter directly below.
  if (((head >> 3) & 3) == 2 && (vals.isolation & 1)) gray = rgb = false;

  std::vector<uint8_t> px(w * h * static_cast<size_t>(bpp));
  fill(px, w, h, bpp, kind, vals.threshold, in);
  std::vector<uint8_t> e = px, r = px;
  fw::RunResult res;
  if (gray || rgb) {
    fw::RunOptions opt;
    opt.preview = preview;
    opt.sink = pe;
    res = fw::process(
        {e.data(), w, h, w * static_cast<size_t>(bpp), static_cast<fw::Layout>(bpp)},
        set, opt);
    if (!res.ok) fail("refused", set, w, h, bpp, e, px);
  } else {
    fw::apply_filter(e.data(), w, h, w * static_cast<size_t>(bpp), bpp, bytes,
                     false, false, engine_call(set, preview, pe), &res);
  }
  std::vector<int> thresholds;
  ref::apply_filter(r.data(), w, h, bpp, bytes, gray, rgb, preview,
                    fwtest::ref_settings(set), pr, &thresholds);
  // Pixels are compared before calls and thresholds because this failure can name the first
  // differing byte.
  if (e != r) fail("pixels", set, w, h, bpp, e, r);
  check_calls(se, sr, set, w, h, bpp);
  if (std::vector<int>(res.thresholds, res.thresholds + res.threshold_count) !=
      thresholds)
    fail("chosen thresholds", set, w, h, bpp, {}, {});
  if (extras.trace && vals.thinning == 1) {
    check_trace(e, w, h, bpp, set, extras.trace_threads);
    // The engine's own run-and-trace, from the input: the same lines.
    if (gray || rgb) {
      // The trace gets its own copy, so the comparison after it shows whether the input was
      // written to, and px stays intact for the alpha check.
      std::vector<uint8_t> in_px = px;
      std::vector<fw::Path> paths;
      fw::TraceOptions o;
      o.simplify = 0;
      o.threads = extras.trace_threads;
      const fw::TraceRun t = fw::trace(
          {in_px.data(), w, h, w * static_cast<size_t>(bpp), static_cast<fw::Layout>(bpp)},
          set, o, {}, paths);
      if (in_px != px) fail("fw::trace changed its input", set, w, h, bpp, in_px, px);
      // Colour input that is not desaturated must be reported as not traceable; gray or
      // desaturated input must be traceable.
      const bool one_pass = gray || vals.desaturate == 1;
      if (t.traceable != one_pass) fail("fw::trace traceable", set, w, h, bpp, {}, {});
      if (t.traceable) {
        if (!t.filter.ok || !t.trace.ok) fail("fw::trace failed", set, w, h, bpp, {}, {});
        const uint8_t line = fw::line_value(vals);
        std::set<std::pair<long, long>> want;
        // The expected lines come from the reference's output, so this run is checked
        // independently of the engine's own filtered pixels.
        for (size_t p = 0; p < w * h; ++p)
          if (r[p * static_cast<size_t>(bpp)] == line)
            want.insert({static_cast<long>(p % w), static_cast<long>(p / w)});
        check_paths(paths, want, "fw::trace against the reference's lines", set, w, h, bpp);
      }
    }
  }
  if (bytes < bpp) {
    for (size_t p = 0; p < w * h; ++p) {
      // Alpha follows the colour channels: with four bytes per pixel, pixel 2 has it at 2 * 4 + 3
      // = 11. It is compared with the input because e matching r would not show a change made by
      // both.
      const size_t a = p * static_cast<size_t>(bpp) + static_cast<size_t>(bytes);
      if (e[a] != px[a]) fail("alpha changed", set, w, h, bpp, e, px);
    }
  }
  return 0;
}
