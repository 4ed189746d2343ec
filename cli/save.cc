/*
 * Writes a raster in the format its path's extension names. check_output_format needs only the
 * path and the channel count, so it can run before there are pixels; save_once repeats it and then
 * gives save_atomic a callback that encodes into a descriptor, PNG through write_png and the other
 * formats through a libvips target. save_raster_atomic wraps this with a second attempt for one
 * kind of failure.
 */
#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vips/vips8>

#include "atomic_write.h"
#include "vips_start.h"
#include "png_write.h"
#include "vips_messages.h"
#include "vips_start.h"

using vips::VError;
using vips::VImage;

namespace {

// A dot before the last slash belongs to a folder, so "a.b/c" has no extension, while "out.PNG"
// gives "png".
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

// Extensions that are not listed count as keeping alpha, so a format that drops it has to be added
// here. `ext` must be lower case and without its dot.
bool holds_alpha(const std::string& ext) {
  // GIF has only on/off transparency, which would not keep the alpha bytes.
  static const char* const kOpaque[] = {"jpg", "jpeg", "jpe", "jfif", "pgm", "ppm",
                                        "pnm", "pbm", "pfm", "gif"};
  for (const char* e : kOpaque)
    if (ext == e) return false;
  return true;
}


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
  // The libvips call that takes these options also deletes them, so each save needs a new object.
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

bool writes_jpeg(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

bool check_output_format(const std::string& path, int bands,
                         std::string& error) {
  // Both forms are needed: "out.png[x=1]" gives an empty ext, which refuses it, and the raw
  // "png[x=1]", which lets the message show what was typed.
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
  // A failed lookup leaves text in libvips's error buffer, which would otherwise turn up in the
  // message of a later, unrelated error.
  vips_error_clear();
  if (saver == nullptr && image_io_load_modules()) {
    saver = vips_foreign_find_save_target(suffix.c_str());
    vips_error_clear();
  }
  if (saver != nullptr && std::strcmp(saver, "VipsForeignSaveDzTarget") == 0) {
    error = "the ." + ext + " format writes a pyramid of tiles, not one image file";
    return false;
  }
  // libvips's own format writes only to a named file, never to the
  // stream the tool's safe writing uses.
  if (saver != nullptr && std::strcmp(saver, "VipsForeignSaveVipsTarget") == 0) {
    error = "the ." + ext + " format cannot be written as one stream to a new file "
            "(use .png, .tif or .webp)";
    return false;
  }
  if (saver == nullptr) {
    // Looking up a made-up file name such as "x.abc" tells a format that libvips can write only to
    // a named file from one it does not know, and so picks the message.
    const bool known = vips_foreign_find_save(("x" + suffix).c_str()) != nullptr;
    vips_error_clear();
    error = known ? "the ." + ext + " format cannot be written as one stream to a "
                        "new file (use .png, .tif or .webp)"
                  : "unknown output format '." + ext + "'";
    return false;
  }
  // Two channels are grey with alpha and four are colour with alpha.
  if ((bands == 2 || bands == 4) && !holds_alpha(ext)) {
    error = "the ." + ext +
            " format cannot keep the alpha channel (use .png, .tif or .webp)";
    return false;
  }
  return true;
}

namespace {

bool save_once(const std::string& path, const Raster& r, std::string& error,
               int threads) {
  const std::string ext = literal_extension(path);
  if (!check_output_format(path, r.bands, error)) return false;

  // When the callback fails it gives its reason in one of two ways: errno set and `why` empty, or
  // errno 0 and the text in `why`. Both branches below keep to this.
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
            // libvips reads these pixels in place, without a copy, so `r` must stay alive and
            // unchanged until the write below has ended.
            VImage img = VImage::new_from_memory(
                const_cast<uint8_t*>(r.pixels.data()), r.pixels.size(),
                static_cast<int>(r.width), static_cast<int>(r.height), r.bands,
                VIPS_FORMAT_UCHAR);
            // Raw memory says nothing about colour, so one or two channels are marked as grey and
            // three or four as sRGB for the saver.
            img = img.copy(VImage::option()->set(
                "interpretation", r.bands <= 2 ? VIPS_INTERPRETATION_B_W
                                               : VIPS_INTERPRETATION_sRGB));
            // The VTarget takes over this reference and drops it when it goes out of scope.
            VipsTarget* target = vips_target_new_to_descriptor(fd);
            if (target == nullptr) throw VError(vips_error_buffer());
            vips::VTarget t(target);
            img.write_to_target(("." + ext).c_str(), t, save_options(ext));
          } catch (const VError& e) {
            // errno is copied first, because the calls that build the message may overwrite it.
            const int err = errno;
            // The system's reason (a full disk, say) is what the user can act on.
            why = vips_reason(e.what());
            if (err == ENOSPC || err == EFBIG || err == EIO || err == EDQUOT) {
              errno = err;
              why.clear();
              return false;
            }
            // The 12 is the length of "unix error: ". From "unix error: File too large; more" the
            // two cuts leave "File too large", and if that is the system's text for EFBIG it is
            // reported through errno like the codes above.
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
  // Only a failure that thread_start_failed recognises in the message is tried again, from the
  // beginning and with the same thread count; the second result is final.
  if (save_once(path, r, error, threads)) return true;
  return thread_start_failed(error) && save_once(path, r, error, threads);
}
