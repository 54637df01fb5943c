#!/usr/bin/env bash
# Installs what is missing, builds, starts the loopback stand-in of the
# Quillset website and API (test support, on localhost:5173 and :50051), and
# runs the client against it with the local development endpoint, so that the
# whole journey (browser sign-in, the join, every window state) can be tried
# on one machine. The stand-in signs the browser in as a fixed test user.
# Closing the window stops both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quillset-desktop quillset-standin
settings=$(mktemp -d)
./build/default/apps/desktop/tests/standin/quillset-standin &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null; rm -rf "$settings"' EXIT
QUILLSET_PLYX_API_ENDPOINT=http://localhost:50051 \
QUILLSET_PLYX_SETTINGS_PATH="$settings/settings.json" \
QUILLSET_PLYX_KEYRING_STORE="${QUILLSET_PLYX_KEYRING_STORE-mock}" \
  ./build/default/apps/desktop/quillset-desktop
