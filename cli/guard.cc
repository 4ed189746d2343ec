#include "guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// One slot per named temporary file alive: 0 free, 1 taken (being
// created), 2 holding a name in `dir`.
struct Slot {
  std::atomic<int> state{0};
  int dir = -1;
  char name[256];
};
constexpr int kSlots = 256;
Slot g_slots[kSlots];
// Creations under way; set to going down by the handler, which then waits
// for them to end.
std::atomic<int> g_creating{0};
std::atomic<bool> g_going_down{false};
char g_tmpdir[4096];
std::atomic<bool> g_tmpdir_live{false};
std::atomic<bool> g_explained{false};
// 0 before the clean-up, 1 while a thread (g_cleaner) runs it, 2 after.
std::atomic<int> g_clean_state{0};
std::atomic<long> g_cleaner{0};

void say(const char* s) {
  ssize_t r = write(STDERR_FILENO, s, std::strlen(s));
  (void)r;
}

// Only system calls: this runs inside a signal handler.
void empty_tmpdir() {
  const int dfd = open(g_tmpdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dfd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino, off, reclen, type, name.
      const unsigned short reclen =
          *reinterpret_cast<unsigned short*>(buf + at + 16);
      const char* name = buf + at + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        unlinkat(dfd, name, 0);
      at += reclen;
    }
  }
  close(dfd);
}

