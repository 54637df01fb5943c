#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Quillset desktop client.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quillset-desktop
exec ./build/default/apps/desktop/quillset-desktop
