// Shared helpers for the engine tests: a recording sink, image generators
// and a way to run the same case through the engine and the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fenwire/engine.h"
#include "internal.h"
#include "reference.h"
#include "reference_adapter.h"

namespace fwtest {

struct Event {
  char kind;  // 'i' progress_init, 'u' progress_update, 'm' message
  std::string text;
  double fraction = 0.0;
  bool translatable = false;

  bool operator==(const Event& o) const {
    return kind == o.kind && text == o.text && translatable == o.translatable &&
           std::memcmp(&fraction, &o.fraction, sizeof fraction) == 0;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << e.kind << "(";
  if (e.kind == 'u') {
    os.precision(17);
    os << e.fraction;
  } else {
    os << '"' << e.text << '"';
    if (e.kind == 'm') os << (e.translatable ? ", tr" : ", raw");
  }
  return os << ")";
}

// Records the reference's calls and the engine's, in the reference's
// words ("Error!" and "Oh?" for the guards), so the two compare.
struct RecordingSink : ref::Sink, fw::Sink {
  std::vector<Event> events;
  void stage(const char* text) override { progress_init(text); }
  void progress(double fraction) override { progress_update(fraction); }
  void guard(fw::Guard g) override {
    if (g == fw::Guard::kNoOperator)
      message("Oh?", false);
    else
      message("Error!", true);
  }
  void progress_init(const char* text) override {
    events.push_back({'i', text, 0.0, false});
  }
  void progress_update(double fraction) override {
    events.push_back({'u', "", fraction, false});
  }
  void message(const char* text, bool translatable) override {
    events.push_back({'m', text, 0.0, translatable});
  }
};

// The engine's stages with the reference's signatures, for the tests that
// call a stage on its own. The sink must be a RecordingSink (or null).
inline fw::Call stage_call(const LineVals& vals, bool preview, ref::Sink* sink,
                           int threads = 0, size_t grain = 0) {
  fw::Call call;
  call.settings.vals = vals;
  call.preview = preview;
  call.sink = sink != nullptr ? dynamic_cast<RecordingSink*>(sink) : nullptr;
  // A count given is kept even above the cores there are, so that the work
  // is cut as that many threads would cut it; the pool runs it on fewer.
  call.exec.threads = threads > 0 ? threads : fw::thread_limit(0);
  if (grain != 0) call.exec.pixels_per_thread = grain;
  return call;
}
inline void engine_edge_detect(uint8_t* buf, size_t width, size_t height,
                               bool preview, const LineVals& vals,
                               ref::Sink* sink) {
  fw::edge_detect(buf, width, height, stage_call(vals, preview, sink));
}
inline void engine_thinning(uint8_t* buf, size_t width, size_t height,
                            bool preview, const LineVals& vals,
                            ref::Sink* sink) {
  fw::thinning(buf, width, height, stage_call(vals, preview, sink));
}
// The reference's stages with the engine's settings, for the tables that
// run both through one signature.
inline void reference_edge_detect(uint8_t* buf, size_t width, size_t height,
                                  bool preview, const LineVals& vals,
                                  ref::Sink* sink) {
  ref::edge_detect(buf, width, height, preview, ref_vals(vals), sink);
}
inline void reference_thinning(uint8_t* buf, size_t width, size_t height,
                               bool preview, const LineVals& vals,
                               ref::Sink* sink) {
  ref::thinning(buf, width, height, preview, ref_vals(vals), sink);
}
inline void reference_thinning_byte_markers(uint8_t* buf, size_t width,
                                            size_t height, bool preview,
                                            const LineVals& vals,
                                            ref::Sink* sink) {
  ref::thinning_byte_markers(buf, width, height, preview, ref_vals(vals), sink);
}
inline void engine_store_data(uint8_t* dest, uint8_t* dest_channel,
                              int channel, int bpp, size_t x1, size_t x2,
                              size_t y1, size_t y2, int type) {
  const size_t w = x2 - x1;
  fw::store_data(dest, w * static_cast<size_t>(bpp), dest_channel, channel,
                 bpp, w, y2 - y1, type);
}

inline Event init_ev(const char* t) { return {'i', t, 0.0, false}; }
inline Event update_ev(double f) { return {'u', "", f, false}; }
inline Event message_ev(const char* t, bool tr) { return {'m', t, 0.0, tr}; }

// Deterministic generator, independent of the standard library's
// distributions.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= value < n
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }
  bool coin(uint32_t percent = 50) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(static_cast<uint32_t>(v.size()))];
  }
};

struct Layout {
  const char* name;
  int bpp;
  int bytes;
  bool gray;
  bool rgb;
};

inline void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

inline const std::vector<Layout>& layouts() {
  static const std::vector<Layout> l = {
      {"gray", 1, 1, true, false},
      {"gray_alpha", 2, 1, true, false},
      {"rgb", 3, 3, false, true},
      {"rgba", 4, 3, false, true},
  };
  return l;
}

struct Image {
  size_t w = 0;
  size_t h = 0;
  int bpp = 1;
  std::vector<uint8_t> px;
  Image() = default;
  Image(size_t w_, size_t h_, int bpp_)
      : w(w_), h(h_), bpp(bpp_), px(w_ * h_ * static_cast<size_t>(bpp_), 0) {}
  uint8_t& at(size_t x, size_t y, int c) {
    return px[(y * w + x) * static_cast<size_t>(bpp) + static_cast<size_t>(c)];
  }
  uint8_t at(size_t x, size_t y, int c) const {
    return px[(y * w + x) * static_cast<size_t>(bpp) + static_cast<size_t>(c)];
  }
};

