// Finds where the dialog's preview shows an image: composes NEEDLE over the
// preview's checkerboard (8 x 8 squares of 102 and 153, top-left dark) and
// looks for it, pixel for pixel, in SCREEN. Both are PAM/PPM files
// (ImageMagick's "pam:" output). The composition is worked out in integers
// here, apart from the dialog's own code, so the two check each other.
//
//   find_preview SCREEN NEEDLE   prints "X Y" of the first match; exit 0
//                                found, 1 not found, 2 bad input.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Image {
  int width = 0, height = 0, depth = 0;
  std::vector<unsigned char> data;
};

bool read_pam(const char* path, Image& img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  if (!(in >> magic)) return false;
  int maxval = 0;
  if (magic == "P6") {
    img.depth = 3;
    in >> img.width >> img.height >> maxval;
    in.get();
  } else if (magic == "P7") {
    std::string key;
    while (in >> key && key != "ENDHDR") {
      if (key == "WIDTH") in >> img.width;
      else if (key == "HEIGHT") in >> img.height;
      else if (key == "DEPTH") in >> img.depth;
      else if (key == "MAXVAL") in >> maxval;
      else std::getline(in, key);
    }
    in.get();
  } else {
    return false;
  }
  if (maxval != 255 || img.width <= 0 || img.height <= 0 || img.depth < 1 ||
      img.depth > 4)
    return false;
  img.data.resize(size_t(img.width) * img.height * img.depth);
  in.read(reinterpret_cast<char*>(img.data.data()), img.data.size());
  return size_t(in.gcount()) == img.data.size();
}

// value over check value C at alpha k, rounded to nearest; there are no ties.
unsigned char over(int v, int k, int C) {
  const int n = (v - C) * k;
  const int q = n >= 0 ? (2 * n + 255) / 510 : -((-2 * n + 255) / 510);
  return static_cast<unsigned char>(C + q);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: find_preview SCREEN.pam NEEDLE.pam\n";
    return 2;
  }
  Image screen, needle;
  if (!read_pam(argv[1], screen) || !read_pam(argv[2], needle)) {
    std::cerr << "find_preview: cannot read input\n";
    return 2;
  }
  // The preview as it must appear, as RGB rows.
  const int w = needle.width, h = needle.height, d = needle.depth;
  std::vector<unsigned char> want(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &needle.data[(size_t(y) * w + x) * d];
      const int k = (d == 2 || d == 4) ? p[d - 1] : 255;
      const int C = ((x / 8 + y / 8) % 2 == 0) ? 102 : 153;
      for (int c = 0; c < 3; ++c)
        want[(size_t(y) * w + x) * 3 + c] = over(p[d >= 3 ? c : 0], k, C);
    }
  // Screen as packed RGB.
  const int sw = screen.width, sh = screen.height;
  std::vector<unsigned char> rgb(size_t(sw) * sh * 3);
  for (size_t i = 0; i < size_t(sw) * sh; ++i)
    for (int c = 0; c < 3; ++c)
      rgb[i * 3 + c] = screen.data[i * screen.depth + (screen.depth >= 3 ? c : 0)];
  const size_t row_bytes = size_t(w) * 3;
  for (int y = 0; y + h <= sh; ++y)
    for (int x = 0; x + w <= sw; ++x) {
      bool match = true;
      for (int r = 0; r < h && match; ++r)
        match = std::memcmp(&rgb[(size_t(y + r) * sw + x) * 3],
                            &want[size_t(r) * row_bytes], row_bytes) == 0;
      if (match) {
        std::printf("%d %d\n", x, y);
        return 0;
      }
    }
  return 1;
}
