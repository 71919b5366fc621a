# Cross-compiling for arm64 with Debian's g++-aarch64-linux-gnu:
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Qt's arm64 libraries come either from this machine's multi-arch packages
# (qt6-base-dev:arm64, qt6-serialport-dev:arm64) or, with -DQUORVEL_SYSROOT=DIR, from an
# arm64 Debian system in DIR with its own qt6-base-dev and qt6-serialport-dev (such as
# the one tools/test-arm64 makes). Qt's code generators (moc, rcc, uic) are this
# machine's own (qt6-base-dev). Built programs run through qemu-user-static: against a
# system in DIR, run them inside it (chroot), as tools/test-arm64 does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Debian's multi-arch library folder, as a native build on that processor has it (for a
# cross build GNUInstallDirs would pick plain lib).
set(CMAKE_INSTALL_LIBDIR lib/aarch64-linux-gnu CACHE PATH "Object code libraries")
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(QUORVEL_SYSROOT "" CACHE PATH "An arm64 Debian system to build against (none: this machine's arm64 packages)")
# The checks CMake compiles in projects of their own see the same system.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_SYSROOT)
if(QUORVEL_SYSROOT)
    set(CMAKE_SYSROOT "${QUORVEL_SYSROOT}")
    set(CMAKE_FIND_ROOT_PATH "${QUORVEL_SYSROOT}")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QUORVEL_SYSROOT}")
    set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QUORVEL_SYSROOT}/usr/share/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's host tools and their CMake files are the ones for this machine.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
