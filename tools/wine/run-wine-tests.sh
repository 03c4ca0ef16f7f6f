#!/usr/bin/env bash
# The Wine stage: the real Windows DLL against real COM, OLE Automation, registry, "MY" store and
# CryptoAPI providers, headless under one Xvfb, in a throwaway prefix.
#
#   tools/wine/run-wine-tests.sh [WIN64_BUILD [WIN32_BUILD [HOST_BUILD]]]
#       defaults: build/win64, then build/win32 and build/host beside WIN64_BUILD
#   ZMR_UPDATE_SCREENSHOT=1   also copy the dialog screenshot to docs/dialog.png
#   ZMR_KEEP_PREFIX=1         keep the prefix and the work files (printed at the end)
#
# Steps: static checks of both DLLs; prefix and display; the selection dialog driven from a
# second process (and its screenshot); regsvr32 with the registry checked against the table of
# entries, twice, then regsvr32 /u and its removal rules; test certificates with their keys
# imported into "MY"; the JScript suite of the sixteen methods under cscript, with the messages
# verified by openssl; zmr for Windows against zmr on the host, line by line; the Windows test
# programs; the platform contract suite against the real functions, on fixtures the host run
# recorded with OpenSSL. Exits non-zero when any step fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
win64="$(cd "${1:-$root/build/win64}" && pwd)"
win32="${2:-$(dirname "$win64")/win32}"
host="${3:-$(dirname "$win64")/host}"

failures=0
step() { echo "== $*"; }
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

work="$(mktemp -d "${TMPDIR:-/tmp}/zmr-wine.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [[ -z "${ZMR_KEEP_PREFIX:-}" ]]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT

# Z:\path\to\file for a Linux path.
winpath() { local p; p="$(readlink -m "$1")"; echo "Z:${p//\//\\}"; }
find_one() { { find "$1" -name "$2" -type f 2>/dev/null || true; } | sort | head -1; }

# ---- 1. the DLLs, without Wine ----------------------------------------------------------------
step "static checks of the DLLs"
dll64="$(find_one "$win64" zemrik_tam_acx.dll)"
dll32="$(find_one "$win32" zemrik_tam_acx.dll)"
if [[ -n "$dll64" ]]; then
  "$root/tools/wine/check-dll.sh" "$dll64" x86_64-w64-mingw32 || failures=$((failures + 1))
else
  fail "no zemrik_tam_acx.dll under $win64"
