// A strict look at a PBM/PGM/PPM/PFM file before libvips decodes it: its
// loader takes a truncated ASCII file as zero rows, wraps a width past 32
// bits and accepts a maxval of 0.
#pragma once

#include <string>

// Reads the open file `fd` from its start. Returns an empty string when the
// header is sound and the file holds every sample it declares, else the
// reason.
std::string check_pnm(int fd);
