// fenwire:lines inside GEGL: its properties against the shared table, its
// pixels against fw::process on the same bytes in every 8-bit layout, the
// whole-image contract (any part rendered on its own equals that part of
// the whole result), progress, and what it does to high-bit-depth and linear
// input. The module comes from GEGL_PATH.
#include <gegl-plugin.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fenwire/engine.h"
#include "fenwire/params.h"

namespace {

// Checks the GEGL operation from the host's side, in two groups. The property tests read the
// registered param specs and compare them with the engine's parameter table and with values
// written out here. The pixel tests feed generated pixels through a small graph, a buffer source
// linked to fenwire:lines, and, save for the progress test, compare the rendered bytes with the
// engine's own result, so the engine is the reference and is not judged itself. The environment
// class starts GEGL before the first test and shuts it down after the last, since nodes, buffers
// and formats exist only in between.
class GeglEnv : public ::testing::Environment {
 public:
  void SetUp() override { gegl_init(nullptr, nullptr); }
  void TearDown() override { gegl_exit(); }
};
// Registered during static initialisation, so it is in place before the tests run. googletest
// takes ownership of the object, which is why nothing here deletes it.
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new GeglEnv);  // NOLINT

// Turns a dialog label into the bare text GEGL shows: every underscore goes, then colons and
// spaces at the end only. "_Steps: " becomes "Steps", while a colon inside the text stays.
std::string plain(const char* label) {
  std::string s;
  for (const char* p = label; *p; ++p)
    if (*p != '_') s += *p;
  while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
  return s;
}

// Searches the operation's property list by exact name and gives nullptr when there is no such
// property. The caller must not free the result, which belongs to the operation's class.
GParamSpec* find_prop(const char* name) {
  guint n = 0;
  GParamSpec** specs = gegl_operation_list_properties("fenwire:lines", &n);
  GParamSpec* found = nullptr;
  for (guint i = 0; i < n; ++i)
    if (std::strcmp(g_param_spec_get_name(specs[i]), name) == 0)
      found = specs[i];
  // Frees the array alone; the specs it points to stay valid, so returning one of them afterwards
  // is fine.
  g_free(specs);
  return found;
}

TEST(Properties, OperationIsKnown) {
  ASSERT_TRUE(gegl_has_operation("fenwire:lines"))
      << "GEGL_PATH=" << (g_getenv("GEGL_PATH") ? g_getenv("GEGL_PATH") : "");
}

// The vectors are compared element by element, so a property that is added, missing or merely
// moved fails the test. A new setting has to be entered here at its place in the dialog.
TEST(Properties, ExactlyTheSettingsInDialogOrder) {
  guint n = 0;
  GParamSpec** specs = gegl_operation_list_properties("fenwire:lines", &n);
  std::vector<std::string> names;
  for (guint i = 0; i < n; ++i) names.push_back(g_param_spec_get_name(specs[i]));
  g_free(specs);
  const std::vector<std::string> want = {
      "mode",     "threshold", "amount",    "steps", "desaturate",
      "invert",   "thinning",  "target", "lines", "despeckle", "prune",
      "auto-threshold", "threshold-method", "smooth", "color-edges", "nms",
      "hysteresis", "hysteresis-auto", "min-length", "local-radius"};
  EXPECT_EQ(names, want);
}

