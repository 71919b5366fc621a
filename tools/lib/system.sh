# Shared by the commands that run things in a Debian system of their own in a folder
# (tools/test-trixie, tools/test-arm64, tools/test-newcomer): making it with
# debootstrap from this machine's mirror, mounting what it needs from this machine,
# and, on the way out, ending what still runs in it and unmounting. Source it after
# common.sh, as root. The system's folder is in $root; what is mounted is listed in
# $mounted, and a clone of the repository made in it in $clone (removed at the end).

# The Debian mirror of this machine's apt sources (deb822 or one-line style).
debian_mirror() {
    local kind=$1 uri
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' \
        | grep -E "/$kind/?\$" | head -n 1 || true)
    [ -n "$uri" ] || uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
        | awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; break } }' \
        | grep -E "/$kind/?\$" | head -n 1 || true)
    echo "${uri%/}"
}

# Makes a minimal Debian system of RELEASE in FOLDER with debootstrap (its log in
# FOLDER.log), with the release's usual package sources: the release, its updates and
# its security updates. make_debian_system FOLDER RELEASE [debootstrap options...]
make_debian_system() {
    local folder=$1 release=$2 mirror security
    shift 2
    ensure_packages debootstrap debian-archive-keyring
    mirror=$(debian_mirror debian)
    mirror=${mirror:-http://deb.debian.org/debian}
    security=$(debian_mirror debian-security)
    debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$@" \
        "$release" "$folder" "$mirror" >"$folder.log" 2>&1 || {
        tail -n 30 "$folder.log" >&2
        echo "debootstrap failed; its log: $folder.log" >&2
        return 1
    }
    {
        echo "deb $mirror $release main"
        echo "deb $mirror $release-updates main"
        [ -z "$security" ] || echo "deb $security $release-security main"
    } >"$folder/etc/apt/sources.list"
}

# Documentation and translations are of no use to a test system: a dpkg setting that
# leaves them out of the packages installed in FOLDER.
leave_out_documentation() {
    cat >"$1/etc/dpkg/dpkg.cfg.d/01-quorvel-test" <<'EOF'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/locale/*
path-include /usr/share/locale/locale.alias
EOF
}

mounted=()
clone=

# The processes that run in the system, one a line.
system_processes() {
    local proc
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/root" 2>/dev/null)" != "$root" ] || echo "${proc#/proc/}"
    done
}

# On the way out: ends what still runs in the system (an interrupted run would keep its
# mounts busy), unmounts, removes the clone, and exits with the status the script had
# (or STATUS): leave_system [STATUS]
leave_system() {
    local status=${1:-$?}
    trap - EXIT INT TERM HUP
    local pid left try
    for try in $(seq 1 50); do
        left=0
        for pid in $(system_processes); do
            kill -KILL "$pid" 2>/dev/null || true
            left=1
        done
        [ "$left" -eq 1 ] || break
        sleep 0.1
    done
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
    done
    [ -z "$clone" ] || rm -rf "$clone"
    exit "$status"
}

# One run at a time per system (another would share its mounts), and leave_system on
# the way out, also on INT, TERM and HUP.
hold_system() {
    mkdir -p "$(dirname "$root")"
    exec 9>"$root.lock"
    flock 9
    trap leave_system EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

# The kernel's views and the devices (pseudo-terminals included) come from this
# machine; /run, with its lock folder, is fresh for every run. The system's folder is
# first bound onto itself, so that its / is a mount point there and everything
# mounted into it comes down with it.
mount_system() {
    mount_into / --bind "$root"
    mount_into /proc -t proc proc
    mount_into /sys --rbind /sys
    mount --make-rslave "$root/sys"
    mount_into /dev --rbind /dev
    mount --make-rslave "$root/dev"
    mount_into /run -t tmpfs -o mode=755 tmpfs
    mkdir -p "$root/run/lock" && chmod 1777 "$root/run/lock"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}
mount_into() {
    local target=$root$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}

# A clone of the repository's commit in the system, in $clone/quorvel: not in /tmp or
# /var/tmp, which the test run replaces with folders of its own; like any mktemp -d
# folder, closed to other users, as a clone in root's home would be.
clone_into_system() {
    local repo=$1 commit=$2
    mkdir -p "$root/srv"
    clone=$(mktemp -d "$root/srv/quorvel.XXXXXX")
    git clone --quiet --no-local --no-checkout "$repo" "$clone/quorvel"
    git -C "$clone/quorvel" checkout --quiet --detach "$commit"
}
