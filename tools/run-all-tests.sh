#!/usr/bin/env bash
# Installs what is missing, builds every target (host, host-asan, win64, win32) and runs every
# test: the host suites, the same suites under AddressSanitizer/UBSan, and the Wine stage.
#
#   tools/run-all-tests.sh            everything
#   ZMR_SKIP_WINE=1 tools/run-all-tests.sh    everything but the Wine stage
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${ZMR_JOBS:-$(nproc)}"

packages=(cmake g++ make pkg-config libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
          clang-format
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
          wine wine64 wine64-tools xvfb xauth imagemagick x11-apps fonts-wqy-microhei)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for preset in host host-asan host-release win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in host host-asan host-release; do
  echo "== test $preset"
  # In a session of its own, so no test can stop to prompt on the developer's terminal.
  setsid --wait ctest --preset "$preset" -j "$jobs" </dev/null
done

if [[ -z "${ZMR_SKIP_WINE:-}" && -x tools/wine/run-wine-tests.sh ]]; then
  echo "== test under Wine"
  tools/wine/run-wine-tests.sh build/win64
fi
echo "== all tests passed"
