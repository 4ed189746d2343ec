// "Fenwire to Path..." in GIMP 2.10: registered and run by the same binary
// as the filter.
#pragma once

#include <libgimp/gimp.h>

void fenwire_path_query();
void fenwire_path_run(gint nparams, const GimpParam* param,
                      gint* nreturn_vals, GimpParam** return_vals);
