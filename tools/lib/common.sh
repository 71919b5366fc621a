# Shared by the tools/ commands: install what is missing, build, find the programs.
# Source it from bash with the repository root as the working folder.

# Building the programs, and a font for the window to draw its captions with.
QUORVEL_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
    fonts-dejavu-core
)
# The emulated board: avr-gcc for its firmware, simavr to run it.
QUORVEL_EMULATOR_PACKAGES=(gcc-avr binutils-avr avr-libc libsimavr-dev make)
# Flashing through the board's bootloader: avrdude (the package recommends it), and
# for the tests the Uno's own bootloader, which the emulated chip starts in.
QUORVEL_FLASH_TEST_PACKAGES=(avrdude arduino-core-avr)

# Building the Debian packages as Debian does (tools/package; the build dependencies
# themselves come from debian/control), building them a second time in a locale of
# another country and explaining a difference, and the autopkgtest of the installed
# packages with its tests' dependencies (debian/tests/control).
QUORVEL_PACKAGING_PACKAGES=(debhelper git locales diffoscope-minimal autopkgtest
    python3 xvfb xauth xdotool x11-utils x11-apps fonts-dejavu-core)
# Checking them (tools/package --check), the firmware image against one that
# make -C firmware builds here included.
QUORVEL_PACKAGE_CHECK_PACKAGES=(lintian appstream desktop-file-utils xvfb xdotool x11-utils librsvg2-bin
    weston qt6-wayland python3 binutils file gcc-avr binutils-avr avr-libc make)

# What the tests need beyond building: clang's libFuzzer, MPFR for the spectrum's
# reference values, Google Benchmark (the whole tree builds the benchmarks), ip for
# the test run's own network namespace (tools/lib/isolated-run), and an X server for
# the desktop tests.
QUORVEL_TEST_PACKAGES=(
    clang libclang-rt-dev libmpfr-dev libbenchmark-dev iproute2
    xvfb xauth xdotool
    "${QUORVEL_EMULATOR_PACKAGES[@]}" "${QUORVEL_FLASH_TEST_PACKAGES[@]}"
    # The desktops the window is checked on: GNOME's platform theme and default
    # fonts, Wayland (weston, Qt's Wayland platform), the icon renderer.
    qt6-gtk-platformtheme fonts-cantarell fonts-noto-core qt6-wayland weston librsvg2-bin
    # Other serial programs the port locks are checked against: picocom locks the
    # open device with flock, cu writes a UUCP lock file.
    picocom cu
    # The window as screen readers read it: the AT-SPI bus and registry, their client
    # library, a D-Bus session bus; and xclip, which reads the X clipboard.
    at-spi2-core libatspi2.0-dev dbus-daemon dbus-bin xclip
    # Network ports (rfc2217://, tcp://) are tried against Debian's ser2net serving
    # the boards' pseudo-terminals on loopback.
    ser2net
    # quorvel-cli's completion is tried with bash-completion's own functions loaded.
    bash-completion
    "${QUORVEL_PACKAGING_PACKAGES[@]}"
)

# apt's whole output, kept for when an install fails, and the list of every package
# the tools installed (dependencies included, one a line), for taking them back
# (docs/testing.md, "Taking back what the tools installed").
QUORVEL_APT_LOG=build-install/apt.log
QUORVEL_INSTALLED_LIST=/var/lib/quorvel-tools/installed-packages

# The packages installed now, one a line, sorted.
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' 2>/dev/null | awk '$1 == "ii" {print $2}' | sort
}

# Runs apt-get update, then apt-get ARGS, as root (sudo, saying why, when not root),
# with all they print in $QUORVEL_APT_LOG, and adds what got installed to
# $QUORVEL_INSTALLED_LIST: install_with_apt ARGS...
install_with_apt() {
    local log=$PWD/$QUORVEL_APT_LOG before added status=0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        echo "  apt-get installs as root, so sudo may ask for your password."
        sudo=(sudo -p "[sudo] password for %p, for apt-get to install them: " --)
    fi
    echo "  apt's output, while it works (minutes for a first install): $log"
    mkdir -p "$(dirname "$log")"
    echo "== $(date -u '+%F %T') ${0#"$PWD"/}: apt-get $*" >>"$log"
    before=$(installed_packages)
    # Another apt run (a second checkout's, an unattended upgrade) may hold the locks
    # for a while. Through env: sudo's env_reset would drop DEBIAN_FRONTEND, and
    # debconf would then look for a terminal to ask its questions on.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update >>"$log" 2>&1 \
        && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" \
            >>"$log" 2>&1 || status=$?
    added=$(comm -13 <(echo "$before") <(installed_packages))
    if [ -n "$added" ]; then
        "${sudo[@]}" mkdir -p "$(dirname "$QUORVEL_INSTALLED_LIST")"
        echo "$added" | "${sudo[@]}" tee -a "$QUORVEL_INSTALLED_LIST" >/dev/null
    fi
    if [ "$status" -ne 0 ]; then
        tail -n 20 "$log" | sed 's/^/  | /' >&2
        echo "apt-get failed (status $status); all it said is in $log" >&2
        return "$status"
    fi
    echo "  Installed $(grep -c . <<<"$added") package(s) (those named and what they need);" \
        "$QUORVEL_INSTALLED_LIST lists all the tools installed, for taking them back (docs/testing.md)."
}

