// The GIMP 2.10 dialog with its live preview.
#pragma once

#include <libgimp/gimp.h>

#include "fenwire/settings.h"
#include "host210.h"

// A display the dialogs can open on, found as gimp_ui_init would look for
// it: GTK leaves the process when it finds none there.
bool fenwire_display_available();

// Shows the dialog for the selection `sel` of `drawable`, editing
// `settings` in place. Returns TRUE when it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable, const SelectionBox& sel,
                        fw::Settings& settings);
