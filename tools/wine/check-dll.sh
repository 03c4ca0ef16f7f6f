#!/usr/bin/env bash
# Checks a built zemrik_tam_acx.dll with the MinGW tools alone (no Wine): the four exports in
# ordinal order 1 to 4, every resource with its type, id and language, the version and dialog
# texts as the resource decompiler reads them back, and imports of system DLLs only.
#
#   tools/wine/check-dll.sh DLL TRIPLE      (TRIPLE: x86_64-w64-mingw32 or i686-w64-mingw32)
set -euo pipefail
dll="$1"
triple="$2"
failures=0
fail() { echo "FAIL $(basename "$dll") ($triple): $*"; failures=$((failures + 1)); }

dump="$("$triple-objdump" -p "$dll")"

# Exports: ordinal base 1, names in ordinal order.
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')"
expected_exports=$'0 DllCanUnloadNow\n1 DllGetClassObject\n2 DllRegisterServer\n3 DllUnregisterServer'
[[ "$exports" == "$expected_exports" ]] || fail "exports are: $(tr '\n' ' ' <<<"$exports")"
grep -q "Export Address Table -- Ordinal Base 1" <<<"$dump" || fail "ordinal base is not 1"
ordinals="$(sed -n '/Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c '+base\[' || true)"
[[ "$ordinals" == 4 ]] || fail "$ordinals exported ordinals, expected 4"

# Resources as type/id/language, from the resource directory dump.
resources="$(sed -n '/The .rsrc Resource Directory section/,/Resources start at/p' <<<"$dump" | awk '
  function hex(s,   n, i, c) {
    sub(/^0x/, "", s); sub(/,$/, "", s); n = 0
    for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
    return n
  }
  /^[0-9a-f]+   Entry: name: .*\]: / { sub(/.*\]: /, ""); sub(/,.*/, ""); type = $0; next }
  /^[0-9a-f]+   Entry: ID: /         { type = hex($4); next }
  /^[0-9a-f]+     Entry: ID: /       { id = hex($4); next }
  /^[0-9a-f]+       Entry: ID: /     { printf "%s/%d/%d\n", type, id, hex($4) }' | sort)"
for want in TYPELIB/1/2052 REGISTRY/101/2052 REGISTRY/103/2052 2/102/2052 5/201/2052 6/7/2052 \
            16/1/2052 24/2/1033; do
  grep -qx "$want" <<<"$resources" || fail "resource $want (type/id/language) missing"
done
count="$(grep -c . <<<"$resources" || true)"
[[ "$count" == 8 ]] || fail "$count resources, expected 8: $(tr '\n' ' ' <<<"$resources")"

# The decompiled resources: texts as the compiler stored them.
rc="$("$triple-windres" -J coff -i "$dll" -O rc 2>/dev/null)"
expect_rc() { grep -qF -- "$1" <<<"$rc" || fail "resource text missing: $1"; }
expect_rc ' FILEVERSION 2, 1, 0, 1'
expect_rc ' PRODUCTVERSION 2, 1, 0, 1'
expect_rc ' FILETYPE 0x2'
expect_rc 'BLOCK "080403a8"'
expect_rc 'VALUE "Translation", 0x804, 936'
expect_rc 'VALUE "InternalName", "zemrik_tam_acx.dll"'
expect_rc 'VALUE "OriginalFilename", "zemrik_tam_acx.dll"'
expect_rc 'VALUE "CompanyName", "Zemrik"'
expect_rc 'VALUE "FileVersion", "2.1.0.1"'
expect_rc '100, "zemrik_tam_acx"'
expect_rc '201 DIALOGEX 0, 0, 295, 108'
expect_rc 'STYLE 0x80c800c0'
expect_rc 'CAPTION L"\x9009\x62e9\x8bc1\x4e66(Please choose a certificate)"'
expect_rc 'FONT 10, L"\x5b8b\x4f53"'
expect_rc 'CONTROL L"\x786e\x5b9a(OK)", 1, "BUTTON", 0x50010001, 72, 87, 50, 14'
expect_rc 'CONTROL L"\x53d6\x6d88(CANCEL)", 2, "BUTTON", 0x50010000, 163, 87, 50, 14'
expect_rc 'CONTROL L"\x8bf7\x9009\x62e9\x7b7e\x540d\x8981\x4f7f\x7528\x7684\x8bc1\x4e66(Please Choose  the certificate to sign)\xff1a", -1, "STATIC", 0x50020080, 1, 7, 280, 14'
expect_rc 'CONTROL "", 202, "LISTBOX", 0x50b10101, 11, 21, 274, 59'
expect_rc '"<assembly xmlns=""urn:schemas-microsoft-com:asm.v1"" manifestVersion=""1.0"">\n"'
grep -q "dependency" <<<"$rc" && fail "the manifest names a dependency"
# The type library's Chinese help strings, stored in code page 936: "Izemriktamctrl 接口" and
# "zemrik_tam_acx 1.0 类型库" as GBK bytes inside the embedded library.
LC_ALL=C grep -qaF "Izemriktamctrl "$'\xbd\xd3\xbf\xda' "$dll" || fail "interface help string not in GBK"
LC_ALL=C grep -qaF "zemrik_tam_acx 1.0 "$'\xc0\xe0\xd0\xcd\xbf\xe2' "$dll" ||
  fail "library help string not in GBK"

# Imports: the system only (no MinGW runtime DLLs beside the control).
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)"
while read -r name; do
  case "$name" in
    kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | advapi32.dll | crypt32.dll | \
      user32.dll | gdi32.dll | api-ms-win-*) ;;
    *) fail "imports $name" ;;
  esac
done <<<"$imports"

if ((failures)); then
  exit 1
fi
echo "ok $(basename "$dll") ($triple): 4 exports, 8 resources, system imports only"
