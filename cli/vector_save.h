// Writing the traced lines in the run's vector format.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fenwire/trace.h"
#include "svg.h"

// Writes `paths`, the lines of a width x height image, to `target` in
// v.format, sized and placed on its sheet as `v` asks, through the safe
// writer; as curves fitted on `threads` threads with --curves. `paths` may
// be emptied on the way. False with `error` set; `usage` is set when the
// reason is the options' (the drawing does not fit the page at the size
// asked for).
bool save_vector(const VectorOptions& v, size_t width, size_t height,
                 std::vector<fw::Path>& paths, const std::string& target, std::string& error,
                 bool& usage, int threads);
