#include "atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "guard.h"
#include "image_io.h"

namespace {

// An unnamed file in `dir` (O_TMPFILE), which nothing can outlive, or where
// the filesystem has none, a named one whose name is given back.
// The signal guard keeps one named file: files written side by side take
// turns to have one.
std::mutex g_named_file;

int open_temp_in(const std::string& dir, bool& anonymous, std::string& name,
                 std::unique_lock<std::mutex>& named) {
  const mode_t mask = umask(0);
  umask(mask);
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
  if (fd >= 0) {
    anonymous = true;
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  anonymous = false;
  std::string tmpl = dir + "/.fenwire-XXXXXX";
  named.lock();
  if (!guard_arm_file(tmpl)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    guard_disarm_file();
    return -1;
  }
  // Armed again with the real name, before anything is written.
  guard_arm_file(tmpl);
  name = tmpl;
  return fd;
}

// Puts the finished unnamed file `fd` into `dir` under a fresh name.
bool link_in(int fd, const std::string& dir, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "/.fenwire-%06x",
                  (static_cast<unsigned>(std::rand()) ^ static_cast<unsigned>(getpid())) &
                      0xffffffu);
    name = dir + tail;
    if (!guard_arm_file(name)) {
      errno = ENAMETOOLONG;
      return false;
    }
    // Needs CAP_DAC_READ_SEARCH; the /proc link works for everyone else.
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) continue;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  guard_disarm_file();
  return false;
}

}  // namespace

bool save_atomic(const std::string& path,
                 const std::function<bool(int fd, std::string& why)>& write,
                 std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  bool anonymous = false;
  std::string tmp;
  std::unique_lock<std::mutex> named(g_named_file, std::defer_lock);
  const int fd = open_temp_in(dir, anonymous, tmp, named);
  if (fd < 0) {
    error = "cannot create a file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    close(fd);
    if (!tmp.empty()) unlink(tmp.c_str());
    guard_disarm_file();
    error = why;
    return false;
  };
  auto system_fail = [&](int err) {
    if (err == EFBIG)
      return fail("cannot write: File too large (the file-size limit, ulimit -f, "
                  "was reached)");
    return fail(std::string("cannot write: ") + std::strerror(err));
  };

  errno = 0;
  try {
    if (std::string why; !write(fd, why))
      return errno != 0 && why.empty() ? system_fail(errno) : fail("cannot write: " + why);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to write the file");
  }
  if (fsync(fd) != 0) return system_fail(errno);

  // An existing OUTPUT keeps its permission bits (and owner, where allowed).
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
  } else if (!anonymous) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  if (anonymous) named.lock();
  if (anonymous && !link_in(fd, dir, tmp)) {
    const int err = errno;
    tmp.clear();
    return fail(std::string("cannot write: ") + std::strerror(err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) return system_fail(errno);
  guard_disarm_file();
  named.unlock();
  close(fd);
  // The rename itself is durable only once the folder is.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool save_bytes_atomic(const std::string& path, const std::string& bytes,
                       std::string& error) {
  return save_atomic(
      path,
      [&](int fd, std::string&) {
        for (size_t done = 0; done < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n < 0) {
            if (errno == EINTR) continue;
            return false;
          }
          done += static_cast<size_t>(n);
        }
        return true;
      },
      error);
}
