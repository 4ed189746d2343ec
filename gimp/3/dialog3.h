// The GIMP 3 filter's dialog.
#pragma once

#include <libgimp/gimp.h>

#include "fenwire/settings.h"
#include "trace_job.h"

// A display the dialogs can open on, found as gimp_ui_init would look for
// it: GTK leaves the process when it finds none there.
bool fenwire_display_available();

// Shows the dialog for `drawable`, editing `s` in place. Returns TRUE when
// it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable, fw::Settings& s);

// The "Fenwire to Path" dialog for `drawable`, editing `p` in place, with
// the traced lines previewed over the selection. True when it ended with OK.
bool fenwire_path_dialog(GimpDrawable* drawable, fw::gimp::PathSettings& p);
