// Starting libvips and its worker threads (the rest is in image_io.h).
#pragma once

#include <string>

// libvips gives up when a worker thread cannot start (a thread or memory
// limit reached after planning); one worker always fits. True when `error`
// is that and libvips now runs on one worker: worth one more try.
bool thread_start_failed(const std::string& error);

// Loads libvips' format modules, once (libvips starts without them); true
// when this call loaded them, false when they were loaded before.
bool image_io_load_modules();
