// What must not outlive the process: the named file between linking the
// finished output in and renaming it over OUTPUT, and libvips's temporary
// files. Every catchable signal that would end the process removes them
// first; normal exit removes them too.
#pragma once

#include <string>

// Installs the handlers and points libvips's temporary files (TMPDIR) at a
// private folder. Call before libvips starts.
void guard_init();

// Removes the private temporary folder; call after libvips has shut down.
void guard_shutdown();

// The one named temporary file alive, if any; removed on a fatal signal.
// Returns false when the path is too long to keep.
bool guard_arm_file(const std::string& path);
void guard_disarm_file();

// Set once a message about the cause of a coming abort was printed, so that
// the handler does not add a second one.
void guard_note_explained();
