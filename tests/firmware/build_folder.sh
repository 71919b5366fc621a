#!/bin/bash
# The firmware built by CMake from a copy of the tree in a folder whose path holds
# spaces and characters that the shell and make read ("$", "&", "'", "(", "%", "*",
# "`" ...): nothing is written outside that folder, and the image is the same bytes as
# this build's and make -C firmware's, the ELF too (no path gets into either). The
# Makefile refuses an OUT it would split, rather than write to the pieces.
#   build_folder.sh SOURCE_DIR CMAKE GENERATOR MAKE_PROGRAM CXX AVR_GCC AVR_OBJCOPY MAKE HEX ELF
set -euo pipefail
source_dir=$1 cmake=$2 generator=$3 make_program=$4 cxx=$5 avr_gcc=$6 avr_objcopy=$7 make=$8
normal_hex=$9 normal_elf=${10}
failures=0
pass() { echo "PASS: $1"; }
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Everything the build might reach: the folder's parents and siblings, a home and a
# working folder of its own. Only the checkout's folder may change.
around=$work/around
root=$around/'my projects'/'quo$rvel & it'"'"'s (1) 100% @~!=*?,{x}`y`'
mkdir -p "$root" "$around/home" "$around/cwd"

# The tree as a checkout holds it: not the build folders beside it.
tar -C "$source_dir" --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$root" -xf -

listing() {
    find "$around" -path "$root" -prune -o -printf '%p\t%y\t%s\t%T@\n' | LC_ALL=C sort
}
listing >"$work/before"

build="$root/build dir"
if (
    cd "$around/cwd"
    export HOME=$around/home
    "$cmake" -S "$root" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_CXX_COMPILER="$cxx" -DQUORVEL_AVR_GCC="$avr_gcc" -DQUORVEL_AVR_OBJCOPY="$avr_objcopy" \
        -DBUILD_TESTING=OFF -DQUORVEL_BENCHMARKS=OFF -DQUORVEL_REQUIRE_FIRMWARE=ON
    "$cmake" --build "$build" --target quorvel_firmware
) >"$work/build.log" 2>&1; then
    pass "CMake configures the copy and builds quorvel_firmware in it"
else
    sed 's/^/  /' "$work/build.log"
    fail "CMake configures the copy and builds quorvel_firmware in it"
fi

if cmp "$normal_hex" "$build/firmware/quorvel_board.hex" && cmp "$normal_elf" "$build/firmware/quorvel_board.elf"; then
    pass "the folder's quorvel_board.hex and .elf are this build's, byte for byte"
else
    fail "the folder's quorvel_board.hex and .elf are this build's, byte for byte"
fi

# make -C firmware in that checkout, into a plain folder: the same image.
if (cd "$around/cwd" && "$make" --no-print-directory -C "$root/firmware" OUT="$work/make-out" AVR_GCC="$avr_gcc" \
        AVR_OBJCOPY="$avr_objcopy") >"$work/make.log" 2>&1 \
    && cmp "$normal_hex" "$work/make-out/quorvel_board.hex" && cmp "$normal_elf" "$work/make-out/quorvel_board.elf"; then
    pass "make -C firmware in the folder gives the same quorvel_board.hex and .elf"
else
    sed 's/^/  /' "$work/make.log"
    fail "make -C firmware in the folder gives the same quorvel_board.hex and .elf"
fi

# An OUT with a space, which make would split (its first piece is "$around/my", where
# the pieces of the checkout's path led before), or with characters make reads:
# refused, nothing written.
for out in "$around/my projects/make out" "$around/cwd/make\$out" "$around/cwd/make:out"; do
    if (cd "$around/cwd" && "$make" --no-print-directory -C "$root/firmware" OUT="$out" AVR_GCC="$avr_gcc" \
            AVR_OBJCOPY="$avr_objcopy") >"$work/refused.log" 2>&1; then
        fail "make -C firmware OUT='$out' is refused"
    elif [ -e "$out" ]; then
        fail "make -C firmware OUT='$out' is refused, but made the folder"
    else
        pass "make -C firmware OUT='$out' is refused: $(grep -o '\*\*\* .*' "$work/refused.log" | head -n 1)"
    fi
done

listing >"$work/after"
if diff "$work/before" "$work/after" >"$work/diff"; then
    pass "nothing outside the folder was made or changed ($(wc -l <"$work/before") entries around it)"
else
    sed 's/^/  /' "$work/diff"
    fail "nothing outside the folder was made or changed"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
