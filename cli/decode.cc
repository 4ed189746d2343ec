#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <vips/vips8>

#include "loader_trust.h"
#include "memory_plan.h"
#include "pnm_check.h"
#include "vips_messages.h"
#include "vips_start.h"

using vips::VError;
using vips::VImage;
using vips::VSource;

namespace {

// round(v / 257) for every 16-bit value, as a lookup that libvips applies
// while the rows stream past.
VImage sixteen_to_eight() {
  static std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536);
    for (unsigned v = 0; v < 65536; ++v)
      t[v] = static_cast<uint8_t>((v + 128u) / 257u);
    return t;
  }();
  return VImage::new_from_memory(table.data(), table.size(), 65536, 1, 1,
                                 VIPS_FORMAT_UCHAR);
}

// A new source reading the open file `fd` from its start (libvips reads it
// through a duplicate that shares the offset), or `memory` when given.
VSource make_source(int fd, const std::string* memory) {
  if (memory != nullptr)
    return VSource(vips_source_new_from_memory(memory->data(), memory->size()));
  lseek(fd, 0, SEEK_SET);
  VipsSource* src = vips_source_new_from_descriptor(fd);
  if (src == nullptr) throw VError(vips_error_buffer());
  return VSource(src);
}

VImage open_image(int fd, const std::string* memory, const Loader& loader,
                  VipsAccess access) {
  vips::VOption* opts =
      VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("access", access);
  if (memory == nullptr && !loader.by_name.empty())
    return VImage::new_from_file(loader.by_name.c_str(), opts);
  return VImage::new_from_source(make_source(fd, memory), "", opts);
}

