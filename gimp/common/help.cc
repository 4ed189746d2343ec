/*
 * Works on the path's text alone and does not check that the folder exists.
 */
#include "help.h"

namespace fw::gimp {

std::string help_folder(const std::string& executable) {
  const size_t slash = executable.find_last_of('/');
  if (slash == std::string::npos) return {};
  return executable.substr(0, slash + 1) + kHelpFolder;
}

}  // namespace fw::gimp
