#!/usr/bin/env bash
# Builds the Debian package from the release build (cpack -G DEB), checks it
# with lintian (no errors), installs it with dpkg -i and runs what it
# installed: basvet --version, man -w basvet and the check of the sample
# base, each compared with the build's own. Installing changes the system:
# run it as root on a machine that may get the package (CI's throwaway one).
#
#   tools/package-check.sh      exit 0 when everything passed
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release

rm -f "$build"/basvet_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/basvet_*.deb)
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Version\|Depends\|Installed-Size\): /  \1: /p'

if command -v lintian >/dev/null; then
  # lintian warns that it runs as root; what it finds goes to standard output.
  lintian --fail-on error "$deb" 2>/dev/null
  echo "lintian: no errors"
fi

# Images that leave out man pages and documents (path-exclude in dpkg's
# configuration) still get the package's own.
dpkg -i --path-include='/usr/share/man/man1/basvet.1.gz' --path-include='/usr/share/doc/basvet/*' "$deb" >/dev/null

fail() { echo "package-check: $*" >&2; exit 1; }
[ "$(/usr/bin/basvet --version)" = "$("$build"/basvet --version)" ] || fail "the installed --version differs"
[ "$(man -w basvet)" = /usr/share/man/man1/basvet.1.gz ] || fail "man -w basvet says $(man -w basvet)"
sample=/usr/share/doc/basvet/examples/sample
set +e
installed=$(/usr/bin/basvet "$sample" --status 2>&1)
status=$?
set -e
[ "$status" -eq 4 ] || fail "the check of the installed sample gave status $status"
[ "$installed" = "$("$build"/basvet examples/sample --status 2>&1)" ] || fail "the installed sample reads otherwise"
echo "installed: $(/usr/bin/basvet --version); man page $(man -w basvet); the sample checked (status 4)"
