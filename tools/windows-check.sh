#!/usr/bin/env bash
# Builds the Windows executable with mingw-w64 (64-bit, and 32-bit as a build
# check), packs the 64-bit one in its zip (the .exe, README.txt, the man page
# as text) and runs the command-line test suite against it under wine. The tests themselves are built for this machine; only the program
# they run is the Windows one. Installs what it needs when it is missing.
#
#   tools/windows-check.sh        exit 0 when everything passed
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686-posix)
command -v wine >/dev/null || missing+=(wine)
command -v groff >/dev/null || missing+=(groff-base)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  start=$SECONDS
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "== installed in $((SECONDS - start)) s"
fi

echo "== Windows executable, 64-bit"
cmake --preset mingw64 >/dev/null && cmake --build --preset mingw64
echo "== the Windows zip"
rm -f build/mingw64/basvet-*-win64.zip
(cd build/mingw64 && cpack -G ZIP >/dev/null)
zips=(build/mingw64/basvet-*-win64.zip)
python3 - "${zips[0]}" <<'PY'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
want = ['README.txt', 'basvet.exe', 'basvet.txt']
if names != want:
    sys.exit('the zip holds %s, not %s' % (names, want))
text = zipfile.ZipFile(sys.argv[1]).read('basvet.txt')
if b'NAME' not in text or text.count(b'\n') != text.count(b'\r\n'):
    sys.exit('basvet.txt is not the man page as Windows text')
print('%s: %s' % (sys.argv[1], ', '.join(names)))
PY
echo "== Windows executable, 32-bit (build only)"
cmake --preset mingw32 >/dev/null && cmake --build --preset mingw32

# The command-line tests, built for this machine: the release build's, which
# CI has built already (then this builds nothing).
host=build/release
echo "== command-line tests (built for this machine)"
cmake --preset release >/dev/null
cmake --build --preset release --target cli_tests

# A private, quiet wine: its own prefix, no debug output, no offers to
# install Mono or Gecko. The server is started first and kept running, so
# the background programs that the prefix set-up starts stay up too: a
# fresh session would start them again for every run of the tool, holding
# the run's output pipes open for seconds after it ended.
WINEPREFIX=$(mktemp -d /tmp/basvet-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
trap cleanup EXIT
start=$SECONDS
wineserver -p
wineboot -i >/dev/null 2>&1
echo "== wine prefix ready in $((SECONDS - start)) s"

export BASVET_EXE_OVERRIDE=$root/build/mingw64/basvet.exe BASVET_LAUNCHER=$(command -v wine)
echo "== command-line tests against $BASVET_EXE_OVERRIDE under wine"
# Under load wine now and then fails to start a program at all (status 1,
# not a byte of output); a test gets a second try, and one that fails twice
# fails the check.
if ctest --test-dir "$host" -L cli --output-on-failure -j "$(nproc)" --repeat until-pass:2; then
  echo "windows-check: PASS"
else
  echo "windows-check: FAIL"
  exit 1
fi
