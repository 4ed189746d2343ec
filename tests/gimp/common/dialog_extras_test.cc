// The settings after the nine as GIMP 2.10 stores them and plug-in-fenwire-ex
// takes them, the automatic threshold's text, and the path preview's
// drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_model.h"
#include "path_preview.h"
#include "procedure.h"
#include "record.h"

namespace {

namespace gimp = fw::gimp;

fw::Settings every_extra() {
  fw::Settings s;
  s.despeckle = 12;
  s.prune = 7;
  s.auto_threshold = true;
  s.smooth = 15;
  s.color_edges = true;
  s.nms = true;
  s.hysteresis = 40;
  s.hysteresis_auto = true;
  s.threshold_method = fw::ThresholdMethod::kLocal;
  s.min_length = 9;
  s.lines = fw::LineColor::kBlack;
  s.local_radius = 33;
  return s;
}

TEST(MoreArgs, AreTheGimp3NamesInOrderAndOnlyEverAppended) {
  // Positions are a scripting interface: these never move.
  const char* const want[] = {"despeckle", "prune", "auto-threshold", "smooth",
                              "color-edges", "nms", "hysteresis", "hysteresis-auto",
                              "threshold-method", "min-length", "lines", "local-radius"};
  ASSERT_EQ(gimp::kMoreArgCount, 12);
  for (int i = 0; i < gimp::kMoreArgCount; ++i)
    EXPECT_STREQ(gimp::more_arg_name(i), want[i]) << i;
  // The choices list their numbers for a procedure that takes numbers.
  EXPECT_NE(std::string(gimp::more_arg_number_blurb(8)).find("0 otsu, 1 edge, 2 local"),
            std::string::npos);
  EXPECT_NE(std::string(gimp::more_arg_number_blurb(10)).find("0 classic, 1 white, 2 black"),
            std::string::npos);
  EXPECT_NE(std::string(gimp::more_arg_number_blurb(2)).find("(0 or 1)"), std::string::npos);
}

TEST(MoreArgs, CarryEverySettingBothWays) {
  const fw::Settings s = every_extra();
  int32_t more[gimp::kMoreArgCount];
  for (int i = 0; i < gimp::kMoreArgCount; ++i) more[i] = gimp::more_value(s, i);
  EXPECT_EQ(more[8], 2);   // local
  EXPECT_EQ(more[10], 2);  // black
  LineVals v;
  v.mode = SOBEL;
  const fw::Settings back = gimp::with_more(v, more);
  EXPECT_EQ(back.vals.mode, SOBEL);
  for (int i = 0; i < gimp::kMoreArgCount; ++i)
    EXPECT_EQ(gimp::more_value(back, i), more[i]) << gimp::more_arg_name(i);
}

TEST(ExtrasRecord, RoundTripsLittleEndianBesideTheNine) {
  const fw::Settings s = every_extra();
  uint8_t rec[FILTER_EXTRAS_SIZE];
  filter_extras_pack(s, rec);
  ASSERT_EQ(FILTER_EXTRAS_SIZE, 48u);
  EXPECT_EQ(rec[0], 12);  // despeckle, low byte first
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[44], 33);  // local radius, the last field

  fw::Settings got;
  got.vals.mode = LAPLACE;
  got.vals.threshold = 77;
  ASSERT_TRUE(filter_extras_unpack(rec, sizeof rec, got));
  EXPECT_EQ(got.vals.mode, LAPLACE) << "the nine are not the record's";
  EXPECT_EQ(got.vals.threshold, 77);
  for (int i = 0; i < gimp::kMoreArgCount; ++i)
    EXPECT_EQ(gimp::more_value(got, i), gimp::more_value(s, i)) << gimp::more_arg_name(i);
}

TEST(ExtrasRecord, TakesOlderRecordsAndRefusesOthers) {
  const fw::Settings s = every_extra();
  uint8_t rec[FILTER_EXTRAS_SIZE];
  filter_extras_pack(s, rec);
  // A record from before the photo stages: the clean-up three only.
  fw::Settings got;
  ASSERT_TRUE(filter_extras_unpack(rec, 12, got));
  EXPECT_EQ(got.despeckle, 12);
  EXPECT_EQ(got.prune, 7);
  EXPECT_TRUE(got.auto_threshold);
  EXPECT_EQ(got.smooth, 0);
  EXPECT_EQ(got.lines, fw::LineColor::kClassic);
  EXPECT_EQ(got.local_radius, 20);
  // Not whole fields, empty, or longer than a record: left alone.
  for (size_t size : {size_t(0), size_t(5), FILTER_EXTRAS_SIZE + 4}) {
    std::vector<uint8_t> data(size + 4, 1);
    fw::Settings untouched;
    EXPECT_FALSE(filter_extras_unpack(data.data(), size, untouched)) << size;
    EXPECT_EQ(untouched.despeckle, 0);
  }
}

TEST(ExtrasRecord, HoldsWhatAnyoneStoredToAScriptsRange) {
  // Anything may sit under the key: values come back as a script's would.
  uint8_t rec[FILTER_EXTRAS_SIZE];
  std::memset(rec, 0xff, sizeof rec);  // -1 everywhere
  fw::Settings got;
  ASSERT_TRUE(filter_extras_unpack(rec, sizeof rec, got));
  EXPECT_EQ(got.despeckle, 0);
  EXPECT_EQ(got.smooth, 0);
  EXPECT_EQ(got.threshold_method, fw::ThresholdMethod::kOtsu);
  EXPECT_EQ(got.lines, fw::LineColor::kClassic);
  EXPECT_EQ(got.local_radius, 1);
}

