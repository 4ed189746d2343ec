// Whether two file names may reach one file, on any filesystem: device and
// inode are trusted only where the filesystem is known to be case-sensitive
// with stable inode numbers; elsewhere names that differ only in case count
// as possibly one file.
#pragma once

#include <sys/types.h>

#include <string>

struct FileName {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  // The filesystem and the resolved path inside it (bind mounts and
  // symbolic links give one key), and the same with names folded.
  std::string key;
  std::string folded;
  // Where names may differ in case only: the filesystem's type (or "a
  // casefold folder"), for messages; empty on a trusted filesystem.
  std::string ignores_case;
};

// `path` as it would be opened; a missing file by its folder and name.
FileName file_name_of(const std::string& path);

enum class Sameness { kDistinct, kSame, kMaybe };

// kSame when both reach one file for certain, kMaybe when they could on a
// filesystem that may ignore case or renumber inodes.
Sameness sameness(const FileName& a, const FileName& b);

// Why kMaybe, for a message: "(on fuseblk, names that differ only in case
// may name one file)".
std::string maybe_reason(const FileName& a, const FileName& b);
