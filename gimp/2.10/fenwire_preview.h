// The scrollable live preview inside the dialog.
#pragma once

#include <libgimp/gimp.h>
#include <gtk/gtk.h>

#include "fenwire_dialog.h"

struct PreviewData {
  GtkWidget* widget;  // the GtkPreview
  guchar* dest;       // window block, width x height x bpp, filtered in place
  guchar* even;       // RGB row for rows with bit 3 clear
  guchar* odd;        // RGB row for rows with bit 3 set
  gint bpp;
  gint width;
  gint height;
  gint x1, y1;  // window origin in drawable coordinates
  gint x2, y2;  // exclusive
  gint d_is_gray;
  gint d_is_rgb;
  gint bytes;
  gint has_alpha;
};

extern PreviewData preview_d;
extern GtkObject* hscroll_data;
extern GtkObject* vscroll_data;
// Automatic refresh on every setting change; on in every new process.
extern gint auto_preview;

// Fills `frame` with the preview button, its scrollbars and the automatic
// preview switch, and renders the first picture of the selection `sel` of
// `drawable`, filtered with `vals` (read at every refresh, so the dialog's
// edits show).
void fenwire_preview_new(GtkWidget* frame, GimpDrawable* drawable,
                         const SelectionBox& sel, const LineVals* vals);

void preview_init();
void preview_exit();

// Refreshes with the filter when automatic preview is on. Ignores its
// arguments so it can follow any signal.
void filter_preview(GtkWidget* widget, gpointer data);
// Filtered refresh regardless of the automatic switch.
void filter_preview_force(GtkWidget* widget, gpointer data);
// Shows the window unfiltered.
void filter_preview_through(GtkWidget* widget, gpointer data);
void preview_scroll_callback(GtkAdjustment* adjustment, gpointer data);
void preview_do_row(gint row, gint width, guchar* even, guchar* odd,
                    const guchar* src);
