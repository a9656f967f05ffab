#!/usr/bin/env bash
# The installed desktop entry and AppStream metadata pass their validators, and what they name is
# installed: the program, and the icon at every size.
# Usage: desktop-metadata.sh DESTDIR
set -euo pipefail
root=$1
entry=$root/usr/share/applications/com.halvorn.Ko40.desktop

# desktop-file-validate fails only on errors; its warnings count too. Hints pass (the entry is in
# two main categories, audio and settings, on purpose).
report=$(desktop-file-validate "$entry" 2>&1) || { echo "FAIL: $report"; exit 1; }
if grep -E ': (error|warning): ' <<< "$report"; then
    echo "FAIL: desktop-file-validate complains"
    exit 1
fi

# validate-tree also checks that the metadata's desktop entry is installed beside it.
appstreamcli validate --no-net --strict "$root/usr/share/metainfo/com.halvorn.Ko40.metainfo.xml"
appstreamcli validate-tree --no-net --strict "$root"

value() { sed -n "s/^$1=//p" "$entry"; }
[ -x "$root/usr/bin/$(value Exec)" ] || { echo "FAIL: Exec=$(value Exec) is not an installed program"; exit 1; }
for categories in "AudioVideo;" "Audio;" "Settings;"; do
    grep -q "^Categories=.*$categories" "$entry" || { echo "FAIL: the entry is not in $categories"; exit 1; }
done

icon=$(value Icon)
for size in 16 22 24 32 48 64 128 256 512; do
    file=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    file -b "$file" | grep -q "^PNG image data, $size x $size," \
        || { echo "FAIL: $file is not a $size x $size PNG: $(file -b "$file" 2>&1)"; exit 1; }
done

echo "PASS: desktop entry and AppStream metadata valid, icon at every size"
