#!/usr/bin/env bash
# Setup and cleanup of the zmr_wine test fixture: one Wine prefix, one Xvfb display and one
# persistent wineserver for every Windows test of a build.
#
#   tools/wine/wine-prefix.sh start STATE_DIR    a new prefix in STATE_DIR/prefix
#   tools/wine/wine-prefix.sh stop STATE_DIR     ends the wineserver and the display; removes
#                                                the prefix unless ZMR_KEEP_PREFIX is set
#
# The wineserver keeps the display of its first client, and a server that started without one
# fails every later dialog: it starts here, on the display, and stays until stop. Every process
# started here writes to files, so that ctest does not wait for a pipe they inherited.
set -euo pipefail
command="$1"
state="$(mkdir -p "$2" && cd "$2" && pwd)"
export WINEPREFIX="$state/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8

stop() {
  if [[ -d "$WINEPREFIX" ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [[ -s "$state/xvfb.pid" ]]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
  rm -f "$state/xvfb.pid" "$state/display"
}

case "$command" in
  stop)
    stop
    [[ -n "${ZMR_KEEP_PREFIX:-}" ]] || rm -rf "$WINEPREFIX"
    exit 0
    ;;
  start) ;;
  *) echo "usage: wine-prefix.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac

stop
rm -rf "$WINEPREFIX" "$state/work"
mkdir -p "$state/work"
setsid Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$state/display.new" \
  </dev/null >"$state/xvfb.log" 2>&1 &
echo $! >"$state/xvfb.pid"
for _ in $(seq 100); do [[ -s "$state/display.new" ]] && break; sleep 0.1; done
[[ -s "$state/display.new" ]] || { echo "Xvfb did not start: $(cat "$state/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -1 "$state/display.new")"
/usr/lib/wine/wine64 wineboot --init </dev/null >"$state/wineboot.log" 2>&1
# One virtual desktop for every program (title bars without a window manager, and the dialog
# driver on the dialog's desktop); Chinese glyphs through a CJK font for the dialog's font names.
{
  printf '\xff\xfe'
  iconv -f UTF-8 -t UTF-16LE <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="640x360"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"SimSun"="WenQuanYi Micro Hei"
"宋体"="WenQuanYi Micro Hei"
REG
} >"$state/setup.reg"
/usr/lib/wine/wine64 regedit /s "Z:${state//\//\\}\\setup.reg" </dev/null >>"$state/wineboot.log" 2>&1
# The prefix is complete once its first wineserver has ended; the persistent one starts after.
wineserver -w
wineserver -p </dev/null >"$state/wineserver.log" 2>&1
mv "$state/display.new" "$state/display"
echo "prefix $WINEPREFIX on display $DISPLAY"
