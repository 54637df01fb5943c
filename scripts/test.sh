#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test. Tests start their own peers (Xvfb, dbus-run-session, loopback servers).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci
# The fuzz targets build with clang and libFuzzer; compiling them keeps them honest.
if grep -rq --include=CMakeLists.txt 'quillset_fuzzer(' apps libs; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi
