// The scrollable live preview inside the dialog, with its zoom: the
// selection's pixels at 1:1, or the whole selection fitted.
#pragma once

#include <gtk/gtk.h>
#include <libgimp/gimp.h>

#include "fenwire/settings.h"
#include "host210.h"
#include "processing.h"

// Told the automatic thresholds of the whole selection each time a filtered
// refresh has them (count 0 when none are chosen).
using PreviewThresholds = void (*)(const fw::gimp::Thresholds& t);

// Fills `frame` with the preview button, its scrollbars, the zoom switch and
// the automatic preview switch, and renders the first picture of the
// selection `sel` of `drawable`, filtered with `settings` (read at every
// refresh, so the dialog's edits show).
void fenwire_preview_new(GtkWidget* frame, GimpDrawable* drawable,
                         const SelectionBox& sel, const fw::Settings* settings,
                         PreviewThresholds thresholds);

// Frees the preview's buffers when its dialog closes.
void preview_exit();

// Refreshes with the filter when automatic preview is on. Ignores its
// arguments so it can follow any signal.
void filter_preview(GtkWidget* widget, gpointer data);