# Everything tools/test needs of the system it runs in: the packages above and the
# package's build dependencies. Fails at the first install that does.
ensure_test_packages() {
    ensure_packages "${QUORVEL_PACKAGES[@]}" "${QUORVEL_TEST_PACKAGES[@]}" "${QUORVEL_PACKAGE_CHECK_PACKAGES[@]}" \
        && ensure_build_dependencies
}

# Installs the Debian packages that are not installed yet, with apt-get, saying which.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing what ${0#"$PWD"/} needs and this system lacks, ${#missing[@]} Debian package(s): ${missing[*]}"
    install_with_apt install -y --no-install-recommends "${missing[@]}"
}

# Configures a build folder, quietly unless CMake fails, when all it said is shown
# with its reason: configure_tree DIR [cmake options...]
configure_tree() {
    local dir=$1 log
    shift
    log=$(mktemp)
    if ! cmake -S . -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "Configuring $dir failed: CMake's reason is above." >&2
        return 1
    fi
    rm -f "$log"
}

# Configures and builds one build folder: build_tree DIR [cmake options...]
build_tree() {
    local dir=$1
    shift
    configure_tree "$dir" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

# Installs the package's build dependencies, those debian/control names, with apt-get
# build-dep when dpkg-checkbuilddeps finds some missing: ensure_build_dependencies
# [PROFILES] (build profiles such as nocheck, comma-separated).
ensure_build_dependencies() {
    local profiles=${1-} unmet
    ensure_packages dpkg-dev
    unmet=$(dpkg-checkbuilddeps ${profiles:+--build-profiles="$profiles"} 2>&1 >/dev/null) && return 0
    echo "Installing the package's build dependencies that this system lacks (debian/control):" \
        "${unmet#*Unmet build dependencies: }"
    install_with_apt build-dep -y --no-install-recommends ${profiles:+--build-profiles="$profiles"} ./
}

# Where prepare_package_source puts the source copy of this version in DIR:
# package_source_tree DIR prints DIR/quorvel-<upstream version>. A copy of another
# version that an earlier run left there is never the one meant.
package_source_tree() {
    local upstream
    upstream=$(dpkg-parsechangelog -SVersion)
    upstream=${upstream#*:}
    echo "$1/quorvel-${upstream%-*}"
}

# Copies the working tree (changes not committed included) to DIR/quorvel-<version>/
# for dpkg-buildpackage, which leaves the packages in DIR, and prints the copy's path:
# prepare_package_source DIR. On Debian N the copy's changelog gains an entry of
# version <version>~debN, a second newer than the newest one: a package is built for the release
# it is built on (its Depends name that release's libraries), so 0.3.0-1~deb12 and
# 0.3.0-1~deb13 are different files and never replace one another.
prepare_package_source() {
    local dir=$1 version tree number codename
    version=$(dpkg-parsechangelog -SVersion)
    tree=$(package_source_tree "$dir")
    rm -rf "$tree"
    rm -f "$dir"/quorvel_* "$dir"/quorvel-dbgsym_*
    mkdir -p "$tree"
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
        if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --create --null --files-from=- --file=- | tar --extract --file=- --directory="$tree"
    number=$(. /etc/os-release && [ "${ID-}" = debian ] && echo "${VERSION_ID-}" || true)
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
    if [[ "$number" =~ ^[0-9]+$ ]]; then
        {
            printf 'quorvel (%s~deb%s) %s; urgency=medium\n\n' "$version" "$number" "$codename"
            printf '  * Built for Debian %s (%s), with its library names in Depends.\n\n' "$number" "$codename"
            # A second later than the entry it follows: dates must grow.
            printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -SMaintainer)" \
                "$(LC_ALL=C date -u -R -d "@$(($(dpkg-parsechangelog -STimestamp) + 1))")"
            cat debian/changelog
        } >"$tree/debian/changelog"
    fi
    echo "$tree"
}

# The rows the last ctest run of build folder DIR skipped, and why: report_skips DIR.
# As root none may skip but for a reason of its own (such as a desktop font that only
# the GTK runs set up); as another user, the rows that need root say so.
report_skips() {
    local log=$1/Testing/Temporary/LastTest.log
    echo "Rows skipped in $1: $(grep -c '^SKIP' "$log" || true)"
    sed -n 's/^SKIP *: /  /p' "$log"
}

# Waits for a command to succeed, looking every 0.1 s: wait_for PID COMMAND [ARGS...].
# It gives up once the process PID (none when empty) has ended, or after WAIT_SECONDS
# (a minute, which holds on two cores busy with other work); 1 then.
wait_for() {
    local pid=$1 deadline=$((SECONDS + ${WAIT_SECONDS:-60}))
    shift
    until "$@"; do
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            "$@"
            return
        fi
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Whether a window of that title (a regular expression) is shown on $DISPLAY; its id
# in WINDOW_ID (xdotool). For wait_for.
shown_window() {
    WINDOW_ID=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$WINDOW_ID" ]
}

# The plot (Picture1, at 16,16 in the window at the screen's corner, 513 x 265) of an
# xwd screen dump, as raw pixels: plot_of FILE.
plot_of() {
    python3 - "$1" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', data[:100])
size, bits, stride, ncolors = h[0], h[11], h[12], h[19]
n, start = bits // 8, size + 12 * ncolors
sys.stdout.buffer.write(b''.join(data[start + y * stride + 16 * n:start + y * stride + (16 + 513) * n] for y in range(16, 16 + 265)))
PYTHON
}

# For wait_for after a click on Start, with the window at the screen's corner: dumps
# the screen into FOLDER/now.xwd, and succeeds once the plot differs from
# FOLDER/before.plot (plot_of the screen before the click) and is the same as at the
# last look, 0.4 s before: the capture has been drawn (while one runs the window
# draws nothing). plot_drawn FOLDER
plot_drawn() {
    local folder=$1
    xwd -root -silent >"$folder/now.xwd"
    plot_of "$folder/now.xwd" >"$folder/now.plot"
    if ! cmp -s "$folder/now.plot" "$folder/before.plot" && [ -f "$folder/last.plot" ] \
        && cmp -s "$folder/now.plot" "$folder/last.plot"; then
        return 0
    fi
    mv "$folder/now.plot" "$folder/last.plot"
    sleep 0.4
    return 1
}

# Starts the simulated board (or $BOARD_PROGRAM) in the background in port folder $1, with the
# remaining arguments; sets BOARD_PID once its link line has appeared.
start_board() {
    local ports=$1
    shift
    local log="$ports/.board.out"
    VELDOX_PORTS="$ports" "${BOARD_PROGRAM:-$BUILD_DIR/boards/simulated/quorvel-board}" "$@" >"$log" 2>&1 &
    BOARD_PID=$!
    if wait_for "$BOARD_PID" grep -q -- '->' "$log" 2>/dev/null; then
        cat "$log"
        return 0
    fi
    echo "The simulated board did not start:" >&2
    cat "$log" >&2
    return 1
}

# Lets this machine run programs of another processor through qemu-user-static and the
# kernel's binfmt_misc: ensure_foreign_programs aarch64|arm. Mounts binfmt_misc where it
# is not, and registers Debian's interpreter entry once (needs root).
ensure_foreign_programs() {
    local cpu=$1 dir=/proc/sys/fs/binfmt_misc
    local conf=/usr/lib/binfmt.d/qemu-$cpu.conf
    ensure_packages qemu-user-static
    [ -f "$conf" ] || { echo "$conf is missing (qemu-user-static)" >&2; return 1; }
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if [ ! -e "$dir/register" ]; then
        "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$dir"
    fi
    # An entry made by systemd-binfmt or binfmt-support, or by an earlier run, is kept.
    if [ ! -e "$dir/qemu-$cpu" ]; then
        # The file is one line, ":name:type:offset:magic:mask:interpreter:flags".
        grep -v '^#' "$conf" | head -n 1 | "${sudo[@]}" tee "$dir/register" >/dev/null || {
            [ -e "$dir/qemu-$cpu" ] || { echo "could not register $conf with binfmt_misc" >&2; return 1; }
        }
    fi
    grep -qx enabled "$dir/qemu-$cpu" || { echo "binfmt_misc entry qemu-$cpu is not enabled" >&2; return 1; }
}

# Of the names after the build folder, those that are targets of its Ninja build (a
# test run by a script has none), one a line: build_targets_of DIR NAME...
build_targets_of() {
    local dir=$1 name known
    shift
    known=$(ninja -C "$dir" -t targets all 2>/dev/null | sed 's/: .*//')
    for name in "$@"; do
        grep -qxF -- "$name" <<<"$known" && echo "$name"
    done
    return 0
}
