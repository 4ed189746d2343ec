// Pixels, files, child processes and the engine as the CLI tests compare
// them.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "fenwire/engine.h"

namespace clitest {

// Whether an outside program the test would run is installed.
inline bool have(const std::string& tool) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

struct Pixels {
  int w = 0, h = 0, bands = 0;
  std::vector<uint8_t> px;
  size_t at(int x, int y, int c) const {
    return (static_cast<size_t>(y) * w + x) * bands + c;
  }
};

// Decodes any file into 8-bit samples exactly as stored.
Pixels read_image(const std::string& path) {
  vips::VImage im = vips::VImage::new_from_file(path.c_str());
  EXPECT_EQ(im.format(), VIPS_FORMAT_UCHAR) << path;
  Pixels p{im.width(), im.height(), im.bands(), {}};
  size_t size = 0;
  void* mem = im.write_to_memory(&size);
  p.px.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  return p;
}

Pixels engine(Pixels p, const LineVals& v) {
  fw::ImageView view;
  view.data = p.px.data();
  view.width = static_cast<size_t>(p.w);
  view.height = static_cast<size_t>(p.h);
  view.stride = view.width * static_cast<size_t>(p.bands);
  view.layout = static_cast<fw::Layout>(p.bands);
  fw::Settings s;
  s.vals = v;
  EXPECT_TRUE(fw::process(view, s).ok);
  return p;
}

// Engine on the w x h block at (x, y) alone, pasted back.
Pixels engine_region(Pixels p, const LineVals& v, int x, int y, int w, int h) {
  Pixels block{w, h, p.bands, {}};
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < p.bands; ++c) block.px.push_back(p.px[p.at(x + i, y + j, c)]);
  block = engine(block, v);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < p.bands; ++c)
        p.px[p.at(x + i, y + j, c)] = block.px[block.at(i, j, c)];
  return p;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class VipsEnv : public ::testing::Environment {
 public:
  explicit VipsEnv(const char* name) : name_(name) {}
  void SetUp() override {
    ASSERT_EQ(VIPS_INIT(name_), 0);
    // Files are rewritten under the same names: never reuse a decode.
    vips_cache_set_max(0);
  }

 private:
  const char* name_;
};

VipsInterpretation interp_for(int bands, bool sixteen) {
  if (bands <= 2) return sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  return sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
}

void write_image(const std::string& path, const Pixels& p,
                 vips::VOption* opts = nullptr) {
  vips::VImage im = vips::VImage::new_from_memory(
      const_cast<uint8_t*>(p.px.data()), p.px.size(), p.w, p.h, p.bands,
      VIPS_FORMAT_UCHAR);
  im = im.copy(vips::VImage::option()->set("interpretation", interp_for(p.bands, false)));
  im.write_to_file(path.c_str(), opts);
}

struct Result {
  int code = -1;
  std::string out, err;
};

// An exec argument vector; it points into `bin` and `args`.
std::vector<char*> argv_of(const char* bin, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(bin)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs a program with stdout and stderr in files under `scratch`.
// `address_space` (bytes), when given, limits the child's address space.
Result run_program(const std::string& bin, const std::vector<std::string>& args,
                   const std::string& scratch, rlim_t address_space = 0) {
  const std::string out = scratch + "/stdout", err = scratch + "/stderr";
  // Everything the child needs is prepared first: libvips threads may
  // hold locks, so the child only makes system calls.
  std::vector<char*> argv = argv_of(bin.c_str(), args);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    if (address_space != 0) {
      const struct rlimit rl = {address_space, address_space};
      setrlimit(RLIMIT_AS, &rl);
    }
    execvp(bin.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A fresh folder per test: `dir_` for the files, `root_` beside it for the
// captured output. `tmpl` is a mkdtemp template.
class ScratchTest : public ::testing::Test {
 protected:
  explicit ScratchTest(const char* tmpl) : tmpl_(tmpl) {}
  void SetUp() override {
    ASSERT_NE(mkdtemp(tmpl_.data()), nullptr);
    root_ = tmpl_;
    dir_ = root_ + "/work";
    std::filesystem::create_directory(dir_);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with stdout and stderr captured outside the work folder.
  Result run(const std::vector<std::string>& args, rlim_t address_space = 0) const {
    return run_program(FENWIRE_BIN, args, root_, address_space);
  }

  std::string tmpl_, root_, dir_;
};

}  // namespace clitest
