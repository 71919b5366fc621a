# Cross-compiling for armhf (32-bit ARM) with Debian's g++-arm-linux-gnueabihf:
#
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Qt's armhf libraries come either from this machine's multi-arch packages
# (qt6-base-dev:armhf, qt6-serialport-dev:armhf) or, with -DQUORVEL_SYSROOT=DIR, from an
# armhf Debian system in DIR with its own qt6-base-dev and qt6-serialport-dev (such as
# the one tools/test-arm64 --arch armhf makes). Qt's code generators (moc, rcc, uic) are this
# machine's own (qt6-base-dev). Built programs run through qemu-user-static: against a
# system in DIR, run them inside it (chroot), as tools/test-arm64 --arch armhf does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Debian's multi-arch library folder, as a native build on that processor has it (for a
# cross build GNUInstallDirs would pick plain lib).
set(CMAKE_INSTALL_LIBDIR lib/arm-linux-gnueabihf CACHE PATH "Object code libraries")
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(QUORVEL_SYSROOT "" CACHE PATH "An armhf Debian system to build against (none: this machine's armhf packages)")
# The checks CMake compiles in projects of their own see the same system.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_SYSROOT)
if(QUORVEL_SYSROOT)
    set(CMAKE_SYSROOT "${QUORVEL_SYSROOT}")
    set(CMAKE_FIND_ROOT_PATH "${QUORVEL_SYSROOT}")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QUORVEL_SYSROOT}")
    set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${QUORVEL_SYSROOT}/usr/share/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's host tools and their CMake files are the ones for this machine.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
