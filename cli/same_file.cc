/*
 * Turns a path into a record of where it really lies (its mount, the path inside that filesystem,
 * and the same text folded for case) and compares two such records. file_name_of resolves the
 * path, looks up the folder's mount in a table read once from /proc/self/mountinfo, and judges by
 * filesystem type and casefold flags whether case can be relied on. sameness works on the two
 * records alone, so its answer describes the files as they were when the records were made.
 */
#include "same_file.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

struct Mount {
  uint64_t id = 0;
  std::string device;  // major:minor
  std::string root;    // the folder of the filesystem mounted here
  std::string point;
  std::string type;
  std::string source;
};

// mountinfo escapes blanks and backslashes as \ooo.
std::string unescape(const std::string& s) {
  // "a\040b" becomes "a b": three octal digits are read, and i += 3 with the loop's own step
  // passes all four characters. A backslash without a digit after it, or too near the end, is
  // copied as it is.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The table is filled on the first call and not changed afterwards, so later readers need no lock,
// but mounts made since are not seen. If the file cannot be read the table is empty, and
// file_name_of falls back to its "?" key.
const std::vector<Mount>& mounts() {
  static std::vector<Mount> all;
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream f("/proc/self/mountinfo");
    for (std::string line; std::getline(f, line);) {
      std::istringstream in(line);
      Mount m;
      std::string parent, field;
      in >> m.id >> parent >> m.device >> m.root >> m.point;
      // The number of optional fields differs from line to line; a lone "-" ends them, and type
      // and source come after it.
      while (in >> field && field != "-") {
      }
      in >> m.type >> m.source;
      m.root = unescape(m.root);
      m.point = unescape(m.point);
      m.source = unescape(m.source);
      all.push_back(m);
    }
  });
  return all;
}

// An empty result means the path could not be resolved, as for a file that does not exist yet.
std::string resolved(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string s = r;
  std::free(r);
  return s;
}

std::string parent_of(const std::string& real) {
  const size_t slash = real.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : real.substr(0, slash);
}

bool casefold_flag(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  const bool on = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  close(fd);
  return on;
}

// Whether any folder from `dir` up to the mount point looks names up
// without case.
bool casefold_above(std::string dir, const std::string& point) {
  // The length test stops the walk once it is at or above the mount point. A path still unfinished
  // after 256 folders counts as casefolded, which leads to a cautious kMaybe rather than
  // kDistinct.
  for (int depth = 0; depth < 256; ++depth) {
    if (casefold_flag(dir)) return true;
    if (dir == point || dir == "/" || dir.size() <= point.size()) return false;
    dir = parent_of(dir);
  }
  return true;
}

// Normalizing comes before case folding, so that an accented letter stored as one code point or as
// letter plus accent gives the same text. Bytes that are not valid UTF-8 are only lower-cased one
// by one.
std::string fold(const std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    gchar* norm = g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_ALL);
    if (norm != nullptr) {
      gchar* folded = g_utf8_casefold(norm, -1);
      std::string out = folded;
      g_free(folded);
      g_free(norm);
      return out;
    }
  }
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

FileName file_name_of(const std::string& path) {
  FileName n;
  std::string real = resolved(path);
  if (real.empty()) {
    // Not there yet: its folder resolved, and the name.
    const size_t slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string rdir = resolved(dir);
    // A root folder is dropped before joining, which gives "/name" and not "//name".
    real = rdir.empty() ? path : (rdir == "/" ? "" : rdir) + "/" + name;
  }
  struct stat st;
  if (stat(real.c_str(), &st) == 0) {
    n.exists = true;
    n.dev = st.st_dev;
    n.ino = st.st_ino;
  }
  // The folder is asked, not the file, because the file may not exist yet. The mask is tested
  // because a kernel may leave the mount id unfilled; m then stays null.
  const std::string folder = parent_of(real);
  const Mount* m = nullptr;
  struct statx sx;
  if (statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
    for (const Mount& c : mounts())
      if (c.id == sx.stx_mnt_id) m = &c;
  struct statfs fs;
  const bool typed = statfs(folder.c_str(), &fs) == 0;
  // Case-sensitive, with inode numbers that belong to the file.
  const bool known = typed && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC ||
                               fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC);
  // With /data of a filesystem mounted at /mnt/b, "/mnt/b/x.png" becomes "/data/x.png", the same
  // text that any other mount of that filesystem gives for the file.
  std::string inner = real;
  if (m != nullptr && real.compare(0, m->point.size(), m->point) == 0) {
    const std::string rest = m->point == "/" ? real : real.substr(m->point.size());
    inner = (m->root == "/" ? "" : m->root) + rest;
  }
  if (m == nullptr) {
    n.key = "?|" + inner;
  } else if (known) {
    n.key = m->device + "|" + inner;
  } else {
    // Another mount of the same source is the same files.
    n.key = m->type + ":" + m->source + "|" + inner;
  }
  if (!known)
    n.ignores_case = m != nullptr ? m->type : "this filesystem";
  else if (casefold_above(folder, m != nullptr ? m->point : "/"))
    n.ignores_case = "a casefold folder";
  n.folded = fold(n.key);
  return n;
}

// Equal device and inode numbers settle it at once, but unequal ones settle nothing: the keys are
// still compared. One doubtful side is enough for the folded keys to count.
Sameness sameness(const FileName& a, const FileName& b) {
  if (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) return Sameness::kSame;
  if (a.key == b.key) return Sameness::kSame;
  if ((!a.ignores_case.empty() || !b.ignores_case.empty()) && a.folded == b.folded)
    return Sameness::kMaybe;
  return Sameness::kDistinct;
}

std::string maybe_reason(const FileName& a, const FileName& b) {
  const std::string& where = a.ignores_case.empty() ? b.ignores_case : a.ignores_case;
  return "(on " + where + ", names that differ only in case may name one file)";
}
