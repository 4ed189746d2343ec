#include "image_io.h"

#include "png_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>
#include <vips/vips8>

#include "guard.h"
#include "resource_limits.h"
#include "pnm_check.h"

using vips::VError;
using vips::VImage;
using vips::VSource;

namespace {

bool g_quiet = false;
uint64_t g_max_memory = 0;  // 0: only the process's own limits
bool g_region_copy = false;
bool g_untrusted = false;  // --untrusted: every loader, by content or by name
uint64_t g_thread_reserve = 0;

// libvips reports damaged pixel data (a truncated file, say) as warnings and
// goes on with made-up pixels; while decoding, they are collected instead.
std::mutex g_warn_lock;
bool g_collect = false;
std::string g_collected;
size_t g_collected_count = 0;
std::string g_harmless;

// With several files in flight no message can be told to belong to one file:
// messages are then only counted, and a file that saw any is done again
// alone (see image_io_trouble).
std::atomic<bool> g_shared{false};
std::atomic<uint64_t> g_trouble{0};
// Header reads made only to plan memory report nothing: the file's own
// load reads the header again and reports it.
thread_local bool t_silent = false;

// libjpeg and others may put line breaks into one message; every message
// of the tool stays on one line.
std::string one_line(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r') {
      if (!out.empty() && out.back() != ' ') out += "; ";
      while (p[1] == '\n' || p[1] == '\r' || p[1] == ' ') ++p;
    } else {
      out += *p;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

// Warnings that never mean made-up pixels: a file with them decodes to the
// pixels it holds.
bool harmless_warning(const std::string& m) {
  static const char* const kHarmless[] = {
      "Unknown field with tag",            // TIFF private tags
      "wrong data type",                   // TIFF tag of an odd type, ignored
      "ASCII value for tag",               // TIFF text tag not NUL-ended
      "unknown chunk",                     // PNG ancillary chunks
      "iCCP: ",                            // PNG: a broken colour profile, unused here
      "tEXt: ", "zTXt: ", "iTXt: ",        // PNG text chunks
      "CRC error",                         // only ancillary chunks get here (see below)
      "exif",                              // damaged metadata, pixels unaffected
      "ignoring nclx profile",             // HEIF colour description, unused here
  };
  for (const char* h : kHarmless)
    if (m.find(h) != std::string::npos) return true;
  return false;
}

void on_vips_warning(const char*, GLogLevelFlags, const char* message,
                     gpointer) {
  if (t_silent) return;
  ++g_trouble;
  std::lock_guard<std::mutex> hold(g_warn_lock);
  const std::string text = one_line(message);
  if (g_collect && harmless_warning(text)) {
    if (g_harmless.find(text) == std::string::npos)
      g_harmless += (g_harmless.empty() ? "" : "; ") + text;
    return;
  }
  if (g_collect) {
    if (g_collected.find(text) == std::string::npos) {
      // A damaged large image can warn for every tile: keep it short.
      if (++g_collected_count <= 3) {
        if (!g_collected.empty()) g_collected += "; ";
        g_collected += text;
      }
    }
    return;
  }
  if (!g_quiet && !g_shared)
    std::fprintf(stderr, "fenwire: libvips: %s\n", text.c_str());
}

// A header that makes libvips set an impossible property (a width of 0, say)
// only shows as a GLib warning, and the image then gets made-up sizes; such
// warnings, and any critical, mean the file cannot be trusted.
std::string g_fatal;

void on_glib_trouble(const char* domain, GLogLevelFlags, const char* message,
                     gpointer) {
  if (t_silent) return;
  ++g_trouble;
  std::lock_guard<std::mutex> hold(g_warn_lock);
  if (g_collect) {
    if (g_fatal.empty()) g_fatal = one_line(message);
    return;
  }
  if (!g_quiet && !g_shared)
    std::fprintf(stderr, "fenwire: %s: %s\n", domain != nullptr ? domain : "GLib",
                 one_line(message).c_str());
}

std::string take_fatal() {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  std::string f;
  f.swap(g_fatal);
  return f;
}

void collect_warnings(bool on) {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  g_collect = on;
  g_collected.clear();
  g_collected_count = 0;
  g_fatal.clear();
  g_harmless.clear();
}

std::string take_harmless() {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  std::string h;
  h.swap(g_harmless);
  return h;
}

std::string take_warnings() {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  std::string w;
  w.swap(g_collected);
  if (g_collected_count > 3)
    w += "; and " + std::to_string(g_collected_count - 3) + " more";
  g_collected_count = 0;
  return w;
}

const char kUnknown[] = "unknown libvips error";

// libvips errors come as one or more "domain: text" lines; keep them on one.
std::string vips_reason(const char* text) {
  std::string s = text != nullptr ? text : "";
  vips_error_clear();
  std::string out;
  size_t start = 0, lines = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    // A damaged large image can fail in every tile: keep the message short.
    if (!line.empty() && ++lines <= 3) {
      if (!out.empty()) out += "; ";
      out += line;
    }
    start = end + 1;
  }
  if (lines > 3) out += "; and " + std::to_string(lines - 3) + " more";
  return out.empty() ? kUnknown : out;
}

std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool holds_alpha(const std::string& ext) {
  // GIF has only on/off transparency, which would not keep the alpha bytes.
  static const char* const kOpaque[] = {"jpg", "jpeg", "jpe", "jfif", "pgm", "ppm",
                                        "pnm", "pbm", "pfm", "gif"};
  for (const char* e : kOpaque)
    if (ext == e) return false;
  return true;
}

}  // namespace

