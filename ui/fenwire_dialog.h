// The interactive dialog with its live preview.
#pragma once

#include <libgimp/gimp.h>

// Shows the dialog for `drawable`, editing lvals in place. Returns TRUE when
// it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable);