TEST(Properties, NumbersAndSwitchesFollowTheTable) {
  // Mode and target are absent because they are enums with tests of their own below.
  const fw::ParamId ids[] = {fw::kParamThreshold, fw::kParamAmount,
                             fw::kParamSteps,     fw::kParamDesaturate,
                             fw::kParamInvert,    fw::kParamThinning,
                             fw::kParamDespeckle, fw::kParamPrune,
                             fw::kParamAutoThreshold, fw::kParamSmooth,
                             fw::kParamColorEdges, fw::kParamNms,
                             fw::kParamHysteresis, fw::kParamHysteresisAuto,
                             fw::kParamMinLength, fw::kParamLocalRadius};
  for (fw::ParamId id : ids) {
    const fw::ParamInfo& p = fw::kParams[id];
    SCOPED_TRACE(p.name);
    GParamSpec* spec = find_prop(p.name);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(g_param_spec_get_nick(spec), plain(p.label));
    EXPECT_STREQ(g_param_spec_get_blurb(spec), p.tip);
    // The table stores every default as a number, so which settings are switches has to be listed
    // here. For these the default is compared as zero or non-zero, and the range checks further
    // down are skipped.
    const bool boolean = id == fw::kParamDesaturate || id == fw::kParamInvert ||
                         id == fw::kParamThinning || id == fw::kParamAutoThreshold ||
                         id == fw::kParamColorEdges || id == fw::kParamNms ||
                         id == fw::kParamHysteresisAuto;
    if (boolean) {
      ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(spec));
      EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(spec)->default_value, p.def != 0);
      continue;
    }
    ASSERT_TRUE(GEGL_IS_PARAM_SPEC_INT(spec));
    const GParamSpecInt* v = G_PARAM_SPEC_INT(spec);
    // GEGL's int spec extends GObject's, so the same object is read in two ways: the plain part
    // holds the limits a value must keep to, the GEGL part the narrower range offered by a slider.
    const GeglParamSpecInt* ui = GEGL_PARAM_SPEC_INT(spec);
    EXPECT_EQ(v->minimum, p.min);
    EXPECT_EQ(v->maximum, p.max);
    EXPECT_EQ(v->default_value, p.def);
    EXPECT_EQ(ui->ui_minimum, p.ui_min);
    EXPECT_EQ(ui->ui_maximum, p.ui_max);
  }
  // The numbers, spelled out once.
  EXPECT_EQ(G_PARAM_SPEC_INT(find_prop("threshold"))->maximum, 255);
  EXPECT_EQ(G_PARAM_SPEC_INT(find_prop("steps"))->default_value, 1024);
  // The slider stops at 1024, but a typed or scripted value may go up to the largest int.
  EXPECT_EQ(G_PARAM_SPEC_INT(find_prop("steps"))->maximum, G_MAXINT);
  EXPECT_EQ(GEGL_PARAM_SPEC_INT(find_prop("steps"))->ui_maximum, 1024);
  EXPECT_EQ(G_PARAM_SPEC_INT(find_prop("prune"))->default_value, 0);
  EXPECT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(find_prop("desaturate")));
  EXPECT_TRUE(G_PARAM_SPEC_BOOLEAN(find_prop("thinning"))->default_value);
  EXPECT_FALSE(G_PARAM_SPEC_BOOLEAN(find_prop("auto-threshold"))->default_value);
}

// Ties three things together for each operator: its nick, its number and its label. Saved graphs
// and scripts refer to the first two, so changing either would alter what they mean.
TEST(Properties, ModeIsAnEnumOfTheCliNamesAndPdbNumbers) {
  GParamSpec* spec = find_prop("mode");
  ASSERT_NE(spec, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec));
  EXPECT_EQ(g_param_spec_get_nick(spec), plain(fw::kModeLabel));
  GEnumClass* e = G_PARAM_SPEC_ENUM(spec)->enum_class;
  EXPECT_EQ(G_PARAM_SPEC_ENUM(spec)->default_value, 1);  // prewitt
  ASSERT_EQ(e->n_values, static_cast<guint>(fw::kOperatorCount));
  // Indexed by operator number, so it needs one entry for each operator the engine counts, in the
  // engine's order.
  const char* cli[] = {"none",         "prewitt", "gradient", "roberts",
                       "differential", "laplace", "sobel"};
  for (int mode = 0; mode < fw::kOperatorCount; ++mode) {
    GEnumValue* v = g_enum_get_value_by_nick(e, cli[mode]);
    ASSERT_NE(v, nullptr) << cli[mode];
    EXPECT_EQ(v->value, mode) << cli[mode];
    EXPECT_EQ(v->value_name, plain(fw::find_operator(mode)->label));
  }
}

// The property holds a choice, not a colour level: 0 stands for white and 1 for black, whereas the
// engine's settings take 255 and 0. The helpers settings_for and apply make that translation for
// the pixel tests.
TEST(Properties, TargetIsWhiteZeroBlackOne) {
  GParamSpec* spec = find_prop("target");
  ASSERT_NE(spec, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec));
  EXPECT_EQ(g_param_spec_get_nick(spec), plain(fw::kTargetLabel));
  GEnumClass* e = G_PARAM_SPEC_ENUM(spec)->enum_class;
  ASSERT_EQ(e->n_values, 2u);
  EXPECT_EQ(g_enum_get_value_by_nick(e, "white")->value, 0);
  EXPECT_EQ(g_enum_get_value_by_nick(e, "black")->value, 1);
  EXPECT_STREQ(g_enum_get_value(e, 0)->value_name, "White");
  EXPECT_STREQ(g_enum_get_value(e, 1)->value_name, "Black");
  EXPECT_EQ(G_PARAM_SPEC_ENUM(spec)->default_value, 0);
}

