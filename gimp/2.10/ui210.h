// What the GTK 2 files of the GIMP 2.10 dialogs share.
#pragma once

#include <gtk/gtk.h>

// Connects a signal handler the way GIMP 2.10's own plug-ins did.
inline void fenwire_connect(gpointer object, const char* signal, GCallback func,
                            gpointer data) {
  gtk_signal_connect_full(GTK_OBJECT(object), signal, func, nullptr, data,
                          nullptr, FALSE, FALSE);
}
