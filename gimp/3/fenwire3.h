// The GIMP 3 plug-in: the GimpPlugIn subclass that registers the filter and
// "Fenwire to Path...".
#pragma once

#include <libgimp/gimp.h>

struct Fenwire {
  GimpPlugIn parent_instance;
};
struct FenwireClass {
  GimpPlugInClass parent_class;
};

GType fenwire_get_type();
#define FENWIRE_TYPE (fenwire_get_type())
