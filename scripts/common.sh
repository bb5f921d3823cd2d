# Shared by scripts/run and scripts/test: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"

# What building and running need (fonts, or the window shows no text; libssl
# for scripts/run's demo server; xdg-utils for the window's Open and Open
# Folder). No web server here: installing one starts it on port 80 on many
# desktops.
BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libcurl4-openssl-dev ca-certificates
                fonts-dejavu-core fonts-liberation2 libssl-dev xdg-utils)
# What the test suite adds, with the GObject library's tools and Debian's
# Python bindings and GTK 4's introspection data for its Python tests (the
# default build leaves the library out when they are missing);
# desktop-file-utils and appstream check the installed desktop entry and
# AppStream file.
TEST_PACKAGES=(libgtest-dev libgmock-dev libssl-dev libbenchmark-dev nginx-light
               xvfb xdotool imagemagick fonts-dejavu-core tzdata
               libglib2.0-dev libgirepository1.0-dev gobject-introspection python3-gi gir1.2-gtk-4.0
               desktop-file-utils appstream)
# What scripts/package adds: cpack's DEB generator asks file and
# dpkg-shlibdeps, then lintian checks the package; its install checks serve
# a file with python3 and make a clean system with debootstrap.
PACKAGE_PACKAGES=(dpkg-dev file lintian python3 debootstrap)
# What bench/run.sh and bench/http2.sh need on top (openssl makes the latter's
# certificates; aria2 is the yardstick of several connections).
BENCH_PACKAGES=(curl wget gnuplot-nox strace openssl aria2)
# libFuzzer and clang's sanitizer runtimes, for scripts/fuzz.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# scripts/format, whose layout check CI runs with the suite.
TEST_PACKAGES+=(clang-format)
# The browser tests load the WebExtension into Debian's own browsers.
TEST_PACKAGES+=(chromium firefox-esr)

# ensure_packages [extra...]: the build packages and any extra ones.
ensure_packages() {
    local missing=()
    for p in "${BUILD_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        # A fresh Debian may have no sudo: root's own shell always works.
        echo "Missing Debian packages. Install them as root:"
        echo "  su -c 'apt-get update && apt-get install -y ${missing[*]}'"
        if command -v sudo >/dev/null 2>&1; then
            echo "or, where you may use sudo:"
            echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
        fi
        exit 1
    fi
}

ensure_test_packages() {
    ensure_packages "${TEST_PACKAGES[@]}" "$@"
}

# build [cmake option...]: configure and build into $BUILD.
build() {
    # DOWNLOADER_WERROR=ON (as CI sets it): the product's own warnings fail the build.
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOWNLOADER_WERROR="${DOWNLOADER_WERROR:-OFF}" "$@"
    cmake --build "$BUILD" -j "$(nproc)"
}

# Like build, but shows the output only when the build fails; on a terminal
# a line says how far it has come.
build_quietly() {
    local log status
    log="$(mktemp)"
    if [ -t 1 ]; then
        set +e
        build "$@" 2>&1 | tee "$log" | while IFS= read -r line; do
            [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] && printf '\r  %3s%% built' "${BASH_REMATCH[1]}"
        done
        status=${PIPESTATUS[0]}
        set -e
        printf '\r\033[K'
    else
        status=0
        build "$@" >"$log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        rm -f "$log"
        echo "The build failed." >&2
        exit 1
    fi
    # What the configuration left out is worth a line all the same.
    grep -E '^-- .*(left out|not built)' "$log" | sed 's/^-- /  /' || true
    rm -f "$log"
}

# show_skip_reasons JUNIT: for each test that ctest's JUnit file (--output-junit)
# says was skipped, its name and the reason it gave (ctest shows no output of
# a skipped test).
show_skip_reasons() {
    [ -s "$1" ] || return 0
    /usr/bin/python3 - "$1" <<'PY'
import re, sys
import xml.etree.ElementTree as ET

def reason(out):
    lines = out.splitlines()
    # GoogleTest: "file:line: Skipped", then the message, up to its trace or the verdict.
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for l in lines[i + 1:]:
                if l.startswith("Google Test trace:") or l.startswith("[  SKIPPED ]"):
                    break
                said.append(l.strip())
            return " ".join(s for s in said if s) or "no reason given"
    # A script that exits with the skip code says why on its last line.
    said = [l.strip() for l in lines if l.strip()]
    return said[-1] if said else "no reason given"

try:
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
except ET.ParseError:
    sys.exit(0)
skipped = [(c.get("name"), reason(c.findtext("system-out") or ""))
           for c in cases if c.find("skipped") is not None]
if skipped:
    print("Why they were skipped:")
    for name, why in skipped:
        print(f"  {name}: {why}")
PY
}
