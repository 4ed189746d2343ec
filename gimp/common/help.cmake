# Fenwire's help for GIMP, made at build time from the README's sections
# (gimp/common/help-pages.txt says which) with cmark-gfm: a help domain
# folder, <dir>/en/gimp-help.xml with the pages beside it. Each plug-in
# registers the folder beside its own executable as its help domain.
#
#   fenwire_gimp_help(TARGET OUT_DIR)   custom target making OUT_DIR
#   fenwire_install_gimp_help(OUT_DIR DESTINATION COMPONENT [...])
#   fenwire_install_gimp_help_user(OUT_DIR ENV_VAR DEFAULT_PROFILE PLUGIN COMPONENT [...])
set(FENWIRE_HELP_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. CACHE INTERNAL "")

function(fenwire_gimp_help target out_dir)
  find_program(FENWIRE_CMARK cmark-gfm REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_root ${FENWIRE_HELP_ROOT})
  set(_gen ${_root}/gimp/common/make_help.py)
  set(_pages ${_root}/gimp/common/help-pages.txt)
  file(GLOB _images ${_root}/docs/images/*.png)
  add_custom_command(
    OUTPUT ${out_dir}/en/gimp-help.xml
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out_dir}
    COMMAND ${Python3_EXECUTABLE} ${_gen} ${_root}/README.md ${FENWIRE_CMARK}
            ${out_dir} ${_pages}
    DEPENDS ${_gen} ${_pages} ${_root}/README.md ${_images}
    COMMENT "Making Fenwire's GIMP help from the README"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out_dir}/en/gimp-help.xml)
endfunction()

function(fenwire_install_gimp_help out_dir destination component)
  install(DIRECTORY ${out_dir}/ DESTINATION ${destination}
          COMPONENT ${component} ${ARGN})
endfunction()

# Into the user's profile beside the plug-in, found as
# fenwire_install_gimp_plugin finds it.
function(fenwire_install_gimp_help_user out_dir env_var default_profile plugin component)
  fenwire_profile_code(_find_profile ${env_var} ${default_profile})
  install(CODE "${_find_profile}
    file(INSTALL \"${out_dir}/\" DESTINATION \"\${_profile}/plug-ins/${plugin}/help\")
  " COMPONENT ${component} ${ARGN})
endfunction()