namespace {

// GLib ends the process after such a message (an allocation it could not
// make, mostly); the message at least comes as the tool's own.
void on_glib_fatal(const char* domain, GLogLevelFlags, const char* message, gpointer) {
  std::fprintf(stderr, "fenwire: %s: %s; nothing was written\n",
               domain != nullptr ? domain : "GLib", one_line(message).c_str());
  guard_note_explained();
}

}  // namespace

bool image_io_init(const char* argv0, bool quiet, int threads) {
  const auto fatal = static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION);
  for (const char* domain : {"GLib", "GLib-GObject", "GThread", "VIPS"})
    g_log_set_handler(domain, fatal, on_glib_fatal, nullptr);
  // Set before libvips starts, so that its module loading is heard too.
  g_quiet = quiet;
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, on_vips_warning, nullptr);
  g_log_set_handler("VIPS", G_LOG_LEVEL_CRITICAL, on_glib_trouble, nullptr);
  for (const char* domain : {"GLib-GObject", "GModule"})
    g_log_set_handler(domain,
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING |
                                                  G_LOG_LEVEL_CRITICAL),
                      on_glib_trouble, nullptr);
  if (VIPS_INIT(argv0) != 0) return false;
  // Every file is read once; the operation cache would only hold memory.
  vips_cache_set_max(0);
  if (threads > 0) vips_concurrency_set(threads);
  // Loaders libvips does not vouch for with hostile files (ImageMagick, SVG,
  // PDF, JPEG 2000, JPEG XL, ...) stay off. PNM is let through: its header
  // and length are checked by check_pnm first. Savers only ever see the
  // tool's own pixels.
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoadPpm", FALSE);
  vips_operation_block_set("VipsForeignSave", FALSE);
  return true;
}

void image_io_allow_untrusted() {
  vips_block_untrusted_set(FALSE);
  g_untrusted = true;
}

void image_io_plan_memory(uint64_t max_memory, bool region_copy, uint64_t reserve) {
  g_max_memory = max_memory;
  g_thread_reserve = reserve;
  g_region_copy = region_copy;
}

void image_io_shutdown() { vips_shutdown(); }

void image_io_set_shared(bool on) { g_shared = on; }

// A file's libvips pipeline is one sequential decoder or encoder; with files
// side by side more libvips threads only contend for it. libvips' texts for
// a damaged file also depend on its thread count, and must not on -j.
void image_io_one_worker() { vips_concurrency_set(1); }

uint64_t image_io_trouble() { return g_trouble; }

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

