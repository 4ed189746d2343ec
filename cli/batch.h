// Batch mode: several files in flight at once within a total thread budget
// and a memory budget, with each file's messages printed whole and in input
// order, so that a run gives the same files and the same text whatever -j.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image_io.h"
#include "options.h"

// `s` with line breaks, tabs and control bytes escaped: every message stays
// on one line, whatever bytes a file name holds.
std::string printable(const std::string& s);

// Whether files are in flight together (no progress line then).
bool in_parallel_batch();

// Prints one message line ("fenwire: ...\n"): to stderr, or, while the
// calling thread works on a file of a batch, to that file's messages.
void emit(const std::string& line);

// Runs INPUT -> OUTPUT with `threads` engine threads; reports through emit().
using FileJob = std::function<bool(const std::string& in,
                                   const std::string& out, int threads)>;

// What a file needs in memory while it is in flight, from its header alone:
// the load's own estimate (raster, channel buffer, a region's block, what
// the decoder holds), the PNG writer's bands, and for vector output a
// first plan of its lines.
uint64_t memory_estimate(const Options& o, const ImageHeader& h, int threads);

// Of that, what vector output's lines are planned to take before they are
// counted.
uint64_t lines_estimate(const ImageHeader& h);

// The memory the files in flight may take together: three quarters of what
// the system has available and --max-memory, the process's limits and its
// cgroup leave, at the start.
uint64_t memory_budget(const Options& o);

// Every INPUT into o.output_dir (which must exist). Names are checked for all
// files before anything is written: no output may be an input of the run,
// and only the first of several inputs with the same file name is written.
// Returns true when every file was written.
bool run_batch(const Options& o, const FileJob& job);
