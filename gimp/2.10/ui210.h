// What the GTK 2 files of the GIMP 2.10 dialogs share.
#pragma once

#include <gtk/gtk.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string>

#include "fenwire/params.h"

// Connects a signal handler the way GIMP 2.10's own plug-ins did.
inline void fenwire_connect(gpointer object, const char* signal, GCallback func,
                            gpointer data) {
  gtk_signal_connect_full(GTK_OBJECT(object), signal, func, nullptr, data,
                          nullptr, FALSE, FALSE);
}

// A scale entry for a setting of the settings table, as every 2.10 dialog
// shows it: its label (`label`, translated, mnemonic placed), its tip, its
// slider range and, where the valid range is wider, a spin button that
// takes the rest. `upper` >= 0 replaces the slider's upper end and holds
// the value to it (the steps follow the drawable's size).
GtkObject* setting_scale(GtkWidget* table, int row, fw::ParamId id,
                         double value, double page, const std::string& label,
                         double upper = -1);
