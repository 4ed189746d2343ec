# Installs a GIMP plug-in into the user's profile, found at install time as
# GIMP finds it: $ENV_VAR (relative to the home folder unless absolute),
# else ~/DEFAULT_PROFILE. GIMP wants each plug-in in a folder of its own
# name under plug-ins/. file(INSTALL) puts DESTDIR in front itself.
#
#   fenwire_install_gimp_plugin(TARGET ENV_VAR DEFAULT_PROFILE COMPONENT)
function(fenwire_install_gimp_plugin target env_var default_profile component)
  install(CODE "
    set(_env \"\$ENV{${env_var}}\")
    if(NOT \"\${_env}\" STREQUAL \"\")
      set(_profile \"\${_env}\")
      if(NOT IS_ABSOLUTE \"\${_profile}\")
        set(_profile \"\$ENV{HOME}/\${_profile}\")
      endif()
    else()
      set(_profile \"\$ENV{HOME}/${default_profile}\")
    endif()
    file(INSTALL \"$<TARGET_FILE:${target}>\"
         DESTINATION \"\${_profile}/plug-ins/$<TARGET_FILE_NAME:${target}>\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  " COMPONENT ${component})
endfunction()
