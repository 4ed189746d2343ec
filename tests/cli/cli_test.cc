// End-to-end tests of the fenwire binary: fixtures are written with libvips,
// the tool is run as a child process, and its files are compared bit for bit
// with the engine run directly on the same pixels.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <vips/vips8>
#include <zlib.h>

#include "cli_test_util.h"
#include "fenwire/engine.h"
#include "fenwire/params.h"

namespace fs = std::filesystem;
using vips::VImage;

namespace {

using clitest::Pixels;
using clitest::engine;
using clitest::engine_region;
using clitest::interp_for;
using clitest::read_image;
using clitest::Result;
using clitest::slurp;
using clitest::write_image;

// The call runs during static initialisation, before main starts the tests, so the libvips
// environment is registered ahead of the first one. googletest takes ownership of the object; the
// constant is there only to make the call happen.
const auto* const kVipsEnv =
    ::testing::AddGlobalTestEnvironment(new clitest::VipsEnv("cli_tests"));

// Blocks, stripes and noise, so that every operator and the thinning have
// something to do; alpha runs through 0..255 including both ends.
Pixels pattern(int w, int h, int bands, unsigned seed) {
  Pixels p{w, h, bands, std::vector<uint8_t>(static_cast<size_t>(w) * h * bands)};
  // A linear congruential generator on unsigned 32-bit arithmetic, where overflow wraps by
  // definition. The same arguments give the same pixels each time, which tests rely on when they
  // call pattern once to write a file and again to compute what must come out of it.
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bands; ++c) {
        s = s * 1664525u + 1013904223u;
        // Taken from the top five bits, because the low bits of such a generator repeat after
        // short periods.
        const int noise = static_cast<int>(s >> 27);  // 0..31
        int v;
        // The last band of a two- or four-band image is alpha, which wraps at 256. A colour sample
        // is 0, 110 or 220 plus noise of 0 to 31, so the brightest is 251 and the steps between
        // blocks stay far larger than the noise.
        if ((bands == 2 || bands == 4) && c == bands - 1)
          v = static_cast<int>((x * 37 + y * 11 + (s >> 24)) % 256);
        else
          v = ((x / 4 + y / 3 + c + static_cast<int>(seed)) % 3) * 110 + noise;
        p.px[p.at(x, y, c)] = static_cast<uint8_t>(std::min(v, 255));
      }
  return p;
}

void write_image16(const std::string& path, int w, int h, int bands,
                   const std::vector<uint16_t>& v) {
  // libvips takes the memory without copying it, so v has to live until write_to_file is done; the
  // size is given in bytes, two for each sample.
  VImage im = VImage::new_from_memory(const_cast<uint16_t*>(v.data()),
                                      v.size() * 2, w, h, bands,
                                      VIPS_FORMAT_USHORT);
  // Raw memory says nothing about what its bands mean, so the interpretation is set before the
  // file is written.
  im = im.copy(VImage::option()->set("interpretation", interp_for(bands, true)));
  im.write_to_file(path.c_str());
}

// Adds to the shared scratch-folder fixture a check that a run has left no temporary file behind.
class CliTest : public clitest::ScratchTest {
 protected:
  CliTest() : ScratchTest("/tmp/fenwire-cli-XXXXXX") {}

  // No temporary file may stay behind in `folder`.
  void expect_no_leftovers(const std::string& folder) const {
    // A folder that does not exist passes, so the check also suits an output folder that a run may
    // not have made.
    if (!fs::is_directory(folder)) return;
    // Looks at this folder only, not at those inside it. rfind with position 0 can match nowhere
    // but at the start, so a name counts when it begins with the prefix.
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().rfind(".fenwire-", 0), std::string::npos)
          << "left behind: " << e.path();
  }
};

// Size and layout are compared first because the loop indexes `got` by the length of `want`.
// Samples are cast to int so that a failure prints numbers and not characters. The message turns
// the sample index into a position: sample 100 of an RGB image 29 wide is pixel 33, shown as 4,1.
// A failed ASSERT leaves this function, not the test that called it.
void expect_same(const Pixels& got, const Pixels& want, const std::string& what) {
  ASSERT_EQ(got.w, want.w) << what;
  ASSERT_EQ(got.h, want.h) << what;
  ASSERT_EQ(got.bands, want.bands) << what;
  for (size_t i = 0; i < want.px.size(); ++i)
    ASSERT_EQ(int(got.px[i]), int(want.px[i]))
        << what << ": first difference at sample " << i << " (pixel "
        << i / want.bands % want.w << "," << i / want.bands / want.w << ")";
}

// Compares the last band alone and returns at once for gray and RGB. Both images are indexed with
// the band count of `in`, so `got` has to have the same size and layout.
void expect_alpha_kept(const Pixels& got, const Pixels& in, const std::string& what) {
  if (in.bands != 2 && in.bands != 4) return;
  for (size_t p = 0; p < in.px.size() / in.bands; ++p)
    ASSERT_EQ(got.px[p * in.bands + in.bands - 1], in.px[p * in.bands + in.bands - 1])
        << what << ": alpha of pixel " << p;
}

// Command-line settings next to the record they must produce.
struct Setting {
  // Used in failure messages only.
  const char* name;
  std::vector<std::string> args;
  LineVals vals;
};

// Takes the fields of LineVals except isolation, which keeps its default.
LineVals lv(int mode, int threshold, int amount, int steps, int desaturate,
            int invert, int thinning, int color) {
  LineVals v;
  v.mode = mode;
  v.threshold = threshold;
  v.amount = amount;
  v.steps = steps;
  v.desaturate = desaturate;
  v.invert = invert;
  v.thinning = thinning;
  v.color = color;
  return v;
}

const std::vector<Setting>& settings() {
  // Each record is written out by hand beside its words, so a wrong reading of an option cannot
  // hide in the expected value. Some rows also pin down the reading itself: Black and Prewitt are
  // accepted whatever their case, and the last of several options wins, as in the differential
  // row, where -t 255 is followed by --threshold=0 and the record holds 0.
  static const std::vector<Setting> s = {
      {"defaults", {}, LineVals{}},
      {"sobel per channel", {"-m", "sobel", "--no-desaturate", "-t", "90"},
       lv(SOBEL, 90, 128, 1024, 0, 0, 1, 255)},
      {"none black target", {"--mode", "none", "--target", "Black"},
       lv(BW_COLOR, 128, 128, 1024, 1, 0, 1, 0)},
      {"laplace raw inverted",
       {"-m", "laplace", "--no-thinning", "--invert", "-a", "200"},
       lv(LAPLACE, 128, 200, 1024, 1, 1, 0, 255)},
      {"roberts few steps", {"-m", "roberts", "-s", "3", "--target", "black", "--invert"},
       lv(ROBERTS, 128, 128, 3, 1, 1, 1, 0)},
      {"gradient raw per channel",
       {"-m", "gradient", "--no-desaturate", "--no-thinning", "-j", "1"},
       lv(GRADIENT, 128, 128, 1024, 0, 0, 0, 255)},
      {"differential extremes",
       {"-m", "differential", "-t", "255", "-a", "0", "--threshold=0",
        "--no-desaturate", "--desaturate", "-j", "3"},
       lv(DIFFERENTIAL, 0, 0, 1024, 1, 0, 1, 255)},
      {"prewitt no steps", {"-m", "Prewitt", "--steps", "0", "-t", "40"},
       lv(PREWITT, 40, 128, 0, 1, 0, 1, 255)},
  };
  return s;
}

// Indexed by the number of bands, so entry 0 is only a filler.
const char* kLayoutName[] = {"", "gray", "gray+alpha", "RGB", "RGBA"};

// Runs the tool for one to four bands under each row of settings() and compares its file with the
// engine's result on the same pixels. stderr must stay empty as well: a plain 8-bit input written
// to PNG gives no note, and no progress is shown away from a terminal.
TEST_F(CliTest, EveryLayoutAndSettingEqualsTheEngine) {
  for (int bands = 1; bands <= 4; ++bands) {
    const Pixels in = pattern(29, 23, bands, static_cast<unsigned>(bands));
    const std::string src = path("in.png");
    write_image(src, in);
    for (const Setting& s : settings()) {
      const std::string what = std::string(kLayoutName[bands]) + ", " + s.name;
      std::vector<std::string> args = s.args;
      args.push_back(src);
      args.push_back(path("out.png"));
      const Result r = run(args);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      const Pixels got = read_image(path("out.png"));
      expect_same(got, engine(in, s.vals), what);
      expect_alpha_kept(got, in, what);
    }
  }
}

// Lossless formats keep the layout and every value.
TEST_F(CliTest, LosslessFormatsRoundTripTheLayout) {
  // Each format is tried only with layouts it can hold: pgm is gray, ppm is RGB, and WebP has no
  // gray at all, which WebpStoresGrayAsRgb looks at on its own.
  struct Case {
    const char* ext;
    int bands;
  } cases[] = {{"png", 1}, {"png", 2}, {"png", 3}, {"png", 4}, {"tif", 1},
               {"tif", 2}, {"tif", 3}, {"tif", 4}, {"pgm", 1}, {"ppm", 3},
               {"webp", 3}, {"webp", 4}};
  const LineVals vals = lv(SOBEL, 100, 128, 1024, 0, 0, 1, 255);
  for (const Case& c : cases) {
    const std::string what = std::string(c.ext) + " " + kLayoutName[c.bands];
    Pixels in = pattern(17, 12, c.bands, 7);
    // libwebp drops the colour under fully transparent pixels.
    if (std::string(c.ext) == "webp" && c.bands == 4)
      for (size_t i = 3; i < in.px.size(); i += 4) in.px[i] = std::max<uint8_t>(in.px[i], 1);
    const std::string src = path(std::string("in.") + c.ext);
    const std::string dst = path(std::string("out.") + c.ext);
    // WebP has to be asked for lossless writing; the other formats here are lossless with their
    // default options, for which a null option is passed.
    write_image(src, in, std::string(c.ext) == "webp"
                             ? VImage::option()->set("lossless", true)
                             : nullptr);
    // Guards the test itself: had writing the fixture changed a sample, the comparison with the
    // engine further down would blame the tool for it.
    ASSERT_EQ(read_image(src).px, in.px) << what << ": fixture not lossless";
    const Result r = run({"-m", "sobel", "--no-desaturate", "-t", "100", src, dst});
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    const Pixels got = read_image(dst);
    expect_same(got, engine(in, vals), what);
    expect_alpha_kept(got, in, what);
  }
}

// WebP has no gray layout: libwebp stores the gray result in all three
// channels (and gray+alpha as RGBA).
// PNG is compressed in row bands of about a megabyte on several threads:
// images of one row, one column, and of many bands (rows that do not fill the
// last band) must decode to the engine's pixels, in every layout, and the
// file must not depend on the thread count.
TEST_F(CliTest, PngOfManyBandsIsExactAndIndependentOfThreads) {
  // The sizes sit around the band length. One pixel and a single column stay far below it, 1000 x
  // 1100 gray makes 1,100,000 bytes and so a little over one megabyte, and 613 x 1499 RGBA makes
  // about 3.7 million, which leaves the last band partly filled.
  struct Case {
    int w, h, bands;
    bool blocks;  // large flat blocks: long runs, packed by run-length matches
  } cases[] = {{1, 1, 1, false},      {1, 3000, 2, false},  {3000, 1, 3, false},
               {1000, 1100, 1, false}, {700, 900, 2, false}, {1031, 777, 3, false},
               {613, 1499, 4, false},  {1200, 900, 3, true}, {900, 1300, 1, true}};
  const LineVals vals = lv(SOBEL, 100, 128, 1024, 0, 0, 1, 255);
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) +
                             " " + kLayoutName[c.bands] + (c.blocks ? " blocks" : "");
    Pixels in = pattern(c.w, c.h, c.bands, 11);
    // Overwrites the noise with flat tiles of 61 x 47 pixels in the values 0, 120 and 240. The two
    // cases that ask for it are RGB and gray, so no alpha is lost by writing the same value to
    // each band.
    if (c.blocks)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          for (int ch = 0; ch < c.bands; ++ch)
            in.px[in.at(x, y, ch)] = static_cast<uint8_t>((x / 61 + y / 47) % 3 * 120);
    // The input is a TIFF, so PNG code is at work only on the output.
    write_image(path("in.tif"), in);
    std::string first;
    // The bytes of the -j 1 file are kept and the -j 6 file must equal them. Pixels alone would
    // not show a stream that was cut or compressed differently, since such a file decodes to the
    // same picture.
    for (const char* j : {"1", "6"}) {
      const Result r = run({"-j", j, "-m", "sobel", "--no-desaturate", "-t", "100",
                            path("in.tif"), path("out.png")});
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      const Pixels got = read_image(path("out.png"));
      expect_same(got, engine(in, vals), what + ", -j " + j);
      // Pixels has no field for the sample format, so the format is read from the file's own
      // header.
      VImage header = VImage::new_from_file(path("out.png").c_str());
      EXPECT_EQ(header.bands(), c.bands) << what;
      EXPECT_EQ(header.format(), VIPS_FORMAT_UCHAR) << what;
      if (first.empty())
        first = slurp(path("out.png"));
      else
        EXPECT_TRUE(slurp(path("out.png")) == first) << what << ": bytes differ with -j";
    }
  }
  expect_no_leftovers(dir_);
}

