#include "vips_start.h"

#include <string>
#include <vips/vips8>

#include "image_io.h"
#include "loader_trust.h"
#include "vips_messages.h"

bool image_io_init(const char* argv0, bool quiet, int threads) {
  install_message_handlers(quiet);
  if (VIPS_INIT(argv0) != 0) return false;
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

