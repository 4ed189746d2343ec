// State shared by the run procedure, the dialog and the preview.
#pragma once

#include <libgimp/gimp.h>

#include "linevals.h"

extern LineVals lvals;
extern GimpDrawable* drawable;
// Selection bounding box in drawable coordinates; x2/y2 exclusive.
extern gint sel_x1, sel_y1, sel_x2, sel_y2, sel_width, sel_height;

// Processes the selection of `drawable` with the current lvals.
void fenwire(GimpDrawable* drawable);
