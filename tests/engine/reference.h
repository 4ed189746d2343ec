// The straightforward engine: every stage written out plainly, one pixel at a
// time, with no attempt at speed. Tests and the fuzzer check the real engine
// against it bit for bit, benchmarks use it as the baseline.
//
// It stands on its own: no engine header, no engine code. Its settings are
// its own plain structs; the tests translate the engine's into them
// (reference_adapter.h), so a case cannot end up comparing the engine with
// itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#ifndef N_
#define N_(s) s
#endif

namespace ref {

// Edge modes by their stored values.
enum Mode : int32_t {
  kNone = 0,
  kPrewitt = 1,
  kGradient = 2,
  kRoberts = 3,
  kDifferential = 4,
  kLaplace = 5,
  kSobel = 6,
};

// The nine stored settings of the classic filter, raw: any value may come
// in, and each stage reads it the classic way (== 1, == 255, ...).
struct Vals {
  int32_t mode = kPrewitt;
  int32_t threshold = 128;
  int32_t amount = 128;
  int32_t steps = 1024;
  int32_t desaturate = 1;
  int32_t invert = 0;
  int32_t thinning = 1;
  int32_t isolation = 0;
  int32_t color = 255;
};

enum class Method { kOtsu, kEdge, kLocal };

// The colour of thinned lines in the result: as the classic inversions
// leave it, or white or black regardless.
enum class Lines { kClassic, kWhite, kBlack };

// One run: the nine, the clean-up stages and the photo stages, all off by
// default (the classic filter).
struct Settings {
  Vals vals;
  int32_t despeckle = 0;        // specks and holes under N pixels; 0 = off
  int32_t prune = 0;            // end branches under N pixels; 0 = off
  bool auto_threshold = false;  // threshold chosen per pass by `method`
  Method method = Method::kOtsu;
  int32_t local_radius = 20;    // the local threshold's window radius
  // Automatic thresholds chosen before, used for the first `given_count`
  // passes instead of choosing again (and reported as chosen).
  int32_t given_count = 0;
  int32_t given[3] = {0, 0, 0};
  int32_t smooth = 0;           // Gaussian sigma in tenths of a pixel; 0 = off
  bool color_edges = false;     // operator per colour channel, max kept
  bool nms = false;             // non-maximum suppression across the edge
  int32_t hysteresis = 0;       // looser bound; 0 = off
  bool hysteresis_auto = false; // looser bound from the threshold
  int32_t min_length = 0;       // line pieces under N pixels go; 0 = off
  Lines lines = Lines::kClassic;
};

// Where the reference reports, in the classic calls and words: a stage
// text, a fraction, and the guard messages "Error!" (translatable) and
// "Oh?".
struct Sink {
  virtual ~Sink() = default;
  virtual void progress_init(const char* text) = 0;
  virtual void progress_update(double fraction) = 0;
  virtual void message(const char* text, bool translatable) = 0;
};

// The whole filter on a packed w x h block (bpp bytes a pixel, the first
// `bytes` of them colour). `thresholds` (may be null) receives the
// threshold of each thresholded pass when it was chosen automatically.
void apply_filter(uint8_t* dest, size_t w, size_t h, int bpp, int bytes,
                  bool d_is_gray, bool d_is_rgb, bool preview,
                  const Settings& settings, Sink* sink,
                  std::vector<int>* thresholds);

// The classic call: the nine settings alone on the block [x1, x2) x [y1, y2).
void apply_filter(uint8_t* dest, size_t x1, size_t x2, size_t y1, size_t y2,
                  int bpp, int bytes, bool d_is_gray, bool d_is_rgb,
                  bool preview, const Vals& vals, Sink* sink);

void store_data(uint8_t* dest, uint8_t* dest_channel, int channel, int bpp,
                size_t x1, size_t x2, size_t y1, size_t y2, int type);

void edge_detect(uint8_t* dest_channel, size_t width, size_t height,
                 bool preview, const Vals& vals, Sink* sink);
void prewitt(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const Vals& vals, Sink* sink);
void gradient(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const Vals& vals, Sink* sink);
void roberts(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const Vals& vals, Sink* sink);
void differential(uint8_t* dest_channel, size_t width, size_t height,
                  bool preview, const Vals& vals, Sink* sink);
void laplace(uint8_t* dest_channel, size_t width, size_t height, bool preview,
             const Vals& vals, Sink* sink);
void sobel(uint8_t* dest_channel, size_t width, size_t height, bool preview,
           const Vals& vals, Sink* sink);

// Thinning with `steps` as the only bound on the number of passes. Expects a
// 0/255 buffer.
void thinning(uint8_t* dest_channel, size_t width, size_t height, bool preview,
              const Vals& vals, Sink* sink);

// The classic form that writes each pass's marker as a byte (100, 101, ...).
// In the pass whose marker is 255 every foreground pixel looks like a fresh
// deletion, nothing is deleted and the loop ends, so no more than 155 passes
// can delete. Kept to check that the unbounded form agrees with it wherever
// it finishes within those passes.
void thinning_byte_markers(uint8_t* dest_channel, size_t width, size_t height,
                           bool preview, const Vals& vals, Sink* sink);

int cconc(const int ia[9]);

// Luminance byte of an RGB triple, as the binarize stage computes it.
int luminance(int c0, int c1, int c2);

// The clean-up stages on a bordered 0/255 buffer, (w + 2) x (h + 2) bytes;
// only the w x h interior is read and written.
//
// Every 8-connected piece of 255 under n pixels becomes 0, then every
// 4-connected hole of 0 under n pixels not touching the block's edge
// becomes 255.
void despeckle(uint8_t* buf, size_t w, size_t h, int n);
// End branches under n pixels go, shortest first (raster order on ties),
// one at a time, while their junction keeps at least two other arms.
void prune(uint8_t* buf, size_t w, size_t h, int n);
// Otsu's t in 1..255 (values below t are one class): the largest
// (N*S0 - n0*S)^2 / (n0 * (N - n0)), exactly, lowest t on ties; 128 when no
// t splits.
int otsu_threshold(const uint64_t hist[256]);

// Pieces of the photo stages, exposed for their own tests.

// round(2^32 * exp(-50 / s^2)) for s in 1..100.
uint32_t gaussian_q(int s);
// The integer weights w[0..R] of sigma s/10 (R = (3s + 9) / 10); they sum,
// mirrored, to 2^14.
std::vector<int64_t> gaussian_weights(int s);
// Separable blur of a w x h plane of bytes, edges replicated.
void smooth_plane(std::vector<uint8_t>& plane, size_t w, size_t h, int s);

// The automatic threshold of the edge rule, from a histogram of n values.
int edge_threshold(const uint64_t hist[256], uint64_t n);
// The looser bound hysteresis derives from T toward the given target.
int hysteresis_bound(int t, bool white_target);

}  // namespace ref