fi
if [[ -n "$dll32" ]]; then
  "$root/tools/wine/check-dll.sh" "$dll32" i686-w64-mingw32 || failures=$((failures + 1))
  if [[ -n "$dll64" ]]; then
    exports() { "$1-objdump" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'; }
    if [[ "$(exports x86_64-w64-mingw32 "$dll64")" == "$(exports i686-w64-mingw32 "$dll32")" ]]; then
      pass "x86_64 and i686 DLLs export the same names in the same order"
    else
      fail "x86_64 and i686 DLLs export different names"
    fi
  fi
else
  fail "no zemrik_tam_acx.dll under $win32 (the i686 build)"
fi

# ---- 2. prefix and display --------------------------------------------------------------------
step "Wine prefix and display"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8 LC_ALL=C.UTF-8
exec {xfd}<>"$work/display"
Xvfb -displayfd "$xfd" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { fail "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
wineboot --init >"$work/wineboot.log" 2>&1
# One virtual desktop for every program (title bars without a window manager, and the dialog
# driver on the dialog's desktop); Chinese glyphs through a CJK font for the dialog's font names.
cat >"$work/setup.reg.txt" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="640x360"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"SimSun"="WenQuanYi Micro Hei"
"宋体"="WenQuanYi Micro Hei"
REG
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$work/setup.reg.txt"; } >"$work/setup.reg"
wine regedit /s "$(winpath "$work/setup.reg")" >/dev/null 2>&1
wineserver -w
pass "prefix booted on display $DISPLAY"

tests_dir="$win64/tests/wine"
tool() { local t="$tests_dir/$1.exe"; shift; wine "$t" "$@"; }
for t in zmr_wine_store zmr_wine_registry zmr_wine_dialog zmr_wine_show_dialog; do
  [[ -f "$tests_dir/$t.exe" ]] || fail "$t.exe not built under $tests_dir"
done

# ---- 3. the selection dialog, driven from a second process ------------------------------------
step "selection dialog"
printf 'Test User\n张三\nTest User\n' >"$work/lines.txt"
dialog_case() {  # name, driver command..., then the expected output of the dialog's program
  local name="$1" expected="$2"
  shift 2
  wine "$tests_dir/zmr_wine_show_dialog.exe" "$(winpath "$work/lines.txt")" >"$work/shown.out" 2>&1 &
  local shown=$!
  tool zmr_wine_dialog "$@" >"$work/driver.out" 2>&1 || true
  wait "$shown" || true
  if [[ "$(tr -d '\r' <"$work/shown.out")" == "$expected" ]]; then
    pass "dialog: $name"
  else
    fail "dialog: $name: $(tr '\r\n' '  ' <"$work/shown.out") $(cat "$work/driver.out")"
  fi
}
# What the dialog shows, then its screenshot, then OK on the second of two equal lines.
wine "$tests_dir/zmr_wine_show_dialog.exe" "$(winpath "$work/lines.txt")" >"$work/shown.out" 2>&1 &
shown=$!
if tool zmr_wine_dialog show >"$work/dialog.txt" 2>&1; then
  expected_dialog="caption: 选择证书(Please choose a certificate)
line: Test User
line: 张三
line: Test User
selected: 0
focus: 1"
  got="$(grep -E '^(caption|line|selected|focus):' "$work/dialog.txt" | tr -d '\r')"
  [[ "$got" == "$expected_dialog" ]] && pass "dialog shows the caption, the lines in order, line 0 selected, focus on OK" ||
    fail "dialog shows: $got"
  controls="$(grep '^control:' "$work/dialog.txt" | awk '{print $2, $3}' | tr '\n' ' ')"
  [[ "$controls" == "1 Button 2 Button -1 Static 202 ListBox " ]] && pass "dialog controls in template order" ||
    fail "dialog controls: $controls"
  for text in '"确定(OK)"' '"取消(CANCEL)"' '"请选择签名要使用的证书(Please Choose  the certificate to sign)："'; do
    grep -qF "$text" "$work/dialog.txt" && pass "dialog text $text" || fail "dialog text $text missing"
  done
  sleep 0.5
  import -window root -crop 640x360+0+0 "$work/dialog.png"
  [[ -s "$work/dialog.png" ]] && pass "screenshot taken" || fail "no screenshot"
else
  fail "dialog did not appear: $(cat "$work/dialog.txt")"
fi
tool zmr_wine_dialog choose 2 >/dev/null 2>&1 || true
wait "$shown" || true
[[ "$(tr -d '\r' <"$work/shown.out")" == $'result: 1\nindex: 2\ntext: Test User' ]] &&
  pass "dialog: OK on the second 'Test User' line returns index 2" ||
  fail "dialog: OK on line 2: $(tr '\r\n' '  ' <"$work/shown.out")"
dialog_case "OK on line 1 returns its text" $'result: 1\nindex: 1\ntext: 张三' choose 1
dialog_case "Enter on line 0" $'result: 1\nindex: 0\ntext: Test User' enter 0
dialog_case "Cancel" 'result: 2' cancel
dialog_case "Escape" 'result: 2' escape
dialog_case "close box" 'result: 2' close
if [[ -s "$work/dialog.png" && -n "${ZMR_UPDATE_SCREENSHOT:-}" ]]; then
  cp "$work/dialog.png" "$root/docs/dialog.png"
  pass "docs/dialog.png updated"
fi

# ---- 4. registration ------------------------------------------------------------------------
step "registration"
registered=0
if [[ -n "$dll64" ]]; then
  cp "$dll64" "$work/zemrik_tam_acx.dll"
  dll="$(winpath "$work/zemrik_tam_acx.dll")"
  if wine regsvr32 /s "$dll" >"$work/regsvr32.log" 2>&1; then
    registered=1
    tool zmr_wine_registry registered "$dll" && pass "registry entries after regsvr32" ||
      fail "registry entries after regsvr32"
    wine regsvr32 /s "$dll" >>"$work/regsvr32.log" 2>&1 || fail "second regsvr32"
    tool zmr_wine_registry registered "$dll" && pass "registry entries after a second regsvr32" ||
      fail "registry entries after a second regsvr32"
    if wine regsvr32 /u /s "$dll" >>"$work/regsvr32.log" 2>&1; then
      tool zmr_wine_registry unregistered && pass "regsvr32 /u removes the entries, keeps CLSID and AppID" ||
        fail "entries after regsvr32 /u"
    else
      fail "regsvr32 /u"
    fi
    wine regsvr32 /s "$dll" >>"$work/regsvr32.log" 2>&1 || { fail "regsvr32 again"; registered=0; }
  else
    fail "regsvr32 $dll: $(cat "$work/regsvr32.log")"
  fi
fi

# ---- 5. test certificates --------------------------------------------------------------------
step "test certificates"
certs="$work/certs"
mkdir -p "$certs"
# ASCII names as PrintableString, as CertStrToName would encode them; the Chinese one is UTF-8.
printf '[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=default\n[dn]\n' >"$certs/ascii.cnf"
printf '[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=utf8only\n[dn]\n' >"$certs/utf8.cnf"
make_cert() {  # name bits serial subject keyUsage config
  local n="$1"
  openssl req -x509 -newkey "rsa:$2" -nodes -keyout "$certs/$n.key" -out "$certs/$n.pem" \
    -subj "$4" -utf8 -set_serial "0x$3" -days 3650 -config "$certs/$6.cnf" \
    -addext "keyUsage=$5" >/dev/null 2>&1
  openssl x509 -in "$certs/$n.pem" -outform DER -out "$certs/$n.der"
  openssl pkcs12 -export -in "$certs/$n.pem" -inkey "$certs/$n.key" -out "$certs/$n.p12" \
    -passout pass:zmr-test
}
# Store order: alice, bob, carol, enc, zh, big.
make_cert alice 2048 00a1b2c3d4e5f60718 "/CN=Test User/O=Example Org/OU=Signing/C=CN" \
  digitalSignature,nonRepudiation ascii
make_cert bob 1024 0b0b0b01 "/CN=Second Signer/O=Example Org/C=CN" digitalSignature ascii
make_cert carol 2048 0c0c0c02 "/CN=Second Signer/O=Other Org/C=CN" digitalSignature ascii
make_cert enc 1024 0d0d0d03 "/CN=Encipher Only/O=Example Org/C=CN" keyEncipherment ascii
make_cert zh 2048 4e0901 "/CN=张三/O=示例机构/C=CN" digitalSignature utf8
make_cert big 4096 0f0f0f04 "/CN=Big Key/O=Example Org/C=CN" digitalSignature ascii
imported=1
for n in alice bob carol enc zh big; do
  tool zmr_wine_store import "$(winpath "$certs/$n.p12")" zmr-test >>"$work/import.log" 2>&1 ||
    { fail "import $n.p12"; imported=0; }
done
# The store's own order (the registry store enumerates by thumbprint, not by import order).
tool zmr_wine_store list | tr -d '\r' >"$work/store.txt"
listed="$(cut -f1 "$work/store.txt" | sort | tr '\n' ' ')"
[[ "$listed" == "00a1b2c3d4e5f60718 0b0b0b01 0c0c0c02 0d0d0d03 0f0f0f04 4e0901 " ]] &&
  pass "six certificates with keys in MY" || { fail "MY holds: $listed"; imported=0; }
declare -A serial_name=([00a1b2c3d4e5f60718]=alice [0b0b0b01]=bob [0c0c0c02]=carol
                        [0d0d0d03]=enc [4e0901]=zh [0f0f0f04]=big)
store_order=""
while IFS=$'\t' read -r serial _; do
  store_order+="\"${serial_name[$serial]:-unknown}\", "
done <"$work/store.txt"

# ---- 6. the JScript suite --------------------------------------------------------------------
step "JScript suite under cscript"
b64() { openssl base64 -A -in "$1"; }
sig() { printf '%s' "$2" | openssl dgst -sha1 -sign "$certs/$1.key" -binary | openssl base64 -A; }
ascii_text='hello, world'
chinese_text='中文 text'
head -c 100000 /dev/urandom >"$work/digest.bin"
: >"$work/empty.bin"
jsesc() { sed 's/\\/\\\\/g; s/"/\\"/g' <<<"$1"; }
{
  # JScript refuses a trailing comma in an object literal (a silent parse error): join entries.
  echo "var F = {certs: {"
  sep=""
  for n in alice bob carol enc zh big; do
    sn="$(openssl x509 -in "$certs/$n.pem" -noout -serial | sed 's/serial=//' | tr 'A-F' 'a-f')"
    # The DER INTEGER's bytes: whole bytes, and a leading zero byte before a top bit that is set.
    ((${#sn} % 2)) && sn="0$sn"
    [[ "${sn:0:1}" == [89a-f] ]] && sn="00$sn"
    printf '%s  %s: {b64: "%s", sn: "%s"}' "$sep" "$n" "$(b64 "$certs/$n.der")" "$sn"
    sep=$',\n'
  done
  echo
  echo "}, sig: {"
  echo "  alice: {ascii: \"$(sig alice "$ascii_text")\", chinese: \"$(sig alice "$chinese_text")\"},"
  echo "  bob: {ascii: \"$(sig bob "$ascii_text")\"},"
  echo "  carol: {ascii: \"$(sig carol "$ascii_text")\"},"
  echo "  zh: {ascii: \"$(sig zh "$ascii_text")\"},"
  echo "  big: {ascii: \"$(sig big "$ascii_text")\"}"
  echo "},"
  echo "  storeOrder: [${store_order%, }],"
  echo "  digest: \"$(openssl dgst -sha1 -binary "$work/digest.bin" | openssl base64 -A)\","
  echo "  digestFile: \"$(jsesc "$(winpath "$work/digest.bin")")\","
  echo "  emptyFile: \"$(jsesc "$(winpath "$work/empty.bin")")\","
  echo "  missingFile: \"$(jsesc "$(winpath "$work/missing.bin")")\","
  echo "  dialogDriver: \"$(jsesc "$(winpath "$tests_dir/zmr_wine_dialog.exe")")\""
  echo "};"
  cat "$root/tests/wine/methods.js"
} >"$work/methods.js"
if ((registered && imported)); then
  set +e
  wine cscript //nologo "$(winpath "$work/methods.js")" >"$work/methods.out" 2>"$work/methods.err"
  js_status=$?
  set -e
  tr -d '\r' <"$work/methods.out" | grep -v '^P7 ' || true
  summary="$(tr -d '\r' <"$work/methods.out" | tail -1)"
  if [[ $js_status -eq 0 && "$summary" =~ ^[0-9]+\ passed,\ 0\ failed ]]; then
    pass "JScript suite: $summary"
  else
    fail "JScript suite (exit $js_status): $summary"
  fi
  # The messages the control made, checked by openssl.
  printf '%s' "$chinese_text" >"$work/chinese.txt"
  : >"$work/empty.txt"
  while read -r _ kind data; do
    [[ -n "$data" ]] || { fail "P7 $kind: no message"; continue; }
    openssl base64 -d -A <<<"$data" >"$work/$kind.p7"
    case "$kind" in
      detached) content="$work/chinese.txt" ;;
      detached-empty) content="$work/empty.txt" ;;
      attached) content="" ;;
    esac
    if [[ -n "$content" ]]; then
      openssl cms -verify -inform DER -in "$work/$kind.p7" -content "$content" -binary -noverify \
        -out /dev/null >/dev/null 2>&1 && pass "openssl cms -verify: $kind message" ||
        fail "openssl cms -verify: $kind message"
    else
      openssl cms -verify -inform DER -in "$work/$kind.p7" -binary -noverify \
        -out "$work/$kind.out" >/dev/null 2>&1 && cmp -s "$work/$kind.out" "$work/chinese.txt" &&
        pass "openssl cms -verify: $kind message carries the UTF-8 text" ||
        fail "openssl cms -verify: $kind message"
    fi
  done < <(tr -d '\r' <"$work/methods.out" | grep '^P7 ')
else
  fail "JScript suite not run: the control is not registered or the certificates are missing"
fi

# ---- 7. zmr for Windows against zmr on the host ------------------------------------------------
step "zmr: Windows against the host"
zmr_win="$(find_one "$win64" zmr.exe)"
zmr_host="$(find_one "$host" zmr)"
store_tool="$(find_one "$host" zemrik-store)"
host_lib="$(find_one "$host" zemrik_tam_acx.so)"
if [[ -n "$zmr_win" && -n "$zmr_host" && -n "$store_tool" && -n "$host_lib" ]] && ((imported)); then
  export ZEMRIK_HOME="$work/host-home"
  mkdir -p "$ZEMRIK_HOME"
  printf 'zmr-test' >"$work/pass.txt"
  for n in alice bob carol enc zh big; do
    "$store_tool" import "$certs/$n.p12" --passphrase-file "$work/pass.txt" >/dev/null ||
      fail "zemrik-store import $n.p12"
  done
  "$zmr_host" register "$host_lib" >/dev/null || fail "zmr register on the host"
  for script in "$root"/tests/wine/compare/*.zmr; do
    name="$(basename "$script")"
    "$zmr_host" run --json "$script" >"$work/$name.host" 2>&1 || true
    wine "$zmr_win" run --json "$(winpath "$script")" 2>&1 | tr -d '\r' >"$work/$name.wine" || true
    # The one known difference: the control returns a null BSTR, and Wine's ITypeInfo::Invoke
    # (behind IDispatch::Invoke) hands the caller an empty one instead; calling the same method
    # through the vtable gives the null BSTR (the container test checks that). Everything else,
    # messages and signatures included, must be byte for byte the same.
    sed 's/\("vt": "VT_BSTR", "value": \)null}$/\1""}/' "$work/$name.host" >"$work/$name.host-wine"
    nulls="$(grep -c '"vt": "VT_BSTR", "value": null}$' "$work/$name.host" || true)"
    if diff -u "$work/$name.host-wine" "$work/$name.wine" >"$work/$name.diff"; then
      pass "zmr $name: host and Windows outputs identical ($(wc -l <"$work/$name.host") lines, $nulls null BSTRs read as empty through Wine's dispatcher)"
    else
      fail "zmr $name differs:"
      cat "$work/$name.diff"
    fi
  done
else
  fail "zmr comparison not run: need zmr.exe under $win64, zmr, zemrik-store and zemrik_tam_acx.so under $host, and the certificates"
fi

# ---- 7b. the bridge for Windows, driven by the Linux Chromium -----------------------------------
step "zemrik-bridge.exe with the real DLL, driven by Chromium"
bridge_win="$(find_one "$win64" zemrik-bridge.exe)"
if [[ -n "$bridge_win" && -d "$root/tests/browser/node_modules/puppeteer-core" ]] && ((imported)); then
  # The browser starts the bridge through a script: Wine takes the place of the Windows loader.
  loader=wine
  [[ -x /usr/lib/wine/wine64 ]] && loader=/usr/lib/wine/wine64
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$loader" "$bridge_win" >"$work/bridge-wine.sh"
  chmod +x "$work/bridge-wine.sh"
  if ZMR_WINE_BRIDGE="$work/bridge-wine.sh" ZMR_WINE_SIGNER="$certs/alice.pem" \
    node --test "$root/tests/browser/wine-bridge.mjs" >"$work/wine-bridge.log" 2>&1 </dev/null; then
    pass "a page in Chromium signed through zemrik-bridge.exe; openssl verified the message"
  else
    fail "zemrik-bridge.exe driven by Chromium:"
    grep -vE '^\s+at ' "$work/wine-bridge.log" | head -40
  fi
else
  fail "bridge not run: need zemrik-bridge.exe under $win64, npm ci in tests/browser, and the certificates"
fi

# ---- 8. Windows test programs ------------------------------------------------------------------
step "Windows test programs"
for program in "$tests_dir"/*_tests.exe; do
  [[ -f "$program" ]] || continue
  if wine "$program" --gtest_brief=1 >"$work/$(basename "$program").log" 2>&1; then
    pass "$(basename "$program")"
  else
    fail "$(basename "$program"):"
    tr -d '\r' <"$work/$(basename "$program").log" | grep -E 'FAILED|Failure|error' | head -40
  fi
done

# ---- 9. the platform contract suite against the real functions ---------------------------------
# The host run of the contract suites records every certificate, key and OpenSSL reference value
# it uses (ZMR_CONTRACT_RECORD); the Windows build of the same suites reads them back, puts the
# certificates with their keys into the real "MY" store and asserts the same behaviours on the
# real CryptoAPI. Checks that need openssl on what the real functions made are written beside
# the fixtures and run here afterwards. Known Wine gaps print "Wine gap:", behaviours the
# documentation leaves open where Wine and the host differ "Wine differs", and skip.
step "platform contract suite against the real functions"
# One check of checks.txt: id, test, what, must succeed, compare output, input names, command.
run_contract_checks() {
  local dir="$1" id test what succeeds compare names command cmd name rc out text rest ok
  [[ -f "$dir/checks.txt" ]] || return 0
  while IFS=$'\t' read -r id test what succeeds compare names command; do
    cmd="${command%$'\r'}"  # written by a Windows program
    IFS=',' read -ra list <<<"$names"
    for name in "${list[@]}"; do
      [[ -n "$name" ]] && cmd="${cmd//\{$name\}/\'$dir/$id-$name\'}"
    done
    set +e
    sh -c "$cmd" >"$dir/$id.got" 2>"$dir/$id.err"
    rc=$?
    set -e
    ok=1
    if ((succeeds)); then ((rc == 0)) || ok=0; else ((rc != 0)) || ok=0; fi
    if ((compare)) && ! cmp -s "$dir/$id.got" "$dir/$id.out"; then ok=0; fi
    out="$(tr -d '\0' <"$dir/$id.got")"
    rest="$out"
    while IFS= read -r text; do
      [[ -z "$text" ]] && continue
      if [[ "$rest" == *"$text"* ]]; then rest="${rest#*"$text"}"; else ok=0; fi
    done <"$dir/$id.inorder"
    while IFS= read -r text; do
      [[ -n "$text" && "$out" == *"$text"* ]] && ok=0
    done <"$dir/$id.absent"
    if ((ok)); then
      contract_checks_passed=$((contract_checks_passed + 1))
    else
      fail "contract check $test: $what (exit $rc): $cmd"
      head -5 "$dir/$id.err"
    fi
  done <"$dir/checks.txt"
}
contract_exe="$(find_one "$win64" platform_contract_tests.exe)"
platform_tests="$(find_one "$host" platform_tests)"
if [[ -n "$contract_exe" && -n "$platform_tests" ]]; then
  fixtures="$work/contract"
  mkdir -p "$fixtures/checks"
  if ZMR_CONTRACT_RECORD="$fixtures" ZEMRIK_HOME="$work/contract-home" "$platform_tests" \
    --gtest_filter='Platforms/*' --gtest_brief=1 >"$work/contract-host.log" 2>&1; then
    pass "host run of the contract suites recorded $(grep -vc '^#' "$fixtures/manifest.txt") fixtures"
  else
    fail "host run of the contract suites:"
    grep -E 'FAILED|Failure' "$work/contract-host.log" | head -20
  fi
  # The suites start from an empty "MY": the certificates of the earlier steps go.
  tool zmr_wine_store clear || fail "zmr_wine_store clear"
  set +e
  ZMR_CONTRACT_FIXTURES="$(winpath "$fixtures")" wine "$contract_exe" \
    >"$work/contract-wine.log" 2>&1
  contract_status=$?
  set -e
  tr -d '\r' <"$work/contract-wine.log" >"$work/contract-wine.txt"
  summary="$(grep -E '^\[==========\] [0-9]+ tests? from' "$work/contract-wine.txt" | tail -1)"
  skipped="$(grep -cE '^\[  SKIPPED \] .* \([0-9]+ ms\)' "$work/contract-wine.txt" || true)"
  gaps="$(grep -cE '^Wine (gap|differs)' "$work/contract-wine.txt" || true)"
  if ((contract_status == 0)) && [[ -n "$summary" ]]; then
    pass "contract suites on the real functions: ${summary#*] } ($skipped skipped and $gaps expectations marked as Wine gaps)"
  else
    fail "contract suites on the real functions (exit $contract_status): ${summary:-no summary}"
    grep -E '^\[  FAILED  \]|Failure|Which is|^Expected|^  Actual' "$work/contract-wine.txt" | head -60
  fi
  grep -E '^Wine (gap|differs)' "$work/contract-wine.txt" | sort | uniq -c | sed 's/^/     /' || true
  contract_checks_passed=0
  run_contract_checks "$fixtures/checks"
  ((contract_checks_passed == 0)) || pass "openssl accepts what the real functions made ($contract_checks_passed checks)"
else
  fail "contract suite not run: need platform_contract_tests.exe under $win64 and platform_tests under $host"
fi

wineserver -w || true
if ((failures)); then
  echo "== Wine stage: $failures failure(s)"
  exit 1
fi
echo "== Wine stage passed"
