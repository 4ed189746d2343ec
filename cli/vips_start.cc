#include "vips_start.h"

#include <libintl.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vips/vips8>

#include "image_io.h"
#include "loader_trust.h"
#include "vips_messages.h"

#ifdef FENWIRE_VIPS_PREFIX
#include <gmodule.h>
#endif

namespace {

// libvips' format modules (HEIF, JPEG XL, ImageMagick, PDF, OpenSlide)
// bring some thirty libraries, a third of a small run's start. libvips
// loads them from its prefix as it starts, so it starts with a prefix that
// has none, and they are loaded from the real one when a file is not one
// that libvips reads or writes itself.
#ifdef FENWIRE_VIPS_PREFIX
std::string g_prefix;  // libvips' own, where the modules and texts are
std::once_flag g_modules;

std::string module_dir() {
  const std::string libdir = g_prefix == FENWIRE_VIPS_PREFIX ? FENWIRE_VIPS_LIBDIR
                                                             : g_prefix + "/lib";
  return libdir + "/vips-modules-" + std::to_string(VIPS_MAJOR_VERSION) + "." +
         std::to_string(VIPS_MINOR_VERSION);
}
#endif

}  // namespace

bool image_io_load_modules() {
#ifdef FENWIRE_VIPS_PREFIX
  bool loaded = false;
  std::call_once(g_modules, [&] {
    // As libvips loads them: each registers its loaders and savers as it
    // opens, and stays.
    const std::string dir = module_dir();
    if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(d)) {
        if (!g_str_has_suffix(name, "." G_MODULE_SUFFIX)) continue;
        const std::string path = dir + "/" + name;
        if (GModule* m = g_module_open(path.c_str(), G_MODULE_BIND_LAZY))
          g_module_make_resident(m);
      }
      g_dir_close(d);
    }
    // The loaders they add get the trust the others have.
    reapply_loader_trust();
    loaded = true;
  });
  return loaded;
#else
  return false;
#endif
}

bool image_io_init(const char* argv0, bool quiet, int threads) {
  install_message_handlers(quiet);
#ifdef FENWIRE_VIPS_PREFIX
  const char* home = std::getenv("VIPSHOME");
  const std::string was = home != nullptr ? home : "";
  g_prefix = home != nullptr && *home != 0 ? was : FENWIRE_VIPS_PREFIX;
  setenv("VIPSHOME", "/nonexistent/fenwire-no-vips-modules", 1);
  const int started = VIPS_INIT(argv0);
  if (home != nullptr)
    setenv("VIPSHOME", was.c_str(), 1);
  else
    unsetenv("VIPSHOME");
  if (started != 0) return false;
  // Its messages in the user's language, from where libvips keeps them.
  const std::string domain = "vips" + std::to_string(VIPS_MAJOR_VERSION) + "." +
                             std::to_string(VIPS_MINOR_VERSION);
  bindtextdomain(domain.c_str(), (g_prefix + "/share/locale").c_str());
  bind_textdomain_codeset(domain.c_str(), "UTF-8");
#else
  if (VIPS_INIT(argv0) != 0) return false;
#endif
  // Every file is read once; the operation cache would only hold memory.
  vips_cache_set_max(0);
  if (threads > 0) vips_concurrency_set(threads);
  trust_safe_loaders_only();
  return true;
}

void image_io_shutdown() { vips_shutdown(); }

// A file's libvips pipeline is one sequential decoder or encoder; with files
// side by side more libvips threads only contend for it. libvips' texts for
// a damaged file also depend on its thread count, and must not on -j.
void image_io_one_worker() { vips_concurrency_set(1); }

bool thread_start_failed(const std::string& error) {
  if (error.find("rror creating thread") == std::string::npos) return false;
  if (vips_concurrency_get() <= 1) return false;
  vips_concurrency_set(1);
  return true;
}

