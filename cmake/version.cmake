# Reads the project's version from VERSION at the top of the source tree into
# FENWIRE_VERSION, for every CMake project of the repository (the top level,
# the GIMP 3 plug-in and the GEGL module built on their own). A change to the
# file reconfigures.
get_filename_component(_fenwire_top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(STRINGS ${_fenwire_top}/VERSION FENWIRE_VERSION LIMIT_COUNT 1
     REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+$")
if(NOT FENWIRE_VERSION)
  message(FATAL_ERROR "${_fenwire_top}/VERSION must hold one version, MAJOR.MINOR.PATCH")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_fenwire_top}/VERSION)
