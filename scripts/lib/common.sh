# shellcheck shell=bash
# Helpers shared by the scripts in this folder. Source it; it defines
# functions and a few variables (KIV_ROOT: the repository root), nothing else.

KIV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# Caches shared between runs and checkouts (roots, toolchains).
KIV_CACHE="${KIV_CACHE:-/var/cache/kiv}"

log() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

# The minor version of Debian's own python3 (the one apt's packages are for).
debian_python_minor() {
    /usr/bin/python3 -c 'import sys; print(sys.version_info[1])'
}

# True when every named Debian package (name or name:arch) is installed.
apt_installed() {
    local pkg status
    for pkg in "$@"; do
        status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
        [[ "$status" == installed ]] || return 1
    done
}

# Refreshes apt's lists at most once per run of the outermost script; scripts
# called from it see KIV_APT_UPDATED and skip the refresh. --force refreshes
# anyway (after a new architecture was added).
# shellcheck disable=SC2120
apt_update_once() {
    if [[ "${KIV_APT_UPDATED:-}" != 1 || "${1:-}" == --force ]]; then
        log "apt-get update"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q </dev/null >&2
        export KIV_APT_UPDATED=1
    fi
}

# Installs whichever of the named packages are missing; does nothing (and
# touches no network) when all are present.
apt_ensure() {
    local missing=() pkg
    for pkg in "$@"; do
        apt_installed "$pkg" || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    [[ "$(id -u)" == 0 ]] || die "need root to install: ${missing[*]}"
    apt_update_once
    log "apt-get install ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}" \
        </dev/null >&2
}

# Makes or reuses a virtual environment; run it with the base interpreter:
# PYTHON "$KIV_VENV_CACHE" VENV [VENV-ARGS...] -- PIP-ARGS...
# The tools' environments are kept in KIV_VENVS, so that a fresh checkout
# reuses them; in-root mounts it in every root.
# shellcheck disable=SC2034 # used by the scripts that source this
KIV_VENV_CACHE="$KIV_ROOT/scripts/lib/venv_cache.py"
# shellcheck disable=SC2034 # used by the scripts that source this
KIV_VENVS="$KIV_CACHE/venvs"

# Debian's cmake and ninja, by absolute path: the pyenv shims on PATH resolve
# per selected interpreter and may point at nothing.
KIV_CMAKE=/usr/bin/cmake
KIV_NINJA=/usr/bin/ninja
ensure_build_tools() {
    apt_ensure cmake ninja-build g++ file binutils
}

# kiv_cmake_build PYTHON BUILDDIR [CMAKE-ARGS...]
# Configures (when needed) and builds the module for PYTHON in BUILDDIR.
kiv_cmake_build() {
    local python="$1" builddir="$2"
    shift 2
    "$KIV_CMAKE" -S "$KIV_ROOT" -B "$builddir" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$KIV_NINJA" \
        -DPython_EXECUTABLE="$python" \
        -DKIV_WERROR=ON \
        "$@" >&2 &&
        "$KIV_CMAKE" --build "$builddir" >&2
}

# The extension suffix of PYTHON, e.g. .cpython-311-x86_64-linux-gnu.so
ext_suffix() {
    "$1" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))'
}

# junit_counts FILE: "passed failed skipped" of a pytest JUnit report ("0 0 0"
# and status 1 when there is none).
junit_counts() {
    /usr/bin/python3 "$KIV_ROOT/scripts/lib/junit_counts.py" "$1"
}

# Arguments that make kiv_cmake_build produce 32-bit x86 objects for the
# launcher that setup-i386 made.
i386_cmake_args() {
    printf '%s\n' "-DCMAKE_TOOLCHAIN_FILE=$KIV_ROOT/scripts/i386.cmake"
}