// The result goes through a lossless comparison although the file is WebP: each of the three
// colour channels must hold the engine's gray value exactly, and for gray+alpha the fourth must
// hold the input's alpha.
TEST_F(CliTest, WebpStoresGrayAsRgb) {
  for (int bands : {1, 2}) {
    Pixels in = pattern(15, 11, bands, 12);
    if (bands == 2)  // no fully transparent pixel: their colour is dropped
      for (size_t i = 1; i < in.px.size(); i += 2) in.px[i] = std::max<uint8_t>(in.px[i], 1);
    write_image(path("in.png"), in);
    const Result r = run({path("in.png"), path("out.webp")});
    ASSERT_EQ(r.code, 0) << r.err;
    const Pixels want = engine(in, LineVals{});
    const Pixels got = read_image(path("out.webp"));
    // One band becomes three and two become four, hence bands + 2.
    ASSERT_EQ(got.bands, bands + 2);
    for (size_t p = 0; p < size_t(in.w) * in.h; ++p) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(got.px[p * got.bands + c], want.px[p * bands])
            << kLayoutName[bands] << " pixel " << p;
      }
      if (bands == 2) {
        ASSERT_EQ(got.px[p * 4 + 3], in.px[p * 2 + 1]) << "alpha of pixel " << p;
      }
    }
  }
}

// JPEG input is traced as decoded; JPEG output keeps the size and layout.
TEST_F(CliTest, JpegInAndOut) {
  for (int bands : {1, 3}) {
    const std::string what = kLayoutName[bands];
    write_image(path("in.jpg"), pattern(40, 30, bands, 3));
    // JPEG has altered the samples by now, so the expected result is computed from the decoded
    // file and not from what pattern returned.
    const Pixels decoded = read_image(path("in.jpg"));
    ASSERT_EQ(decoded.bands, bands);
    Result r = run({path("in.jpg"), path("out.png")});
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    expect_same(read_image(path("out.png")), engine(decoded, LineVals{}), what);

    // This output is lossy too, so its samples cannot be compared with the engine's; size and band
    // count are what must hold.
    r = run({path("in.jpg"), path("out.jpeg")});
    ASSERT_EQ(r.code, 0) << what << ": " << r.err;
    const Pixels j = read_image(path("out.jpeg"));
    EXPECT_EQ(j.w, 40);
    EXPECT_EQ(j.h, 30);
    EXPECT_EQ(j.bands, bands) << what;
  }
}