bool needs_turning(const VImage& img) {
  if (img.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
  const int o = img.get_int(VIPS_META_ORIENTATION);
  return o >= 2 && o <= 8;
}

// A file far smaller than its declared size can only be truncated or
// forged; refusing it here keeps a forged header cheap. The bounds are
// what the format cannot go below: one bit for every 8 x 8 JPEG block,
// deflate's 1032 : 1 for PNG rows of one-bit pixels.
bool plausible_size(const VImage& img, const Loader& loader, uint64_t file_size,
                    std::string& error) {
  const uint64_t w = static_cast<uint64_t>(img.width());
  const uint64_t h = static_cast<uint64_t>(img.height());
  uint64_t least = 0;
  if (is_a(loader, "VipsForeignLoadJpeg"))
    least = (w + 7) / 8 * ((h + 7) / 8) / 8;
  else if (is_a(loader, "VipsForeignLoadPng"))
    least = h * (1 + (w + 7) / 8) / 1032;
  if (file_size >= least) return true;
  error = "cannot decode: " + std::to_string(file_size) + " bytes cannot hold the " +
          std::to_string(w) + "x" + std::to_string(h) +
          " image the header declares (at least " + std::to_string(least) +
          "); the file is truncated or forged";
  return false;
}
// Decodes the open file (or `memory`, a copy of it) into `out`.
bool decode(int fd, const std::string* memory, const Loader& loader,
            uint64_t file_size, uint64_t max_pixels, Raster& out,
            std::string& error, std::vector<std::string>& notes) {
  // With several files in flight a warning cannot be told to be this
  // file's or another's, and one file's start clears what another had
  // collected: any warning during the decode makes it fail, and the batch
  // reads it again alone. Nothing is written from a doubtful decode.
  const uint64_t trouble_before = image_io_trouble();
  std::string header_warnings;
  collect_warnings(true);
  struct StopCollecting {
    ~StopCollecting() { collect_warnings(false); }
  } stop;
  try {
    // Read the rows once, top to bottom, straight into the raster: no
    // decoded copy in memory or in a temporary file.
    VImage img = open_image(fd, memory, loader, VIPS_ACCESS_SEQUENTIAL);
    if (std::string bad = take_fatal(); !bad.empty()) {
      error = "cannot decode: bad header: " + bad;
      return false;
    }
    const uint64_t declared = static_cast<uint64_t>(img.width()) *
                              static_cast<uint64_t>(img.height());
    if (declared > max_pixels) {
      error = std::to_string(img.width()) + "x" + std::to_string(img.height()) +
              " is " + std::to_string(declared) + " pixels, more than the " +
              std::to_string(max_pixels) + " allowed (--max-pixels raises it)";
      return false;
    }
    const bool turning = needs_turning(img);
    if (!memory_allows(img, loader, turning, error)) return false;
    if (!plausible_size(img, loader, file_size, error)) return false;
    // What a viewer shows is what gets traced; quarter turns are exact.
    // Turning needs the rows out of order, so such a file is opened again.
    if (turning) img = open_image(fd, memory, loader, VIPS_ACCESS_RANDOM);
    img = img.autorot();

    // Warnings about the header alone are passed on; the pixels must decode
    // cleanly.
    header_warnings = take_warnings();
    const VipsInterpretation interp = img.interpretation();
    switch (interp) {
      case VIPS_INTERPRETATION_CMYK:
      case VIPS_INTERPRETATION_LAB:
      case VIPS_INTERPRETATION_LABQ:
      case VIPS_INTERPRETATION_LABS:
      case VIPS_INTERPRETATION_LCH:
      case VIPS_INTERPRETATION_CMC:
      case VIPS_INTERPRETATION_XYZ:
      case VIPS_INTERPRETATION_YXY:
      case VIPS_INTERPRETATION_HSV:
      case VIPS_INTERPRETATION_scRGB:
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        notes.push_back(std::string(vips_enum_nick(VIPS_TYPE_INTERPRETATION,
                                                   interp)) +
                        " converted to RGB");
        break;
      default:
        break;
    }

    const int bands = img.bands();
    if (bands < 1 || bands > 4) {
      error = std::to_string(bands) +
              " channels are not supported (gray, gray+alpha, RGB and RGBA "
              "are)";
      return false;
    }
    const VipsBandFormat format = img.format();
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT) {
      error = std::string(vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format)) +
              " samples are not supported (8- and 16-bit unsigned are)";
      return false;
    }
    if (format == VIPS_FORMAT_USHORT) {
      img = img.maplut(sixteen_to_eight());
    }

    const size_t width = static_cast<size_t>(img.width());
    const size_t height = static_cast<size_t>(img.height());
    const size_t samples = width * height * static_cast<size_t>(bands);
    try {
      out.pixels.clear();
      out.pixels.shrink_to_fit();
      out.pixels.resize(samples);
    } catch (const std::bad_alloc&) {
      out.pixels = {};
      error = "not enough memory for " + std::to_string(width) + "x" +
              std::to_string(height) + " pixels";
      return false;
    }
    VipsImage* target = vips_image_new_from_memory(
        out.pixels.data(), samples, img.width(), img.height(), bands,
        VIPS_FORMAT_UCHAR);
    const int failed = target == nullptr || vips_image_write(img.get_image(), target);
    if (target != nullptr) g_object_unref(target);
    if (failed) throw VError(vips_error_buffer());
    // Some loaders (JPEG) report damage only when they are closed.
    img = VImage();
    const std::string bad = take_fatal();
    const std::string pixel_warnings = bad.empty() ? take_warnings() : bad;
    const std::string harmless = take_harmless();
    collect_warnings(false);
    if (!pixel_warnings.empty()) {
      out.pixels = {};
      error = "cannot decode: " + pixel_warnings;
      return false;
    }
    if (shared_reads() && image_io_trouble() != trouble_before) {
      out.pixels = {};
      error = "libvips warned while several files were read";
      return false;
    }
    if (!header_warnings.empty()) notes.push_back(header_warnings);
    if (!harmless.empty()) notes.push_back("ignored: " + harmless);
    if (format == VIPS_FORMAT_USHORT)
      notes.push_back("16-bit samples reduced to 8-bit");
    out.width = width;
    out.height = height;
    out.bands = bands;
  } catch (const VError& e) {
    out.pixels = {};
    std::string why = vips_reason(e.what());
    std::string warned = header_warnings;
    const std::string more = take_warnings();
    collect_warnings(false);
    if (!more.empty()) warned += (warned.empty() ? "" : "; ") + more;
    if (!warned.empty()) why = why == kUnknownVipsError ? warned : why + "; " + warned;
    // The /proc name given to a name-only loader means nothing to the user.
    if (!loader.by_name.empty())
      for (size_t at; (at = why.find(loader.by_name)) != std::string::npos;)
        why.replace(at, loader.by_name.size(), "the file");
    error = "cannot decode: " + why;
    return false;
  }
  return true;
}

