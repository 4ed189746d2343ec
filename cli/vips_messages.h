// What libvips and GLib say while files are read and written: printed,
// collected for the file being decoded, or only counted.
#pragma once

#include <string>

// Hooks the tool's handlers into GLib's log before libvips starts.
// `quiet` drops libvips's own warnings.
void install_message_handlers(bool quiet);

// Collecting starts (or ends) afresh: what was collected is dropped.
void collect_warnings(bool on);
// What was collected since, each taken once: a warning or critical that
// makes the header untrustworthy, the warnings that mean damaged pixels,
// and those that never do.
std::string take_fatal();
std::string take_warnings();
std::string take_harmless();

// A libvips error text on one line, at most three of its lines kept; the
// libvips error buffer is cleared.
std::string vips_reason(const char* text);
// What vips_reason gives for an empty text.
extern const char kUnknownVipsError[];

// While set, the calling thread's messages are neither printed, collected
// nor counted.
bool thread_silent();
void set_thread_silent(bool on);

// Whether several files are in flight (image_io_set_shared).
bool shared_reads();