// A camera's orientation tag is applied first, as a viewer shows the photo.
TEST_F(CliTest, OrientationTagIsApplied) {
  VImage im = VImage::new_from_memory(pattern(30, 20, 3, 6).px.data(), 30 * 20 * 3, 30, 20, 3,
                                      VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  im.set("orientation", 6);  // stored turned a quarter to the left
  im.write_to_file(path("turned.jpg").c_str());
  const Pixels stored = read_image(path("turned.jpg"));
  // Proves that read_image did not apply the tag: a turned picture would be 20 wide. The turn
  // below would otherwise be made twice.
  ASSERT_EQ(stored.w, 30);
  // Width and height change places, 30 x 20 becoming 20 x 30. Pixel (x, y) comes from stored
  // column y and row stored.h - 1 - x: the upright top-left corner is stored pixel (0, 19), the
  // bottom-left one, which amounts to a quarter turn to the right.
  Pixels upright{stored.h, stored.w, 3, std::vector<uint8_t>(stored.px.size())};
  for (int y = 0; y < upright.h; ++y)
    for (int x = 0; x < upright.w; ++x)
      for (int c = 0; c < 3; ++c)
        upright.px[upright.at(x, y, c)] = stored.px[stored.at(y, stored.h - 1 - x, c)];
  const Result r = run({path("turned.jpg"), path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same(read_image(path("out.png")), engine(upright, LineVals{}), "orientation 6");
}

// 16-bit samples become the nearest 8-bit value, round(v / 257), with alpha
// converted the same way; the tool says so unless told to be quiet.
TEST_F(CliTest, SixteenBitInputIsReducedToNearestEightBit) {
  // Values around the rounding steps: 385 gives (385 + 128) / 257 = 1 and 386 gives 514 / 257 = 2.
  // Adding 128 before the integer division rounds to the nearest value, and as 257 is odd there
  // are no ties to settle.
  const uint16_t probes[] = {0, 128, 129, 385, 386, 32767, 32896, 65407, 65408, 65535};
  for (int bands : {1, 2, 3, 4}) {
    const int w = 13, h = 11;
    const Pixels base = pattern(w, h, bands, 5);
    std::vector<uint16_t> v(base.px.size());
    Pixels reduced = base;
    for (size_t i = 0; i < v.size(); ++i) {
      // After the probes, each sample is its 8-bit value times 257 plus 0 to 199, so that some
      // round up: from 10, an added 128 still gives 10 and 129 gives 11. Where the sum passes
      // 65535 the cast wraps, and `reduced` is worked out from the wrapped value, so the two stay
      // in step.
      v[i] = i < 10 ? probes[i] : static_cast<uint16_t>(base.px[i] * 257 + (i % 200));
      reduced.px[i] = static_cast<uint8_t>((v[i] + 128) / 257);
    }
    EXPECT_EQ(reduced.px[1], 0);  // 128 / 257 rounds down
    EXPECT_EQ(reduced.px[2], 1);  // 129 / 257 rounds up
    for (const char* ext : {"png", "tif"}) {
      const std::string what = std::string(ext) + " " + kLayoutName[bands];
      const std::string src = path(std::string("in16.") + ext);
      write_image16(src, w, h, bands, v);
      const Result r = run({"-m", "none", "--no-thinning", "-t", "0", src, path("out.png")});
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_NE(r.err.find("16-bit samples reduced to 8-bit"), std::string::npos) << r.err;
      const Pixels got = read_image(path("out.png"));
      // Threshold 0 with mode none and no thinning: colour becomes 255,
      // so only the layout and the alpha bytes carry information here.
      expect_same(got, engine(reduced, lv(BW_COLOR, 0, 128, 1024, 1, 0, 0, 255)), what);
      expect_alpha_kept(got, reduced, what);

      // This second run uses the default settings, so here the colour values take part in the
      // comparison too, not only layout and alpha. With -q the note about the reduction has to go.
      const Result d = run({"-q", src, path("out.png")});
      ASSERT_EQ(d.code, 0) << what << ": " << d.err;
      EXPECT_EQ(d.err, "") << what;
      expect_same(read_image(path("out.png")), engine(reduced, LineVals{}), what);
    }
  }
}

// A CMYK file is converted to RGB by libvips and traced on the RGB path.
TEST_F(CliTest, CmykBecomesRgb) {
  Pixels cmyk = pattern(20, 16, 4, 9);
  // Black, the fourth ink, is cut to 85 at most, so that the other three still make a difference
  // after the conversion to RGB.
  for (size_t i = 3; i < cmyk.px.size(); i += 4) cmyk.px[i] = static_cast<uint8_t>(cmyk.px[i] / 3);
  VImage im = VImage::new_from_memory(cmyk.px.data(), cmyk.px.size(), 20, 16, 4,
                                      VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  im.write_to_file(path("cmyk.jpg").c_str());
  // The expected pixels start from the file on disk, because JPEG has changed the samples held in
  // memory. The check on the interpretation makes sure the fixture really was stored as CMYK and
  // not already converted on writing.
  VImage rgb = VImage::new_from_file(path("cmyk.jpg").c_str());
  ASSERT_EQ(rgb.interpretation(), VIPS_INTERPRETATION_CMYK);
  rgb = rgb.colourspace(VIPS_INTERPRETATION_sRGB);
  Pixels conv{rgb.width(), rgb.height(), rgb.bands(), {}};
  size_t size = 0;
  // The caller owns this buffer and has to release it with g_free, so its bytes are copied into
  // conv first.
  void* mem = rgb.write_to_memory(&size);
  conv.px.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  ASSERT_EQ(conv.bands, 3);

  const Result r = run({path("cmyk.jpg"), path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("cmyk converted to RGB"), std::string::npos) << r.err;
  expect_same(read_image(path("out.png")), engine(conv, LineVals{}), "cmyk");
}

// An indexed PNG is expanded by libvips and traced like the RGB file it shows.
TEST_F(CliTest, IndexedPngIsTracedAsRgb) {
  write_image(path("indexed.png"), pattern(24, 20, 3, 8),
              VImage::option()->set("palette", true)->set("colours", 16));
  ASSERT_NE(VImage::new_from_file(path("indexed.png").c_str()).get_typeof("palette-bit-depth"), 0u)
      << "fixture is not indexed";
  // The palette of at most 16 colours has changed the picture, so the engine runs on the colours
  // the file shows and not on pattern's own.
  const Pixels shown = read_image(path("indexed.png"));
  ASSERT_EQ(shown.bands, 3);
  const Result r = run({"-m", "differential", path("indexed.png"), path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same(read_image(path("out.png")),
              engine(shown, lv(DIFFERENTIAL, 128, 128, 1024, 1, 0, 1, 255)), "indexed");
}

// Rectangles inside, along and across the edges of a 24 x 18 image. The one at -4,-3 with size 10
// x 8 covers columns -4 to 5 and rows -3 to 4, which leaves 6 x 5 pixels at the corner.
// engine_region gets that clipped part, so lines must come out as if it were an image of its own.
// Values that begin with a minus sign also show that they are taken as the option's value and not
// as another option.
TEST_F(CliTest, RegionIsFilteredAsItsOwnBlock) {
  struct Case {
    const char* region;
    int x, y, w, h;  // the part inside the 24 x 18 image
    bool clipped;
  } cases[] = {
      {"5,4,11,9", 5, 4, 11, 9, false},
      {"0,0,24,18", 0, 0, 24, 18, false},
      {"-4,-3,10,8", 0, 0, 6, 5, true},
      {"20,10,100,100", 20, 10, 4, 8, true},
      {"23,17,1,1", 23, 17, 1, 1, false},
      {"0,6,24,7", 0, 6, 24, 7, false},      // full rows, filtered in place
      {"-2,3,40,5", 0, 3, 24, 5, true},
  };
  for (int bands : {1, 4}) {
    const Pixels in = pattern(24, 18, bands, 11);
    write_image(path("in.png"), in);
    for (const Case& c : cases) {
      const std::string what = std::string(kLayoutName[bands]) + " region " + c.region;
      const Result r = run({"--region", c.region, "-m", "sobel", path("in.png"), path("out.png")});
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      // The note has to appear exactly when something was cut off, so both directions are
      // compared.
      EXPECT_EQ(r.err.find("region clipped to") != std::string::npos, c.clipped) << r.err;
      const Pixels got = read_image(path("out.png"));
      const LineVals v = lv(SOBEL, 128, 128, 1024, 1, 0, 1, 255);
      expect_same(got, engine_region(in, v, c.x, c.y, c.w, c.h), what);
      // Belt and braces: outside the rectangle nothing moved.
      for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
          if (x < c.x || x >= c.x + c.w || y < c.y || y >= c.y + c.h) {
            for (int ch = 0; ch < bands; ++ch)
              ASSERT_EQ(got.px[got.at(x, y, ch)], in.px[in.at(x, y, ch)]) << what;
          }
    }
  }
}

// The rectangles lie just past an edge or far away: column 10 is one past the last column 9, and
// -5,-5,5,5 ends at column and row -1. Such a run is no failure. It exits with 0, says so in a
// note unless -q is given, and writes the input's pixels as they were.
TEST_F(CliTest, RegionMissingTheImageCopiesItUnchanged) {
  const Pixels in = pattern(10, 8, 3, 2);
  write_image(path("in.png"), in);
  for (const char* region : {"10,0,5,5", "0,8,5,5", "-5,-5,5,5", "2000000000,0,1,1"}) {
    const Result r = run({"--region", region, path("in.png"), path("out.png")});
    ASSERT_EQ(r.code, 0) << region << ": " << r.err;
    EXPECT_NE(r.err.find("in.png: region lies outside the 10x8 image; copied unchanged"),
              std::string::npos)
        << r.err;
    expect_same(read_image(path("out.png")), in, region);
    EXPECT_EQ(run({"-q", "--region", region, path("in.png"), path("out.png")}).err, "");
  }
}

// Each bad run: its exit code, a message naming the culprit, no output and
// no temporary file; the input is never touched.
TEST_F(CliTest, BadRunsFailCleanly) {
  write_image(path("in.png"), pattern(16, 16, 3, 1));
  write_image(path("alpha.png"), pattern(16, 16, 4, 1));
  {
    const std::string png = slurp(path("in.png"));
    // Half of the file still has the PNG signature and header, so it is recognised as an image and
    // fails in decoding. empty.png and text.png fail earlier, at telling the format.
    std::ofstream(path("truncated.png"), std::ios::binary) << png.substr(0, png.size() / 2);
    std::ofstream(path("empty.png"), std::ios::binary);
    std::ofstream(path("text.png")) << "not an image\n";
    std::ofstream(path("afile")) << "x";
  }
  write_image16(path("float-src.png"), 1, 1, 1, {1});
  // The temporary vector lives until the whole expression ends, so its memory is still there when
  // write_to_file reads it.
  VImage::new_from_memory(std::vector<float>{0.5f}.data(), 4, 1, 1, 1, VIPS_FORMAT_FLOAT)
      .write_to_file(path("float.tif").c_str());
  {
    std::vector<uint8_t> five(4 * 4 * 5, 9);
    VImage::new_from_memory(five.data(), five.size(), 4, 4, 5, VIPS_FORMAT_UCHAR)
        .write_to_file(path("five.tif").c_str());
  }
  // Serves as a directory given in place of a file, and also for the case that names the input
  // through subdir/.., a path the system resolves only when the folder exists.
  fs::create_directory(path("subdir"));
  const std::string in_before = slurp(path("in.png"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    // 1 when the command line was understood but a file could not be handled, 2 when the command
    // line itself is wrong.
    int code;
    std::vector<std::string> says;  // all must appear in stderr
    // Left empty where absence proves nothing, such as when the output is the input or an existing
    // folder, or when no output was named.
    std::string must_not_exist;
  } cases[] = {
      {"missing input", {path("missing.png"), path("o1.png")}, 1,
       {"fenwire: " + path("missing.png") + ": No such file or directory"}, path("o1.png")},
      {"truncated png", {path("truncated.png"), path("o2.png")}, 1,
       {"fenwire: " + path("truncated.png") + ": cannot decode"}, path("o2.png")},
      {"empty file", {path("empty.png"), path("o3.png")}, 1,
       {"fenwire: " + path("empty.png") + ": "}, path("o3.png")},
      {"text file", {path("text.png"), path("o4.png")}, 1,
       {"fenwire: " + path("text.png") + ": not an image format libvips can read"}, path("o4.png")},
      {"directory as input", {path("subdir"), path("o5.png")}, 1,
       {"fenwire: " + path("subdir") + ": is a directory"}, path("o5.png")},
      {"float samples", {path("float.tif"), path("o6.png")}, 1,
       {"float.tif: float samples are not supported"}, path("o6.png")},
      {"five channels", {path("five.tif"), path("o7.png")}, 1,
       {"five.tif: 5 channels are not supported"}, path("o7.png")},
      {"missing output folder", {path("in.png"), path("nowhere/o8.png")}, 1,
       {"fenwire: " + path("nowhere/o8.png") + ": cannot create a file in " + path("nowhere")},
       path("nowhere/o8.png")},
      {"output folder is a file", {path("in.png"), path("afile/o9.png")}, 1,
       {"fenwire: " + path("afile/o9.png") + ": cannot create a file in"}, path("afile/o9.png")},
      {"output is a directory", {path("in.png"), path("subdir")}, 1,
       {"fenwire: " + path("subdir") + ": "}, ""},
      {"unknown output format", {path("in.png"), path("o10.xyz")}, 1,
       {"fenwire: " + path("o10.xyz") + ": unknown output format '.xyz'"}, path("o10.xyz")},
      {"no output extension", {path("in.png"), path("o11")}, 1,
       {"fenwire: " + path("o11") + ": no file extension"}, path("o11")},
      {"alpha into jpeg", {path("alpha.png"), path("o12.jpg")}, 1,
       {"o12.jpg: the .jpg format cannot keep the alpha channel"}, path("o12.jpg")},
      {"alpha into gif", {path("alpha.png"), path("o12.gif")}, 1,
       {"o12.gif: the .gif format cannot keep the alpha channel"}, path("o12.gif")},
      {"output is the input", {path("in.png"), path("in.png")}, 1,
       {"fenwire: " + path("in.png") + ": refusing to overwrite the input file"}, ""},
      {"output is the input by another path",
       {path("in.png"), dir_ + "/subdir/../in.png"}, 1, {"refusing to overwrite the input file"}, ""},
      {"unknown mode", {"-m", "canny", path("in.png"), path("u1.png")}, 2,
       {"fenwire: unknown mode 'canny'"}, path("u1.png")},
      {"threshold 300", {"-t", "300", path("in.png"), path("u2.png")}, 2,
       {"fenwire: --threshold: 300 is out of range (0..255)"}, path("u2.png")},
      {"negative amount", {"--amount=-1", path("in.png"), path("u3.png")}, 2,
       {"--amount: -1 is out of range (0..255)"}, path("u3.png")},
      {"steps not a number", {"-s", "1e3", path("in.png"), path("u4.png")}, 2,
       {"--steps: '1e3' is not a whole number"}, path("u4.png")},
      {"hex threshold", {"-t", "0x10", path("in.png"), path("u5.png")}, 2,
       {"--threshold: '0x10' is not a whole number"}, path("u5.png")},
      {"bad target", {"--target", "grey", path("in.png"), path("u6.png")}, 2,
       {"--target: 'grey' is not white or black"}, path("u6.png")},
      {"empty mode", {"--mode=", path("in.png"), path("u14.png")}, 2,
       {"fenwire: unknown mode '"}, path("u14.png")},
      {"empty threshold", {"--threshold=", path("in.png"), path("u15.png")}, 2,
       {"fenwire: --threshold: '"}, path("u15.png")},
      {"region without size", {"--region", "1,2,0,5", path("in.png"), path("u7.png")}, 2,
       {"--region W: 0 is out of range"}, path("u7.png")},
      {"region with three numbers", {"--region", "1,2,3", path("in.png"), path("u8.png")}, 2,
       {"--region: expected X,Y,W,H"}, path("u8.png")},
      {"zero threads", {"-j", "0", path("in.png"), path("u9.png")}, 2,
       {"--threads: 0 is out of range"}, path("u9.png")},
      {"unknown option", {"--colour", path("in.png"), path("u10.png")}, 2,
       {"fenwire: ", "--colour"}, path("u10.png")},
      {"one file", {path("in.png")}, 2, {"fenwire: expected INPUT and OUTPUT"}, ""},
      {"three files", {path("in.png"), path("u11.png"), path("u12.png")}, 2,
       {"got 3 files (use --output-dir DIR for several)"}, path("u11.png")},
      {"batch without inputs", {"--output-dir", path("outdir")}, 2,
       {"fenwire: no INPUT given"}, path("outdir")},
      {"missing option value", {path("in.png"), path("u13.png"), "-t"}, 2,
       {"fenwire: "}, path("u13.png")},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    // rfind from position 0 finds the prefix only at the very start, so nothing may be printed
    // ahead of the message, such as a warning from a library.
    EXPECT_EQ(r.err.rfind("fenwire: ", 0), 0u) << c.name << ": " << r.err;
    for (const std::string& s : c.says)
      EXPECT_NE(r.err.find(s), std::string::npos) << c.name << ": wanted '" << s
                                                  << "' in: " << r.err;
    // The hint belongs to usage errors alone, so its presence must agree with exit code 2. The
    // line break at the start of the searched text demands that it stands on a line of its own
    // after the message.
    const bool hint = r.err.find("\nTry 'fenwire --help' for more information.\n") !=
                      std::string::npos;
    EXPECT_EQ(hint, c.code == 2) << c.name << ": " << r.err;
    if (c.code == 2) {  // one message line and the hint
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << c.name << ": " << r.err;
    }
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_exist)) << c.name;
    }
    EXPECT_EQ(r.out, "") << c.name;
    // Checked after each case, along with the input's bytes, so that the failure names the case
    // that caused it.
    expect_no_leftovers(dir_);
    EXPECT_EQ(slurp(path("in.png")), in_before) << c.name << ": input changed";
  }
}

// A folder the tool may not write into. Root ignores permission bits, so
// there sysfs stands in: it refuses new files to everyone.
TEST_F(CliTest, UnwritableOutputFolder) {
  write_image(path("in.png"), pattern(8, 8, 1, 1));
  std::string folder = path("ro");
  if (geteuid() == 0) {
    folder = "/sys";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "running as root without /sys";
  } else {
    fs::create_directory(folder);
    // Read and execute rights let the owner list the folder and look names up in it, but not
    // create any.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string out = folder + "/fenwire-out.png";
  const Result r = run({path("in.png"), out});
  EXPECT_EQ(r.code, 1);
  // Compares the whole line, since the message must end with the system's own reason and nothing
  // may follow it.
  EXPECT_EQ(r.err, "fenwire: " + out + ": cannot create a file in " + folder +
                       ": Permission denied\n");
  EXPECT_FALSE(fs::exists(out));
}

// The old output survives a failed run and is replaced whole by a good one.
TEST_F(CliTest, ExistingOutputIsReplacedOnlyOnSuccess) {
  const Pixels in = pattern(12, 9, 2, 4);
  write_image(path("in.png"), in);
  {
    const std::string png = slurp(path("in.png"));
    // Losing just the last 20 bytes leaves the header and most of the pixel data in place, so the
    // damage shows only towards the end of decoding. This is the case where a tool that opened its
    // output early would already have destroyed the old file.
    std::ofstream(path("bad.png"), std::ios::binary) << png.substr(0, png.size() - 20);
  }
  std::ofstream(path("out.png"), std::ios::binary) << "previous contents";
  Result r = run({path("bad.png"), path("out.png")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(slurp(path("out.png")), "previous contents");
  r = run({path("in.png"), path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  expect_same(read_image(path("out.png")), engine(in, LineVals{}), "replaced");
  expect_no_leftovers(dir_);
  struct stat st;
  ASSERT_EQ(stat(path("out.png").c_str(), &st), 0);
  // The mask can be read only by setting it, hence the change to 0 and straight back. With a mask
  // of 022 the expected mode is 0644; a file left readable by its owner alone, 0600, would fail
  // here.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "output should get ordinary permissions";
}

// Mixes good inputs with a damaged one, a missing one, a repeated name and a folder. Each bad one
// must get its own message, the good ones after it must still be written, and the exit status must
// tell that something failed.
TEST_F(CliTest, BatchGoesOnPastBadFiles) {
  fs::create_directory(path("a"));
  fs::create_directory(path("b"));
  const Pixels p1 = pattern(14, 10, 1, 1), p2 = pattern(9, 13, 4, 2), p3 = pattern(10, 10, 3, 3);
  write_image(path("a/one.png"), p1);
  write_image(path("a/two.tif"), p2);
  write_image(path("b/one.png"), p3);  // same file name as a/one.png
  // Sixty bytes hold the 8-byte signature and the 25-byte IHDR chunk whole, so the file passes for
  // a PNG and fails only when its pixels are decoded.
  std::ofstream(path("a/broken.png"), std::ios::binary) << slurp(path("a/one.png")).substr(0, 60);
  const std::string out = path("out/nested");  // created on demand
  const Result r = run({"-m", "laplace", "--output-dir", out, path("a/one.png"),
                        path("a/broken.png"), path("a/missing.png"), path("a/two.tif"),
                        path("b/one.png"), path("a")});
  EXPECT_EQ(r.code, 1) << r.err;
  const LineVals v = lv(LAPLACE, 128, 128, 1024, 1, 0, 1, 255);
  expect_same(read_image(out + "/one.png"), engine(p1, v), "one.png");
  expect_same(read_image(out + "/two.tif"), engine(p2, v), "two.tif");
  for (const std::string& s :
       {path("a/broken.png") + ": cannot decode", path("a/missing.png") + ": No such file",
        path("b/one.png") + ": " + out + "/one.png was already written from " + path("a/one.png"),
        path("a") + ": is a directory"})
    EXPECT_NE(r.err.find("fenwire: " + s), std::string::npos) << "wanted '" << s << "' in: " << r.err;
  // Directory order is not defined, so the names are sorted before comparing. The full list also
  // shows that neither a temporary file nor an output of a failed input is there.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.png", "two.tif"}));

  // All good: exit 0; writing into the inputs' own folder is refused per file.
  EXPECT_EQ(run({"--output-dir", out, path("a/one.png"), path("a/two.tif")}).code, 0);
  // The output would be a/one.png, the input itself. The file's pixels are read again afterwards,
  // because a refusal message alone would not prove that nothing was written.
  const Result same = run({"--output-dir", path("a"), path("a/one.png")});
  EXPECT_EQ(same.code, 1);
  EXPECT_NE(same.err.find("refusing to overwrite the input file"), std::string::npos) << same.err;
  expect_same(read_image(path("a/one.png")), p1, "input kept");

  // The folder named here is a regular file. The options are well formed, so this is a failure
  // with exit code 1 and not a usage error, and the message starts with the path that is at fault.
  const Result not_dir = run({"--output-dir", path("a/one.png"), path("a/two.tif")});
  EXPECT_EQ(not_dir.code, 1);
  EXPECT_EQ(not_dir.err.rfind("fenwire: " + path("a/one.png") + ": ", 0), 0u) << not_dir.err;
}

// Checks how the help begins, how one option is laid out over its lines, and the width of each
// line. Both texts go to stdout with nothing on stderr, so they can be piped.
TEST_F(CliTest, HelpAndVersion) {
  const Result h = run({"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out.rfind("Usage: fenwire [OPTIONS] INPUT OUTPUT\n"
                        "  or:  fenwire [OPTIONS] --output-dir DIR INPUT...\n",
                        0),
            0u)
      << h.out;
  EXPECT_NE(h.out.find("\n  -m, --mode MODE        the edge operator: none, prewitt, "
                       "gradient, roberts,\n                         differential, "
                       "laplace or sobel (default prewitt)\n"),
            std::string::npos)
      << h.out;
  // A terminal's 80 columns, and no tabs whose width would vary.
  size_t line_start = 0;
  while (line_start < h.out.size()) {
    // If the last line has no line break, nl is npos and substr takes the rest of the text, which
    // is still checked before the loop ends.
    const size_t nl = h.out.find('\n', line_start);
    const std::string line = h.out.substr(line_start, nl - line_start);
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    if (nl == std::string::npos) break;
    line_start = nl + 1;
  }
  // Help wins over whatever else is given: -t 5 without an INPUT would be a usage error by itself.
  EXPECT_EQ(run({"-h", "-t", "5"}).code, 0);
  const Result v = run({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("fenwire ", 0), 0u) << v.out;
  EXPECT_EQ(h.err + v.err, "");
}

// Runs the tool with stderr on a pseudo-terminal and returns what it showed.
std::string run_on_terminal(const std::vector<std::string>& args, int& code) {
  int master = -1;
  // Built before the fork, so that the child has nothing to do but call execv.
  std::vector<char*> argv = clitest::argv_of(FENWIRE_BIN, args);
  // The child gets a new pseudo-terminal as its stdin, stdout and stderr; the parent reads what is
  // shown there through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(FENWIRE_BIN, argv.data());
    // Reached only when execv failed. _exit ends the child without running the test program's exit
    // handlers or writing out its copied buffers a second time; 127 is what a shell reports for a
    // command it cannot run.
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  // The output is read to its end before waitpid is called. The other way round, a child that
  // fills the terminal's buffer would wait for a reader while the parent waits for the child.
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child is gone
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  // -1 stands for a child that did not exit by itself, for instance one ended by a signal, so it
  // cannot be mistaken for a real exit code.
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return seen;
}

// The same kind of run is made three ways: on a terminal, where the passes are named with a
// percentage; on a terminal with -q, where nothing at all may appear; and through run(), whose
// stderr is no terminal and must stay empty.
TEST_F(CliTest, ProgressOnlyOnATerminal) {
  write_image(path("g.png"), pattern(40, 40, 1, 1));
  write_image(path("c.png"), pattern(40, 40, 3, 1));
  int code = 0;
  std::string shown = run_on_terminal({path("g.png"), path("o.png")}, code);
  EXPECT_EQ(code, 0) << shown;
  EXPECT_NE(shown.find(path("g.png") + ": Edge Detecting (Gray)..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Line Detecting (Gray)..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("%"), std::string::npos) << shown;

  // Without desaturation each channel has its own edge and line pass, so the names of the channels
  // must appear in turn in place of Gray.
  shown = run_on_terminal({"--no-desaturate", "-m", "sobel", path("c.png"), path("o.png")}, code);
  EXPECT_EQ(code, 0) << shown;
  for (const char* s : {"Edge Detecting (Red)...", "Edge Detecting (Green)...",
                        "Edge Detecting (Blue)...", "Line Detecting (Blue)..."})
    EXPECT_NE(shown.find(s), std::string::npos) << s << " in: " << shown;

  EXPECT_EQ(run_on_terminal({"-q", path("c.png"), path("o.png")}, code), "");
  // run_on_terminal sets `code` through its reference parameter, so this check has to follow the
  // call.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run({path("c.png"), path("o.png")}).err, "") << "no bar into a pipe or file";
}

// The clean-up options reach the engine as its settings, and the automatic
// threshold is told as a note (one per channel pass) unless -q.
TEST_F(CliTest, CleanupOptionsEqualTheEngine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    LineVals vals;
    int despeckle, prune;
    // Set where the automatic threshold is asked for, and with it the note on stderr is expected.
    bool otsu;
  } cases[] = {
      {"despeckle and prune", {"-m", "sobel", "-t", "100", "--despeckle", "10", "--prune", "8"},
       lv(SOBEL, 100, 128, 1024, 1, 0, 1, 255), 10, 8, false},
      {"otsu, mode none", {"-m", "none", "-t", "otsu"}, lv(BW_COLOR, 128, 128, 1024, 1, 0, 1, 255),
       0, 0, true},
      {"otsu per channel, black target",
       {"--threshold=OTSU", "--no-desaturate", "-m", "sobel", "--target", "black",
        "--despeckle=4"},
       lv(SOBEL, 128, 128, 1024, 0, 0, 1, 0), 4, 0, true},
      {"last threshold wins", {"-t", "otsu", "-t", "90", "--prune", "3"},
       lv(PREWITT, 90, 128, 1024, 1, 0, 1, 255), 0, 3, false},
      // Mode none thresholds without thinning; 0 is off, so it never clashes.
      {"despeckle without thinning", {"-m", "none", "--no-thinning", "--despeckle", "5", "-t", "otsu"},
       lv(BW_COLOR, 128, 128, 1024, 1, 0, 0, 255), 5, 0, true},
      {"zero prune without thinning", {"-m", "sobel", "--no-thinning", "--prune", "0", "--despeckle", "0"},
       lv(SOBEL, 128, 128, 1024, 1, 0, 0, 255), 0, 0, false},
  };
  for (int bands = 1; bands <= 4; ++bands) {
    const Pixels in = pattern(33, 27, bands, 40u + static_cast<unsigned>(bands));
    write_image(path("in.png"), in);
    for (const Case& c : cases) {
      const std::string what = std::string(kLayoutName[bands]) + ", " + c.name;
      fw::Settings s;
      s.vals = c.vals;
      s.despeckle = c.despeckle;
      s.prune = c.prune;
      // In the otsu rows the record's threshold stays at its default 128. The automatic choice is
      // asked for by this flag, not by a special number in the record.
      s.auto_threshold = c.otsu;
      Pixels want = in;
      // The view points into `want`, a copy of the input, and process works on it in place, so
      // `want` holds the expected picture afterwards. The cast relies on the values of fw::Layout
      // being the band counts, and the row stride is the width times the bands.
      fw::ImageView view{want.px.data(), static_cast<size_t>(want.w),
                         static_cast<size_t>(want.h),
                         static_cast<size_t>(want.w * want.bands),
                         static_cast<fw::Layout>(bands)};
      const fw::RunResult res = fw::process(view, s);
      std::string note;
      if (c.otsu) {
        // Three thresholds come only from a colour image whose channels are kept apart; the gray
        // layouts have one pass whatever desaturate says. The note follows suit: thresholds of 90,
        // 85 and 70 read "automatic thresholds 90, 85, 70 (red, green, blue)", and a single one
        // reads "automatic threshold 90".
        const bool per_channel = bands >= 3 && c.vals.desaturate == 0;
        ASSERT_EQ(res.threshold_count, per_channel ? 3 : 1) << what;
        note = "fenwire: " + path("in.png") + ": automatic threshold";
        if (per_channel)
          note += "s " + std::to_string(res.thresholds[0]) + ", " +
                  std::to_string(res.thresholds[1]) + ", " +
                  std::to_string(res.thresholds[2]) + " (red, green, blue)\n";
        else
          note += " " + std::to_string(res.thresholds[0]) + "\n";
      }
      std::vector<std::string> args = c.args;
      args.push_back(path("in.png"));
      args.push_back(path("out.png"));
      Result r = run(args);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      // An exact comparison: in the rows without otsu `note` is empty, so nothing at all may be
      // said.
      EXPECT_EQ(r.err, note) << what;
      expect_same(read_image(path("out.png")), want, what);
      args.insert(args.begin(), "-q");
      r = run(args);
      ASSERT_EQ(r.code, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what << " with -q";
    }
  }
}

// Bad values, and stages asked for where they cannot apply: exit 2 with one
// line naming the option, nothing written.
TEST_F(CliTest, CleanupUsageErrors) {
  write_image(path("in.png"), pattern(8, 8, 1, 1));
  // Three kinds of mistakes: values below zero or too large, words that are not numbers, and
  // stages that have nothing to work on. 99999999999 does not fit in 32 bits and must be called
  // out of range instead of being wrapped to some other number.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--despeckle", "-1"}, "--despeckle: -1 is out of range (>= 0)"},
      {{"--despeckle=-5"}, "--despeckle: -5 is out of range (>= 0)"},
      {{"--despeckle", "ten"}, "--despeckle: 'ten' is not a whole number"},
      {{"--despeckle", "1.5"}, "--despeckle: '1.5' is not a whole number"},
      {{"--despeckle="}, "--despeckle: '"},
      {{"--prune", "-2"}, "--prune: -2 is out of range (>= 0)"},
      {{"--prune", "0x8"}, "--prune: '0x8' is not a whole number"},
      {{"--prune", "99999999999"}, "--prune: 99999999999 is out of range (>= 0)"},
      {{"-t", "otsu2"}, "--threshold: 'otsu2' is not a whole number, otsu, auto or local[:R]"},
      {{"-t", "automatic"}, "--threshold: 'automatic' is not a whole number, otsu, auto or local[:R]"},
      {{"--prune", "4", "--no-thinning"}, "--prune: prunes thinned lines; drop --no-thinning"},
      {{"-m", "none", "--no-thinning", "--prune", "1"}, "--prune: prunes thinned lines"},
      {{"-m", "sobel", "--no-thinning", "--despeckle", "3"},
       "--despeckle: an edge mode with --no-thinning has no threshold step"},
      {{"-m", "laplace", "--no-thinning", "-t", "otsu"},
       "--threshold otsu: an edge mode with --no-thinning has no threshold step"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(path("in.png"));
    args.push_back(path("u.png"));
    const Result r = run(args);
    // args[1] exists for the cases of a single word too, because the two file names have been
    // added by now.
    const std::string what = args[0] + " " + args[1];
    EXPECT_EQ(r.code, 2) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("fenwire: " + c.says, 0), 0u) << what << ": " << r.err;
    // The message and the hint take one line each, so one mistake must not be reported twice.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << what << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("u.png"))) << what;
  }
}

// Every numeric option reads numbers the same way: no sign but '-', no
// spaces, no exponent. Each refusal is exit 2 naming the option, nothing
// written.
TEST_F(CliTest, NumbersHaveOneSyntax) {
  write_image(path("in.png"), pattern(8, 8, 1, 1));
  struct Option {
    std::vector<std::string> words;  // N stands for the number
    // A value the option does accept. Its run must succeed, which shows that the refusals come
    // from how a number is written and not from the option or the files.
    const char* good;
  } options[] = {
      {{"-t", "N"}, "1"},           {{"-a", "N"}, "1"},
      {{"-s", "N"}, "1"},           {{"--despeckle", "N"}, "1"},
      {{"--prune", "N"}, "1"},      {{"--min-length", "N"}, "1"},
      {{"--smooth", "N"}, "1.5"},   {{"--hysteresis", "N"}, "1"},
      {{"-m", "none", "-t", "local:N"}, "1"},
      {{"--region", "N,0,1,1"}, "1"}, {{"--region", "0,0,N,1"}, "1"},
      {{"-j", "N"}, "1"},           {{"--max-pixels", "N"}, "64"},
      {{"--max-memory", "NG"}, "1"}, {{"--simplify", "N"}, "0.5"},
      {{"--stroke-width", "N"}, "1.5"},
  };
  // Puts the number in place of the first capital N of each word and keeps the rest:
  // {"--max-memory", "NG"} with 1 gives 1G, and N,0,1,1 with +1 gives +1,0,1,1.
  auto with = [](const Option& o, const std::string& number) {
    std::vector<std::string> args;
    for (std::string a : o.words) {
      if (const size_t n = a.find('N'); n != std::string::npos && a != "none")
        a.replace(n, 1, number);
      args.push_back(a);
    }
    return args;
  };
  for (const Option& option : options) {
    const std::string& name = option.words[0];
    // These two are tried with an SVG output and the others with a PNG, so that the accepted value
    // is used where it has a meaning.
    const bool svg = name == "--simplify" || name == "--stroke-width";
    const std::string out = path(svg ? "u.svg" : "u.png");
    // Each option must refuse all six, including those that take decimals: for them .5 still lacks
    // the digit before the point.
    for (const char* bad : {"+1", " 1", "1 ", "1e0", "0x1", ".5"}) {
      std::vector<std::string> args = with(option, bad);
      std::string what;
      for (const std::string& a : args) what += a + " ";
      args.insert(args.end(), {path("in.png"), out});
      const Result r = run(args);
      EXPECT_EQ(r.code, 2) << what << ": " << r.err;
      // What the message must begin with after the program's name. The row starting with -m is
      // about the local threshold, so --threshold is expected there. Short options such as -t are
      // reported under their long names, of which only the two dashes are checked.
      const std::string named = name == "-m" ? "--threshold" : name.size() == 2 ? "--" : name;
      EXPECT_EQ(r.err.rfind("fenwire: " + named, 0), 0u) << what << ": " << r.err;
      EXPECT_FALSE(fs::exists(out)) << what;
    }
    std::vector<std::string> args = with(option, option.good);
    args.insert(args.end(), {"-q", path("in.png"), out});
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << name << " " << option.good << ": " << r.err;
    // Options share the output names, so the file has to go before the next option's refusals are
    // checked for having written nothing.
    fs::remove(out);
  }
}

// A PNG whose tEXt chunk has a bad CRC: libpng warns, the pixels are fine.
std::string with_bad_text_chunk(const std::string& png) {
  // Sixteen bytes: the length 4, the type tEXt, the four data bytes a, NUL, b and c, and four zero
  // bytes where the CRC belongs. The length is passed to the constructor because the text would
  // otherwise end at its first NUL.
  const std::string chunk = std::string("\0\0\0\4tEXta\0bc\0\0\0\0", 16);
  // Offset 33 is the first byte after the signature (8) and the IHDR chunk (4 length, 4 type, 13
  // data, 4 CRC), so the new chunk lands between two whole ones.
  return png.substr(0, 33) + chunk + png.substr(33);
}

// A PNG header declaring w x h gray pixels, and pixel data for a few.
std::string forged_png(uint32_t w, uint32_t h) {
  // PNG stores its numbers with the high byte first.
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // After the two sizes come the bit depth 8, the colour type 0 for gray, and zeros for
  // compression, filter and interlacing.
  std::string ihdr = "IHDR" + be(w) + be(h) + std::string("\x08\x00\x00\x00\x00", 5);
  // A chunk's CRC covers its type and data but not its length, which is why ihdr and idat carry
  // their type names.
  auto crc = [](const std::string& c) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(c.data()), static_cast<uInt>(c.size())));
  };
  const std::string zeros(64, '\0');
  std::string z(128, '\0');
  // On entry the room available, 128 bytes; compress replaces it with the number of bytes used,
  // and only those go into the chunk.
  uLongf zn = z.size();
  compress(reinterpret_cast<Bytef*>(z.data()), &zn,
           reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  const std::string idat = "IDAT" + z.substr(0, zn);
  // The CRCs are right, so the file passes for sound until its pixels are read, and its declared
  // size has to be taken at its word. A chunk's length counts the data only: 13 for IHDR, zn for
  // IDAT and 0 for IEND.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr)) +
         be(static_cast<uint32_t>(zn)) + idat + be(crc(idat)) + be(0) + "IEND" +
         be(0xae426082u);
}

// Maps each file name to its content. The map is ordered by name, so two folders can be compared
// with == whatever order the directory lists them in. A folder that does not exist gives an empty
// map.
std::map<std::string, std::string> folder_bytes(const std::string& dir) {
  std::map<std::string, std::string> m;
  if (!fs::is_directory(dir)) return m;
  for (const auto& e : fs::directory_iterator(dir))
    m[e.path().filename().string()] = slurp(e.path().string());
  return m;
}

// The same batch with one file at a time and with several in flight: the
// same files byte for byte, the same messages in the same order, the same
// summary and exit status. The first file is much larger than the others,
// so that with threads the later ones finish first; the batch mixes every
// layout and format with a damaged file, a missing one, a repeated name, a
// 16-bit file (a note), a PNG that makes libpng warn (another note) and a
// file name with a line break.
TEST_F(CliTest, BatchResultsDoNotDependOnThreads) {
  fs::create_directory(path("in"));
  fs::create_directory(path("b"));
  std::vector<std::string> files;
  // Writes an image and puts it on the list. Files that are damaged, missing or special are pushed
  // by hand, and the order of these calls is the input order the messages are checked against.
  auto add = [&](const std::string& name, const Pixels& p) {
    write_image(path("in/" + name), p);
    files.push_back(path("in/" + name));
  };
  add("big.png", pattern(1400, 1300, 3, 1));
  add("gray.png", pattern(40, 30, 1, 2));
  add("graya.tif", pattern(33, 41, 2, 3));
  std::ofstream(path("in/broken.png"), std::ios::binary)
      << slurp(path("in/gray.png")).substr(0, 70);
  files.push_back(path("in/broken.png"));
  add("rgb.tif", pattern(57, 19, 3, 4));
  files.push_back(path("in/missing.png"));
  add("rgba.png", pattern(20, 64, 4, 5));
  write_image(path("b/gray.png"), pattern(12, 12, 1, 6));
  files.push_back(path("b/gray.png"));  // same name as in/gray.png
  std::vector<uint16_t> deep(25 * 17 * 3);
  // Spreads the samples over the 16-bit range, so that reducing them to 8 bits has real work to
  // do.
  for (size_t i = 0; i < deep.size(); ++i) deep[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  write_image16(path("in/deep.png"), 25, 17, 3, deep);
  files.push_back(path("in/deep.png"));
  write_image(path("in/warned.png"), pattern(30, 30, 1, 7));
  const std::string warned = with_bad_text_chunk(slurp(path("in/warned.png")));
  std::ofstream(path("in/warned.png"), std::ios::binary | std::ios::trunc) << warned;
  files.push_back(path("in/warned.png"));
  add("line\nbreak.png", pattern(16, 16, 1, 8));
  // Twelve small files, 9 to 20 pixels wide with one to four bands in turn, which finish quickly
  // while big.png is still being worked on.
  for (int k = 0; k < 12; ++k) add("small" + std::to_string(k) + ".png", pattern(9 + k, 7, 1 + k % 4, 20 + k));

  Result want;
  std::map<std::string, std::string> want_files;
  // The run with -j 1 has to come first, because it fills want and want_files, which the other
  // three are compared with.
  for (const char* j : {"1", "3", "8", "16"}) {
    const std::string out = path(std::string("out") + j);
    std::vector<std::string> args = {"-m", "sobel", "-j", j, "--output-dir", out};
    args.insert(args.end(), files.begin(), files.end());
    const Result r = run(args);
    const auto got_files = folder_bytes(out);
    if (std::string(j) == "1") {
      want = r;
      want_files = got_files;
      EXPECT_EQ(r.code, 1);
      // What a serial run says, in input order, ending with the summary.
      const std::vector<std::string> lines = {
          path("in/broken.png") + ": cannot decode",
          path("in/missing.png") + ": No such file",
          path("b/gray.png") + ": " + out + "/gray.png was already written from " +
              path("in/gray.png"),
          path("in/deep.png") + ": 16-bit samples reduced to 8-bit",
          path("in/warned.png") + ": ignored: ",
          "3 of " + std::to_string(files.size()) + " files failed\n"};
      // Each search starts where the last message was found, so the messages must come in this
      // order and not merely be present. ASSERT is used because a message that is not found leaves
      // no position to go on from.
      size_t at = 0;
      for (const std::string& l : lines) {
        const size_t found = r.err.find("fenwire: " + l, at);
        ASSERT_NE(found, std::string::npos) << "wanted '" << l << "' after offset " << at
                                            << " in: " << r.err;
        at = found;
      }
      // `at` points to the start of the last line, and 9 is the length of "fenwire: ", so the sum
      // is where stderr must end.
      EXPECT_EQ(r.err.size(), at + lines.back().size() + 9) << "the summary comes last: " << r.err;
      // Three inputs give no file: the damaged one, the missing one and the second gray.png.
      EXPECT_EQ(want_files.size(), files.size() - 3);
      expect_same(read_image(out + "/big.png"),
                  engine(pattern(1400, 1300, 3, 1), lv(SOBEL, 128, 128, 1024, 1, 0, 1, 255)),
                  "big.png");
      continue;
    }
    EXPECT_EQ(r.code, want.code) << "-j " << j;
    // Output folder names differ between the runs.
    std::string err = r.err;
    // Writes this run's folder as out1, so that the texts can be compared. The loop ends because
    // out1/ does not match the name searched for; the -j 1 run, where it would match, has left by
    // continue.
    for (size_t p; (p = err.find(out + "/")) != std::string::npos;)
      err.replace(p, out.size(), path("out1"));
    EXPECT_EQ(err, want.err) << "-j " << j;
    // Compared with == inside EXPECT_TRUE, so that a failure does not print whole image files.
    EXPECT_TRUE(got_files == want_files) << "-j " << j << ": files differ";
    expect_no_leftovers(out);
  }
}

// No input is ever written, whatever the order of the files, however the
// output names one (the same path, a symbolic link to its folder, a hard
// link, an extension replaced), and the second of two inputs with the same
// output name is refused even when the first failed.
TEST_F(CliTest, BatchNeverWritesAnInput) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;  // relative to the work folder
    std::vector<std::string> extra;   // more options
    std::vector<std::string> refused; // inputs refused, with what they are told
    // Runs parallel to `refused`: reasons[k] is what must be said about refused[k].
    std::vector<std::string> reasons;
  };
  // The cases put an input where an output would go: by the same path, through a link, as a hard
  // link, or only after the extension has changed. Both orders of the files are there, since an
  // input that comes later on the command line must be protected from the earlier ones too. The
  // last case has no such clash; there a failed input still keeps its output name, and the second
  // file of that name is turned away.
  const std::vector<Case> cases = {
      {"output first", {"out/x.png", "a/x.png"}, {},
       {"out/x.png", "a/x.png"},
       {"refusing to overwrite the input file", "refusing to overwrite " + path("out/x.png")}},
      {"output last", {"a/x.png", "out/x.png"}, {},
       {"a/x.png", "out/x.png"},
       {"refusing to overwrite " + path("out/x.png") + ", an input of this run",
        "refusing to overwrite the input file"}},
      {"through a linked folder", {"a/x.png", "link/x.png"}, {},
       {"a/x.png", "link/x.png"},
       {"refusing to overwrite " + path("link/x.png"), "refusing to overwrite the input file"}},
      {"hard link", {"a/h.png", "b/h.png"}, {},
       {"a/h.png", "b/h.png"},
       {"refusing to overwrite the input file", "refusing to overwrite " + path("a/h.png")}},
      {"extension replaced", {"a/x.tif", "out/x.png"}, {"--output-format", "png"},
       {"a/x.tif", "out/x.png"},
       {"refusing to overwrite " + path("out/x.png"), "refusing to overwrite the input file"}},
      {"first of a name failed", {"bad/y.png", "a/y.png"}, {},
       {"bad/y.png", "a/y.png"},
       {"cannot decode", path("out/y.png") + " is kept for " + path("bad/y.png")}},
  };
  for (const char* j : {"1", "4"}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + ", -j " + j;
      std::error_code ec;
      // Each case starts from an emptied folder, so that no output of an earlier one can be taken
      // for an input or a result.
      fs::remove_all(dir_, ec);
      // The empty string makes dir_ itself again, which was just removed, so it has to come first.
      for (const char* d : {"", "/out", "/a", "/b", "/bad"}) fs::create_directory(dir_ + d);
      fs::create_directory_symlink(path("out"), path("link"));
      write_image(path("out/x.png"), pattern(11, 9, 1, 1));
      write_image(path("a/x.png"), pattern(12, 9, 3, 2));
      write_image(path("a/x.tif"), pattern(13, 9, 4, 3));
      write_image(path("a/y.png"), pattern(14, 9, 2, 4));
      std::ofstream(path("bad/y.png"), std::ios::binary) << slurp(path("a/y.png")).substr(0, 50);
      write_image(path("b/h.png"), pattern(15, 9, 1, 5));
      // out/h.png, a/h.png and b/h.png become three names of one file. The output is then an input
      // although no two paths are equal, which can be told only from the file's identity.
      fs::create_hard_link(path("b/h.png"), path("out/h.png"));
      fs::create_hard_link(path("b/h.png"), path("a/h.png"));
      // The bytes are taken just before the run; comparing them afterwards shows a write even
      // where the right refusal was printed.
      std::map<std::string, std::string> before;
      for (const std::string& in : c.inputs) before[in] = slurp(path(in));

      std::vector<std::string> args = {"-j", j, "--output-dir", path("out")};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      for (const std::string& in : c.inputs) args.push_back(path(in));
      const Result r = run(args);
      EXPECT_EQ(r.code, 1) << what << ": " << r.err;
      for (const std::string& in : c.inputs)
        EXPECT_TRUE(slurp(path(in)) == before[in]) << what << ": " << in << " was written";
      for (size_t k = 0; k < c.refused.size(); ++k)
        EXPECT_NE(r.err.find("fenwire: " + path(c.refused[k]) + ": " + c.reasons[k]),
                  std::string::npos)
            << what << ": wanted '" << c.reasons[k] << "' for " << c.refused[k] << " in: " << r.err;
      // Only the last case could make this file: its first input cannot be decoded, and the
      // second, a good image of the same name, must not take over the output.
      EXPECT_FALSE(fs::exists(path("out/y.png"))) << what;
      expect_no_leftovers(path("out"));
    }
  }
}

// A file that alone needs more memory than the process may take is refused
// from its header, before anything is decoded; the files around it are
// written, and several files that together exceed the limit are queued
// (with six in flight at once they would not fit).
TEST_F(CliTest, BatchKeepsWithinMemory) {
  write_image(path("a.png"), pattern(30, 20, 1, 1));
  // The header declares 900 million pixels while the file itself is tiny, so the refusal can only
  // come from the declared size.
  std::ofstream(path("huge.png"), std::ios::binary) << forged_png(30000, 30000);
  // Six large files that fit one by one but not all together.
  for (int k = 0; k < 6; ++k)
    write_image(path("m" + std::to_string(k) + ".tif"), pattern(5000, 5000, 1, 10 + k));
  // 1000 MiB, or 1,048,576,000 bytes. run() gets it as the limit for the tool. Each of the six
  // large files is 25 million gray samples before any working memory is counted.
  const rlim_t limit = rlim_t{1000} << 20;
  for (const char* j : {"1", "6"}) {
    std::error_code ec;
    // Outputs of the -j 1 round must not be there when the -j 6 round is checked for having
    // written them.
    fs::remove_all(path("out"), ec);
    std::vector<std::string> args = {"-q", "-m", "sobel", "-j", j, "--output-dir", path("out"),
                                     path("a.png"), path("huge.png")};
    for (const char* m : {"m0.tif", "m1.tif", "m2.tif", "m3.tif", "m4.tif", "m5.tif"})
      args.push_back(path(m));
    const Result r = run(args, limit);
    EXPECT_EQ(r.code, 1) << "-j " << j << ": " << r.err;
    EXPECT_NE(r.err.find("fenwire: " + path("huge.png") +
                         ": not enough memory for 30000x30000 pixels: needs about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 of 8 files failed"), std::string::npos) << r.err;
    // Two lines, the refusal of huge.png and the summary; a large file that ran out of memory
    // would add one of its own.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(fs::exists(path("out/a.png")));
    for (int k = 0; k < 6; ++k)
      EXPECT_TRUE(fs::exists(path("out/m" + std::to_string(k) + ".tif"))) << k << ": " << r.err;
  }
}

}  // namespace

namespace {

// Photo-like input: soft blobs over a gradient, in colour, so that every
// photo stage has edges of varied strength and direction to work on.
clitest::Pixels soft_photo(int w, int h, int bands) {
  clitest::Pixels p{w, h, bands, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bands; ++c) {
        // The blob is 0, 60 or 120 and the ramp 0 to 89, so colour goes up to 209 and is not
        // clipped. Only a fourth band counts as alpha; it is 200 throughout, neither opaque nor
        // fully transparent.
        const int blob = ((x / 9 + y / 7 + c) % 3) * 60;
        const int ramp = (x * 3 + y * (c + 1)) % 90;
        p.px.push_back(static_cast<uint8_t>(c == 3 ? 200 : blob + ramp));
      }
  return p;
}

}  // namespace

// Each row must end with exit code 2, a message that starts with the text beside it, and no
// output. The hysteresis rows show that the looser side depends on the target: against a threshold
// of 128, white refuses 129 because it lies above, and black refuses 100 because it lies below.
// Stages that need thinning, an edge operator or an edge direction are refused when named
// explicitly; a preset leaves them out instead.
TEST_F(CliTest, PhotoStageUsageErrors) {
  write_image(path("in.png"), soft_photo(8, 8, 3));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--smooth", "-1"}, "--smooth: '-1' is not a number with at most one decimal"},
      {{"--smooth", "10.1"}, "--smooth: 10.1 is out of range (0..10)"},
      {{"--smooth", "2.55"}, "--smooth: '2.55' is not a number with at most one decimal"},
      {{"--smooth", ".5"}, "--smooth: '.5' is not a number with at most one decimal"},
      {{"--smooth", "1e1"}, "--smooth: '1e1' is not a number with at most one decimal"},
      {{"--hysteresis", "low"}, "--hysteresis: 'low' is not a whole number or auto"},
      {{"--hysteresis", "256"}, "--hysteresis: 256 is out of range (0..255)"},
      {{"--hysteresis", "129"},
       "--hysteresis: 129 is not looser than the threshold 128 (it must be at most the "
       "threshold with --target white)"},
      {{"--target", "black", "--hysteresis", "100"},
       "--hysteresis: 100 is not looser than the threshold 128 (it must be at least the "
       "threshold with --target black)"},
      {{"-m", "sobel", "--no-thinning", "--hysteresis", "40"},
       "--hysteresis: an edge mode with --no-thinning has no threshold step"},
      {{"-m", "sobel", "--no-thinning", "-t", "auto"},
       "--threshold auto: an edge mode with --no-thinning has no threshold step"},
      {{"--no-thinning", "--min-length", "5"},
       "--min-length: measures thinned lines; drop --no-thinning"},
      {{"--min-length", "-3"}, "--min-length: -3 is out of range (>= 0)"},
      {{"-m", "none", "--color-edges"}, "--color-edges: mode none has no edge operator"},
      {{"--no-desaturate", "--color-edges"}, "--color-edges: works with --desaturate"},
      {{"-m", "laplace", "--nms"}, "--nms: mode laplace gives no edge direction"},
      {{"-m", "none", "--nms"}, "--nms: mode none gives no edge direction"},
      {{"--preset", "portrait"}, "--preset: 'portrait' is not photo or line-art"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(path("in.png"));
    args.push_back(path("u.png"));
    const Result r = run(args);
    const std::string what = args[0] + " " + args[1];
    EXPECT_EQ(r.code, 2) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("fenwire: " + c.says, 0), 0u) << what << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("u.png"))) << what;
  }
}

// A preset is the options it lists; anything given on the command line
// wins, and a stage the preset asks for that cannot apply is left out.
TEST_F(CliTest, PresetsAreTheirOptionsWithExplicitOnesWinning) {
  write_image(path("in.png"), soft_photo(61, 47, 3));
  struct Case {
    // Two command lines that must give the same file byte for byte. Where an explicit option
    // cancels part of the preset, `spelled` simply lacks it: --min-length 0 matches a line without
    // that option. In the laplace row neither --nms nor --color-edges is spelled out, since
    // laplace gives no edge direction and colour edges need desaturation.
    std::vector<std::string> preset, spelled;
  } cases[] = {
      {{"--preset", "photo"},
       {"--mode", "sobel", "--amount", "128", "--smooth", "3", "--color-edges", "--nms",
        "--threshold", "auto", "--hysteresis", "auto", "--min-length", "10"}},
      {{"--preset", "PHOTO", "-m", "prewitt", "-t", "50", "--min-length", "0"},
       {"--mode", "prewitt", "--amount", "128", "--smooth", "3", "--color-edges", "--nms",
        "--threshold", "50", "--hysteresis", "auto"}},
      {{"--preset", "photo", "--no-nms", "--no-color-edges"},
       {"--mode", "sobel", "--amount", "128", "--smooth", "3", "--threshold", "auto",
        "--hysteresis", "auto", "--min-length", "10"}},
      // No thinning: the threshold stages of the preset cannot apply.
      {{"--preset", "photo", "--no-thinning"},
       {"--mode", "sobel", "--amount", "128", "--smooth", "3", "--color-edges", "--nms",
        "--no-thinning"}},
      {{"--preset", "photo", "-m", "laplace", "--no-desaturate"},
       {"--mode", "laplace", "--amount", "128", "--smooth", "3", "--no-desaturate",
        "--threshold", "auto", "--hysteresis", "auto", "--min-length", "10"}},
      {{"--preset", "line-art"},
       {"-m", "none", "-t", "otsu", "--target", "black", "--despeckle", "4", "--prune", "4"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = c.preset, b = c.spelled;
    // -q keeps notes such as the automatic threshold out of both runs; only the files are
    // compared.
    a.insert(a.begin(), "-q");
    b.insert(b.begin(), "-q");
    a.push_back(path("in.png"));
    a.push_back(path("a.png"));
    b.push_back(path("in.png"));
    b.push_back(path("b.png"));
    // Names the case by the first word after the preset, or by the preset itself when nothing
    // follows.
    const std::string what = c.preset.size() > 2 ? c.preset[2] : c.preset[1];
    ASSERT_EQ(run(a).code, 0) << what;
    ASSERT_EQ(run(b).code, 0) << what;
    EXPECT_TRUE(slurp(path("a.png")) == slurp(path("b.png"))) << what;
  }
  // The photo preset really changes the picture.
  ASSERT_EQ(run({"-q", path("in.png"), path("c.png")}).code, 0);
  // Run again because a.png holds the result of the last case of the loop, which is the line-art
  // preset.
  run({"-q", "--preset", "photo", path("in.png"), path("a.png")});
  EXPECT_FALSE(read_image(path("a.png")).px == read_image(path("c.png")).px);
}

// Every photo stage is the engine's, with the same bytes for every -j.
TEST_F(CliTest, PhotoStagesAreTheEnginesForEveryThreadCount) {
  const clitest::Pixels in = soft_photo(83, 59, 4);
  write_image(path("in.png"), in);
  struct Case {
    std::vector<std::string> args;
    // Left empty in the table and filled in below, next to the other cases, where each field can
    // be set by name.
    fw::Settings s;
  } cases[] = {{{"-m", "sobel", "--smooth", "1.5", "--nms", "-t", "40"}, {}},
               {{"-m", "prewitt", "--color-edges", "--nms", "-t", "auto", "--hysteresis", "auto"}, {}},
               {{"-m", "none", "--smooth", "0.7", "--target", "black", "--hysteresis", "150",
                 "--min-length", "6"},
                {}},
               {{"-m", "roberts", "--nms", "--no-thinning"}, {}}};
  // smooth counts tenths: 1.5 on the command line is 15 here, and 0.7 in the third case is 7.
  cases[0].s.vals.mode = SOBEL, cases[0].s.smooth = 15, cases[0].s.nms = true,
  cases[0].s.vals.threshold = 40;
  // -t auto is the kEdge method on top of auto_threshold. CleanupOptionsEqualTheEngine sets only
  // auto_threshold for otsu and leaves the method at its default.
  cases[1].s.vals.mode = PREWITT, cases[1].s.color_edges = true, cases[1].s.nms = true,
  cases[1].s.auto_threshold = true, cases[1].s.threshold_method = fw::ThresholdMethod::kEdge,
  cases[1].s.hysteresis_auto = true;
  cases[2].s.vals.mode = BW_COLOR, cases[2].s.smooth = 7, cases[2].s.vals.color = 0,
  cases[2].s.hysteresis = 150, cases[2].s.min_length = 6;
  cases[3].s.vals.mode = ROBERTS, cases[3].s.nms = true, cases[3].s.vals.thinning = 0;
  for (const Case& c : cases) {
    // The engine's picture is computed once for each case and serves both thread counts, so the
    // two outputs are also equal to each other.
    clitest::Pixels want = in;
    fw::ImageView view{want.px.data(), static_cast<size_t>(want.w), static_cast<size_t>(want.h),
                       static_cast<size_t>(want.w) * 4, fw::Layout::kRgba};
    ASSERT_TRUE(fw::process(view, c.s).ok);
    for (const char* j : {"1", "3"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-q", "-j", j, path("in.png"), path("out.png")});
      ASSERT_EQ(run(args).code, 0) << c.args[1];
      EXPECT_TRUE(read_image(path("out.png")).px == want.px) << c.args[1] << " -j " << j;
    }
  }
}

// --lines picks the line colour whatever the mode, target and inversion:
// the two choices complement each other, and one of them is the classic
// result.
TEST_F(CliTest, LinesColourTheThinnedLinesWhateverTargetAndInvert) {
  write_image(path("in.png"), soft_photo(37, 29, 4));
  // Goes through each operator with both targets and with inversion on and off. The operators come
  // from the engine's own table, so one added there is tested without a change here.
  for (int m = 0; m < fw::kOperatorCount; ++m)
    for (const char* target : {"white", "black"})
      for (bool invert : {false, true}) {
        const std::string what = std::string(fw::kOperators[m].name) + " " + target +
                                 (invert ? " --invert" : "");
        std::vector<std::string> base = {"-q", "-m", fw::kOperators[m].name, "--target", target};
        if (invert) base.push_back("--invert");
        // Runs the base options with a few more and returns the picture. The file name is a
        // parameter so that the three results do not overwrite one another.
        auto out = [&](std::vector<std::string> extra, const char* name) {
          std::vector<std::string> a = base;
          a.insert(a.end(), extra.begin(), extra.end());
          a.push_back(path("in.png"));
          a.push_back(path(name));
          EXPECT_EQ(run(a).code, 0) << what;
          return read_image(path(name));
        };
        const clitest::Pixels classic = out({}, "c.png");
        const clitest::Pixels white = out({"--lines", "white"}, "w.png");
        const clitest::Pixels black = out({"--lines", "BLACK"}, "b.png");
        bool complement = true;
        // Every fourth sample is alpha and must be the same in both pictures. The others must add
        // up to 255: where one has 255 the other has 0.
        for (size_t i = 0; i < white.px.size(); ++i)
          complement = complement && (i % 4 == 3 ? white.px[i] == black.px[i]
                                                 : white.px[i] == 255 - black.px[i]);
        EXPECT_TRUE(complement) << what;
        EXPECT_TRUE(classic.px == white.px || classic.px == black.px) << what;
        LineVals v;
        v.mode = m;
        v.color = std::string(target) == "white" ? 255 : 0;
        v.invert = invert ? 1 : 0;
        // The plain run must be the one of the two that line_value predicts from mode, target and
        // inversion. Being equal to either would also be true if the default colour were wrong.
        EXPECT_TRUE(classic.px == (fw::line_value(v) == 255 ? white.px : black.px)) << what;
      }
  write_image(path("in.png"), soft_photo(8, 8, 1));
  // The second command is refused because --lines colours thinned lines, and --no-thinning leaves
  // none.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--lines", "grey"},
                                       std::vector<std::string>{"--lines", "black", "--no-thinning"}}) {
    bad.push_back(path("in.png"));
    bad.push_back(path("u.png"));
    const Result r = run(bad);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_FALSE(fs::exists(path("u.png")));
  }
}

// A cut-out: an opaque disc over transparent pixels that hide the disc's
// own colour, so without a background its outline never shows.
TEST_F(CliTest, BackgroundCompositesCutOutsBeforeFiltering) {
  for (int bands : {2, 4}) {
    clitest::Pixels in{40, 30, bands, {}};
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        // The squared distance from the centre (20, 15): below 100 is opaque, 100 to 129 is a half
        // transparent rim, and the rest is transparent. The colour does not vary with position, so
        // only alpha tells the disc from its surroundings.
        const int d = (x - 20) * (x - 20) + (y - 15) * (y - 15);
        const uint8_t a = d < 100 ? 255 : d < 130 ? 128 : 0;
        for (int c = 0; c + 1 < bands; ++c) in.px.push_back(static_cast<uint8_t>(30 + 10 * c));
        in.px.push_back(a);
      }
    write_image(path("in.png"), in);
    const std::string what = std::to_string(bands) + " bands";
    // The composite by hand: (c a + b (255 - a) + 127) / 255, b = #c04020 or
    // its luminance on gray.
    const int bg[3] = {0xc0, 0x40, 0x20};
    // For gray+alpha the background is weighed into one value: 37.568 + 57.408 + 3.648 = 98.624,
    // which the cast cuts to 98 without rounding.
    const int gray_bg = static_cast<int>(static_cast<float>((0.587 * 0x40 + 0.299 * 0xc0) + 0.114 * 0x20));
    clitest::Pixels flat{in.w, in.h, bands - 1, {}}, kept = in;
    for (int i = 0; i < in.w * in.h; ++i)
      for (int c = 0; c + 1 < bands; ++c) {
        const int a = in.px[i * bands + bands - 1];
        const int b = bands == 2 ? gray_bg : bg[c];
        // Adding 127 before the division by 255 rounds to the nearest value. On the rim, red 30
        // with alpha 128 over 192 gives (3840 + 24384 + 127) / 255 = 111.
        const uint8_t v = static_cast<uint8_t>((in.px[i * bands + c] * a + b * (255 - a) + 127) / 255);
        flat.px.push_back(v);
        kept.px[i * bands + c] = v;
      }
    // Sets the first two fields, mode and threshold; the others keep their defaults, as they do
    // for the command line below.
    const LineVals sobel{SOBEL, 60};
    ASSERT_EQ(run({"-q", "-m", "sobel", "-t", "60", "--background", "#C04020", path("in.png"),
                   path("f.png")}).code, 0) << what;
    const clitest::Pixels f = read_image(path("f.png"));
    // The composite is opaque, so the alpha band is dropped and RGBA becomes RGB; --keep-alpha in
    // the next run keeps the band and its bytes.
    EXPECT_EQ(f.bands, bands - 1) << what;
    EXPECT_TRUE(f.px == clitest::engine(flat, sobel).px) << what;
    ASSERT_EQ(run({"-q", "-m", "sobel", "-t", "60", "--background", "#c42", "--keep-alpha",
                   path("in.png"), path("k.png")}).code, 0) << what;
    const clitest::Pixels k = read_image(path("k.png"));
    EXPECT_EQ(k.bands, bands) << what;
    // #c42 is #cc4422: only the alpha is compared here, and the lines exist.
    for (int i = 0; i < in.w * in.h; ++i)
      EXPECT_EQ(k.px[i * bands + bands - 1], in.px[i * bands + bands - 1]) << what;
    // Without a background the disc's outline is lost where the hidden
    // colour equals the disc's; with it the outline is there.
    ASSERT_EQ(run({"-q", "-m", "sobel", "-t", "60", path("in.png"), path("n.png")}).code, 0);
    const clitest::Pixels nb = read_image(path("n.png"));
    // Counts the pixels whose first channel is 255, the colour of lines with the default white
    // target. The stride is the band count, which differs between the two pictures compared: n.png
    // still has its alpha and f.png does not.
    auto lines = [](const clitest::Pixels& p, int stride) {
      int count = 0;
      for (size_t i = 0; i < p.px.size(); i += static_cast<size_t>(stride)) count += p.px[i] == 255;
      return count;
    };
    EXPECT_EQ(lines(nb, bands), 0) << what;
    EXPECT_GT(lines(f, bands - 1), 20) << what;
  }
  write_image(path("in.png"), soft_photo(8, 8, 3));
  // A colour with five digits, a colour by name, and --keep-alpha with no background for it to go
  // with.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--background", "#12345"},
                                       std::vector<std::string>{"--background", "grey"},
                                       std::vector<std::string>{"--keep-alpha"}}) {
    bad.push_back(path("in.png"));
    bad.push_back(path("u.png"));
    const Result r = run(bad);
    EXPECT_EQ(r.code, 2) << bad[0] << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("u.png")));
  }
}

