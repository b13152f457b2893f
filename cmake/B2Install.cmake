# The install a player uses: one self-contained folder (the prefix) holding
# the program, its menu icons and two scripts. The program's folder is its
# data folder, so the game ("app/"), the log and the self-updater all write
# there. The install then adds the launcher to the user's application menu
# (XDG_DATA_HOME), unless DESTDIR is set or B2_INSTALL_NO_REGISTER=1 is in the
# environment (packaging, scripts/package).
#
#   cmake --install build --prefix ~/Games/Brimholt2
#   ~/Games/Brimholt2/uninstall       removes exactly that again, never app/
if(NOT TARGET Brimholt2)
  return()
endif()

# A player's own folder rather than a system one: the launcher writes next to
# itself.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/Games/Brimholt2" CACHE PATH "Install folder" FORCE)
endif()

# The menu icons, drawn at build time from the page's emblem when the page
# has one, else from the configuration's window icon.
add_executable(b2_icon_export "${CMAKE_SOURCE_DIR}/packaging/icon_export.cpp")
target_link_libraries(b2_icon_export PRIVATE b2_config PkgConfig::GTK3)
b2_target_defaults(b2_icon_export)

set(B2_ICON_EMBLEM "${CMAKE_SOURCE_DIR}/ui/public/favicon.svg")
set(_b2_icons "${CMAKE_BINARY_DIR}/packaging/icons")
set(_b2_icon_args "${_b2_icons}")
set(_b2_icon_deps b2_icon_export)
if(EXISTS "${B2_ICON_EMBLEM}")
  list(APPEND _b2_icon_args "${B2_ICON_EMBLEM}")
  list(APPEND _b2_icon_deps "${B2_ICON_EMBLEM}")
endif()
add_custom_command(OUTPUT "${_b2_icons}/256x256/apps/brimholt2.png"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_b2_icons}"
  COMMAND b2_icon_export ${_b2_icon_args}
  DEPENDS ${_b2_icon_deps}
  COMMENT "Drawing the menu icons" VERBATIM)
add_custom_target(b2_menu_icons ALL DEPENDS "${_b2_icons}/256x256/apps/brimholt2.png")

install(TARGETS Brimholt2 RUNTIME DESTINATION .)
install(DIRECTORY "${_b2_icons}/" DESTINATION share/icons/hicolor)
if(EXISTS "${B2_ICON_EMBLEM}")
  install(FILES "${B2_ICON_EMBLEM}" DESTINATION share/icons/hicolor/scalable/apps RENAME brimholt2.svg)
endif()
install(PROGRAMS "${CMAKE_SOURCE_DIR}/packaging/register-desktop" "${CMAKE_SOURCE_DIR}/packaging/uninstall"
  DESTINATION .)

# Last: the list of what this install put into the folder (uninstall reads
# it), then the menu registration.
install(CODE [[
  set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_list "")
  foreach(_f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(RELATIVE_PATH _rel "${_root}" "${_f}")
    string(APPEND _list "${_rel}\n")
  endforeach()
  string(APPEND _list ".installed-files\n")
  file(WRITE "${_root}/.installed-files" "${_list}")
  if("$ENV{DESTDIR}" STREQUAL "" AND NOT "$ENV{B2_INSTALL_NO_REGISTER}" STREQUAL "1")
    execute_process(COMMAND sh "${_root}/register-desktop" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(WARNING "The launcher was installed but not added to the application menu")
    endif()
  endif()
]])
