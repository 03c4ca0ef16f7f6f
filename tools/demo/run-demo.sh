#!/usr/bin/env bash
# A demo signing session on the host, driven through the script host zmr:
#   build the host target; make a throwaway host root with a demo certificate and key (made with
#   openssl now, never kept); register the control's library; select the certificate, sign a text
#   with non-ASCII characters attached and detached, fetch the results, read the messages back;
#   check both messages with `openssl cms -verify`.
#
#   tools/demo/run-demo.sh                    builds into build/host
#   ZMR_BUILD_DIR=<dir> tools/demo/run-demo.sh  uses (and builds) another build folder
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${ZMR_BUILD_DIR:-$root/build/host}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs="${ZMR_JOBS:-$(nproc)}"

step() { printf '\n== %s\n' "$*"; }

step "building the host target in $build"
cmake --preset host -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target zmr zemrik_tam_acx zemrik-store >/dev/null
zmr="$build/zmr"
library="$build/zemrik_tam_acx.so"
store="$build/tools/zemrik-store/zemrik-store"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZEMRIK_HOME="$work/home"
step "throwaway host root: $ZEMRIK_HOME"

step "making a demo certificate and key with openssl"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7 \
  -keyout "$work/demo-key.pem" -out "$work/demo-cert.pem" \
  -subj "/CN=Demo Signer/O=Zemrik Demo/C=CN" -set_serial 0x5a4d0001 \
  -addext "keyUsage=critical,digitalSignature" 2>/dev/null
openssl x509 -in "$work/demo-cert.pem" -noout -subject -serial

step "importing it with zemrik-store"
"$store" import "$work/demo-cert.pem" "$work/demo-key.pem"
"$store" list

step "registering $library"
"$zmr" register "$library"

text='签名测试 Grüße, 1 + 1 = 2 ✓'
printf '%s' "$text" >"$work/text.txt"

step "selecting, signing attached and detached, fetching"
cat >"$work/sign.zmr" <<EOF
# choose the demo certificate, then sign the same text twice
Zmr_GetVersion_ex
Zmr_SelectCertByDn "CN" "Demo Signer"
Zmr_P7_Sign "$text" 0
Zmr_GetSignData
Zmr_GetSignCert
Zmr_P7_Sign "$text" 1
Zmr_GetSignData
Zmr_GetLastError
EOF
cat "$work/sign.zmr"
"$zmr" run --json "$work/sign.zmr" | tee "$work/sign.out" | cut -c1-120

value_of() { sed -n "$1p" "$work/sign.out" | sed 's/.*"value": "\(.*\)"}$/\1/'; }
attached="$(value_of 4)"
certificate="$(value_of 5)"
detached="$(value_of 7)"
[[ -n "$attached" && -n "$detached" && -n "$certificate" ]] || {
  echo "signing failed: see the lines above" >&2
  exit 1
}

step "reading the messages back and verifying them with the control"
cat >"$work/read.zmr" <<EOF
Zmr_P7_GetOriData "$attached"
Zmr_P7_GetCert "$attached"
Zmr_P7_GetCert "$detached"
Zmr_GetSerialNumber "$certificate"
Zmr_GetCertSubject "$certificate"
Zmr_GetLastError
EOF
"$zmr" run --json "$work/read.zmr" | tee "$work/read.out" | cut -c1-120
content="$(sed -n 1p "$work/read.out" | sed 's/.*"value": "\(.*\)"}$/\1/')"
[[ "$content" == "$text" ]] || {
  echo "the attached message did not read back as the signed text" >&2
  exit 1
}
for line in 2 3; do
  [[ "$(sed -n "${line}p" "$work/read.out" | sed 's/.*"value": "\(.*\)"}$/\1/')" == "$certificate" ]] || {
    echo "a message did not carry the signer's certificate" >&2
    exit 1
  }
done

step "checking both messages with openssl cms -verify"
printf '%s' "$attached" | openssl base64 -d -A >"$work/attached.p7"
printf '%s' "$detached" | openssl base64 -d -A >"$work/detached.p7"
openssl cms -verify -inform DER -in "$work/attached.p7" -CAfile "$work/demo-cert.pem" \
  -purpose any -out "$work/attached.txt"
cmp "$work/attached.txt" "$work/text.txt"
echo "attached content: $(cat "$work/attached.txt")"
openssl cms -verify -inform DER -in "$work/detached.p7" -content "$work/text.txt" -binary \
  -CAfile "$work/demo-cert.pem" -purpose any -out /dev/null

step "unregistering"
"$zmr" unregister "$library"
echo
echo "demo finished: both messages verify"
