#!/usr/bin/env bash
# The Debian package CPack makes from this build: its control data, exactly the install's files,
# lintian without errors or warnings, apt taking it, and maintainer scripts that re-apply the udev
# rule and never fail an install, with or without a running udev.
# Usage: debian-package.sh CPACK BUILD_DIR OUTPUT_DIR EXPECTED_FILES
set -euo pipefail
cpack=$1 build=$2 out=$3 expected=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$out"
mkdir -p "$out"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" > "$out/cpack.log" || { cat "$out/cpack.log"; exit 1; }
architecture=$(dpkg --print-architecture)
debs=("$out"/*.deb)
deb=${debs[0]}
field() { dpkg-deb --field "$deb" "$1"; }
version=$(field Version)

[ ${#debs[@]} -eq 1 ] && [ "$deb" = "$out/ko40_${version}_$architecture.deb" ] || fail "made ${debs[*]}"
[ "$(field Package)" = ko40 ] && [ "$(field Architecture)" = "$architecture" ] || fail "control: $(dpkg-deb --info "$deb")"
# The shared libraries the binaries link, and the X11 libraries JUCE opens at run time.
depends=$(field Depends | sed 's/ ([^)]*)//g; s/, /\n/g')
for dependency in libc6 libstdc++6 libusb-1.0-0 libcurl4 libx11-6 libxext6; do
    grep -qxF "$dependency" <<< "$depends" || fail "Depends lacks $dependency: $(field Depends)"
done

files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
diff -u "$expected" <(echo "$files") || fail "the package's files differ from $expected"
owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"')
[ -z "$owners" ] || fail "files not owned by root: $owners"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/ko40/changelog.gz | zcat | head -1 | grep -qF "ko40 ($version)" \
    || fail "the changelog's newest entry is not $version"

lintian --fail-on error,warning "$deb" || fail "lintian"

# apt takes it with what the machine has; the recommended xdg-utils is left out, as it may need a
# download.
apt-get install --simulate --no-install-recommends "$deb" > "$out/apt.log" || fail "apt refuses it: $(cat "$out/apt.log")"

dpkg-deb --control "$deb" "$out/control"
for script in postinst postrm; do
    [ -x "$out/control/$script" ] || fail "$script is missing or not executable"
done

# udevadm that fails as it does where no udev daemon runs (a container, a chroot), and records
# what it was asked.
mkdir "$out/bin"
printf '#!/bin/sh\necho "$*" >> "%s/calls"\nexit 1\n' "$out" > "$out/bin/udevadm"
chmod +x "$out/bin/udevadm"
for call in "postinst configure" "postrm remove" "postrm purge" "postrm upgrade"; do
    rm -f "$out/calls"
    # shellcheck disable=SC2086
    PATH="$out/bin" /bin/sh "$out/control/"$call || fail "$call fails when udev does not answer"
    # The IDs themselves are PackagingDeviceIdsTests' to check.
    expected_calls=$'control --reload-rules\ntrigger --action=change --subsystem-match=usb --attr-match=idVendor=* --attr-match=idProduct=*'
    [ "$call" = "postrm upgrade" ] && expected_calls=""   # the new version's postinst does it
    # shellcheck disable=SC2053
    [[ "$(cat "$out/calls" 2> /dev/null)" == $expected_calls ]] || fail "$call asked udevadm: $(cat "$out/calls" 2> /dev/null)"
    PATH="$out/none" /bin/sh "$out/control/"$call || fail "$call fails without udevadm"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $(basename "$deb"), $(wc -l < "$expected") files, lintian clean, apt takes it"