TEST(Properties, ClassKeys) {
  EXPECT_STREQ(gegl_operation_get_key("fenwire:lines", "title"), "Fenwire");
  EXPECT_STREQ(gegl_operation_get_key("fenwire:lines", "categories"),
               "edge-detect");
}

// Fixture pixels: edges and gradients, and in alpha layouts fully
// transparent pixels that keep a colour of their own.
std::vector<uint8_t> make_pixels(int w, int h, int ch, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * ch);
  uint32_t s = seed;
  const bool alpha = ch == 2 || ch == 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * ch];
      for (int c = 0; c < ch - (alpha ? 1 : 0); ++c) {
        // The unsigned arithmetic wraps by definition, so a given seed yields the same pixels on
        // every platform.
        s = s * 1664525u + 1013904223u;
        // Cells 9 wide and 7 high take the base 0, 100 or 200, shifted by channel so that the
        // colours have edges in different places, plus noise of 0 to 15 from the top four bits. At
        // x = 10, y = 0, channel 0 the cell sum is 1, so the value lies between 100 and 115.
        int v = ((x / 9 + y / 7 + c) % 3) * 100 + int(s >> 28);
        // Inverts the value along thin slanted lines. A negative left side works too, since its
        // remainder is also 0 when 23 divides it.
        if ((x - 2 * y + c * 5) % 23 == 0) v = 255 - v;
        p[c] = uint8_t(v > 255 ? 255 : v);
      }
      // Every fifth diagonal is fully transparent, yet the loop above has already given it a
      // colour. That lets the tests notice if colour under zero alpha gets lost.
      if (alpha) p[ch - 1] = uint8_t((x + y) % 5 == 0 ? 0 : (x * 37 + y) & 255);
    }
  return px;
}

// Indexed by channel count, hence the empty slot at 0.
const char* kFormats[] = {nullptr, "Y' u8", "Y'A u8", "R'G'B' u8",
                          "R'G'B'A u8"};

// Takes the pixels by value because the engine works in place: the copy is overwritten and
// returned, and the caller's input stays usable for the graph. Rows are tightly packed, as in the
// buffers the renders fill.
std::vector<uint8_t> engine_result(std::vector<uint8_t> px, int w, int h,
                                   int ch, const fw::Settings& s) {
  fw::ImageView v;
  v.data = px.data();
  v.width = w;
  v.height = h;
  v.stride = size_t(w) * ch;
  // Relies on the layout values being equal to the channel counts 1 to 4.
  v.layout = static_cast<fw::Layout>(ch);
  EXPECT_TRUE(fw::process(v, s).ok);
  return px;
}

