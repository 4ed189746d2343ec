#include "vips_messages.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vips/vips8>

#include "guard.h"
#include "image_io.h"

namespace {

bool g_quiet = false;

// libvips reports damaged pixel data (a truncated file, say) as warnings and
// goes on with made-up pixels; while decoding, they are collected instead.
std::mutex g_warn_lock;
bool g_collect = false;
std::string g_collected;
size_t g_collected_count = 0;
std::string g_harmless;

// With several files in flight no message can be told to belong to one file:
// messages are then only counted, and a file that saw any is done again
// alone (see image_io_trouble).
std::atomic<bool> g_shared{false};
std::atomic<uint64_t> g_trouble{0};
// Header reads made only to plan memory report nothing: the file's own
// load reads the header again and reports it.
thread_local bool t_silent = false;

// libjpeg and others may put line breaks into one message; every message
// of the tool stays on one line.
std::string one_line(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r') {
      if (!out.empty() && out.back() != ' ') out += "; ";
      while (p[1] == '\n' || p[1] == '\r' || p[1] == ' ') ++p;
    } else {
      out += *p;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

// Warnings that never mean made-up pixels: a file with them decodes to the
// pixels it holds.
bool harmless_warning(const std::string& m) {
  static const char* const kHarmless[] = {
      "Unknown field with tag",            // TIFF private tags
      "wrong data type",                   // TIFF tag of an odd type, ignored
      "ASCII value for tag",               // TIFF text tag not NUL-ended
      "unknown chunk",                     // PNG ancillary chunks
      "iCCP: ",                            // PNG: a broken colour profile, unused here
      "tEXt: ", "zTXt: ", "iTXt: ",        // PNG text chunks
      "CRC error",                         // only ancillary chunks get here (see below)
      "exif",                              // damaged metadata, pixels unaffected
      "ignoring nclx profile",             // HEIF colour description, unused here
  };
  for (const char* h : kHarmless)
    if (m.find(h) != std::string::npos) return true;
  return false;
}

void on_vips_warning(const char*, GLogLevelFlags, const char* message,
                     gpointer) {
  if (t_silent) return;
  ++g_trouble;
  std::lock_guard<std::mutex> hold(g_warn_lock);
  const std::string text = one_line(message);
  if (g_collect && harmless_warning(text)) {
    if (g_harmless.find(text) == std::string::npos)
      g_harmless += (g_harmless.empty() ? "" : "; ") + text;
    return;
  }
  if (g_collect) {
    if (g_collected.find(text) == std::string::npos) {
      // A damaged large image can warn for every tile: keep it short.
      if (++g_collected_count <= 3) {
        if (!g_collected.empty()) g_collected += "; ";
        g_collected += text;
      }
    }
    return;
  }
  if (!g_quiet && !g_shared)
    std::fprintf(stderr, "fenwire: libvips: %s\n", text.c_str());
}

// A header that makes libvips set an impossible property (a width of 0, say)
// only shows as a GLib warning, and the image then gets made-up sizes; such
// warnings, and any critical, mean the file cannot be trusted.
std::string g_fatal;

void on_glib_trouble(const char* domain, GLogLevelFlags, const char* message,
                     gpointer) {
  if (t_silent) return;
  ++g_trouble;
  std::lock_guard<std::mutex> hold(g_warn_lock);
  if (g_collect) {
    if (g_fatal.empty()) g_fatal = one_line(message);
    return;
  }
  if (!g_quiet && !g_shared)
    std::fprintf(stderr, "fenwire: %s: %s\n", domain != nullptr ? domain : "GLib",
                 one_line(message).c_str());
}

// GLib ends the process after such a message (an allocation it could not
// make, mostly); the message at least comes as the tool's own.
void on_glib_fatal(const char* domain, GLogLevelFlags, const char* message, gpointer) {
  std::fprintf(stderr, "fenwire: %s: %s; nothing was written\n",
               domain != nullptr ? domain : "GLib", one_line(message).c_str());
  guard_note_explained();
}

}  // namespace

std::string take_fatal() {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  std::string f;
  f.swap(g_fatal);
  return f;
}

void collect_warnings(bool on) {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  g_collect = on;
  g_collected.clear();
  g_collected_count = 0;
  g_fatal.clear();
  g_harmless.clear();
}

std::string take_harmless() {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  std::string h;
  h.swap(g_harmless);
  return h;
}

std::string take_warnings() {
  std::lock_guard<std::mutex> hold(g_warn_lock);
  std::string w;
  w.swap(g_collected);
  if (g_collected_count > 3)
    w += "; and " + std::to_string(g_collected_count - 3) + " more";
  g_collected_count = 0;
  return w;
}

const char kUnknownVipsError[] = "unknown libvips error";

// libvips errors come as one or more "domain: text" lines; keep them on one.
std::string vips_reason(const char* text) {
  std::string s = text != nullptr ? text : "";
  vips_error_clear();
  std::string out;
  size_t start = 0, lines = 0;
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(start, end - start);
    // A damaged large image can fail in every tile: keep the message short.
    if (!line.empty() && ++lines <= 3) {
      if (!out.empty()) out += "; ";
      out += line;
    }
    start = end + 1;
  }
  if (lines > 3) out += "; and " + std::to_string(lines - 3) + " more";
  return out.empty() ? kUnknownVipsError : out;
}

void install_message_handlers(bool quiet) {
  const auto fatal = static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION);
  for (const char* domain : {"GLib", "GLib-GObject", "GThread", "VIPS"})
    g_log_set_handler(domain, fatal, on_glib_fatal, nullptr);
  // Set before libvips starts, so that its module loading is heard too.
  g_quiet = quiet;
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, on_vips_warning, nullptr);
  g_log_set_handler("VIPS", G_LOG_LEVEL_CRITICAL, on_glib_trouble, nullptr);
  for (const char* domain : {"GLib-GObject", "GModule"})
    g_log_set_handler(domain,
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING |
                                                  G_LOG_LEVEL_CRITICAL),
                      on_glib_trouble, nullptr);
}

void image_io_set_shared(bool on) { g_shared = on; }

uint64_t image_io_trouble() { return g_trouble; }

bool shared_reads() { return g_shared; }

bool thread_silent() { return t_silent; }

void set_thread_silent(bool on) { t_silent = on; }