// The format a file's first bytes claim, for files no loader takes (a TIFF
// cut before its directory, say): such a file is damaged, not foreign.
const char* claimed_format(int fd) {
  unsigned char b[12] = {};
  if (pread(fd, b, sizeof b, 0) < 4) return nullptr;
  if (std::memcmp(b, "\x89PNG", 4) == 0) return "PNG";
  if (b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return "JPEG";
  if (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0) return "TIFF";
  if (std::memcmp(b, "GIF8", 4) == 0) return "GIF";
  if (std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return "WebP";
  if (std::memcmp(b + 4, "ftyp", 4) == 0) return "HEIF/AVIF";
  return nullptr;
}

// The loader class for the file and whether libvips lets it run.
struct Loader {
  std::string type;  // e.g. VipsForeignLoadPngSource; empty: none fits
  std::string format;  // e.g. png
  bool blocked = false;
  // Loaders that take only a file name (ImageMagick's for BMP, say) get
  // the open descriptor's /proc name, which holds no "[options]".
  std::string by_name;
};

VImage open_image(int fd, const std::string* memory, const Loader& loader,
                  VipsAccess access) {
  vips::VOption* opts =
      VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("access", access);
  if (memory == nullptr && !loader.by_name.empty())
    return VImage::new_from_file(loader.by_name.c_str(), opts);
  return VImage::new_from_source(make_source(fd, memory), "", opts);
}

Loader find_loader(int fd) {
  Loader l;
  // Sniffing reads the header too; what it warns is heard again in
  // decoding. Silenced for this thread only: files decoded beside it keep
  // their warnings.
  const bool was_silent = t_silent;
  t_silent = true;
  struct Quiet {
    bool was;
    ~Quiet() { t_silent = was; }
  } quiet{was_silent};
  lseek(fd, 0, SEEK_SET);
  VipsSource* src = vips_source_new_from_descriptor(fd);
  if (src == nullptr) return l;
  const char* name = vips_foreign_find_load_source(src);
  g_object_unref(src);
  vips_error_clear();
  // A damaged file of a format with a trusted loader stays with it.
  if (name == nullptr && claimed_format(fd) == nullptr) {
    l.by_name = "/proc/self/fd/" + std::to_string(fd);
    name = vips_foreign_find_load(l.by_name.c_str());
    vips_error_clear();
    if (name == nullptr) l.by_name.clear();
  }
  if (name == nullptr) return l;
  l.type = name;
  const GType type = g_type_from_name(name);
  if (type != 0) {
    auto* klass = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    l.blocked = (klass->flags & VIPS_OPERATION_BLOCKED) != 0;
    const char* nick = VIPS_OBJECT_CLASS(klass)->nickname;
    l.format = nick != nullptr ? nick : name;
    const size_t cut = l.format.find("load");
    if (cut != std::string::npos && cut > 0) l.format.resize(cut);
    g_type_class_unref(klass);
  }
  return l;
}

bool is_a(const Loader& l, const char* base) {
  const GType t = g_type_from_name(l.type.c_str());
  const GType b = g_type_from_name(base);
  return t != 0 && b != 0 && g_type_is_a(t, b);
}

bool needs_turning(const VImage& img) {
  if (img.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
  const int o = img.get_int(VIPS_META_ORIENTATION);
  return o >= 2 && o <= 8;
}

}  // namespace

namespace {

std::string mib(uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

// What decoding and filtering the image will take, from its header: the
// raster, the engine's channel buffer, a region's copy, and what the
// decoder holds besides (a progressive JPEG's coefficients, an interlaced
// PNG's whole image, the whole image before it is turned).
uint64_t memory_needed(const VImage& img, const Loader& loader, bool turning,
                       std::string& why) {
  const uint64_t w = static_cast<uint64_t>(img.width());
  const uint64_t h = static_cast<uint64_t>(img.height());
  const uint64_t bands = static_cast<uint64_t>(std::clamp(img.bands(), 1, 4));
  const uint64_t sample = static_cast<uint64_t>(
      std::max<int>(1, static_cast<int>(vips_format_sizeof(img.format()))));
  const uint64_t raster = w * h * bands;
  uint64_t need = raster + (w + 2) * (h + 2) + (32u << 20) + g_thread_reserve;
  if (g_region_copy) need += raster;
  const bool interlaced = img.get_typeof("interlaced") != 0 && img.get_int("interlaced") != 0;
  if (interlaced && is_a(loader, "VipsForeignLoadJpeg")) {
    // 64 two-byte coefficients per 8 x 8 block and component.
    need += (w + 7) / 8 * ((h + 7) / 8) * 128 * bands;
    why = " (a progressive JPEG holds all its coefficients)";
  } else if (interlaced && is_a(loader, "VipsForeignLoadPng")) {
    need += raster * sample;
    why = " (an interlaced PNG is decoded whole first)";
  } else if (is_a(loader, "VipsForeignLoadWebp")) {
    // libwebp's whole RGBA frame and libvips's copy of it (measured: 6 to
    // 10 bytes a pixel).
    need += w * h * 11;
    why = " (WebP is decoded whole first)";
  } else if (is_a(loader, "VipsForeignLoadHeif")) {
    // libheif's planes and its interleaved copy (measured: 7.5 to 11 bytes
    // a pixel for RGB and RGBA).
    need += w * h * bands * 3;
    why = " (HEIF/AVIF is decoded whole first)";
  } else if (is_a(loader, "VipsForeignLoadNsgif")) {
    need += w * h * 4;  // the RGBA frame
    why = " (a GIF frame is decoded whole first)";
  }
  // libvips keeps up to 100 MB in memory; larger ones go to TMPDIR.
  if (turning) need += std::min<uint64_t>(raster * sample, 100u << 20);
  return need;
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
  const uint64_t trouble_before = g_trouble;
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
    std::string why;
    const uint64_t need = memory_needed(img, loader, turning, why);
    const MemoryRoom room = memory_room(g_max_memory);
    if (need > room.bytes) {
      error = "not enough memory for " + std::to_string(img.width()) + "x" +
              std::to_string(img.height()) + " pixels: needs about " + mib(need) + why +
              ", " + mib(room.bytes) + " left under " + room.limit;
      return false;
    }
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
    if (g_shared && g_trouble != trouble_before) {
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
    if (!warned.empty()) why = why == kUnknown ? warned : why + "; " + warned;
    // The /proc name given to a name-only loader means nothing to the user.
    if (!loader.by_name.empty())
      for (size_t at; (at = why.find(loader.by_name)) != std::string::npos;)
        why.replace(at, loader.by_name.size(), "the file");
    error = "cannot decode: " + why;
    return false;
  }
  return true;
}


}  // namespace

namespace {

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

// libvips gives up when a worker thread cannot start (a thread or memory
// limit reached after planning); one worker always fits.
bool thread_start_failed(const std::string& error) {
  if (error.find("rror creating thread") == std::string::npos) return false;
  if (vips_concurrency_get() <= 1) return false;
  vips_concurrency_set(1);
  return true;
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

namespace {

// The extension as written, lower-cased; empty unless it is plain letters
// and digits, so that "out.png[compression=1]" names no format at all.
std::string literal_extension(const std::string& path) {
  const std::string ext = lower_extension(path);
  for (const char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  return ext;
}

// Lossless where the format can be; JPEG and GIF cannot (see the README).
vips::VOption* save_options(const std::string& ext) {
  vips::VOption* opts = VImage::option();
  if (ext == "webp" || ext == "jxl" || ext == "heic" || ext == "heif" ||
      ext == "avif" || ext == "jp2" || ext == "j2k" || ext == "jpt" ||
      ext == "j2c" || ext == "jpc")
    opts->set("lossless", true);
  // TIFF would otherwise be stored uncompressed.
  if (ext == "tif" || ext == "tiff")
    opts->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
  return opts;
}

}  // namespace

bool check_output_format(const std::string& path, int bands,
                         std::string& error) {
  const std::string raw = lower_extension(path);
  const std::string ext = literal_extension(path);
  if (ext.empty()) {
    error = raw.empty() ? std::string("no file extension to choose the output "
                                      "format by")
                        : "unknown output format '." + raw + "'";
    return false;
  }
  const std::string suffix = "." + ext;
  const char* saver = vips_foreign_find_save_target(suffix.c_str());
  vips_error_clear();
  if (saver != nullptr && std::strcmp(saver, "VipsForeignSaveDzTarget") == 0) {
    error = "the ." + ext + " format writes a pyramid of tiles, not one image file";
    return false;
  }
  if (saver == nullptr) {
    const bool known = vips_foreign_find_save(("x" + suffix).c_str()) != nullptr;
    vips_error_clear();
    error = known ? "the ." + ext + " format cannot be written as one stream to a "
                        "new file (use .png, .tif or .webp)"
                  : "unknown output format '." + ext + "'";
    return false;
  }
  if ((bands == 2 || bands == 4) && !holds_alpha(ext)) {
    error = "the ." + ext +
            " format cannot keep the alpha channel (use .png, .tif or .webp)";
    return false;
  }
  return true;
}

namespace {

// An unnamed file in `dir` (O_TMPFILE), which nothing can outlive, or where
// the filesystem has none, a named one whose name is given back.
// The signal guard keeps one named file: files written side by side take
// turns to have one.
std::mutex g_named_file;

int open_temp_in(const std::string& dir, bool& anonymous, std::string& name,
                 std::unique_lock<std::mutex>& named) {
  const mode_t mask = umask(0);
  umask(mask);
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
  if (fd >= 0) {
    anonymous = true;
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  anonymous = false;
  std::string tmpl = dir + "/.fenwire-XXXXXX";
  named.lock();
  if (!guard_arm_file(tmpl)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    guard_disarm_file();
    return -1;
  }
  // Armed again with the real name, before anything is written.
  guard_arm_file(tmpl);
  name = tmpl;
  return fd;
}

// Puts the finished unnamed file `fd` into `dir` under a fresh name.
bool link_in(int fd, const std::string& dir, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "/.fenwire-%06x",
                  (static_cast<unsigned>(std::rand()) ^ static_cast<unsigned>(getpid())) &
                      0xffffffu);
    name = dir + tail;
    if (!guard_arm_file(name)) {
      errno = ENAMETOOLONG;
      return false;
    }
    // Needs CAP_DAC_READ_SEARCH; the /proc link works for everyone else.
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) continue;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  guard_disarm_file();
  return false;
}

// Writes OUTPUT through `write` (which fills the file and returns false with
// a reason, errno set for a system error): an unnamed or hidden file in
// its folder, flushed to disk and renamed over it.
bool save_atomic(const std::string& path,
                 const std::function<bool(int fd, std::string& why)>& write,
                 std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  bool anonymous = false;
  std::string tmp;
  std::unique_lock<std::mutex> named(g_named_file, std::defer_lock);
  const int fd = open_temp_in(dir, anonymous, tmp, named);
  if (fd < 0) {
    error = "cannot create a file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    close(fd);
    if (!tmp.empty()) unlink(tmp.c_str());
    guard_disarm_file();
    error = why;
    return false;
  };
  auto system_fail = [&](int err) {
    if (err == EFBIG)
      return fail("cannot write: File too large (the file-size limit, ulimit -f, "
                  "was reached)");
    return fail(std::string("cannot write: ") + std::strerror(err));
  };

  errno = 0;
  try {
    if (std::string why; !write(fd, why))
      return errno != 0 && why.empty() ? system_fail(errno) : fail("cannot write: " + why);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to write the file");
  }
  if (fsync(fd) != 0) return system_fail(errno);

  // An existing OUTPUT keeps its permission bits (and owner, where allowed).
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
  } else if (!anonymous) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  if (anonymous) named.lock();
  if (anonymous && !link_in(fd, dir, tmp)) {
    const int err = errno;
    tmp.clear();
    return fail(std::string("cannot write: ") + std::strerror(err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) return system_fail(errno);
  guard_disarm_file();
  named.unlock();
  close(fd);
  // The rename itself is durable only once the folder is.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool save_once(const std::string& path, const Raster& r, std::string& error,
               int threads) {
  const std::string ext = literal_extension(path);
  if (!check_output_format(path, r.bands, error)) return false;

  return save_atomic(
      path,
      [&](int fd, std::string& why) {
        if (ext == "png") {
          if (!write_png(fd, r, png_settings(r), threads, why)) {
            if (errno != 0) why.clear();
            return false;
          }
        } else {
          try {
            VImage img = VImage::new_from_memory(
                const_cast<uint8_t*>(r.pixels.data()), r.pixels.size(),
                static_cast<int>(r.width), static_cast<int>(r.height), r.bands,
                VIPS_FORMAT_UCHAR);
            img = img.copy(VImage::option()->set(
                "interpretation", r.bands <= 2 ? VIPS_INTERPRETATION_B_W
                                               : VIPS_INTERPRETATION_sRGB));
            VipsTarget* target = vips_target_new_to_descriptor(fd);
            if (target == nullptr) throw VError(vips_error_buffer());
            vips::VTarget t(target);
            img.write_to_target(("." + ext).c_str(), t, save_options(ext));
          } catch (const VError& e) {
            const int err = errno;
            // The system's reason (a full disk, say) is what the user can act on.
            why = vips_reason(e.what());
            if (err == ENOSPC || err == EFBIG || err == EIO || err == EDQUOT) {
              errno = err;
              why.clear();
              return false;
            }
            const size_t unix_error = why.find("unix error: ");
            if (unix_error != std::string::npos) {
              why = why.substr(unix_error + 12);
              why = why.substr(0, why.find(';'));
              if (why == std::strerror(EFBIG)) {
                errno = EFBIG;
                why.clear();
                return false;
              }
            }
            errno = 0;
            return false;
          }
        }
        return true;
      },
      error);
}

}  // namespace

bool save_raster_atomic(const std::string& path, const Raster& r,
                        std::string& error, int threads) {
  if (save_once(path, r, error, threads)) return true;
  return thread_start_failed(error) && save_once(path, r, error, threads);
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
  t_silent = true;
  struct Loud {
    ~Loud() { t_silent = false; }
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

bool save_bytes_atomic(const std::string& path, const std::string& bytes,
                       std::string& error) {
  return save_atomic(
      path,
      [&](int fd, std::string&) {
        for (size_t done = 0; done < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n < 0) {
            if (errno == EINTR) continue;
            return false;
          }
          done += static_cast<size_t>(n);
        }
        return true;
      },
      error);
}
