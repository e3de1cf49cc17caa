#!/usr/bin/env bash
# Installs what is missing (Debian 12 packages), builds, and then starts the program
# ("run"), runs every test ("test"), runs them on a build with the address and undefined-
# behaviour sanitizers ("sanitize") or builds the Debian package ("package"). Safe to run
# again: it only installs what is not there.
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-}
case "$mode" in
run | test | package | sanitize) shift ;;
*)
    echo "usage: $0 run [arguments for the program] | test | package | sanitize" >&2
    exit 2
    ;;
esac

# What building and running need; the tests need a few more.
packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-dejavu-core qt6-translations-l10n libpulse-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
    libcurl4-openssl-dev libssl-dev libsystemd-dev libmicrohttpd-dev libsodium-dev tzdata)
if [ "$mode" != run ]; then
    # The package's dependencies are computed from the program's libraries; its service unit
    # is checked by systemd's own tool, and the package by Debian's.
    packages+=(dpkg-dev file systemd man-db lintian)
fi
if [ "$mode" = test ] || [ "$mode" = sanitize ]; then
    # A private sound server for the capture tests (the program itself uses whichever server
    # the desktop runs), its command-line client, an SMTP server for the mail tests (and the
    # tool that makes its certificates), and what makes, mounts and freezes a small file system
    # for the tests of a stalled disk, a headless browser with its driver for the web page, and
    # the standard tools that check the recordings' signatures and a repaired FLAC file.
    packages+=(clang-format pulseaudio pulseaudio-utils python3-aiosmtpd e2fsprogs util-linux flac
        mount openssl chromium chromium-driver python3-selenium minisign)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Instalando: ${missing[*]}"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        "${missing[@]}"
fi

if [ "$mode" = sanitize ]; then
    # Every test on a build with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of
    # its own; the first error stops the test that meets it. Leaks are not counted: the libraries
    # the program loads keep some memory to the end by design.
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGUARDAVOZ_SANITIZE=ON
    cmake --build build-sanitize -j"$(nproc)"
    cd build-sanitize
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    exec ctest --output-on-failure -E "^package$"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
case "$mode" in
run)
    # Only the program: the tests, benchmarks and tools are built by "test".
    cmake --build build -j"$(nproc)" --target guardavoz
    exec ./build/guardavoz "$@"
    ;;
package)
    cmake --build build -j"$(nproc)" --target guardavoz guardavoz_data
    cd build
    cpack -G DEB
    ;;
test)
    cmake --build build -j"$(nproc)"
    cd build
    ctest --output-on-failure
    ;;
esac
