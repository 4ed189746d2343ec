// Pieces of the GIMP 3 plug-in shared by the run procedure and the dialog.
#pragma once

#include <libgimp/gimp.h>

#include "fenwire/engine.h"
#include "processing.h"

// The 8-bit non-linear format a GIMP 2.10 plug-in would have been handed
// for this drawable: gray, gray+alpha, RGB or RGBA.
const Babl* fenwire_format(GimpDrawable* drawable);
fw::Layout fenwire_layout(GimpDrawable* drawable);

// The automatic threshold needs the whole selection, not the preview's
// window: the thresholds fw::process chooses on it. None unless the
// settings ask for them.
fw::gimp::Thresholds whole_selection_thresholds(GimpDrawable* drawable,
                                                const fw::Settings& s);

// A display the dialogs can open on, found as gimp_ui_init would look for
// it: GTK leaves the process when it finds none there.
bool fenwire_display_available();

// Shows the dialog for `drawable`, editing `s` in place. Returns TRUE when
// it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable, fw::Settings& s);
