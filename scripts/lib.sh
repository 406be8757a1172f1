# Shared by the scripts: installs missing Debian packages (as root) or says how to.
tm_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

tm_need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# Names that Debian 12 and 13 both have; `clang` and `libclang-rt-dev` give each release's own
# clang (14 and 19), which the fuzz preset calls by its plain name.
tm_build_packages=(cmake g++ make libboost-filesystem-dev libboost-program-options-dev
    libboost-locale-dev libboost-date-time-dev libboost-dev libjsoncpp-dev libssl-dev libsqlite3-dev)
tm_clang_packages=(clang libclang-rt-dev)

# The Debian 13 test root: a debootstrap of Debian's archive, cached outside the repository and
# reused while its stamp matches (suite, mirror and package list below; change the list and the
# next run rebuilds it). scripts/in-root runs commands in it.
tm_test_root_suite=trixie
tm_test_root_mirror=http://deb.debian.org/debian
tm_test_root_packages=("${tm_build_packages[@]}" libgtest-dev python3 python3-libtorrent
    transmission-daemon transmission-cli deluged qbittorrent-nox rtorrent iproute2 procps e2fsprogs
    mount)
tm_test_root=${TM_TEST_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/torrent-mover/debian13}

tm_test_root_stamp() {
    printf '%s\n' "$tm_test_root_suite" "$tm_test_root_mirror" "${tm_test_root_packages[@]}"
}

tm_test_root_current() {
    [ -f "$tm_test_root/.torrent-mover-stamp" ] &&
        [ "$(cat "$tm_test_root/.torrent-mover-stamp")" = "$(tm_test_root_stamp)" ]
}

# Makes the test root unless its stamp says it holds this package set. Needs root and debootstrap.
# Runs that share the cache wait for each other's build of the root.
tm_ensure_test_root() {
    tm_test_root_current && return 0
    mkdir -p "$(dirname "$tm_test_root")"
    local lock
    exec {lock}>"$tm_test_root.lock"
    flock "$lock"
    if tm_test_root_current; then
        exec {lock}>&-
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "The Debian 13 test root needs root (debootstrap, chroot); run scripts/test as root" >&2
        exit 1
    fi
    echo "Making the Debian 13 test root in $tm_test_root (a few minutes, once)" >&2
    local new="$tm_test_root.new"
    rm -rf "$tm_test_root" "$new"
    mkdir -p "$new"
    # debootstrap only lays down the base system; apt inside the root resolves the package list,
    # virtual packages included, which debootstrap's own --include does not.
    debootstrap --variant=minbase "$tm_test_root_suite" "$new" "$tm_test_root_mirror" \
        >"$new.log" 2>&1 || { tail -20 "$new.log" >&2; exit 1; }
    cp /etc/resolv.conf "$new/etc/resolv.conf"
    TM_TEST_ROOT="$new" "$tm_root/scripts/in-root" --keep-net sh -c \
        'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
             --no-install-recommends "$@" && apt-get clean' sh "${tm_test_root_packages[@]}" \
        >>"$new.log" 2>&1 || { tail -20 "$new.log" >&2; exit 1; }
    tm_test_root_stamp >"$new/.torrent-mover-stamp"
    mv "$new" "$tm_test_root"
    rm -f "$new.log"
    exec {lock}>&-
}
