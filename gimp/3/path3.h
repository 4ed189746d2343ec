// "Fenwire to Path..." in GIMP 3: registered by the same plug-in as the
// filter.
#pragma once

#include <libgimp/gimp.h>

GimpProcedure* fenwire_path_procedure(GimpPlugIn* plug_in);