// Owns one graph and its input buffer. The operation node is created without any settings, so a
// test that compares with a default-constructed fw::Settings also checks that the defaults on both
// sides agree.
struct Graph {
  GeglNode* root = gegl_node_new();
  GeglNode* source = nullptr;
  GeglNode* lines = nullptr;
  GeglBuffer* buffer = nullptr;
  Graph(const GeglRectangle& extent, const Babl* format, const void* data) {
    buffer = gegl_buffer_new(&extent, format);
    gegl_buffer_set(buffer, &extent, 0, format, data, GEGL_AUTO_ROWSTRIDE);
    source = gegl_node_new_child(root, "operation", "gegl:buffer-source",
                                 "buffer", buffer, nullptr);
    lines = gegl_node_new_child(root, "operation", "fenwire:lines", nullptr);
    gegl_node_link(source, lines);
  }
  ~Graph() {
    // Dropping the root releases its child nodes as well; the buffer has a reference of its own
    // from the constructor and must be released separately.
    g_object_unref(root);
    g_object_unref(buffer);
  }
  // The rectangle is in the graph's coordinates, so for a shifted extent it starts at that origin
  // and not at 0,0. GEGL converts the result to the format asked for.
  std::vector<uint8_t> render(const GeglRectangle& r, const Babl* format) {
    std::vector<uint8_t> out(size_t(r.width) * r.height *
                             babl_format_get_bytes_per_pixel(format));
    gegl_node_blit(lines, 1.0, &r, format, out.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    return out;
  }
};

// One combination of settings, kept neutral between the two sides. settings_for and apply must
// translate each field alike, or the comparison would test different settings.
struct Case {
  const char* name;
  int mode;
  bool thinning, desaturate, invert, black;
};
const Case kCases[] = {
    {"prewitt", 1, true, true, false, false},
    {"sobel_percolour", 6, true, false, false, false},
    {"none_inv_black", 0, true, true, true, true},
    {"laplace_nothin", 5, false, true, false, false},
    {"roberts_percolour_nothin", 3, false, false, true, false},
};

fw::Settings settings_for(const Case& c) {
  fw::Settings s;
  s.vals.mode = c.mode;
  s.vals.thinning = c.thinning;
  s.vals.desaturate = c.desaturate;
  s.vals.invert = c.invert;
  s.vals.color = c.black ? 0 : 255;
  return s;
}

void apply(GeglNode* node, const Case& c) {
  // The values pass through a variable argument list, where each must have the type its property
  // expects and a null pointer ends the list.
  gegl_node_set(node, "mode", c.mode, "thinning", gboolean(c.thinning),
                "desaturate", gboolean(c.desaturate), "invert",
                gboolean(c.invert), "target", c.black ? 1 : 0, nullptr);
}

// Every 8-bit layout, at an offset origin (a layer that does not sit at
// 0,0): the bytes are the engine's, alpha and the colour under it included.
TEST(Pixels, EveryLayoutEqualsTheEngine) {
  const int w = 83, h = 57;
  const GeglRectangle extent = {13, -7, w, h};
  for (int ch = 1; ch <= 4; ++ch)
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(kFormats[ch]) + " " + c.name);
      const Babl* f = babl_format(kFormats[ch]);
      const auto px = make_pixels(w, h, ch, 11u * ch);
      Graph g(extent, f, px.data());
      apply(g.lines, c);
      EXPECT_EQ(g.render(extent, f), engine_result(px, w, h, ch, settings_for(c)));
      // Gray takes the engine's gray path (on gray pixels the RGB path would
      // give the same values, slower).
      GeglOperation* op = gegl_node_get_gegl_operation(g.lines);
      // Equal bytes alone would not reveal a detour through another format, so the negotiated
      // formats are checked as well.
      EXPECT_STREQ(babl_get_name(gegl_operation_get_format(op, "input")),
                   kFormats[ch]);
      EXPECT_STREQ(babl_get_name(gegl_operation_get_format(op, "output")),
                   kFormats[ch]);
    }
}

// Parts asked for on their own, in an order no tiling would use, come out
// as the same parts of the whole result: the operation always works on all
// of its input.
TEST(Pixels, PartsEqualTheWholeResult) {
  const int w = 150, h = 110, ch = 4;
  const GeglRectangle extent = {0, 0, w, h};
  const Babl* f = babl_format("R'G'B'A u8");
  const auto px = make_pixels(w, h, ch, 5);
  const auto whole = engine_result(px, w, h, ch, fw::Settings{});
  // An inner block, a single corner pixel, the last column and another block; the third is only
  // one pixel wide, so its lines depend on input outside the part.
  const GeglRectangle parts[] = {
      {97, 71, 40, 30}, {0, 0, 1, 1}, {149, 0, 1, 110}, {20, 50, 64, 33}};
  for (const GeglRectangle& r : parts) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
    // A fresh graph each time, so no cache of an earlier render helps.
    Graph g(extent, f, px.data());
    const auto got = g.render(r, f);
    std::vector<uint8_t> want;
    // Cuts the part out of the packed whole row by row. For the first part, row 71 starts at byte
    // (71 x 150 + 97) x 4 = 42988 and gives 40 x 4 = 160 bytes.
    for (int y = r.y; y < r.y + r.height; ++y)
      want.insert(want.end(), whole.begin() + (size_t(y) * w + r.x) * ch,
                  whole.begin() + (size_t(y) * w + r.x + r.width) * ch);
    EXPECT_EQ(got, want);
  }
}