// Line art must stay exact: without --output-format a batch writes lossy
// inputs as PNG, and the new names take part in the one-output rule.
TEST_F(CliTest, BatchWritesLossyInputsAsPng) {
  const clitest::Pixels img = soft_photo(24, 16, 3);
  write_image(path("a.jpg"), img);
  write_image(path("b.png"), img);
  write_image(path("c.webp"), img);  // libvips writes lossy WebP by default
  write_image(path("a.png"), img);
  // a.jpg comes first and takes the name out/a.png, so the real a.png at the end is the one turned
  // away. That refusal is the only failure, and the reason for exit code 1.
  const Result r = run({"--output-dir", path("out"), path("a.jpg"), path("b.png"), path("c.webp"),
                        path("a.png")});
  EXPECT_EQ(r.code, 1) << r.err;  // a.png would write out/a.png again
  EXPECT_TRUE(fs::exists(path("out/a.png")));
  EXPECT_TRUE(fs::exists(path("out/b.png")));
  EXPECT_TRUE(fs::exists(path("out/c.png")));
  EXPECT_FALSE(fs::exists(path("out/a.jpg")));
  EXPECT_FALSE(fs::exists(path("out/c.webp")));
  size_t notes = 0;
  // Counts how often the note appears; ++at moves past a hit so that it is not found again. Two
  // inputs are lossy, a.jpg and c.webp, yet the run mentions it once.
  for (size_t at = 0; (at = r.err.find("written as PNG", at)) != std::string::npos; ++at) ++notes;
  EXPECT_EQ(notes, 1u) << r.err;
  EXPECT_NE(r.err.find(path("a.png") + ": " + path("out/a.png") + " was already written from " + path("a.jpg")), std::string::npos)
      << r.err;
  // The written PNG is the exact line art of the decoded JPEG.
  LineVals v;
  EXPECT_TRUE(read_image(path("out/a.png")).px == clitest::engine(read_image(path("a.jpg")), v).px);
  // An explicit format still wins, and single files keep their extension.
  ASSERT_EQ(run({"-q", "--output-format", "jpg", "--output-dir", path("jpg"), path("a.jpg")}).code, 0);
  EXPECT_TRUE(fs::exists(path("jpg/a.jpg")));
  // A single output named .jpg is written as asked, with a note that the format is lossy, instead
  // of being changed to PNG as in a batch.
  const Result one = run({path("b.png"), path("one.jpg")});
  EXPECT_EQ(one.code, 0);
  EXPECT_NE(one.err.find("JPEG is lossy"), std::string::npos) << one.err;
  EXPECT_TRUE(fs::exists(path("one.jpg")));
}