void pause_ms(long ms) {
  const struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// A thread that reaches the guard after the process started going down
// waits for the end: it must neither create a name nor print a failure.
[[noreturn]] void wait_for_the_end() {
  for (;;) pause_ms(1000);
}

void remove_named_files() {
  g_going_down.store(true);
  // A creation under way finishes (its thread holds its signals, so this
  // is another thread); a thread that crashed inside one cannot.
  for (int i = 0; i < 2000 && g_creating.load() != 0; ++i) pause_ms(1);
  for (Slot& s : g_slots)
    if (s.state.load() == 2) unlinkat(s.dir, s.name, 0);
}

void clean_all() {
  const long self = syscall(SYS_gettid);
  int state = 0;
  if (!g_clean_state.compare_exchange_strong(state, 1)) {
    // Another thread is at it (several may abort at once): the process must
    // not end before it is done, or the folder stays behind. A signal on
    // the cleaning thread itself cannot wait for itself.
    if (g_cleaner.load() == self) return;
    for (int i = 0; i < 2000 && g_clean_state.load() != 2; ++i) pause_ms(1);
    return;
  }
  g_cleaner.store(self);
  remove_named_files();
  if (g_tmpdir_live) {
    empty_tmpdir();
    rmdir(g_tmpdir);
  }
  g_clean_state.store(2);
}

const char* crash_text(int sig) {
  switch (sig) {
    case SIGABRT:
      return "fenwire: a library gave up (SIGABRT), most likely out of memory; "
             "nothing was written\n";
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
      return "fenwire: crashed (a fatal signal inside the tool or a library); "
             "nothing was written\n";
    default:
      return nullptr;
  }
}

void on_fatal(int sig) {
  const char* text = crash_text(sig);
  if (text != nullptr && !g_explained) say(text);
  clean_all();
  // Die of the same signal, so that the caller sees what happened.
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

// Every signal whose default action ends the process and that can be caught.
const int kFatal[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                      SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                      SIGALRM, SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                      SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
                      SIGSTKFLT,
#endif
};

// The private folder records who made it: the boot, the process-id
// namespace, the process id and the process's start time, so that a folder
// whose maker is gone (killed with SIGKILL, which no handler sees) can be
// told from one in use, even when the id has been reused since. A maker in
// another namespace (a container sharing the folder) cannot be looked up:
// its folders stay.
const char kOwnerFile[] = ".owner";

std::string read_small(int dfd, const char* name) {
  const int fd = dfd >= 0 ? openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                          : open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// This process's pid namespace, as "pid:[N]", or "".
std::string pid_namespace() {
  char buf[64];
  const ssize_t n = readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// "BOOT NAMESPACE PID START" of process `pid` now, or "" when there is no
// such process.
std::string owner_of(long pid) {
  std::string boot = read_small(-1, "/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  const std::string ns = pid_namespace();
  if (ns.empty()) return {};
  const std::string stat = read_small(-1, ("/proc/" + std::to_string(pid) + "/stat").c_str());
  // The start time is field 22; the name in field 2 may hold spaces, so
  // count from its closing parenthesis.
  const size_t close_paren = stat.rfind(')');
  if (boot.empty() || close_paren == std::string::npos) return {};
  size_t at = close_paren + 1;
  for (int field = 3; field < 22 && at != std::string::npos; ++field)
    at = stat.find(' ', at + 1);
  if (at == std::string::npos) return {};
  const size_t end = stat.find(' ', at + 1);
  return boot + " " + ns + " " + std::to_string(pid) + " " + stat.substr(at + 1, end - at - 1);
}

bool is_private_name(const char* name) {
  static const char kPrefix[] = "fenwire-";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* tail = name + sizeof kPrefix - 1;
  if (std::strlen(tail) != 6) return false;
  for (const char* c = tail; *c; ++c)
    if (!(std::isalnum(static_cast<unsigned char>(*c)))) return false;
  return true;
}

// Removes the folders of this tool in `base` that are this user's and whose
// recorded maker is gone. Anything else (another user's, a link, a folder
// without a record, one whose maker still runs) is left alone.
void clear_stale(const char* base) {
  const int bfd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (bfd < 0) return;
  DIR* d = fdopendir(bfd);
  if (d == nullptr) {
    close(bfd);
    return;
  }
  while (const dirent* e = readdir(d)) {
    if (!is_private_name(e->d_name)) continue;
    const int fd = openat(bfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    std::string record;
    if (fstat(fd, &st) == 0 && st.st_uid == getuid()) record = read_small(fd, kOwnerFile);
    while (!record.empty() && record.back() == '\n') record.pop_back();
    // BOOT NAMESPACE PID START
    const size_t sp1 = record.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : record.find(' ', sp1 + 1);
    const size_t sp3 = sp2 == std::string::npos ? sp2 : record.find(' ', sp2 + 1);
    if (sp3 == std::string::npos ||
        record.compare(sp1 + 1, sp2 - sp1 - 1, pid_namespace()) != 0) {
      close(fd);
      continue;
    }
    const long pid = std::strtol(record.c_str() + sp2 + 1, nullptr, 10);
    if (pid <= 0 || owner_of(pid) == record) {
      close(fd);
      continue;
    }
    // Only what the tool itself puts there: files, no folders.
    if (DIR* inner = fdopendir(dup(fd))) {
      while (const dirent* f = readdir(inner))
        if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
          unlinkat(fd, f->d_name, 0);
      closedir(inner);
    }
    close(fd);
    unlinkat(bfd, e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}

void record_owner() {
  const std::string me = owner_of(static_cast<long>(getpid())) + "\n";
  if (me.size() < 2) return;
  const std::string path = std::string(g_tmpdir) + "/" + kOwnerFile;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t n = write(fd, me.data(), me.size());
  (void)n;
  close(fd);
}

}  // namespace

void guard_init() {
  // A stack overflow still gets its clean-up.
  static char alt[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt;
  ss.ss_size = sizeof alt;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fatal;
  sa.sa_flags = SA_ONSTACK;
  sigfillset(&sa.sa_mask);
  for (const int sig : kFatal) sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
  // Past a file-size limit write() then fails with EFBIG, which is reported
  // like any other write error.
  signal(SIGXFSZ, SIG_IGN);

  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  const size_t len = std::strlen(base);
  static const char kName[] = "/fenwire-XXXXXX";
  clear_stale(base);
  if (len + sizeof kName <= sizeof g_tmpdir) {
    std::memcpy(g_tmpdir, base, len);
    std::memcpy(g_tmpdir + len, kName, sizeof kName);
    if (mkdtemp(g_tmpdir) != nullptr) {
      g_tmpdir_live = true;
      record_owner();
      setenv("TMPDIR", g_tmpdir, 1);
    }
  }
  std::atexit(clean_all);
}

void guard_shutdown() {
  if (g_tmpdir_live) {
    empty_tmpdir();
    rmdir(g_tmpdir);
    g_tmpdir_live = false;
  }
}

namespace {

thread_local sigset_t t_saved_mask;

void hold_signals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &t_saved_mask);
}

void let_signals_through() { pthread_sigmask(SIG_SETMASK, &t_saved_mask, nullptr); }

}  // namespace

int guard_create_begin() {
  hold_signals();
  for (;;) {
    g_creating.fetch_add(1);
    if (g_going_down.load()) {
      g_creating.fetch_sub(1);
      let_signals_through();
      wait_for_the_end();
    }
    for (int i = 0; i < kSlots; ++i) {
      int free_slot = 0;
      if (g_slots[i].state.compare_exchange_strong(free_slot, 1)) return i;
    }
    // More files in flight than slots: wait for one to be done.
    g_creating.fetch_sub(1);
    pause_ms(1);
  }
}

void guard_create_end(int slot, int dirfd, const char* name) {
  Slot& s = g_slots[slot];
  if (name != nullptr && std::strlen(name) < sizeof s.name) {
    s.dir = dirfd;
    std::strcpy(s.name, name);
    s.state.store(2);
  } else {
    s.state.store(0);
  }
  g_creating.fetch_sub(1);
  let_signals_through();
}

void guard_release(int slot) {
  // The handler may be reading the slot's folder handle: once the process
  // is going down it is left alone.
  hold_signals();
  g_creating.fetch_add(1);
  if (g_going_down.load()) {
    g_creating.fetch_sub(1);
    let_signals_through();
    wait_for_the_end();
  }
  g_slots[slot].state.store(0);
  g_creating.fetch_sub(1);
  let_signals_through();
}

void guard_note_explained() { g_explained = true; }
