// "Fenwire to Path..." in GIMP 2.10: registered and run by the same binary
// as the filter.
#pragma once

#include <libgimp/gimp.h>

// Scripts' way to curves and joined strokes: plug-in-fenwire-path's
// arguments, then curves and join. A 2.10 procedure's argument list cannot
// grow without breaking the scripts that call it (Script-Fu checks the
// count), so it is a procedure of its own, without a menu entry.
inline constexpr const char* kPathCurvesProcedure = "plug-in-fenwire-path2";

// Whether `name` is one of the two path procedures.
bool fenwire_is_path_procedure(const gchar* name);

void fenwire_path_query();
void fenwire_path_run(gint nparams, const GimpParam* param,
                      gint* nreturn_vals, GimpParam** return_vals);
