// The scrollable live preview inside the dialog.
#pragma once

#include <gtk/gtk.h>
#include <libgimp/gimp.h>

#include "fenwire/settings.h"
#include "host210.h"

// Fills `frame` with the preview button, its scrollbars and the automatic
// preview switch, and renders the first picture of the selection `sel` of
// `drawable`, filtered with `vals` (read at every refresh, so the dialog's
// edits show).
void fenwire_preview_new(GtkWidget* frame, GimpDrawable* drawable,
                         const SelectionBox& sel, const LineVals* vals);

// Frees the preview's buffers when its dialog closes.
void preview_exit();

// Refreshes with the filter when automatic preview is on. Ignores its
// arguments so it can follow any signal.
void filter_preview(GtkWidget* widget, gpointer data);
