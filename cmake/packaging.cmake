# ---- Installing, and the Debian packages -----------------------------------
# cmake --install puts the programs in bin/ and their data in share/corvalen/,
# with a launcher, an icon, AppStream data and manual pages. cpack makes one
# Debian package per component, each depending on the libraries its own
# programs link:
#   window  corvalen      the window, its diagram, launcher, icons, AppStream data
#   cli     corvalen-cli  the command line: libc and the C++ runtime only
#   sim     corvalen-sim  the simulated gateway, the simulated board and the
#                         gateway firmware's hex
#   common  corvalen-common  the udev rule both corvalen and corvalen-cli
#                         depend on (architecture all)
# Each program, the component (package) it goes into; each has a manual page
# of its name in packaging/man/ and is stripped as Debian strips.
set(CORVALEN_PROGRAMS corvalen:window corvalen-cli:cli corvalen-gateway-sim:sim corvalen-avr-rig:sim)
foreach(entry ${CORVALEN_PROGRAMS})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 program)
  list(GET entry 1 component)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  # Manual pages go compressed, without a time stamp.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/man/${program}.1 > ${CMAKE_BINARY_DIR}/man/${program}.1.gz
    DEPENDS packaging/man/${program}.1)
  list(APPEND MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  # No .comment (the compiler's version) or .note section is left, whichever
  # strip ran first.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                  RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR \"strip ${program} failed\")
  endif()
endif()" COMPONENT ${component})
endforeach()
install(FILES assets/DS2430.jpg DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalen COMPONENT window)
# The serial adapters, open to the user at the seat (udev's uaccess): one
# rule, in a package of its own that both packages opening ports depend on,
# so that either comes alone and neither brings in the other's libraries.
install(FILES packaging/udev/60-corvalen.rules DESTINATION lib/udev/rules.d COMPONENT common)
# The shells' completion scripts, made by corvalen-cli from its own option
# table, each where its shell looks: bash-completion loads corvalen-cli on
# the first Tab after it, zsh autoloads _corvalen-cli from its vendor folder
# on $fpath, fish its .fish from vendor_completions.d.
set(CORVALEN_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completion)
add_custom_command(OUTPUT ${CORVALEN_COMPLETION_DIR}/corvalen-cli ${CORVALEN_COMPLETION_DIR}/_corvalen-cli
                          ${CORVALEN_COMPLETION_DIR}/corvalen-cli.fish
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVALEN_COMPLETION_DIR}
  COMMAND $<TARGET_FILE:corvalen-cli> completion bash > ${CORVALEN_COMPLETION_DIR}/corvalen-cli
  COMMAND $<TARGET_FILE:corvalen-cli> completion zsh > ${CORVALEN_COMPLETION_DIR}/_corvalen-cli
  COMMAND $<TARGET_FILE:corvalen-cli> completion fish > ${CORVALEN_COMPLETION_DIR}/corvalen-cli.fish
  DEPENDS corvalen-cli)
add_custom_target(completion_scripts ALL DEPENDS ${CORVALEN_COMPLETION_DIR}/corvalen-cli)
install(FILES ${CORVALEN_COMPLETION_DIR}/corvalen-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  COMPONENT cli)
install(FILES ${CORVALEN_COMPLETION_DIR}/_corvalen-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
  COMPONENT cli)
install(FILES ${CORVALEN_COMPLETION_DIR}/corvalen-cli.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)
if(TARGET firmware)
  # The hex is what avrdude flashes; the rig reads it too.
  install(FILES ${CMAKE_BINARY_DIR}/firmware/corvalen-gateway.hex
          DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalen/firmware COMPONENT firmware)
