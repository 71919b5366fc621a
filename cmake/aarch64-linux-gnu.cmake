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
set(QUORVEL_CROSS_TRIPLE aarch64-linux-gnu)
set(QUORVEL_CROSS_PROCESSOR aarch64)
set(QUORVEL_CROSS_ARCH arm64)
set(QUORVEL_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
