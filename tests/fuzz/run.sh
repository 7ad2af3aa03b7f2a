#!/usr/bin/env bash
# Builds the parameter document's fuzz target with libFuzzer and the address
# and undefined-behaviour sanitizers, runs every kept input once (seeds and
# regressions), then fuzzes from them for FUZZ_SECONDS (default 60). A crash,
# leak or sanitizer report fails the run; what the fuzzer found is left in
# the build directory.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-60}
out=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$out"

# shellcheck disable=SC2046
clang++ -std=c++17 -g -O1 -ffp-contract=off -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Isrc $(pkg-config --cflags mxml) \
    tests/fuzz/XMLwrapperFuzz.cpp src/Misc/XMLwrapper.cpp \
    $(pkg-config --libs mxml) -lz -o "$out/xmlwrapper_fuzz"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

shopt -s nullglob
kept=(tests/fuzz/corpus/* tests/fuzz/regressions/*)
if [ ${#kept[@]} -gt 0 ]; then
    "$out/xmlwrapper_fuzz" "${kept[@]}" 2>"$out/kept.log" || { cat "$out/kept.log" >&2; exit 1; }
    echo "fuzz: ${#kept[@]} kept inputs ran clean"
fi

# New inputs go to a scratch corpus so the kept ones stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$out/xmlwrapper_fuzz" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/" -print_final_stats=1 "$work" tests/fuzz/corpus tests/fuzz/regressions \
    2>"$out/fuzz.log" || { tail -80 "$out/fuzz.log" >&2; exit 1; }
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$out/fuzz.log" || true
echo "fuzz: ${seconds} s without a finding"
