#!/usr/bin/env bash
# The installed manual pages render without warnings, and each holds what its program's --help
# lists: every option and every ko40ctl command as an entry of its own, and every other option
# and monitor-controller control by name.
# Usage: manual-pages.sh DESTDIR
set -euo pipefail
root=$1
export LC_ALL=C MANWIDTH=200
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

render() {
    local warnings
    warnings=$(man --warnings -l "$1" 2>&1 > /dev/null) || fail "man cannot render $1"
    [ -z "$warnings" ] || fail "$1 renders with warnings: $warnings"
    # No hyphenation and no justification, so that every name stays whole on its line.
    man --nh --nj -l "$1"
}

# The lines under a heading of --help that start an entry (up to the next blank line).
entryLines() { awk -v heading="$2" '$0 == heading { inside = 1; next } /^$/ { inside = 0 } inside && /^  [^ ]/' <<< "$1"; }
entries() { entryLines "$1" "$2" | awk '{ print $1 }'; }

# Entries whose name help2man cannot tell from their text: it needs two spaces between them, or the
# name alone on its line and the text on the next one, indented by 20 or more (and so past the name).
runTogether() {
    awk -v heading="$2" '
        pending != "" { indent = match($0, /[^ ]/) - 1; if (indent < 20 || length(pending) >= indent) print pending; pending = "" }
        $0 == heading { inside = 1; next }
        /^$/ { inside = 0 }
        inside && /^  [^ ]/ && $0 !~ /[^ ]  +[^ ]/ { pending = $0 }
        END { if (pending != "") print pending }' <<< "$1"
}

check() {
    local program=$1 page text help entry option
    page=$root/usr/share/man/man1/$program.1.gz
    text=$(render "$page")
    help=$("$root/usr/bin/$program" --help)

    for heading in "Options:" "Commands:"; do
        while IFS= read -r line; do
            fail "$program --help: the name and the text of '$line' are one space apart"
        done < <(runTogether "$help" "$heading")
    done

    # An entry is a line of its own that starts with the name ("-h, --help" starts with "-h,").
    for entry in $(entries "$help" "Options:") $(entries "$help" "Commands:"); do
        grep -qE "^ +${entry%,}( |,|$)" <<< "$text" || fail "$program(1) has no entry for '${entry%,}'"
    done
    for option in $(grep -oE '(^|[ [])--?[a-z][a-z-]*' <<< "$help" | tr -d ' ['); do
        grep -qE -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|$)" <<< "$text" || fail "$program(1) does not name $option"
    done
    echo "$program(1): $(grep -c . <<< "$text") lines"
}

check Ko40
check ko40ctl

help=$("$root/usr/bin/ko40ctl" --help)
commands=$(entries "$help" "Commands:" | wc -l)
[ "$commands" -gt 20 ] || fail "ko40ctl --help lists only $commands commands"
controls=$(sed -n 's/^mc-get and mc-set CONTROL is one of: *//p' <<< "$help")
[ -n "$controls" ] || fail "ko40ctl --help lists no monitor-controller controls"
text=$(render "$root/usr/share/man/man1/ko40ctl.1.gz")
for control in $controls; do
    grep -qE -- "(^|[^-[:alnum:]])$control([^-[:alnum:]]|$)" <<< "$text" || fail "ko40ctl(1) does not name the control $control"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: both manual pages render and hold the $commands commands, every option and control"
