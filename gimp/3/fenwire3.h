// Shared pieces of the GIMP 3 adapter: pixel formats and the dialog entry.
#pragma once

#include <libgimp/gimp.h>

#include "linevals.h"

#define PLUG_IN_PROC "plug-in-fenwire"
#define PLUG_IN_BINARY "fenwire-gimp3"
#define PLUG_IN_ROLE "gimp-fenwire"

// The 8-bit non-linear format a GIMP 2.10 plug-in would have been handed
// for this drawable: gray, gray+alpha, RGB or RGBA.
const Babl* fenwire_format(GimpDrawable* drawable);

// Shows the dialog for `drawable`, editing `vals` in place. Returns TRUE
// when it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable, LineVals& vals);
