#!/usr/bin/env bash
# The Windows bridge driven by the Linux Chromium: a page signs through zemrik-bridge.exe and the
# real DLL in the prefix of the zmr_wine fixture (registered, with the test certificates), and
# openssl verifies the message (tests/browser/wine-bridge.mjs).
#
#   tools/wine/wine-bridge.sh STATE_DIR ZEMRIK-BRIDGE.exe
#
# The browser starts the bridge through a script of ours that runs it under Wine with the
# browser's pipes as its stdin and stdout.
set -euo pipefail
state="$(cd "$1" && pwd)" bridge="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ ! -d "$root/tests/browser/node_modules/puppeteer-core" ]]; then
  echo "wine-bridge: no puppeteer-core: run npm ci --prefix tests/browser first" >&2
  exit 1
fi
launcher="$state/work/zemrik-bridge-wine.sh"
mkdir -p "$state/work"
cat >"$launcher" <<SCRIPT
#!/bin/sh
export WINEPREFIX='$state/prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
export DISPLAY=':$(head -1 "$state/display")' LANG=C.UTF-8 LC_ALL=C.UTF-8
exec /usr/lib/wine/wine64 '$bridge' "\$@"
SCRIPT
chmod +x "$launcher"
ZMR_WINE_BRIDGE="$launcher" ZMR_WINE_SIGNER="$state/certs/alice.pem" \
  node --test "$root/tests/browser/wine-bridge.mjs" </dev/null
