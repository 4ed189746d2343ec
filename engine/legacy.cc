// The former interface over the one pipeline, until every host has moved.
#include "engine.h"
#include "internal.h"

namespace {

// Reports the pipeline's events in the former sink's words.
struct Bridge final : fw::Sink {
  explicit Bridge(EngineSink* s) : old(s) {}
  void stage(const char* text) override { old->progress_init(text); }
  void progress(double fraction) override { old->progress_update(fraction); }
  // Only kNoOperator is passed on with false as the second argument; every other guard value
  // becomes the same error text with true.
  void guard(fw::Guard g) override {
    if (g == fw::Guard::kNoOperator)
      old->message("Oh?", false);
    else
      old->message(N_("Error!"), true);
  }
  EngineSink* old;
};

// Holds the call and the bridge it points to. Because call.sink is the address of a member, a
// copied or moved Legacy would still point into the old object; keep it in place until the call
// returns.
struct Legacy {
  Legacy(const LineVals& vals, bool preview, EngineSink* sink) : bridge(sink) {
    call.settings.vals = vals;
    call.preview = preview;
    // A null sink must stay null here, since Bridge uses its old pointer without a check.
    call.sink = sink != nullptr ? &bridge : nullptr;
    call.exec.threads = fw::thread_limit(0);
  }
  Bridge bridge;
  fw::Call call;
};

}  // namespace

void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const LineVals& vals, EngineSink* sink) {
  const bool gray_layout = (bpp == 1 || bpp == 2) && bytes == 1;
  const bool rgb_layout = (bpp == 3 || bpp == 4) && bytes == 3;
  // Both flags set is refused, one flag demands its own layout, and no flag accepts either. For
  // instance bpp 4 with bytes 3 and d_is_gray returns with dest untouched and nothing reported.
  if (d_is_gray ? d_is_rgb || !gray_layout : d_is_rgb ? !rgb_layout
                                                      : !gray_layout && !rgb_layout)
    return;
  // x2 and y2 are exclusive and must not be below x1 and y1, as the subtraction is unsigned. Only
  // the differences are used: dest must already point at the region's first pixel, with rows
  // packed. x1 = 10, x2 = 110 at bpp 4 gives w = 100 and a row step of 400 bytes.
  const size_t w = x2 - x1;
  Legacy l(vals, preview, sink);
  fw::apply_filter(dest, w, y2 - y1, w * static_cast<size_t>(bpp), bpp, bytes,
                   d_is_gray, d_is_rgb, l.call, nullptr);
}

void store_data(uint8_t* dest, uint8_t* dest_channel, int channel, int bpp,
                size_t x1, size_t x2, size_t y1, size_t y2, int type) {
  const size_t w = x2 - x1;
  fw::store_data(dest, w * static_cast<size_t>(bpp), dest_channel, channel,
                 bpp, w, y2 - y1, type);
}

// Each wrapper builds its own Legacy on the stack, so no state passes between calls. The name
// serves twice, so a new entry needs an fw function of the same name taking a Call.
#define FW_LEGACY_OPERATOR(name)                                           \
  void name(uint8_t* buf, size_t width, size_t height, bool preview,       \
            const LineVals& vals, EngineSink* sink) {                      \
    Legacy l(vals, preview, sink);                                         \
    fw::name(buf, width, height, l.call);                                  \
  }
FW_LEGACY_OPERATOR(edge_detect)
FW_LEGACY_OPERATOR(prewitt)
FW_LEGACY_OPERATOR(gradient)
FW_LEGACY_OPERATOR(roberts)
FW_LEGACY_OPERATOR(differential)
FW_LEGACY_OPERATOR(laplace)
FW_LEGACY_OPERATOR(sobel)
FW_LEGACY_OPERATOR(thinning)
#undef FW_LEGACY_OPERATOR

int cconc(const int ia[9]) { return fw::cconc(ia); }