// A page lit from one side: paper from 40 to 254, strokes at 60 % of their
// paper. No global threshold separates them; the local one does.
TEST_F(CliTest, LocalThresholdReadsAPageNoGlobalThresholdCan) {
  clitest::Pixels page{120, 40, 1, {}};
  std::vector<bool> ink;
  for (int y = 0; y < page.h; ++y)
    for (int x = 0; x < page.w; ++x) {
      // Integer arithmetic: x = 0 gives 40 and x = 119 gives 40 + 214 = 254. Ink at the right edge
      // is 254 * 6 / 10 = 152, much lighter than the paper at the left, which is why one threshold
      // for the page must fail.
      const int paper = 40 + x * 214 / 119;
      // A bar across rows 10 to 12, and upright bars three pixels wide, at columns 6 to 8 of each
      // 15, in rows 16 to 33.
      const bool stroke = (y >= 10 && y < 13) || (x % 15 >= 6 && x % 15 < 9 && y >= 16 && y < 34);
      ink.push_back(stroke);
      page.px.push_back(static_cast<uint8_t>(stroke ? paper * 6 / 10 : paper));
    }
  write_image(path("page.png"), page);
  // A pixel is wrong when being black in the output does not match being ink. `ink` was filled row
  // by row like the page, so both share the index.
  auto wrong = [&](const clitest::Pixels& out) {
    int n = 0;
    for (size_t i = 0; i < ink.size(); ++i) n += (out.px[i] == 0) != ink[i];
    return n;
  };
  int best_global = static_cast<int>(ink.size());
  // Tries 65 thresholds, 0 to 252 in steps of four and then 255, to which the last step of 256 is
  // cut. Thinning is off because it would reduce the bars to single lines and count the rest of
  // the ink as wrong.
  for (int t = 0; t <= 256; t += 4) {
    LineVals v{BW_COLOR, std::min(t, 255)};
    v.thinning = 0;
    best_global = std::min(best_global, wrong(clitest::engine(page, v)));
  }
  // Guards the premise: if some threshold tried here came close, a perfect result from the local
  // one would show little.
  EXPECT_GT(best_global, 200);
  ASSERT_EQ(run({"-q", "-m", "none", "--no-thinning", "-t", "local:8", path("page.png"),
                 path("l.png")}).code, 0);
  EXPECT_EQ(wrong(read_image(path("l.png"))), 0);
  // Edge modes and hysteresis do not take it.
  for (std::vector<std::string> bad : {std::vector<std::string>{"-m", "sobel", "-t", "local"},
                                       std::vector<std::string>{"-m", "none", "-t", "local", "--hysteresis", "9"},
                                       std::vector<std::string>{"-m", "none", "-t", "local:0"},
                                       std::vector<std::string>{"-m", "none", "-t", "local:x"}}) {
    bad.push_back(path("page.png"));
    bad.push_back(path("u.png"));
    EXPECT_EQ(run(bad).code, 2) << bad[1] << " " << bad[3];
    EXPECT_FALSE(fs::exists(path("u.png")));
  }
}

