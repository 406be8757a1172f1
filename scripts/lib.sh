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
    libboost-locale-dev libboost-date-time-dev libboost-dev libjsoncpp-dev libssl-dev rapidjson-dev)
tm_clang_packages=(clang libclang-rt-dev)