endif()
install(FILES packaging/org.example.corvalen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES packaging/org.example.corvalen.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
install(FILES packaging/icons/org.example.corvalen.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
foreach(size 16 24 32 48 64 128 256)
  install(FILES packaging/icons/org.example.corvalen-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME org.example.corvalen.png
          COMPONENT window)
endforeach()
# The changelog goes compressed, without a time stamp.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS packaging/changelog)
add_custom_target(package_docs ALL DEPENDS ${MAN_OUTPUTS} ${CMAKE_BINARY_DIR}/changelog.gz)

set(CORVALEN_PACKAGES corvalen:window corvalen-cli:cli corvalen-sim:sim corvalen-firmware:firmware
                      corvalen-common:common)
foreach(entry ${CORVALEN_PACKAGES})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 component)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Corvalen developers <corvalen@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window cli sim firmware common)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvalen.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The lines after each summary; CPack indents them and marks the empty one.
set(CORVALEN_ABOUT "Corvalen reads, edits and writes the 32-byte data memory, the 8-byte
one-time application register and the status register of DS2430 1-Wire
EEPROMs through a small serial gateway, such as the open firmware for an
Arduino Uno or Nano that comes with it.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME corvalen)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "read, edit and write DS2430 1-Wire EEPROMs: the window
${CORVALEN_ABOUT}

This package holds the window (corvalen): one chip at a time, by hand, with
a built-in simulated gateway to try it without hardware.")
# The window's layout is measured in Liberation Sans (the design's Arial):
# without it the labels of a minimal system are cut.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "fonts-liberation, corvalen-common (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "corvalen-cli, corvalen-sim, corvalen-firmware")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME corvalen-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "corvalen-common (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "corvalen-firmware, avrdude")
set(CPACK_COMPONENT_CLI_DESCRIPTION "1-Wire EEPROMs from scripts and production lines
${CORVALEN_ABOUT}

This package holds the command line (corvalen-cli) for scripts, test
benches and production lines. It reads, writes, verifies and locks the
DS2430, DS2431, DS28E07, DS2433 and DS28EC20, and reads the DS2502 and
DS2501, through the gateway, a DS2480B adapter (DS9097U) or a passive
DS9097-style adapter: a backup before every write, verification after it,
a consented lock, and programming stations that share one job in an SQLite
file or a PostgreSQL database. It needs no display.")
set(CPACK_DEBIAN_SIM_PACKAGE_NAME corvalen-sim)
set(CPACK_COMPONENT_SIM_DESCRIPTION "simulated gateways and the gateway firmware for Corvalen
${CORVALEN_ABOUT}

This package holds a simulated gateway on a pseudo-terminal
(corvalen-gateway-sim) and the gateway firmware (corvalen-firmware)
running on a simulated board in simavr (corvalen-avr-rig).")
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "corvalen-firmware (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_NAME corvalen-firmware)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_FIRMWARE_DESCRIPTION "gateway firmware for Corvalen, for an Arduino Uno or Nano
${CORVALEN_ABOUT}

This package holds the gateway firmware for an ATmega328P at 16 MHz
(corvalen-gateway.hex): 'corvalen-cli firmware --port PORT' prints the
avrdude command that flashes it, and runs it with --flash.")
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SUGGESTS "avrdude, corvalen-cli")
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME corvalen-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "udev rule for Corvalen's USB-serial gateways and adapters
${CORVALEN_ABOUT}

This package holds what the window (corvalen) and the command line
(corvalen-cli) share: a udev rule that lets the user logged in at the seat
open the USB-serial chips a gateway or 1-Wire adapter sits behind (FTDI,
CH340, CP210x, PL2303, the Uno's ATmega16U2) without joining the group
dialout.")
# cpack checks that it runs in the build folder it was made for: in a copy
# it would package the original's files.
# Without git (a source tarball), file times come from the newest changelog entry.
file(STRINGS packaging/changelog changelog_dates REGEX "^ -- .*  ")
list(GET changelog_dates 0 newest_entry)
string(REGEX REPLACE "^.*  (.*)$" "\\1" newest_entry "${newest_entry}")
execute_process(COMMAND date -d "${newest_entry}" +%s OUTPUT_VARIABLE CORVALEN_FALLBACK_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(packaging/cpack-project.cmake.in ${CMAKE_BINARY_DIR}/CPackProject.cmake @ONLY)
# Named from where cpack reads its configuration, so that a copy of this
# folder reads its own.
set(CPACK_PROJECT_CONFIG_FILE "\${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake")
include(CPack)

