// Which libvips loader reads a file, and whether it may.
#pragma once

#include <string>

// Only loaders libvips vouches for with hostile files run, and PNM, whose
// header check_pnm checks first; savers are never blocked.
void trust_safe_loaders_only();
// The trust above, or --untrusted's, again: for loaders added since.
void reapply_loader_trust();

// The loader class for the file and whether libvips lets it run.
struct Loader {
  std::string type;  // e.g. VipsForeignLoadPngSource; empty: none fits
  std::string format;  // e.g. png
  bool blocked = false;
  // Loaders that take only a file name (ImageMagick's for BMP, say) get
  // the open descriptor's /proc name, which holds no "[options]".
  std::string by_name;
};

// The loader for the open file `fd`, found from its first bytes (or, for
// files that claim no format of a trusted loader, from its name).
Loader find_loader(int fd);

// Whether the loader is `base` (a libvips class name) or derives from it.
bool is_a(const Loader& l, const char* base);

// The format a file's first bytes claim, for files no loader takes (a TIFF
// cut before its directory, say): such a file is damaged, not foreign.
const char* claimed_format(int fd);
