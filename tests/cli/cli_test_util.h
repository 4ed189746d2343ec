// Pixels, files and the engine as the CLI tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "fenwire/engine.h"

namespace clitest {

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

}  // namespace clitest
