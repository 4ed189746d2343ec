// The GIMP 2.10 dialog with its live preview.
#pragma once

#include <gtk/gtk.h>
#include <libgimp/gimp.h>

#include "fenwire/settings.h"

// The selection's bounding box in drawable coordinates.
struct SelectionBox {
  gint x, y, width, height;
};

// A display the dialogs can open on, found as gimp_ui_init would look for
// it: GTK leaves the process when it finds none there.
bool fenwire_display_available();

// Connects a signal handler as both GTK 2 files of the dialog do.
inline void fenwire_connect(gpointer object, const char* signal, GCallback func,
                            gpointer data) {
  gtk_signal_connect_full(GTK_OBJECT(object), signal, func, nullptr, data,
                          nullptr, FALSE, FALSE);
}

// Shows the dialog for the selection `sel` of `drawable`, editing `vals` in
// place. Returns TRUE when it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable, const SelectionBox& sel,
                        LineVals& vals);

// Signal handlers of the dialog's controls.
void thinning_toggled(GtkWidget* widget, gpointer data);
void color_toggle_update(GtkWidget* widget, gpointer data);
void fenwire_radio_button_callback(GtkWidget* widget, gpointer data);
