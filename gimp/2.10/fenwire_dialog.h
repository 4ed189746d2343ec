// The interactive dialog with its live preview.
#pragma once

#include <libgimp/gimp.h>
#include <gtk/gtk.h>

// Shows the dialog for `drawable`, editing lvals in place. Returns TRUE when
// it ended with OK.
gboolean fenwire_dialog(GimpDrawable* drawable);

// 1 while the White target is chosen.
extern gint color_white;

// Signal handlers of the dialog's controls.
void thinning_toggled(GtkWidget* widget, gpointer data);
void color_toggle_update(GtkWidget* widget, gpointer data);
void fenwire_radio_button_callback(GtkWidget* widget, gpointer data);
