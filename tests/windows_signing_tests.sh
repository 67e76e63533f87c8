#!/usr/bin/env bash
# Signing as the build does it with a certificate (CORVALEN_SIGN_PKCS12),
# here a throw-away one made for the test: both programs and the installer
# (its uninstaller too, which NSIS signs before packing it) come out with an
# Authenticode signature that osslsigncode verifies against that
# certificate, and the signed programs still run.
# usage: windows_signing_tests.sh STAGE_FOLDER ICON WINE_RUN
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stage="$(realpath "$1")"
icon="$(realpath "$2")"
wine_run="$(realpath "$3")"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
[ -f "$stage/corvalen.exe" ] || { echo "no staged programs in $stage: ./build-windows.sh --zip makes them"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Corvalen signing test" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:t3st -out "$work/sign.p12"
export CORVALEN_SIGN_PKCS12="$work/sign.p12" CORVALEN_SIGN_PASSWORD=t3st

cp "$stage/corvalen.exe" "$stage/corvalen-cli.exe" "$work/"
"$root/scripts/sign-windows.sh" "$work/corvalen.exe" "$work/corvalen-cli.exe"
version="$(sed -n 's/^project(Corvalen VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
makensis -V1 -NOCD "-DVERSION=$version" "-DSTAGE=$stage" "-DOUTFILE=$work/setup.exe" "-DICON=$icon" \
  "-DSIGN=$root/scripts/sign-windows.sh \"%1\"" "$root/packaging/windows/corvalen.nsi"
for file in corvalen.exe corvalen-cli.exe setup.exe; do
  if ! out="$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/$file" 2>&1)"; then
    fail "$file: the signature does not verify"
    echo "$out" | tail -5
  fi
  grep -q "Corvalen signing test" <<<"$out" || fail "$file is not signed by the test's certificate"
done
# A file changed after signing no longer verifies.
cp "$work/corvalen-cli.exe" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=2000 conv=notrunc 2>/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/changed.exe" >/dev/null 2>&1 && fail "a changed program still verifies"
# A wrong password signs nothing, and says so.
cp "$stage/corvalen-cli.exe" "$work/unsigned.exe"
if CORVALEN_SIGN_PASSWORD=wrong "$root/scripts/sign-windows.sh" "$work/unsigned.exe" >/dev/null 2>&1; then
  fail "a wrong password signed"
fi
cmp -s "$stage/corvalen-cli.exe" "$work/unsigned.exe" || fail "a failed signing changed the program"
ran="$(cd "$work" && "$wine_run" corvalen-cli.exe --version </dev/null 2>/dev/null | tr -d '\r' || true)"
[[ "$ran" == "corvalen-cli "* ]] || fail "the signed corvalen-cli.exe said '$ran'"
[ $status -eq 0 ] && echo "both programs and the installer signed and verified; a change or a wrong password is caught"
exit $status
