// Whether an image fits in memory, judged from its header before anything
// is decoded (image_io_plan_memory sets the room).
#pragma once

#include <cstdint>
#include <string>
#include <vips/vips8>

#include "loader_trust.h"

// What decoding and filtering the image will take; `why` gets what the
// decoder holds besides, for the message.
uint64_t memory_needed(const vips::VImage& img, const Loader& loader, bool turning,
                       std::string& why);

// Whether that fits in the room left under the planned limit and the
// process's own limits; false with `error` set when it does not.
bool memory_allows(const vips::VImage& img, const Loader& loader, bool turning,
                   std::string& error);