# check_module_object FILE BITS
# The shipped object's contract with its loader: the right ELF class, no
# libpython or shared C++ runtime among its needs, no text relocations (which
# a non-PIC static runtime would bring on i386), and exactly the two entry
# points exported.
check_module_object() {
    local file="$1" bits="$2" ok=0 needed exports
    if ! file -L "$file" | grep -q "ELF $bits-bit LSB shared object"; then
        log "$file: not an ELF $bits-bit shared object: $(file -L -b "$file")"
        ok=1
    fi
    needed="$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
    if grep -E '^lib(python|stdc\+\+|gcc_s)' <<<"$needed"; then
        log "$file: links a shared library it must not need (above)"
        ok=1
    fi
    if readelf -d "$file" | grep -qE '\(TEXTREL\)|\(FLAGS\).*TEXTREL'; then
        log "$file: has text relocations"
        ok=1
    fi
    exports="$(nm -D --defined-only "$file" | awk '{print $NF}' | sort | tr '\n' ' ')"
    if [[ "$exports" != "PyInit_homology PyInit_kiv " ]]; then
        log "$file: exports [$exports], expected exactly PyInit_homology and PyInit_kiv"
        ok=1
    fi
    return "$ok"
}

# --- Debian roots (scripts/setup-root, scripts/in-root) ------------------------

# kiv_root_path SUITE ARCH: where setup-root keeps that root.
kiv_root_path() {
    printf '%s/roots/%s-%s\n' "$KIV_CACHE" "$1" "$2"
}

# kiv_root_packages SUITE ARCH: the Debian packages of the interpreters taken
# from that root, one a line, as lib/interpreters.txt lists them.
kiv_root_packages() {
    /usr/bin/python3 "$KIV_ROOT/scripts/lib/interpreters.py" root-packages "$1" "$2"
}

# ensure_arch_runs ARCH: lets this machine run programs of ARCH, a Debian
# architecture name. amd64 and i386 run natively; arm64 runs through qemu's
# user-mode emulator, which the kernel starts for every aarch64 program
# (binfmt_misc). Its entry is registered with the F flag: the kernel keeps the
# emulator open, so it needs no copy inside a root to run the root's programs.
ensure_arch_runs() {
    case "$1" in
    amd64 | i386) return 0 ;;
    arm64) ;;
    *) die "no way to run $1 programs here" ;;
    esac
    [[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]] && return 0
    [[ "$(id -u)" == 0 ]] || die "need root to set up aarch64 emulation"
    # Roots set up at once would otherwise mount and register twice.
    mkdir -p "$KIV_CACHE"
    (
        flock 9
        apt_ensure qemu-user-static binfmt-support
        if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
            mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
                die "could not mount binfmt_misc (a container may need it from its host)"
        fi
        # The package registers its entries at install time only where
        # binfmt_misc was mounted then.
        [[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]] || update-binfmts --enable qemu-aarch64 >&2 ||
            die "could not register qemu-aarch64 with binfmt_misc"
    ) 9>"$KIV_CACHE/emulation.lock" || exit 1
}

# The host's pip configuration, copied into each root by setup-root.
KIV_PIP_CONFIGS=(/etc/pip.conf /etc/xdg/pip "$HOME/.config/pip")
if [[ -n "${PIP_CONFIG_FILE:-}" ]]; then
    KIV_PIP_CONFIGS+=("$PIP_CONFIG_FILE")
fi

# Local paths that the host's pip configuration and PIP_* variables name
# (wheel folders, file:// indexes, constraint files), one a line: a root must
# see them at the same place for its pip to resolve as the host's does. Of an
# index folder (.../simple) its parent is named, which holds the files.
pip_local_paths() {
    local conf
    {
        for conf in "${KIV_PIP_CONFIGS[@]}"; do
            [[ -e "$conf" ]] && cat -- "$conf" 2>/dev/null
            [[ -d "$conf" ]] && find "$conf" -type f -exec cat -- {} +
        done
        env | sed -n 's/^PIP_[A-Z_]*=//p'
    } | grep -oE '(file://)?/[^[:space:]"'\'',;]+' | sed 's#^file://##; s#/simple/*$##' |
        while IFS= read -r path; do
            [[ -e "$path" ]] && printf '%s\n' "$path"
        done | sort -u
}

# --- musl CPythons (scripts/setup-musl) ------------------------------------------

# musl_wheels CPU VERSION: the folder of wheels that pip in setup-musl's
# interpreter of that CPU (x86_64, i686) and version installs from; it is
# kept beside the roots and seen at the same path inside them.
musl_wheels() {
    printf '%s/musl/wheels/%s-cp%s\n' "$KIV_CACHE" "$1" "${2/./}"
}
