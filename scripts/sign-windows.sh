#!/usr/bin/env bash
# Signs a Windows program in place with osslsigncode (Authenticode, SHA-256),
# with the certificate and key in the PKCS#12 file CORVALEN_SIGN_PKCS12 and
# its password in CORVALEN_SIGN_PASSWORD (read from a file of its own, never
# from the command line, where other users could see it). No timestamp: a
# timestamping server needs the internet (CORVALEN_SIGN_TIMESTAMP names one).
# usage: sign-windows.sh FILE...
set -euo pipefail
: "${CORVALEN_SIGN_PKCS12:?names the PKCS#12 file to sign with}"
[ -r "$CORVALEN_SIGN_PKCS12" ] || { echo "cannot read the certificate $CORVALEN_SIGN_PKCS12" >&2; exit 1; }
pass="$(mktemp)"
trap 'rm -f "$pass" "${signed:-}"' EXIT
chmod 600 "$pass"
printf '%s' "${CORVALEN_SIGN_PASSWORD:-}" > "$pass"
for file in "$@"; do
  signed="$file.signed"
  args=(sign -pkcs12 "$CORVALEN_SIGN_PKCS12" -readpass "$pass" -h sha256 -n Corvalen
        -i https://corvalen.example.org/ -in "$file" -out "$signed")
  [ -n "${CORVALEN_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$CORVALEN_SIGN_TIMESTAMP")
  if ! osslsigncode "${args[@]}" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed.log"
    echo "signing $file failed" >&2
    exit 1
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
done
