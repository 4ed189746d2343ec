/*
 * Reports the dialog as not ended with OK, showing nothing and leaving lvals unchanged.
 */
#include "fenwire_dialog.h"

gboolean fenwire_dialog(GimpDrawable*) { return FALSE; }