namespace {

// Reads up to the first line break and drops it, so the text can be joined into a record of one
// line.
std::string slurp_line(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// The target of this link names the namespace, in the form pid:[number]. A forked child shares it,
// so the test's own serves for its children too.
std::string pid_namespace() {
  return fs::read_symlink("/proc/self/ns/pid").string();
}

// "BOOT NAMESPACE PID START" as the tool records its private folder's maker.
std::string owner_record(pid_t pid) {
  const std::string stat = slurp(std::string("/proc/") + std::to_string(pid) + "/stat");
  // The second field is the command name in brackets, and it may contain spaces and brackets
  // itself. Starting after the last closing bracket and the space behind it makes the next word
  // field 3.
  std::string rest = stat.substr(stat.rfind(')') + 2);
  std::istringstream fields(rest);
  std::string field;
  // Reads fields 3 to 22 and keeps the last, the time the process started, counted from boot.
  // Together with the boot id it tells a process from a later one with the same number.
  for (int k = 3; k <= 22; ++k) fields >> field;
  return slurp_line("/proc/sys/kernel/random/boot_id") + " " + pid_namespace() + " " +
         std::to_string(pid) + " " + field;
}

}  // namespace

// Private folders in TMPDIR left by a run that was killed (SIGKILL: no
// handler runs) go at the next start; only this user's, of this tool's
// name, whose recorded maker is gone (process id and start time, so that a
// reused id is not taken for the maker; a maker in another pid namespace
// cannot be looked up, so its folder stays).
TEST_F(CliTest, StaleTemporaryFoldersAreCleared) {
  write_image(path("in.png"), pattern(16, 16, 1, 1));
  const std::string base = dir_ + "/tmp";
  fs::create_directory(base);
  // A process that was alive and is gone.
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  // Has to be taken before the kill: the entry under /proc goes away with the process. waitpid is
  // needed for the same reason, since a killed child that has not been waited for still has its
  // entry.
  const std::string dead = owner_record(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const std::string me = owner_record(getpid());
  // This test's own process id with another start time, as if the number had been given out again.
  // The last digit becomes 1, or 2 if it was 1 already, so it is sure to differ.
  std::string other_start = me;
  other_start.back() = other_start.back() == '1' ? '2' : '1';
  // Replaces everything before the first space, the boot id, and keeps the rest: a live process
  // id, but from a boot that is over.
  const std::string other_boot = "00000000-0000-0000-0000-000000000000" + me.substr(me.find(' '));
  // The dead process's record as if from another pid namespace.
  std::string other_ns = dead;
  // Puts a 9 in front of the namespace number, which makes it a different one while the form stays
  // valid.
  other_ns.replace(other_ns.find("pid:["), 5, "pid:[9");
  struct Folder {
    // Folders that count as the tool's have fenwire- and six more characters. fenwire-dead001 has
    // seven, and fenwire-cli-dead01 has the form of this test's own folders; both must stay
    // although their record names a dead process.
    const char* name;
    std::string record;  // empty: none
    bool stays;
  } folders[] = {
      {"fenwire-dead01", dead, false},
      {"fenwire-reuse1", other_start, false},
      {"fenwire-boot01", other_boot, false},
      {"fenwire-alive1", me, true},
      {"fenwire-norec1", "", true},
      {"fenwire-ns0001", other_ns, true},  // its maker cannot be looked up
      {"fenwire-dead001", dead, true},  // not the tool's name
      {"fenwire-cli-dead01", dead, true},
      {"other-dead01", dead, true},
  };
  for (const Folder& f : folders) {
    fs::create_directory(base + "/" + f.name);
    // Something inside besides the record, so that clearing means removing a folder that is not
    // empty.
    std::ofstream(base + "/" + f.name + "/vips-1.v") << "left over";
    if (!f.record.empty()) std::ofstream(base + "/" + f.name + "/.owner") << f.record << "\n";
  }
  // Not followed: a link of the tool's name to a stale folder elsewhere.
  fs::create_directory(dir_ + "/elsewhere");
  std::ofstream(dir_ + "/elsewhere/.owner") << dead << "\n";
  // The link has a fitting name and leads to a dead maker's record, so whoever looked only through
  // it would take the folder for stale. Both the link and what it points to must remain.
  fs::create_directory_symlink(dir_ + "/elsewhere", base + "/fenwire-link01");
  // Another user's.
  const bool root = getuid() == 0;
  // Giving a folder to another user takes root's rights, so this case exists only then, and the
  // expected list below is shortened otherwise.
  if (root) {
    fs::create_directory(base + "/fenwire-user01");
    std::ofstream(base + "/fenwire-user01/.owner") << dead << "\n";
    ASSERT_EQ(chown((base + "/fenwire-user01").c_str(), 65534, 65534), 0);
  }

  setenv("TMPDIR", base.c_str(), 1);
  const Result r = run({"-q", path("in.png"), path("out.png")});
  // Reset before the first assertion that could leave the test, so that later tests do not inherit
  // the folder.
  unsetenv("TMPDIR");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const Folder& f : folders)
    EXPECT_EQ(fs::exists(base + "/" + f.name), f.stays) << f.name;
  EXPECT_TRUE(fs::exists(base + "/fenwire-link01"));
  EXPECT_TRUE(fs::exists(dir_ + "/elsewhere/.owner"));
  if (root) {
    EXPECT_TRUE(fs::exists(base + "/fenwire-user01"));
  }
  // The run's own folder is gone too.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(base)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // Written in sorted order, since it is compared with the sorted listing. A folder that the run
  // made for itself and left behind would show up as an extra name.
  const std::vector<std::string> want_root = {"fenwire-alive1", "fenwire-cli-dead01",
                                              "fenwire-dead001", "fenwire-link01",
                                              "fenwire-norec1", "fenwire-ns0001",
                                              "fenwire-user01", "other-dead01"};
  std::vector<std::string> want = want_root;
  if (!root) want.erase(std::find(want.begin(), want.end(), "fenwire-user01"));
  EXPECT_EQ(left, want);
}

// The real thing: a run killed with SIGKILL while it works leaves its
// folder; the next run clears it.
TEST_F(CliTest, FolderOfAKilledRunGoesAtTheNextStart) {
  // Large enough, on one thread, that the run is still busy when the loop below notices its
  // folder.
  write_image(path("big.png"), pattern(3000, 3000, 3, 2));
  write_image(path("in.png"), pattern(16, 16, 1, 1));
  const std::string base = dir_ + "/tmp";
  fs::create_directory(base);
  setenv("TMPDIR", base.c_str(), 1);
  const std::string out = path("big-out.png");
  const std::vector<std::string> args = {"-q", "-m", "sobel", "-j", "1", path("big.png"), out};
  std::vector<char*> argv = clitest::argv_of(FENWIRE_BIN, args);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(FENWIRE_BIN, argv.data());
    _exit(127);
  }
  std::string folder;
  // Looks up to 500 times with 10 ms between, about five seconds. It waits for the .owner file and
  // not just for the folder, because a folder without a record is left alone and the next run
  // would not clear it.
  for (int i = 0; i < 500 && folder.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(base))
      if (fs::exists(e.path() / ".owner")) folder = e.path();
    if (folder.empty()) usleep(10000);
  }
  // Done whether or not a folder was found, so that the child does not outlive the test. waitpid
  // then removes its entry from the process table; until that happens its id would still seem to
  // be in use.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(folder.empty()) << "the run made no private folder with its record";
  // Shows that the kill did leave the folder behind; without this the check after the next run
  // could pass with nothing to clear.
  ASSERT_TRUE(fs::exists(folder));
  const Result r = run({"-q", path("in.png"), path("out.png")});
  unsetenv("TMPDIR");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(folder));
  // The second run must have removed its own folder as well as the stale one.
  EXPECT_TRUE(fs::is_empty(base));
}

