#!/usr/bin/env bash
# Instructions per second of audio for every plug-in in build/vst (44.1 kHz,
# 512-frame blocks, stereo noise), counted by callgrind over the processing
# calls only, for every built-in program, and the shell's mix per stereo frame.
# The first program is counted on the plug-in itself, the others on its test
# build in build/vst-test, whose last parameter selects a program.
#   bash bench/callgrind.sh [BUILD_DIR] [SECONDS] [all|first]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-2}
programs=${3:-all}
driver="$build/bench/morv_callgrind"

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -x "$driver" ] || { echo "$driver is missing: build with valgrind's headers installed" >&2; exit 1; }
case "$programs" in all|first) ;; *) echo "the third argument is all or first" >&2; exit 2 ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions collected in one run of the driver.
count() {
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out" \
        "$driver" "$@" >/dev/null 2>"$work/log" || { cat "$work/log" >&2; return 1; }
    awk '/^(summary|totals):/ { print $2; exit }' "$work/out"
}

frames=$(awk -v s="$seconds" 'BEGIN { print int(s * 44100 / 512) * 512 }')
[ "$frames" -gt 0 ] || { echo "SECONDS must cover at least one 512-frame block" >&2; exit 1; }

report() {
    awk -v n="$1" -v i="$2" -v f="$frames" \
        'BEGIN { printf "%s: %.2f M instructions per audio second\n", n, i / (f / 44100) / 1e6 }'
}

shopt -s nullglob
plugins=("$build"/vst/*.so)
[ ${#plugins[@]} -gt 0 ] || { echo "no plug-ins in $build/vst" >&2; exit 1; }
# The driver renders whole blocks only: frames counts those.
for plugin in "${plugins[@]}"; do
    name=$(basename "$plugin" .so)
    report "$name program 0" "$(count "$plugin" "$seconds")"
    [ "$programs" = all ] || continue
    selector="$build/vst-test/$name.so"
    [ -f "$selector" ] || { echo "$selector is missing: build the tests or the benchmark" >&2; exit 1; }
    total=$("$driver" --programs "$selector")
    for ((p = 1; p < total; p++)); do
        report "$name program $p" "$(count "$selector" "$seconds" "$p")"
    done
done

mixFrames=$((512 * 200))
instructions=$(count --mix "$mixFrames")
awk -v i="$instructions" -v f="$mixFrames" 'BEGIN { printf "mix: %.2f instructions per stereo frame\n", i / f }'
