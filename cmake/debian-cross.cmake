# What the cross toolchain files share: Debian's cross compiler for one processor,
# against this machine's multi-arch packages or a Debian system of that processor.
# The file that includes this sets:
#   QUORVEL_CROSS_TRIPLE     the GNU triple (aarch64-linux-gnu, arm-linux-gnueabihf)
#   QUORVEL_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR's value
#   QUORVEL_CROSS_ARCH       Debian's name of the processor (arm64, armhf)
#   QUORVEL_CROSS_QEMU       the qemu-user-static program that runs its code
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUORVEL_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVEL_CROSS_TRIPLE})
# Debian's multi-arch library folder, as a native build on that processor has it (for a
# cross build GNUInstallDirs would pick plain lib). Given already, as debhelper gives it
# (-D without a type), it is left alone: a PATH entry set over that would be made
# absolute, below the build folder.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR lib/${QUORVEL_CROSS_TRIPLE} CACHE PATH "Object code libraries")
endif()
set(CMAKE_C_COMPILER ${QUORVEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_CROSS_TRIPLE}-g++)

# Given as -DQUORVEL_SYSROOT=DIR or in the environment (debian/rules build under
# dpkg-architecture, with CMAKE_TOOLCHAIN_FILE there too, as tools/test-arm64 runs it).
set(QUORVEL_SYSROOT "$ENV{QUORVEL_SYSROOT}" CACHE PATH "An ${QUORVEL_CROSS_ARCH} Debian system to build against (none: this machine's ${QUORVEL_CROSS_ARCH} packages)")
# The checks CMake compiles in projects of their own see the same system.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_SYSROOT)
if(QUORVEL_SYSROOT)
    set(CMAKE_SYSROOT "${QUORVEL_SYSROOT}")
    set(CMAKE_FIND_ROOT_PATH "${QUORVEL_SYSROOT}")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QUORVEL_SYSROOT}")
    set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_SYSROOT}/usr/lib/${QUORVEL_CROSS_TRIPLE}/pkgconfig:${QUORVEL_SYSROOT}/usr/share/pkgconfig")
    # This machine's pkg-config reads the system's files (above), where debhelper's
    # cross build names the processor's own pkg-config, which needs that processor's
    # packages installed here.
    set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "pkg-config" FORCE)
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${QUORVEL_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_CROSS_QEMU} -L /usr/${QUORVEL_CROSS_TRIPLE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's host tools and their CMake files are the ones for this machine.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