bool load_once(const std::string& path, uint64_t max_pixels, Raster& out,
               std::string& error, std::vector<std::string>& notes) {
  // The name is taken as it is: libvips would read "a.png[...]" as a.png
  // with options, so the file is opened here and handed over.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "is not a regular file";
    return false;
  }
  const Loader loader = find_loader(fd);
  if (loader.type.empty()) {
    const char* claimed = claimed_format(fd);
    error = claimed != nullptr
                ? std::string("cannot decode: a damaged or truncated ") + claimed +
                      " file"
                : "not an image format libvips can read";
    return false;
  }
  if (loader.blocked) {
    error = loader.format +
            " files are not read: libvips does not trust its loader with "
            "files from elsewhere (--untrusted reads them)";
    return false;
  }
  if (is_a(loader, "VipsForeignLoadPpm")) {
    const std::string bad = check_pnm(fd);
    if (!bad.empty()) {
      error = "cannot decode: " + bad;
      return false;
    }
  }
  // A JPEG whose end marker is missing is read with the marker supplied:
  // if only the marker was missing it then decodes cleanly, while one cut
  // short inside its data still fails.
  unsigned char tail[2] = {0xff, 0xd9};
  if (is_a(loader, "VipsForeignLoadJpeg") && st.st_size >= 2 &&
      pread(fd, tail, 2, st.st_size - 2) == 2 && (tail[0] != 0xff || tail[1] != 0xd9)) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      error = std::strerror(errno);
      return false;
    }
    {
      bytes += "\xff\xd9";
      if (!decode(fd, &bytes, loader, bytes.size(), max_pixels, out, error, notes))
        return false;
      notes.push_back("the file does not end with a JPEG end marker; read with one supplied");
      return true;
    }
  }
  return decode(fd, nullptr, loader, static_cast<uint64_t>(st.st_size), max_pixels,
                out, error, notes);
}

}  // namespace

bool load_raster(const std::string& path, uint64_t max_pixels, Raster& out,
                 std::string& error, std::vector<std::string>& notes) {
  std::vector<std::string> first;
  if (load_once(path, max_pixels, out, error, first)) {
    notes.insert(notes.end(), first.begin(), first.end());
    return true;
  }
  if (!thread_start_failed(error)) return false;
  return load_once(path, max_pixels, out, error, notes);
}

bool read_header(const std::string& path, ImageHeader& h) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const Loader loader = find_loader(fd);
  if (loader.type.empty() || loader.blocked) return false;
  if (is_a(loader, "VipsForeignLoadPpm") && !check_pnm(fd).empty()) return false;
  set_thread_silent(true);
  struct Loud {
    ~Loud() { set_thread_silent(false); }
  } loud;
  try {
    VImage img = open_image(fd, nullptr, loader, VIPS_ACCESS_SEQUENTIAL);
    h.width = static_cast<uint64_t>(std::max(0, img.width()));
    h.height = static_cast<uint64_t>(std::max(0, img.height()));
    h.bands = img.bands();
    h.sample_bytes = static_cast<int>(vips_format_sizeof(img.format()));
    h.turned = needs_turning(img);
    std::string why;
    h.need = memory_needed(img, loader, h.turned, why);
  } catch (const VError&) {
    vips_error_clear();
    return false;
  }
  return true;
}
