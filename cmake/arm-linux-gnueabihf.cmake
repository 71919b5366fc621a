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
set(QUORVEL_CROSS_TRIPLE arm-linux-gnueabihf)
set(QUORVEL_CROSS_PROCESSOR armv7l)
set(QUORVEL_CROSS_ARCH armhf)
set(QUORVEL_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
