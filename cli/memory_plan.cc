#include "memory_plan.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "image_io.h"
#include "resource_limits.h"

using vips::VImage;

namespace {

uint64_t g_max_memory = 0;  // 0: only the process's own limits
bool g_region_copy = false;
uint64_t g_thread_reserve = 0;
thread_local MemoryBroker* t_broker = nullptr;

std::string mib(uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

void image_io_plan_memory(uint64_t max_memory, bool region_copy, uint64_t reserve) {
  g_max_memory = max_memory;
  g_thread_reserve = reserve;
  g_region_copy = region_copy;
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

bool memory_allows(const VImage& img, const Loader& loader, bool turning,
                   std::string& error) {
  std::string why;
  const uint64_t need = memory_needed(img, loader, turning, why);
  const MemoryRoom room = memory_room(g_max_memory);
  if (need > room.bytes) {
    error = "not enough memory for " + std::to_string(img.width()) + "x" +
            std::to_string(img.height()) + " pixels: needs about " + mib(need) + why +
            ", " + mib(room.bytes) + " left under " + room.limit;
    return false;
  }
  return true;
}

void memory_broker_set(MemoryBroker* broker) { t_broker = broker; }

bool lines_memory_fits(uint64_t total, uint64_t more, std::string& error) {
  // Paths freed by files done before sit in malloc's arenas, counted as
  // used by every limit until they go back.
  malloc_trim(0);
  const MemoryRoom room = memory_room(0);
  if (more > room.bytes) {
    error = "needs about " + mib(more) + " more, " + mib(room.bytes) + " left under " + room.limit;
    return false;
  }
  if (g_max_memory != 0 && total > g_max_memory) {
    error = "needs about " + mib(total) + ", more than --max-memory";
    return false;
  }
  return true;
}

bool lines_memory_allows(uint64_t total, uint64_t more, std::string& error) {
  if (t_broker != nullptr) return t_broker->grow(total, more, error);
  return lines_memory_fits(total, more, error);
}
