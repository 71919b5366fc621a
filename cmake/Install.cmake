# Installation layout.
#
# `cmake --install` puts the program, the simulated board and quorvel-cli in bin, the serial
# library in a private folder beside them, and the board's firmware, the desktop entry,
# icons, AppStream entry, manual pages and quorvel-cli's bash completion in share. The Debian package (debian/) holds
# what it installs, with debhelper's copyright and changelog beside it; everything is in
# the component "quorvel".

include(GNUInstallDirs)

set(QUORVEL_COMPONENT quorvel)
set(QUORVEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QUORVEL_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)

# Folders made by the install get 755 whatever the umask of the one installing.
if(NOT DEFINED CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
    set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
endif()

# The serial library is private to the program: it lives in its own folder under
# the library folder, and the program finds it through a run path relative to
# itself, so an installed tree (or an unpacked package) works wherever it is.
set(QUORVEL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quorvel)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_quorvel_full_private_libdir "${QUORVEL_PRIVATE_LIBDIR}")
else()
    set(_quorvel_full_private_libdir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_PRIVATE_LIBDIR}")
endif()
file(RELATIVE_PATH _quorvel_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${_quorvel_full_private_libdir}")
set_target_properties(quorvel quorvel-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_quorvel_bin_to_lib}")
# qt_standard_project_setup() gives every target a default install run path
# ($ORIGIN and the public library folder); the board and the library need none.
set_target_properties(quorvel-board veldox veldox_network PROPERTIES INSTALL_RPATH "")

install(TARGETS quorvel quorvel-board quorvel-cli
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${QUORVEL_COMPONENT})
# What the install needs built, on its own: the Debian package's build makes only this
# (and the unit tests), not the benchmarks or the emulated board. A file installed
# below that some target makes belongs here too.
add_custom_target(quorvel_package)
add_dependencies(quorvel_package quorvel quorvel-board quorvel-cli veldox quorvel_packaging_files)
# Only the run-time file and its soname link: no libveldox.so development link, and
# no execute bit, which a shared library does not need.
install(TARGETS veldox
    LIBRARY DESTINATION ${QUORVEL_PRIVATE_LIBDIR} COMPONENT ${QUORVEL_COMPONENT}
        NAMELINK_SKIP
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Its network module goes beside it, where the library loads it from.
install(TARGETS veldox_network
    LIBRARY DESTINATION ${QUORVEL_PRIVATE_LIBDIR} COMPONENT ${QUORVEL_COMPONENT}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The board's firmware, built from firmware/ with avr-gcc, for quorvel-cli flash.
# Only the Intel HEX image: exactly what is written to the board.
if(TARGET quorvel_firmware)
    install(FILES ${QUORVEL_FIRMWARE_HEX}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quorvel COMPONENT ${QUORVEL_COMPONENT})
    add_dependencies(quorvel_package quorvel_firmware)
endif()

# Desktop entry and icon are named by the AppStream ID, as desktops look them up.
install(FILES ${QUORVEL_PACKAGING_DIR}/io.github.quorvel.Quorvel.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT ${QUORVEL_COMPONENT})
install(FILES ${QUORVEL_PACKAGING_DIR}/io.github.quorvel.Quorvel.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT ${QUORVEL_COMPONENT})
foreach(size 48 128)
    install(FILES ${QUORVEL_PACKAGING_DIR}/icons/${size}/io.github.quorvel.Quorvel.png
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps COMPONENT ${QUORVEL_COMPONENT})
endforeach()
install(FILES ${QUORVEL_PACKAGING_DIR}/io.github.quorvel.Quorvel.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT ${QUORVEL_COMPONENT})

# quorvel-cli's bash completion, where bash-completion looks for it by the command's
# name; the script asks the program for the words, so it needs no building.
install(FILES ${QUORVEL_PACKAGING_DIR}/quorvel-cli.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME quorvel-cli
    COMPONENT ${QUORVEL_COMPONENT})

# Manual pages are made from packaging/*.1.in with the project's version, and
# installed gzipped with -9n (best compression, no name or time stamp), as Debian
# expects; where gzip is missing, plain. The tests hold each page's options against
# its program's --help.
find_program(QUORVEL_GZIP gzip)
set(_quorvel_manpages)
foreach(name quorvel.1 quorvel-board.1 quorvel-cli.1)
    configure_file(${QUORVEL_PACKAGING_DIR}/${name}.in ${QUORVEL_GENERATED_DIR}/${name} @ONLY)
    list(APPEND _quorvel_manpages ${QUORVEL_GENERATED_DIR}/${name})
endforeach()
if(QUORVEL_GZIP)
    set(_quorvel_gz_outputs)
    set(_quorvel_manpages_gz)
    foreach(page IN LISTS _quorvel_manpages)
        get_filename_component(name ${page} NAME)
        add_custom_command(OUTPUT ${QUORVEL_GENERATED_DIR}/${name}.gz
            COMMAND ${QUORVEL_GZIP} -9nc ${page} > ${QUORVEL_GENERATED_DIR}/${name}.gz
            DEPENDS ${page} VERBATIM)
        list(APPEND _quorvel_manpages_gz ${QUORVEL_GENERATED_DIR}/${name}.gz)
    endforeach()
    add_custom_target(quorvel_packaging_files ALL DEPENDS ${_quorvel_manpages_gz})
    install(FILES ${_quorvel_manpages_gz}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${QUORVEL_COMPONENT})
else()
    message(STATUS "gzip not found: manual pages are installed uncompressed")
    add_custom_target(quorvel_packaging_files)
    install(FILES ${_quorvel_manpages}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${QUORVEL_COMPONENT})
endif()
