# The Windows programs' resources: the icon, made at build time from the
# PNGs in packaging/icons into one .ico of every size (icoutils' icotool),
# the version information Explorer shows, and each program's manifest.
enable_language(RC)
find_program(ICOTOOL icotool REQUIRED)

set(CORVALEN_ICON ${CMAKE_BINARY_DIR}/corvalen.ico)
set(_corvalen_icon_pngs)
foreach(size 16 24 32 48 64 128)
  list(APPEND _corvalen_icon_pngs ${CMAKE_SOURCE_DIR}/packaging/icons/org.example.corvalen-${size}.png)
endforeach()
set(_corvalen_icon_large ${CMAKE_SOURCE_DIR}/packaging/icons/org.example.corvalen-256.png)
# The largest size stored as PNG, the others as bitmaps, as Windows' own
# icons are.
add_custom_command(OUTPUT ${CORVALEN_ICON}
  COMMAND ${ICOTOOL} -c -o ${CORVALEN_ICON} ${_corvalen_icon_pngs} -r ${_corvalen_icon_large}
  DEPENDS ${_corvalen_icon_pngs} ${_corvalen_icon_large}
  COMMENT "Making the icon from packaging/icons"
  VERBATIM)
add_custom_target(corvalen_icon DEPENDS ${CORVALEN_ICON})

# corvalen_windows_resources(TARGET FILE DESCRIPTION MANIFEST): TARGET's
# program, FILE.exe, gets the icon, its version information and MANIFEST.
function(corvalen_windows_resources target file description manifest)
  set(CORVALEN_RC_FILE ${file})
  get_filename_component(CORVALEN_RC_NAME ${file} NAME_WE)
  set(CORVALEN_RC_DESCRIPTION ${description})
  set(CORVALEN_RC_ICON ${CORVALEN_ICON})
  set(CORVALEN_RC_MANIFEST ${CMAKE_BINARY_DIR}/${CORVALEN_RC_NAME}.manifest)
  configure_file(${manifest} ${CORVALEN_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_BINARY_DIR}/${CORVALEN_RC_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/${CORVALEN_RC_NAME}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/${CORVALEN_RC_NAME}.rc PROPERTIES
    OBJECT_DEPENDS "${CORVALEN_ICON};${CORVALEN_RC_MANIFEST}")
  add_dependencies(${target} corvalen_icon)
endfunction()
