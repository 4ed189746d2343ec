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

// Memory asked for once a run knows its lines (the tracer's and a vector
// writer's), on top of what was planned from the header. A batch answers
// for the files on its threads; elsewhere the process's limits do.
class MemoryBroker {
 public:
  virtual ~MemoryBroker() = default;
  // The lines of the calling thread's file now take `total` bytes, `more`
  // of them still to be had. False with `error` set when they cannot be.
  virtual bool grow(uint64_t total, uint64_t more, std::string& error) = 0;
};
void memory_broker_set(MemoryBroker* broker);  // for the calling thread

// Asks the broker, or checks the limits: `more` against the room left now,
// `total` (with the raster planned) against --max-memory.
bool lines_memory_allows(uint64_t total, uint64_t more, std::string& error);
// The same against the limits alone, whatever the broker.
bool lines_memory_fits(uint64_t total, uint64_t more, std::string& error);