// Every byte random, alpha included: no structure for a stage to lean on.
inline Image noise(Rng& rng, size_t w, size_t h, const Layout& lay) {
  Image img(w, h, lay.bpp);
  for (auto& v : img.px) v = rng.byte();
  return img;
}

inline std::string describe(const LineVals& v) {
  std::ostringstream os;
  os << "mode=" << v.mode << " threshold=" << v.threshold
     << " amount=" << v.amount << " steps=" << v.steps
     << " desaturate=" << v.desaturate << " invert=" << v.invert
     << " thinning=" << v.thinning << " color=" << v.color;
  return os.str();
}

struct RunResult {
  std::vector<uint8_t> px;
  std::vector<Event> events;
  std::vector<int> thresholds;
};

enum class Which { ENGINE, REFERENCE };

inline const char* which_name(Which w) {
  return w == Which::ENGINE ? "engine" : "reference";
}

inline void PrintTo(Which w, std::ostream* os) { *os << which_name(w); }

// The clean-up settings of a case; both sides get them.
struct Cleanup {
  int32_t despeckle = 0;
  int32_t prune = 0;
  bool auto_threshold = false;
};

// How the engine runs a case: the thread limit, and a small work grain
// (pixels per thread) that makes every stage split its work even on small
// images; 0 keeps the engine's own grain and goes through fw::process.
struct EngineRun {
  int threads = 0;
  size_t grain = 0;
  Cleanup cleanup;
};

inline fw::Layout layout_of(const Layout& lay) {
  return static_cast<fw::Layout>(lay.bpp);
}

inline RunResult run_apply(Which which, const Image& img, const Layout& lay,
                           const LineVals& vals, bool preview = false,
                           bool with_sink = true, const EngineRun& how = {}) {
  RunResult r;
  r.px = img.px;
  RecordingSink sink;
  fw::Settings s;
  s.vals = vals;
  s.despeckle = how.cleanup.despeckle;
  s.prune = how.cleanup.prune;
  s.auto_threshold = how.cleanup.auto_threshold;
  if (which == Which::ENGINE) {
    fw::RunResult res;
    if (how.grain == 0 && (lay.gray || lay.rgb)) {
      fw::ImageView view{r.px.data(), img.w, img.h,
                         img.w * static_cast<size_t>(lay.bpp), layout_of(lay)};
      fw::RunOptions opt;
      opt.threads = how.threads;
      opt.preview = preview;
      opt.sink = with_sink ? &sink : nullptr;
      res = fw::process(view, s, opt);
      EXPECT_TRUE(res.ok) << (res.error != nullptr ? res.error : "");
    } else {
      fw::Call call = stage_call(vals, preview, with_sink ? &sink : nullptr,
                                 how.threads, how.grain);
      call.settings = s;
      fw::apply_filter(r.px.data(), img.w, img.h,
                       img.w * static_cast<size_t>(lay.bpp), lay.bpp, lay.bytes,
                       lay.gray, lay.rgb, call, &res);
    }
    r.thresholds.assign(res.thresholds, res.thresholds + res.threshold_count);
  } else {
    ref::apply_filter(r.px.data(), img.w, img.h, lay.bpp, lay.bytes, lay.gray,
                      lay.rgb, preview, ref_settings(s),
                      with_sink ? &sink : nullptr, &r.thresholds);
  }
  r.events = sink.events;
  return r;
}

inline std::string first_difference(const std::vector<uint8_t>& a,
                                    const std::vector<uint8_t>& b, size_t w,
                                    int bpp) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) {
      const size_t p = k / static_cast<size_t>(bpp);
      std::ostringstream os;
      os << "first difference at x=" << p % w << " y=" << p / w
         << " channel=" << k % static_cast<size_t>(bpp) << ": "
         << int(a[k]) << " vs " << int(b[k]);
      return os.str();
    }
  }
  return "";
}

inline std::string events_text(const std::vector<Event>& ev) {
  std::ostringstream os;
  for (const auto& e : ev) os << e << ' ';
  return os.str();
}

// Engine and reference on the same input: pixels and every sink call equal.
inline ::testing::AssertionResult same_as_reference(const Image& img,
                                                    const Layout& lay,
                                                    const LineVals& vals,
                                                    bool preview,
                                                    bool with_sink,
                                                    const std::string& what,
                                                    const EngineRun& how = {}) {
  const RunResult e = run_apply(Which::ENGINE, img, lay, vals, preview,
                                with_sink, how);
  const RunResult r = run_apply(Which::REFERENCE, img, lay, vals, preview,
                                with_sink, how);
  const std::string diff = first_difference(e.px, r.px, img.w, img.bpp);
  if (!diff.empty() || e.events != r.events || e.thresholds != r.thresholds) {
    return ::testing::AssertionFailure()
           << what << " " << lay.name << " " << img.w << "x" << img.h << " "
           << describe(vals) << " preview=" << preview << ": "
           << (diff.empty() ? "pixels equal" : diff)
           << "\n  engine events:    " << events_text(e.events)
           << "\n  reference events: " << events_text(r.events)
           << "\n  thresholds: " << e.thresholds.size() << " vs "
           << r.thresholds.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fwtest
