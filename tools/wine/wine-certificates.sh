#!/usr/bin/env bash
# Setup of the zmr_certificates test fixture: six test certificates made by openssl, added with
# their keys to the prefix's "MY" store, and the JScript suite with its prelude (what OpenSSL says
# about those certificates and keys) written beside them.
#
#   tools/wine/wine-certificates.sh STATE_DIR ARCH ZMR_WINE_STORE.exe ZMR_WINE_DIALOG.exe SUITE.js
#
# Writes STATE_DIR/certs/*.p12 (passphrase zmr-test, for the host store too), STATE_DIR/methods.js
# and the contents that the messages of the suite must carry (STATE_DIR/messages/*.txt).
set -euo pipefail
state="$1" arch="$2" store_tool="$3" dialog_driver="$4" suite="$5"
run=("$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$state" "$arch")
winpath() { local p; p="$(readlink -m "$1")"; echo "Z:${p//\//\\}"; }
jsesc() { sed 's/\\/\\\\/g; s/"/\\"/g' <<<"$1"; }

certs="$state/certs"
rm -rf "$certs" "$state/messages"
mkdir -p "$certs" "$state/messages"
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
make_cert alice 2048 00a1b2c3d4e5f60718 "/CN=Test User/O=Example Org/OU=Signing/C=CN" \
  digitalSignature,nonRepudiation ascii
make_cert bob 1024 0b0b0b01 "/CN=Second Signer/O=Example Org/C=CN" digitalSignature ascii
make_cert carol 2048 0c0c0c02 "/CN=Second Signer/O=Other Org/C=CN" digitalSignature ascii
make_cert enc 1024 0d0d0d03 "/CN=Encipher Only/O=Example Org/C=CN" keyEncipherment ascii
make_cert zh 2048 4e0901 "/CN=张三/O=示例机构/C=CN" digitalSignature utf8
make_cert big 4096 0f0f0f04 "/CN=Big Key/O=Example Org/C=CN" digitalSignature ascii

# Each key goes into a container of its own as the PRIVATEKEYBLOB that openssl writes, not
# through Wine's PFX import, which passes every key through the user's default container.
"${run[@]}" "$store_tool" clear
for n in alice bob carol enc zh big; do
  openssl rsa -in "$certs/$n.key" -outform MSBLOB -out "$certs/$n.blob" 2>/dev/null
  "${run[@]}" "$store_tool" add "$(winpath "$certs/$n.der")" "zmr-$n" "$(winpath "$certs/$n.blob")"
done
# The store's own order (the registry store enumerates by thumbprint, not by import order).
"${run[@]}" "$store_tool" list | grep -v '^arch: ' >"$state/store.txt"
listed="$(cut -f1 "$state/store.txt" | sort | tr '\n' ' ')"
if [[ "$listed" != "00a1b2c3d4e5f60718 0b0b0b01 0c0c0c02 0d0d0d03 0f0f0f04 4e0901 " ]]; then
  echo "MY holds: $listed"
  exit 1
fi
declare -A serial_name=([00a1b2c3d4e5f60718]=alice [0b0b0b01]=bob [0c0c0c02]=carol
                        [0d0d0d03]=enc [4e0901]=zh [0f0f0f04]=big)
store_order=""
while IFS=$'\t' read -r serial _; do store_order+="\"${serial_name[$serial]}\", "; done <"$state/store.txt"

b64() { openssl base64 -A -in "$1"; }
sig() { printf '%s' "$2" | openssl dgst -sha1 -sign "$certs/$1.key" -binary | openssl base64 -A; }
ascii_text='hello, world'
chinese_text='中文 text'
printf '%s' "$chinese_text" >"$state/messages/chinese.txt"
: >"$state/messages/empty.txt"
head -c 100000 /dev/urandom >"$state/digest.bin"
: >"$state/empty.bin"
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
  echo "  digest: \"$(openssl dgst -sha1 -binary "$state/digest.bin" | openssl base64 -A)\","
  echo "  digestFile: \"$(jsesc "$(winpath "$state/digest.bin")")\","
  echo "  emptyFile: \"$(jsesc "$(winpath "$state/empty.bin")")\","
  echo "  missingFile: \"$(jsesc "$(winpath "$state/missing.bin")")\","
  echo "  messageDir: \"$(jsesc "$(winpath "$state/messages")")\","
  echo "  dialogDriver: \"$(jsesc "$(winpath "$dialog_driver")")\""
  echo "};"
  cat "$suite"
} >"$state/methods.js"
echo "six certificates with their keys in MY; suite in $state/methods.js"
