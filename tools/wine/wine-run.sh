#!/usr/bin/env bash
# The emulator of the Windows builds: runs a Windows program under Wine in the prefix that the
# zmr_wine test fixture prepared (tools/wine/wine-prefix.sh).
#
#   tools/wine/wine-run.sh STATE_DIR ARCH PROGRAM [ARGS...]     ARCH: x86_64 or i686
#
# wine64 starts every program: Debian's `wine` is the 32-bit loader once 32-bit Wine is
# installed, and the program file (or its folder, system32 or syswow64) chooses the architecture.
# The output goes to a file, never to a pipe that Wine's COM surrogate could inherit and hold
# open, and is printed once the program has ended. Wine turns a 32-bit program that cannot load
# into an empty success, so the program must print "arch: ARCH, N-byte pointers".
set -uo pipefail
state="$1" arch="$2"
shift 2
case "$arch" in
  x86_64) want="arch: x86_64, 8-byte pointers" ;;
  i686) want="arch: i686, 4-byte pointers" ;;
  *) echo "wine-run: unknown architecture $arch" >&2; exit 2 ;;
esac
if [[ ! -s "$state/display" ]]; then
  echo "wine-run: no prefix under $state (the zmr_wine fixture prepares it)" >&2
  exit 2
fi
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=":$(head -1 "$state/display")" LANG=C.UTF-8 LC_ALL=C.UTF-8 ZMR_WINE_STATE="$state"
out="$(mktemp "$state/run.XXXXXX")"
trap 'rm -f "$out"' EXIT
timeout -k 10 "${ZMR_WINE_TIMEOUT:-900}" /usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1 &
pid=$!
wait "$pid"
status=$?
tr -d '\r' <"$out"
if ! grep -qxF -e "$want" -e "$want"$'\r' "$out"; then
  echo "wine-run: $1 did not print \"$want\" (exit status $status)"
  ((status == 0)) && status=1
fi
exit "$status"