const char* same(const char* s) { return s; }

TEST(ChosenThreshold, ShowsWhatTheAutomaticThresholdChose) {
  fw::Settings s;
  s.vals.mode = SOBEL;
  gimp::Thresholds one;
  one.count = 1;
  one.values[0] = 97;
  gimp::Thresholds three;
  three.count = 3;
  three.values[0] = 90;
  three.values[1] = 101;
  three.values[2] = 88;
  // Off: the slider's own value.
  EXPECT_EQ(gimp::chosen_threshold_text(s, false, one, same), "");
  s.auto_threshold = true;
  EXPECT_EQ(gimp::chosen_threshold_text(s, false, one, same), "97 (automatic)");
  s.vals.desaturate = 0;
  EXPECT_EQ(gimp::chosen_threshold_text(s, false, three, same), "R 90  G 101  B 88");
  // Where the threshold step does not run (an edge mode without thinning),
  // nothing is chosen.
  s.vals.thinning = 0;
  EXPECT_EQ(gimp::chosen_threshold_text(s, false, one, same), "");
  // The local rule chooses per pixel.
  s.vals.mode = BW_COLOR;
  s.threshold_method = fw::ThresholdMethod::kLocal;
  EXPECT_EQ(gimp::chosen_threshold_text(s, true, gimp::Thresholds{}, same),
            "each pixel's own");
}

std::vector<std::string> frame_rows(const std::vector<uint8_t>& f, int w, int h) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string r;
    for (int x = 0; x < w; ++x) r += f[(y * w + x) * 3] == 255 ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

TEST(PathPreview, DrawsPolylinesClippedAndScaled) {
  const uint8_t c[3] = {255, 0, 64};
  fw::Path open;
  open.points = {{0.5, 0.5}, {4.5, 0.5}, {4.5, 2.5}};
  fw::Path closed;  // a square outline from its three corners and back
  closed.closed = true;
  closed.points = {{1.5, 3.5}, {3.5, 3.5}, {3.5, 5.5}, {1.5, 5.5}};
  fw::Path dot;
  dot.points = {{6.5, 6.5}};
  std::vector<uint8_t> f(7 * 7 * 3, 0);
  gimp::draw_paths({open, closed, dot}, 0, 0, 1, 1, f.data(), 7, 7, 7 * 3, c);
  const std::vector<std::string> want = {"#####..", "....#..", "....#..",
                                         ".###...", ".#.#...", ".###...",
                                         "......#"};
  EXPECT_EQ(frame_rows(f, 7, 7), want);
  EXPECT_EQ(f[1], 0);
  EXPECT_EQ(f[2], 64);

  // Shifted by a window origin and halved: clipped at the frame's edges.
  std::vector<uint8_t> g(3 * 3 * 3, 0);
  gimp::draw_paths({open}, 2, 0, 0.5, 0.5, g.data(), 3, 3, 3 * 3, c);
  // (0.5 - 2) * 0.5 -> -1 (clipped), (4.5 - 2) * 0.5 -> 1; y 0 and 1.
  EXPECT_EQ(frame_rows(g, 3, 3), (std::vector<std::string>{"##.", ".#.", "..."}));
}

TEST(PathPreview, FadesThePictureUnderTheLines) {
  std::vector<uint8_t> f = {0, 1, 255, 128, 200, 7, 9, 9, 9};
  gimp::fade_under_lines(f.data(), 2, 1, 9);  // the third pixel is padding
  EXPECT_EQ(f, (std::vector<uint8_t>{64, 64, 191, 128, 164, 67, 9, 9, 9}));
  for (int v = 0; v < 256; ++v) {
    uint8_t px[3] = {uint8_t(v), uint8_t(v), uint8_t(v)};
    gimp::fade_under_lines(px, 1, 1, 3);
    ASSERT_NE(px[0], gimp::kPathPreviewColour[0]) << v;  // lines stay apart
  }
}

TEST(PathPreview, TracesWhatThePathProcedureTraces) {
  // A white square on black: thinned to lines, traced, none when refused.
  const size_t w = 24, h = 20;
  std::vector<uint8_t> px(w * h, 0);
  for (size_t y = 5; y < 15; ++y)
    for (size_t x = 6; x < 18; ++x) px[y * w + x] = 255;
  const fw::ImageView v{px.data(), w, h, w, fw::Layout::kGray};
  gimp::PathSettings p;
  p.s.vals.mode = SOBEL;
  p.s.vals.thinning = 0;  // the dialog's own value: the path forces it on
  std::vector<fw::Path> paths;
  ASSERT_TRUE(gimp::preview_trace(v, p, false, paths));
  EXPECT_FALSE(paths.empty());
  for (const fw::Path& q : paths)
    for (const fw::Point& pt : q.points) {
      EXPECT_GE(pt.x, 0);
      EXPECT_LT(pt.x, double(w));
      EXPECT_GE(pt.y, 0);
      EXPECT_LT(pt.y, double(h));
    }
  p.simplify = -1;
  EXPECT_FALSE(gimp::preview_trace(v, p, false, paths));
  EXPECT_TRUE(paths.empty());
}

}  // namespace
