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

// Named temporary files, each kept as a folder handle and a name in it, so
// that a name fits wherever the output's own name does. A fatal signal
// removes every one alive, and no new one can appear while it does: a file
// is created (or linked in) between guard_create_begin and
// guard_create_end, and the handler waits for creations under way.
//
// guard_create_begin holds the calling thread's signals and returns a slot;
// once the process is going down it never returns (nothing may be created
// then, and nothing printed).
int guard_create_begin();
// Ends the creation: `name` in `dirfd` is kept in the slot, or, when `name`
// is null (nothing was created), the slot is freed. Signals are let through
// again.
void guard_create_end(int slot, int dirfd, const char* name);
// The name is gone (renamed over the output or removed): frees the slot.
// Call before `dirfd` is closed.
void guard_release(int slot);

// Set once a message about the cause of a coming abort was printed, so that
// the handler does not add a second one.
void guard_note_explained();