// A format no output can be written in is refused before any file is read
// (here: before finding that the inputs do not exist) and before the
// output folder is made: exit 2, one reason. In single-file mode the
// output's own name is checked before the input is read.
TEST_F(CliTest, RefusedOutputFormatsBeforeReading) {
  const struct {
    const char* format;
    const char* says;
  } cases[] = {
      {"v", "the .v format cannot be written as one stream to a new file"},
      {"vips", "the .vips format cannot be written as one stream to a new file"},
      {"dz", "the .dz format writes a pyramid of tiles"},
      {"xyz", "unknown output format '.xyz'"},
  };
  for (const auto& c : cases) {
    const Result r = run({"--output-format", c.format, "--output-dir", path("out"),
                          path("missing1.png"), path("missing2.png")});
    EXPECT_EQ(r.code, 2) << c.format << ": " << r.err;
    EXPECT_EQ(r.err.rfind(std::string("fenwire: --output-format: ") + c.says, 0), 0u)
        << c.format << ": " << r.err;
    EXPECT_FALSE(fs::exists(path("out"))) << c.format;
    // Not an image: reading it first would fail on that instead.
    std::ofstream(path("garbage.png")) << "not an image";
    // Here the format is part of a file's name, so it counts as a failure on that file with exit
    // code 1, not as a usage error. The reason is searched for anywhere in the text because other
    // words may come before it.
    const Result single = run({path("garbage.png"), path(std::string("o.") + c.format)});
    EXPECT_EQ(single.code, 1) << c.format;
    EXPECT_NE(single.err.find(c.says), std::string::npos) << c.format << ": " << single.err;
  }
}
