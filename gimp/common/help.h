// Fenwire's own help domain, registered by both GIMP plug-ins: the folder
// "help" beside the plug-in's executable, made from the README at build
// time (gimp/common/help-pages.txt maps the help ids to its pages).
#pragma once

#include <string>

namespace fw::gimp {

inline constexpr const char* kHelpDomain = "org.fenwire.gimp";
inline constexpr const char* kHelpFolder = "help";

// The help domain's folder for a plug-in executable at `executable`: the
// folder beside it. Empty when the path has no folder part.
std::string help_folder(const std::string& executable);

}  // namespace fw::gimp
