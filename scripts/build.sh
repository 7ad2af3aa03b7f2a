#!/usr/bin/env bash
# Installs what the build needs (Debian packages, as root) and builds every
# plug-in, the host tool, the tests and the benchmark into build/; then renders
# a short generated test signal through each plug-in into build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config dpf-source libsndfile1-dev googletest libgtest-dev
          libbenchmark-dev libmxml-dev zlib1g-dev clang libclang-rt-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run this as root, or install them)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"

mkdir -p "$build/demo"
"$build/tools/morvhost" generate "$build/demo/input.wav"
for plugin in "$build"/vst/*.so; do
    name=$(basename "$plugin" .so)
    "$build/tools/morvhost" render "$plugin" "$build/demo/input.wav" "$build/demo/$name.wav"
done
echo "plug-ins: $build/vst; rendered test signals: $build/demo"
