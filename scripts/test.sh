#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test, then builds and runs them again under the sanitizers. Both builds keep
# the debug checks on. Tests start their own peers (Xvfb, dbus-run-session,
# loopback servers).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang);
# the preset's test environment leaves out leak reports (GTK and fontconfig
# keep their caches until exit).
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
# The fuzz targets build with clang and libFuzzer; compiling them keeps them honest.
if grep -rq --include=CMakeLists.txt 'quillset_fuzzer(' apps libs; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi
