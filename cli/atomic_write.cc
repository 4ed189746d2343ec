/*
 * Fills a new file beside the target, flushes it and renames it over the target, so the old
 * content stays in place until the new one is whole. The file has no name while it is written if
 * the filesystem allows that, and is linked in just before the rename; otherwise it starts out
 * under a temporary name. A `slot` of 0 or more means that name is registered with the signal
 * guard, and cleanup on failure depends on it.
 */
#include "atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "guard.h"
#include "image_io.h"

namespace {

// A fresh ".fenwire-XXXXXX" name: short, so that it fits in any folder the
// output's own name fits in.
std::string temp_name() {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without random bytes, the counter keeps names apart within the process and the pid between
    // processes.
    static std::atomic<unsigned> counter{0};
    const unsigned v = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(getpid());
    for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = static_cast<unsigned char>(v >> (k * 5));
  }
  std::string name = ".fenwire-";
  // The terminating NUL is left out of the 62 choices: byte 200 gives 200 % 62 = 14, which is 'o'.
  for (const unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
  return name;
}

// A named file in the folder `dirfd`, created under the signal guard (slot
// in `slot`), its name given back.
int create_named(int dirfd, mode_t mode, std::string& name, int& slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name();
    slot = guard_create_begin();
    const int fd = openat(dirfd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    // Saved at once, since the guard call that follows may change errno before it is tested.
    const int err = errno;
    guard_create_end(slot, dirfd, fd >= 0 ? name.c_str() : nullptr);
    if (fd >= 0) return fd;
    slot = -1;
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Puts the finished unnamed file `fd` into the folder under a fresh name.
bool link_in(int fd, int dirfd, std::string& name, int& slot) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name();
    slot = guard_create_begin();
    // Needs CAP_DAC_READ_SEARCH; the /proc link works for everyone else.
    int r = linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH);
    // A taken name needs a new name, not the other way of linking, so EEXIST goes straight to the
    // next attempt.
    if (r != 0 && errno != EEXIST)
      r = linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW);
    const int err = errno;
    guard_create_end(slot, dirfd, r == 0 ? name.c_str() : nullptr);
    if (r == 0) return true;
    slot = -1;
    if (err != EEXIST) {
      errno = err;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool save_atomic(const std::string& path,
                 const std::function<bool(int fd, std::string& why)>& write,
                 std::string& error) {
  // "a/b.png" splits into "a" and "b.png", "b.png" into "." and "b.png", "/b.png" into "/" and
  // "b.png".
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Everything below goes through the folder's handle: the names in it are
  // short whatever the folder's path.
  int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder may allow creating files but not listing them; an O_PATH handle still serves the *at
  // calls.
  if (dirfd < 0 && errno == EACCES) dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    error = "cannot create a file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  bool anonymous = true;
  std::string tmp;
  int slot = -1;
  int fd = openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    anonymous = false;
    fd = create_named(dirfd, 0600, tmp, slot);
  }
  if (fd < 0) {
    error = "cannot create a file in " + dir + ": " + std::strerror(errno);
    close(dirfd);
    return false;
  }
  auto fail = [&](const std::string& why) {
    close(fd);
    // An unnamed file has no slot yet and vanishes with its last descriptor; only a named one has
    // to be unlinked.
    if (slot >= 0) {
      unlinkat(dirfd, tmp.c_str(), 0);
      guard_release(slot);
    }
    close(dirfd);
    error = why;
    return false;
  };
  auto system_fail = [&](int err) {
    if (err == EFBIG)
      return fail("cannot write: File too large (the file-size limit, ulimit -f, "
                  "was reached)");
    return fail(std::string("cannot write: ") + std::strerror(err));
  };

  // Cleared so that an errno left from earlier is not reported as the reason when `write` fails
  // without one.
  errno = 0;
  try {
    if (std::string why; !write(fd, why))
      return errno != 0 && why.empty() ? system_fail(errno) : fail("cannot write: " + why);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to write the file");
  }
  // Must come before the rename, or a crash could leave the final name on incomplete data.
  if (fsync(fd) != 0) return system_fail(errno);

  // An existing OUTPUT keeps its permission bits (and owner, where allowed).
  struct stat old;
  if (fstatat(dirfd, base.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
  } else if (!anonymous) {
    fchmod(fd, 0666 & ~mask);
  }
  // linkat cannot replace an existing file, hence a temporary name first and then the rename.
  if (anonymous && !link_in(fd, dirfd, tmp, slot)) return system_fail(errno);
  if (renameat(dirfd, tmp.c_str(), dirfd, base.c_str()) != 0) return system_fail(errno);
  guard_release(slot);
  close(fd);
  // The rename itself is durable only once the folder is.
  fsync(dirfd);
  close(dirfd);
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 6 of 10 bytes go out, the next round starts 6 further on with
    // 4 left.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool save_bytes_atomic(const std::string& path, const std::string& bytes,
                       std::string& error) {
  // The callback leaves its reason empty, so a failed write is reported from errno.
  return save_atomic(
      path, [&](int fd, std::string&) { return write_all(fd, bytes.data(), bytes.size()); },
      error);
}
