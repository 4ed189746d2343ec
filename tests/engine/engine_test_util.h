// Shared helpers for the engine tests: a recording sink, image generators
// and a way to run the same case through the engine and the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "reference.h"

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

struct RecordingSink : EngineSink {
  std::vector<Event> events;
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
};

enum class Which { ENGINE, REFERENCE };

inline const char* which_name(Which w) {
  return w == Which::ENGINE ? "engine" : "reference";
}

inline void PrintTo(Which w, std::ostream* os) { *os << which_name(w); }

inline RunResult run_apply(Which which, const Image& img, const Layout& lay,
                           const LineVals& vals, bool preview = false,
                           bool with_sink = true) {
  RunResult r;
  r.px = img.px;
  RecordingSink sink;
  EngineSink* s = with_sink ? &sink : nullptr;
  if (which == Which::ENGINE) {
    ::apply_filter(r.px.data(), 0, img.w, 0, img.h, lay.bpp, lay.bytes,
                   lay.gray, lay.rgb, preview, vals, s);
  } else {
    ref::apply_filter(r.px.data(), 0, img.w, 0, img.h, lay.bpp, lay.bytes,
                      lay.gray, lay.rgb, preview, vals, s);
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
                                                    const std::string& what) {
  const RunResult e = run_apply(Which::ENGINE, img, lay, vals, preview,
                                with_sink);
  const RunResult r = run_apply(Which::REFERENCE, img, lay, vals, preview,
                                with_sink);
  const std::string diff = first_difference(e.px, r.px, img.w, img.bpp);
  if (!diff.empty() || e.events != r.events) {
    return ::testing::AssertionFailure()
           << what << " " << lay.name << " " << img.w << "x" << img.h << " "
           << describe(vals) << " preview=" << preview << ": "
           << (diff.empty() ? "pixels equal" : diff)
           << "\n  engine events:    " << events_text(e.events)
           << "\n  reference events: " << events_text(r.events);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fwtest
