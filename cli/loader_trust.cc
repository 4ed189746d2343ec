#include "loader_trust.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vips/vips8>

#include "image_io.h"
#include "vips_messages.h"
#include "vips_start.h"

namespace {

bool g_untrusted = false;  // --untrusted: every loader, by content or by name

}  // namespace

void trust_safe_loaders_only() {
  // Loaders libvips does not vouch for with hostile files (ImageMagick, SVG,
  // PDF, JPEG 2000, JPEG XL, ...) stay off. PNM is let through: its header
  // and length are checked by check_pnm first. Savers only ever see the
  // tool's own pixels.
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoadPpm", FALSE);
  vips_operation_block_set("VipsForeignSave", FALSE);
}

void reapply_loader_trust() {
  if (g_untrusted)
    vips_block_untrusted_set(FALSE);
  else
    trust_safe_loaders_only();
}

void image_io_allow_untrusted() {
  vips_block_untrusted_set(FALSE);
  g_untrusted = true;
}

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

Loader find_loader(int fd) {
  Loader l;
  // Sniffing reads the header too; what it warns is heard again in
  // decoding. Silenced for this thread only: files decoded beside it keep
  // their warnings.
  const bool was_silent = thread_silent();
  set_thread_silent(true);
  struct Quiet {
    bool was;
    ~Quiet() { set_thread_silent(was); }
  } quiet{was_silent};
  lseek(fd, 0, SEEK_SET);
  VipsSource* src = vips_source_new_from_descriptor(fd);
  if (src == nullptr) return l;
  const char* name = vips_foreign_find_load_source(src);
  vips_error_clear();
  // Not a format libvips reads itself: perhaps one of its modules does.
  if (name == nullptr && image_io_load_modules()) {
    vips_source_rewind(src);
    name = vips_foreign_find_load_source(src);
    vips_error_clear();
  }
  g_object_unref(src);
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
