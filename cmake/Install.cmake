# Installation layout and the Debian package (CPack).
#
# `cmake --install` puts the program, the simulated board and quorvel-cli in bin, the serial
# library in a private folder beside them, and the desktop entry, icon, AppStream
# entry, manual pages, copyright and changelog in share. Everything is in the
# component "quorvel"; the package holds that component alone, so an install()
# rule added elsewhere without it can never slip a test or a static library into
# the package.

include(GNUInstallDirs)

set(QUORVEL_COMPONENT quorvel)
set(QUORVEL_MAINTAINER "The Quorvel developers <maintainers@quorvel.example.org>")
set(QUORVEL_DEB_RELEASE 1)
# A package is built for the Debian release it is built on (its Depends carry that
# release's library names), so the release is in its version: 0.1.0-1~deb12 and
# 0.1.0-1~deb13 are different files and never replace one another.
cmake_host_system_information(RESULT _quorvel_distro QUERY DISTRIB_ID DISTRIB_VERSION_ID)
list(GET _quorvel_distro 0 _quorvel_distro_id)
list(GET _quorvel_distro 1 _quorvel_distro_version)
if(_quorvel_distro_id STREQUAL "debian" AND _quorvel_distro_version MATCHES "^[0-9]+$")
    string(APPEND QUORVEL_DEB_RELEASE "~deb${_quorvel_distro_version}")
endif()
set(QUORVEL_DEB_VERSION "${PROJECT_VERSION}-${QUORVEL_DEB_RELEASE}")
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

# Debian wants the copyright file under the package's own name, not the project's
# (GNUInstallDirs' DOCDIR would be share/doc/Quorvel).
set(QUORVEL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel)
install(FILES ${QUORVEL_PACKAGING_DIR}/copyright
    DESTINATION ${QUORVEL_DOCDIR} COMPONENT ${QUORVEL_COMPONENT})

# The changelog carries the package version, so it is made from the project's.
configure_file(${QUORVEL_PACKAGING_DIR}/changelog.in ${QUORVEL_GENERATED_DIR}/changelog.Debian @ONLY)

# Manual pages and the changelog are installed gzipped with -9n (best compression,
# no name or time stamp), as Debian expects; where gzip is missing, plain.
find_program(QUORVEL_GZIP gzip)
set(_quorvel_manpages
    ${QUORVEL_PACKAGING_DIR}/quorvel.1
    ${QUORVEL_PACKAGING_DIR}/quorvel-board.1
    ${QUORVEL_PACKAGING_DIR}/quorvel-cli.1)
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
    add_custom_command(OUTPUT ${QUORVEL_GENERATED_DIR}/changelog.Debian.gz
        COMMAND ${QUORVEL_GZIP} -9nc ${QUORVEL_GENERATED_DIR}/changelog.Debian
                > ${QUORVEL_GENERATED_DIR}/changelog.Debian.gz
        DEPENDS ${QUORVEL_GENERATED_DIR}/changelog.Debian VERBATIM)
    add_custom_target(quorvel_packaging_files ALL
        DEPENDS ${_quorvel_manpages_gz} ${QUORVEL_GENERATED_DIR}/changelog.Debian.gz)
    install(FILES ${_quorvel_manpages_gz}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${QUORVEL_COMPONENT})
    install(FILES ${QUORVEL_GENERATED_DIR}/changelog.Debian.gz
        DESTINATION ${QUORVEL_DOCDIR} COMPONENT ${QUORVEL_COMPONENT})
else()
    message(STATUS "gzip not found: manual pages and changelog are installed uncompressed")
    add_custom_target(quorvel_packaging_files)
    install(FILES ${_quorvel_manpages}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${QUORVEL_COMPONENT})
    install(FILES ${QUORVEL_GENERATED_DIR}/changelog.Debian
        DESTINATION ${QUORVEL_DOCDIR} COMPONENT ${QUORVEL_COMPONENT})
endif()

# --- The Debian package -------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "oscilloscope for a sampling board on a serial port")
set(CPACK_PACKAGE_DESCRIPTION
"Quorvel turns a PC and a microcontroller sampling board on a serial port into a
simple oscilloscope with a spectrum view. Each capture sends the chosen channel
number (1 to 6) to the board as one byte, reads back 501 eight-bit samples at
38400 baud and draws them as a trace over a green grid, or as their spectrum.

The package also holds quorvel-board, a simulated board on a pseudo-terminal
for trying the program without hardware, and quorvel-cli, which lists and
links the serial ports, takes captures from the command line into CSV or
JSON Lines, and writes the board's firmware (included) to an Arduino
Uno-type board through its bootloader with avrdude.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
# Only the component above goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${QUORVEL_COMPONENT};/")

set(CPACK_DEBIAN_PACKAGE_NAME quorvel)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORVEL_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvel.example.org/")
# Library dependencies come from the binaries (dpkg-shlibdeps). The Qt platform
# plugins are loaded at run time, so no binary names them: without them the window
# cannot open at all.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_quorvel_full_private_libdir}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt's Wayland platform lets the window run natively in a Wayland session rather
# than through Xwayland.
# quorvel-cli flash writes the board's firmware with avrdude.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, avrdude")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