// A zoomed-out view (GIMP's canvas below 100 %) shows the full-resolution
// result scaled down, not lines found on a scaled-down image.
TEST(Pixels, ZoomedOutViewsShowTheFullResult) {
  const int w = 160, h = 120, ch = 3;
  const GeglRectangle extent = {0, 0, w, h};
  const Babl* f = babl_format("R'G'B' u8");
  const auto px = make_pixels(w, h, ch, 21);
  const auto whole = engine_result(px, w, h, ch, fw::Settings{});
  for (double scale : {0.5, 0.25}) {
    SCOPED_TRACE(scale);
    // Blit rectangles are in scaled coordinates: at 0.5 the 160 x 120 image is asked for as 80 x
    // 60.
    const GeglRectangle r = {0, 0, int(w * scale), int(h * scale)};
    Graph g(extent, f, px.data());
    std::vector<uint8_t> got(size_t(r.width) * r.height * ch);
    gegl_node_blit(g.lines, scale, &r, f, got.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    // GEGL does the scaling on both sides, so its choice of filter cancels out and only the order
    // of line finding and scaling is tested.
    Graph done(extent, f, whole.data());  // its source: the engine's result
    std::vector<uint8_t> want(got.size());
    gegl_node_blit(done.source, scale, &r, f, want.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    EXPECT_EQ(got, want);
  }
}

// GEGL's node signal carries the fraction only (GIMP shows it on its
// progress bar).
void on_progress(GeglNode*, gdouble progress, gpointer data) {
  static_cast<std::vector<double>*>(data)->push_back(progress);
}

TEST(Pixels, ReportsProgress) {
  const int w = 120, h = 90, ch = 3;
  const GeglRectangle extent = {0, 0, w, h};
  const Babl* f = babl_format("R'G'B' u8");
  const auto px = make_pixels(w, h, ch, 3);
  Graph g(extent, f, px.data());
  std::vector<double> seen;
  g_signal_connect(g.lines, "progress", G_CALLBACK(on_progress), &seen);
  g.render(extent, f);
  // Stops the test here if there are too few reports, which also keeps the last-element check
  // below off an empty vector.
  ASSERT_GE(seen.size(), 3u);
  bool between = false;
  for (double p : seen) {
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
    // Reports of 0 and 1 alone would pass the range checks, so one strictly in between is
    // required.
    between |= p > 0.0 && p < 1.0;
  }
  EXPECT_TRUE(between);
  EXPECT_EQ(seen.back(), 1.0);
}

// High bit depth and linear light: GEGL hands the engine the image in 8-bit
// non-linear form (rounded), and the result, made of 8-bit levels, is
// converted back. So the result equals the engine's on the 8-bit form.
TEST(Pixels, HighBitDepthAndLinearGoThroughEightBitNonLinear) {
  const int w = 64, h = 48, ch = 4;
  const GeglRectangle extent = {0, 0, w, h};
  const auto px8 = make_pixels(w, h, ch, 9);
  for (const char* deep : {"R'G'B'A u16", "RGBA float", "RGBA half"}) {
    SCOPED_TRACE(deep);
    const Babl* fdeep = babl_format(deep);
    const Babl* f8 = babl_format("R'G'B'A u8");
    // A deep image with values between the 8-bit levels.
    std::vector<uint8_t> deep_px(size_t(w) * h * babl_format_get_bytes_per_pixel(fdeep));
    // The count is in pixels, not in bytes or samples.
    babl_process(babl_fish(f8, fdeep), px8.data(), deep_px.data(), w * h);
    if (std::strcmp(deep, "R'G'B'A u16") == 0) {
      auto* s = reinterpret_cast<uint16_t*>(deep_px.data());
      for (size_t i = 0; i < size_t(w) * h * ch; ++i)
        if (i % 4 != 3 && s[i] < 65535 - 100) s[i] += 100;
    }
    std::vector<uint8_t> as8(size_t(w) * h * ch);
    // The reference input is converted back from the deep pixels by babl, not taken from px8, so
    // it carries whatever rounding that conversion applies.
    babl_process(babl_fish(fdeep, f8), deep_px.data(), as8.data(), w * h);

    Graph g(extent, fdeep, deep_px.data());
    EXPECT_EQ(g.render(extent, f8), engine_result(as8, w, h, ch, fw::Settings{}));
  }
}

}  // namespace
