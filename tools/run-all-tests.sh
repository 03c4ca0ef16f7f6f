#!/usr/bin/env bash
# Installs what is missing, then runs the workflow of every target: configure, build and test for
# host, host-asan, host-tsan (the threaded test under ThreadSanitizer), win64 and win32 (the
# Windows builds' tests run under Wine, 64-bit and 32-bit), then the browser tests of the
# extension and the bridge.
#
#   tools/run-all-tests.sh                     every workflow
#   ZMR_SKIP_WINE=1 tools/run-all-tests.sh     the host workflows, the Windows builds untested
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${ZMR_JOBS:-$(nproc)}" CTEST_PARALLEL_LEVEL="${ZMR_JOBS:-$(nproc)}"

packages=(cmake g++ make pkg-config libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
          clang-format softhsm2 opensc p11-kit libnss3-tools
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
          wine wine64 wine64-tools wine32:i386 xvfb xauth imagemagick x11-apps fonts-wqy-microhei
          nlohmann-json3-dev chromium firefox-esr nodejs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  # The 32-bit Wine loader runs the i686 DLL's clients.
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# puppeteer-core (it downloads no browser) drives the Debian browsers in the browser tests and in
# the Windows bridge's test under Wine.
echo "== npm ci in tests/browser"
npm ci --prefix tests/browser --no-audit --no-fund >/dev/null

for preset in host host-asan host-release host-tsan win64 win32; do
  if [[ -n "${ZMR_SKIP_WINE:-}" && "$preset" == win* ]]; then
    echo "== build $preset"
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"
    continue
  fi
  echo "== workflow $preset"
  # In a session of its own, so no test can stop to prompt on the developer's terminal.
  setsid --wait cmake --workflow --preset "$preset" </dev/null
done

echo "== browser tests: the extension and the bridge in headless Chromium and Firefox"
setsid --wait node --test --test-concurrency=1 tests/browser </dev/null
echo "== all tests passed"
