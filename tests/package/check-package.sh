#!/usr/bin/env bash
# Builds the Debian package into a folder of its own and checks what it holds: the program,
# its desktop entry, icons, man page and user unit (accepted by systemd's own check),
# dependencies computed from the program's libraries, and lintian's verdict. Usage: check-package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/out" "$work/root" "$work/runtime"
chmod 700 "$work/runtime"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/guardavoz_${version}_amd64.deb"
[ -f "$deb" ] || {
    echo "no package named $(basename "$deb"):"
    ls "$work/out"
    exit 1
}

fail=0
check() { # message, command...
    local what=$1
    shift
    if ! "$@"; then
        echo "FALLA: $what"
        fail=1
    fi
}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/guardavoz ./usr/share/applications/guardavoz.desktop \
    ./usr/lib/systemd/user/guardavoz.service ./usr/share/man/man1/guardavoz.1.gz \
    ./usr/share/guardavoz/guardavoz-autostart.desktop; do
    check "$f in the package" grep -qx -- "$f" <<<"$contents"
done
for size in 16 22 24 32 48 64 128 256; do
    check "icon ${size}x${size}" grep -qx -- "./usr/share/icons/hicolor/${size}x${size}/apps/guardavoz.png" <<<"$contents"
done
# Nothing the package must not ship: no settings, no tests, no autostart that is enabled.
check "only /usr" bash -c '! grep -v "^./usr/" <<<"$1" | grep -q .' _ "$contents"
check "no autostart enabled" bash -c '! grep -q "etc/xdg/autostart" <<<"$1"' _ "$contents"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libavcodec libpulse0 libcurl4 libsystemd0; do
    check "Depends names $lib ($depends)" grep -q "$lib" <<<"$depends"
done
check "Package name" test "$(dpkg-deb -f "$deb" Package)" = guardavoz
check "Architecture" test "$(dpkg-deb -f "$deb" Architecture)" = amd64

dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/guardavoz.desktop"
check "desktop entry category" grep -q '^Categories=AudioVideo;' "$desktop"
check "desktop entry Spanish comment" grep -q '^Comment=Graba' "$desktop"
check "icon is a PNG" bash -c 'file -b "$1" | grep -q "PNG image data, 256 x 256"' _ \
    "$work/root/usr/share/icons/hicolor/256x256/apps/guardavoz.png"
check "man page" bash -c 'zcat "$1" | grep -q "^.TH GUARDAVOZ 1"' _ \
    "$work/root/usr/share/man/man1/guardavoz.1.gz"
check "program runs" test -x "$work/root/usr/bin/guardavoz"

# systemd's check of the unit, pointed at the unpacked program and man page (the unit's own
# /usr/bin/guardavoz exists once the package is installed).
unit="$work/runtime/guardavoz.service"
sed "s|^ExecStart=/usr/bin/guardavoz|ExecStart=$work/root/usr/bin/guardavoz|" \
    "$work/root/usr/lib/systemd/user/guardavoz.service" >"$unit"
check "unit's ExecStart" grep -q '^ExecStart=/usr/bin/guardavoz$' \
    "$work/root/usr/lib/systemd/user/guardavoz.service"
check "systemd-analyze verify" env MANPATH="$work/root/usr/share/man" \
    XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user "$unit"
for key in Type=notify Restart=on-failure WatchdogSec= UnsetEnvironment=DISPLAY; do
    check "unit has $key" grep -q "^$key" "$unit"
done

# Debian's own checker: no error and no warning (its note about running as root aside).
check "changelog and copyright" test -f "$work/root/usr/share/doc/guardavoz/copyright" -a \
    -f "$work/root/usr/share/doc/guardavoz/changelog.gz"
lintian_said=$(lintian --fail-on error,warning "$deb" 2>&1) || {
    echo "$lintian_said"
    echo "FALLA: lintian"
    fail=1
}

if [ "$fail" -ne 0 ]; then
    dpkg-deb -c "$deb"
    exit 1
fi
echo "$(basename "$deb"): $(wc -l <<<"$contents") entries, Depends: $depends"
