#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#include <vips/vips8>

using vips::VError;
using vips::VImage;

namespace {

bool g_quiet = false;

// libvips reports damaged pixel data (a truncated file, say) as warnings and
// goes on with made-up pixels; while decoding, they are collected instead.
std::mutex g_warn_lock;
bool g_collect = false;
std::string g_collected;
size_t g_collected_count = 0;

// The temporary file being written, so that an interrupt does not leave it.
char g_tmp_path[4096];
volatile sig_atomic_t g_tmp_live = 0;

void on_signal(int sig) {
  if (g_tmp_live) unlink(g_tmp_path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void on_vips_warning(const char*, GLogLevelFlags, const char* message,
                     gpointer) {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  if (g_collect) {
    if (g_collected.find(message) == std::string::npos) {
      // A damaged large image can warn for every tile: keep it short.
      if (++g_collected_count <= 3) {
        if (!g_collected.empty()) g_collected += "; ";
        g_collected += message;
      }
    }
    return;
  }
  if (!g_quiet) std::fprintf(stderr, "fenwire: libvips: %s\n", message);
}

// A header that makes libvips set an impossible property (a width of 0, say)
// only shows as a GLib warning, and the image then gets made-up sizes; such
// warnings, and any critical, mean the file cannot be trusted.
std::string g_fatal;

void on_glib_trouble(const char* domain, GLogLevelFlags, const char* message,
                     gpointer) {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  if (g_collect) {
    if (g_fatal.empty()) g_fatal = message;
    return;
  }
  if (!g_quiet)
    std::fprintf(stderr, "fenwire: %s: %s\n", domain != nullptr ? domain : "GLib",
                 message);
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

bool image_io_init(const char* argv0, bool quiet, int threads) {
  if (VIPS_INIT(argv0) != 0) return false;
  g_quiet = quiet;
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, on_vips_warning, nullptr);
  g_log_set_handler("VIPS", G_LOG_LEVEL_CRITICAL, on_glib_trouble, nullptr);
  g_log_set_handler("GLib-GObject",
                    static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING |
                                                G_LOG_LEVEL_CRITICAL),
                    on_glib_trouble, nullptr);
  // Every file is read once; the operation cache would only hold memory.
  vips_cache_set_max(0);
  if (threads > 0) vips_concurrency_set(threads);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  return true;
}

void image_io_shutdown() { vips_shutdown(); }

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

VImage open_image(const std::string& path, VipsAccess access) {
  return VImage::new_from_file(path.c_str(), VImage::option()
                                                 ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                 ->set("access", access));
}

bool needs_turning(const VImage& img) {
  if (img.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
  const int o = img.get_int(VIPS_META_ORIENTATION);
  return o >= 2 && o <= 8;
}

}  // namespace

bool load_raster(const std::string& path, uint64_t max_pixels, Raster& out,
                 std::string& error, std::vector<std::string>& notes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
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
  if (access(path.c_str(), R_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (vips_foreign_find_load(path.c_str()) == nullptr) {
    vips_error_clear();
    error = "not an image format libvips can read";
    return false;
  }
  std::string header_warnings;
  collect_warnings(true);
  struct StopCollecting {
    ~StopCollecting() { collect_warnings(false); }
  } stop;
  try {
    // Read the rows once, top to bottom, straight into the raster: no
    // decoded copy in memory or in a temporary file.
    VImage img = open_image(path, VIPS_ACCESS_SEQUENTIAL);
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
    // What a viewer shows is what gets traced; quarter turns are exact.
    // Turning needs the rows out of order, so such a file is opened again.
    if (needs_turning(img)) img = open_image(path, VIPS_ACCESS_RANDOM);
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
    collect_warnings(false);
    if (!pixel_warnings.empty()) {
      out.pixels = {};
      error = "cannot decode: " + pixel_warnings;
      return false;
    }
    if (!header_warnings.empty()) notes.push_back(header_warnings);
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
    error = "cannot decode: " + why;
    return false;
  }
  return true;
}

bool check_output_format(const std::string& path, int bands,
                         std::string& error) {
  const std::string ext = lower_extension(path);
  if (ext.empty() || vips_foreign_find_save(path.c_str()) == nullptr) {
    vips_error_clear();
    error = ext.empty() ? std::string("no file extension to choose the output "
                                      "format by")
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

bool save_raster_atomic(const std::string& path, const Raster& r,
                        std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string ext = lower_extension(path);
  const std::string suffix = ext.empty() ? "" : "." + ext;
  const std::string tmpl = dir + "/.fenwire-XXXXXX" + suffix;
  if (tmpl.size() >= sizeof g_tmp_path) {
    error = "path too long";
    return false;
  }
  std::memcpy(g_tmp_path, tmpl.c_str(), tmpl.size() + 1);
  // Armed before the file exists, so that no signal can slip in between.
  g_tmp_live = 1;
  const int fd = mkstemps(g_tmp_path, static_cast<int>(suffix.size()));
  if (fd < 0) {
    const int err = errno;
    g_tmp_live = 0;
    error = "cannot create a file in " + dir + ": " + std::strerror(err);
    return false;
  }
  close(fd);
  const std::string tmp = g_tmp_path;
  auto fail = [&](const std::string& why) {
    unlink(tmp.c_str());
    g_tmp_live = 0;
    error = why;
    return false;
  };

  try {
    VImage img = VImage::new_from_memory(
        const_cast<uint8_t*>(r.pixels.data()), r.pixels.size(),
        static_cast<int>(r.width), static_cast<int>(r.height), r.bands,
        VIPS_FORMAT_UCHAR);
    img = img.copy(VImage::option()->set(
        "interpretation", r.bands <= 2 ? VIPS_INTERPRETATION_B_W
                                       : VIPS_INTERPRETATION_sRGB));
    vips::VOption* opts = VImage::option();
    // Line art is exact in WebP only when lossless; TIFF would otherwise be
    // stored uncompressed.
    if (ext == "webp") opts->set("lossless", true);
    if (ext == "tif" || ext == "tiff")
      opts->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
    img.write_to_file(tmp.c_str(), opts);
  } catch (const VError& e) {
    // The system's reason (a full disk, say) is what the user can act on;
    // the temporary name means nothing to them.
    std::string why = vips_reason(e.what());
    const size_t unix_error = why.find("unix error: ");
    if (unix_error != std::string::npos) {
      why = why.substr(unix_error + 12);
      why = why.substr(0, why.find(';'));
    } else {
      for (size_t at; (at = why.find(tmp)) != std::string::npos;)
        why.replace(at, tmp.size(), path);
    }
    return fail("cannot write: " + why);
  }

  const int sfd = open(tmp.c_str(), O_RDONLY);
  if (sfd < 0 || fsync(sfd) != 0) {
    const int err = errno;
    if (sfd >= 0) close(sfd);
    return fail(std::string("cannot write: ") + std::strerror(err));
  }
  close(sfd);
  const mode_t mask = umask(0);
  umask(mask);
  chmod(tmp.c_str(), 0666 & ~mask);
  if (rename(tmp.c_str(), path.c_str()) != 0)
    return fail(std::string("cannot write: ") + std::strerror(errno));
  g_tmp_live = 0;
  return true;
}

bool save_bytes_atomic(const std::string& path, const std::string& bytes,
                       std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string tmpl = dir + "/.fenwire-XXXXXX";
  if (tmpl.size() >= sizeof g_tmp_path) {
    error = "path too long";
    return false;
  }
  std::memcpy(g_tmp_path, tmpl.c_str(), tmpl.size() + 1);
  g_tmp_live = 1;
  const int fd = mkstemp(g_tmp_path);
  if (fd < 0) {
    const int err = errno;
    g_tmp_live = 0;
    error = "cannot create a file in " + dir + ": " + std::strerror(err);
    return false;
  }
  const std::string tmp = g_tmp_path;
  auto fail = [&](int err) {
    close(fd);
    unlink(tmp.c_str());
    g_tmp_live = 0;
    error = std::string("cannot write: ") + std::strerror(err);
    return false;
  };
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    g_tmp_live = 0;
    error = std::string("cannot write: ") + std::strerror(err);
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    g_tmp_live = 0;
    error = std::string("cannot write: ") + std::strerror(err);
    return false;
  }
  g_tmp_live = 0;
  return true;
}
