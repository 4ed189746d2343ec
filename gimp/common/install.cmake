# Install-time code that sets _profile to the user's GIMP profile, as GIMP
# finds it; for the install(CODE) blocks below and in help.cmake.
function(fenwire_profile_code out env_var default_profile)
  set(${out} "
    set(_env \"\$ENV{${env_var}}\")
    if(NOT \"\${_env}\" STREQUAL \"\")
      set(_profile \"\${_env}\")
      if(NOT IS_ABSOLUTE \"\${_profile}\")
        set(_profile \"\$ENV{HOME}/\${_profile}\")
      endif()
    else()
      set(_profile \"\$ENV{HOME}/${default_profile}\")
    endif()
" PARENT_SCOPE)
endfunction()

# Installs a GIMP plug-in into the user's profile, found at install time as
# GIMP finds it: $ENV_VAR (relative to the home folder unless absolute),
# else ~/DEFAULT_PROFILE. GIMP wants each plug-in in a folder of its own
# name under plug-ins/. file(INSTALL) puts DESTDIR in front itself. Extra
# arguments (EXCLUDE_FROM_ALL) go to install().
#
#   fenwire_install_gimp_plugin(TARGET ENV_VAR DEFAULT_PROFILE COMPONENT [...])
function(fenwire_install_gimp_plugin target env_var default_profile component)
  fenwire_profile_code(_find_profile ${env_var} ${default_profile})
  install(CODE "${_find_profile}
    file(INSTALL \"$<TARGET_FILE:${target}>\"
         DESTINATION \"\${_profile}/plug-ins/$<TARGET_FILE_NAME:${target}>\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  " COMPONENT ${component} ${ARGN})
endfunction()

# The folder a pkg-config variable names (VARIABLE of MODULE), relative to
# that module's own prefix, so that it lands under CMAKE_INSTALL_PREFIX and
# DESTDIR like any other install() destination. FALLBACK when the module or
# the variable is missing, or the folder lies outside the module's prefix.
#
#   fenwire_pkg_install_dir(OUT MODULE VARIABLE FALLBACK)
function(fenwire_pkg_install_dir out module variable fallback)
  find_package(PkgConfig REQUIRED)
  pkg_get_variable(_dir ${module} ${variable})
  pkg_get_variable(_prefix ${module} prefix)
  set(_rel "${fallback}")
  if(_dir AND _prefix)
    cmake_path(IS_PREFIX _prefix "${_dir}" NORMALIZE _under)
    if(_under)
      cmake_path(RELATIVE_PATH _dir BASE_DIRECTORY "${_prefix}" OUTPUT_VARIABLE _rel)
    endif()
  endif()
  set(${out} "${_rel}" PARENT_SCOPE)
endfunction()

# Installs a GIMP plug-in for everyone: <gimplibdir>/plug-ins/NAME/NAME, with
# gimplibdir taken from PKG_MODULE (gimp-2.0) and put under the install prefix.
#
#   fenwire_install_gimp_plugin_system(TARGET PKG_MODULE FALLBACK_LIBDIR COMPONENT)
function(fenwire_install_gimp_plugin_system target pkg_module fallback component)
  fenwire_pkg_install_dir(_libdir ${pkg_module} gimplibdir "${fallback}")
  install(TARGETS ${target}
          RUNTIME DESTINATION "${_libdir}/plug-ins/$<TARGET_FILE_NAME:${target}>"
          COMPONENT ${component})
endfunction()
