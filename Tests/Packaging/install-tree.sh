#!/usr/bin/env bash
# An install into a fresh DESTDIR puts exactly the expected files in place, and the programs run
# from there. The tree stays for the tests that check its files.
# Usage: install-tree.sh CMAKE BUILD_DIR DESTDIR EXPECTED_FILES
set -euo pipefail
cmake=$1 build=$2 root=$3 expected=$4

rm -rf "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr --strip > /dev/null

diff -u "$expected" <(cd "$root" && find . ! -type d -printf '%P\n' | LC_ALL=C sort) \
    || { echo "FAIL: the installed files differ from $expected"; exit 1; }

# No display: the options are read before the panel opens one.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/Ko40" --help)
grep -q '^Usage: Ko40 ' <<< "$help" || { echo "FAIL: Ko40 --help printed: $help"; exit 1; }
status=0
error=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/Ko40" --no-such-option 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -q "unknown option '--no-such-option'" <<< "$error" \
    || { echo "FAIL: Ko40 --no-such-option gave status $status: $error"; exit 1; }

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/ko40ctl" --help)
grep -q '^Usage: ko40ctl ' <<< "$help" || { echo "FAIL: ko40ctl --help printed: $help"; exit 1; }
rate=$("$root/usr/bin/ko40ctl" --virtual-device rate-get)
[[ "$rate" =~ ^[0-9]+$ ]] || { echo "FAIL: the installed ko40ctl read the rate as '$rate'"; exit 1; }

echo "PASS: $(wc -l < "$expected") files installed; Ko40 and ko40ctl run from $root"
