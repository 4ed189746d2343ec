// fenwire:lines when memory runs out inside the engine (failing_new makes
// operator new fail on worker threads, or everywhere): the operation fails
// with a warning and the process, GEGL's host, goes on.
#include <gegl-plugin.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "failing_new.h"

namespace {

using failing_new::Armed;
using failing_new::Mode;

class GeglEnv : public ::testing::Environment {
 public:
  void SetUp() override { gegl_init(nullptr, nullptr); }
  void TearDown() override { gegl_exit(); }
};
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new GeglEnv);  // NOLINT

std::vector<std::string> g_warnings;
void keep_warning(const gchar*, GLogLevelFlags, const gchar* text, gpointer) {
  g_warnings.push_back(text != nullptr ? text : "");
}

// Renders fenwire:lines (despeckle on) over a w x h gray block; `input`,
// when given, gets the block.
std::vector<uint8_t> render(int w, int h, Mode mode, long n = 0,
                            std::vector<uint8_t>* input = nullptr) {
  const Babl* f = babl_format("Y' u8");
  std::vector<uint8_t> px(size_t(w) * h);
  uint32_t s = 1;
  for (size_t i = 0; i < px.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    px[i] = uint8_t((s >> 24) & 0xe0);
  }
  const GeglRectangle extent = {0, 0, w, h};
  GeglBuffer* buffer = gegl_buffer_new(&extent, f);
  gegl_buffer_set(buffer, &extent, 0, f, px.data(), GEGL_AUTO_ROWSTRIDE);
  GeglNode* root = gegl_node_new();
  GeglNode* source = gegl_node_new_child(root, "operation", "gegl:buffer-source",
                                         "buffer", buffer, nullptr);
  GeglNode* lines = gegl_node_new_child(root, "operation", "fenwire:lines",
                                        "mode", 0, "despeckle", 10, nullptr);
  gegl_node_link(source, lines);
  std::vector<uint8_t> out(px.size(), 77);
  {
    Armed armed(mode, n);
    gegl_node_blit(lines, 1.0, &extent, f, out.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
  }
  g_object_unref(root);
  g_object_unref(buffer);
  if (input != nullptr) *input = px;
  return out;
}

bool warned_no_memory(int w, int h) {
  const std::string want = "fenwire:lines: not enough memory for " +
                           std::to_string(w) + "x" + std::to_string(h) +
                           " pixels; the image is passed through unchanged";
  for (const std::string& s : g_warnings)
    if (s == want) return true;
  return false;
}

TEST(OutOfMemory, InsideTheEngineTheOperationFailsWithAWarning) {
  ASSERT_TRUE(gegl_has_operation("fenwire:lines"));
  g_log_set_default_handler(keep_warning, nullptr);
  g_warnings.clear();
  const int w = 1536, h = 1536;
  const std::vector<uint8_t> failed = render(w, h, Mode::kInParallel);
  EXPECT_TRUE(warned_no_memory(w, h));
  // No half-done lines: the failed result is not the real one.
  g_warnings.clear();
  const std::vector<uint8_t> good = render(w, h, Mode::kOff);
  EXPECT_TRUE(g_warnings.empty());
  EXPECT_NE(failed, good);
}

TEST(OutOfMemory, ForThePixelsTheOperationFailsWithAWarning) {
  g_log_set_default_handler(keep_warning, nullptr);
  g_warnings.clear();
  // The operation's copy of the pixels is the one allocation this big.
  render(1024, 1024, Mode::kAtLeast, 1 << 20);
  EXPECT_TRUE(warned_no_memory(1024, 1024));
}

// A failed run leaves the image as it was, wherever the memory ran out,
// and says so once.
TEST(OutOfMemory, TheInputIsPassedThroughUnchanged) {
  g_log_set_default_handler(keep_warning, nullptr);
  const struct {
    Mode mode;
    long n;
  } cases[] = {{Mode::kInParallel, 0}, {Mode::kAtLeast, 1 << 20}, {Mode::kNth, 0}};
  for (const auto& c : cases) {
    g_warnings.clear();
    std::vector<uint8_t> input;
    const std::vector<uint8_t> out = render(1024, 1024, c.mode, c.n, &input);
    EXPECT_EQ(out, input) << "mode " << static_cast<int>(c.mode);
    EXPECT_EQ(g_warnings.size(), 1u) << "mode " << static_cast<int>(c.mode);
    EXPECT_TRUE(warned_no_memory(1024, 1024));
  }
}

}  // namespace
