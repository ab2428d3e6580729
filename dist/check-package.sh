#!/usr/bin/env bash
# Checks the Debian package that `make package` built: its file list, the modes
# of its files, its declared dependencies, then lintian (errors and warnings fail).
# Usage: dist/check-package.sh <build dir> [package.deb]
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: check-package.sh <build dir> [package.deb]}"
deb="${2:-}"
if [ -z "$deb" ]; then
  deb="$(ls -t "$build"/fluxmender_*.deb 2>/dev/null | head -n 1 || true)"
fi
[ -n "$deb" ] && [ -f "$deb" ] || { echo "check-package: no fluxmender_*.deb in $build" >&2; exit 1; }
echo "check-package: $deb"

fail=0
complain() { echo "check-package: $*" >&2; fail=1; }

# Every regular file the package must hold, with its mode; folders are implied.
expected="$(mktemp)"; actual="$(mktemp)"
trap 'rm -f "$expected" "$actual"' EXIT
{
  echo "-rwxr-xr-x ./usr/bin/fluxmender"
  echo "-rw-r--r-- ./usr/lib/udev/rules.d/70-fluxmender.rules"
  echo "-rw-r--r-- ./usr/share/applications/org.fluxmender.Fluxmender.desktop"
  echo "-rw-r--r-- ./usr/share/metainfo/org.fluxmender.Fluxmender.metainfo.xml"
  echo "-rw-r--r-- ./usr/share/doc/fluxmender/copyright"
  echo "-rw-r--r-- ./usr/share/doc/fluxmender/changelog.gz"
  # The command-line companion, where the tree has it.
  [ -f "$src/cli/CMakeLists.txt" ] && echo "-rwxr-xr-x ./usr/bin/fluxmender-cli"
  # Every manual page under dist/linux, compressed.
  for page in "$src"/dist/linux/*.1 "$src"/dist/linux/*.1.in; do
    [ -f "$page" ] || continue
    name="$(basename "$page" .in)"
    echo "-rw-r--r-- ./usr/share/man/man1/$name.gz"
  done
  if [ -d "$src/dist/linux/icons" ]; then
    (cd "$src/dist/linux/icons" && find . -path './hicolor/*/apps/fluxmender.png' -type f) |
      sed 's|^\./|-rw-r--r-- ./usr/share/icons/|'
  fi
} | sort >"$expected"

# dpkg-deb -c prints: mode owner/group size date time path
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort >"$actual"
if ! diff -u "$expected" "$actual"; then
  complain "file list differs from the expected one (- expected, + in the package)"
fi

if dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -v '^root/root$' >/dev/null; then
  complain "files not owned by root/root"
fi
if dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' | grep . >&2; then
  complain "folders with modes other than 0755"
fi

# The shipped programs talk to the real hidapi library, never to the simulated
# dongle of the tests.
unpacked="$(mktemp -d)"
trap 'rm -f "$expected" "$actual"; rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in "$unpacked"/usr/bin/*; do
  # Read whole first: grep -q ends at its match, and under pipefail the
  # writer's broken pipe would fail the test now and then.
  needed="$(objdump -p "$program")"
  if ! grep -Eq 'NEEDED +libhidapi-hidraw\.so\.0$' <<<"$needed"; then
    complain "$(basename "$program") does not load libhidapi-hidraw"
  fi
done

# Depends: the libraries the programs load, each named once; what only one
# feature needs is recommended instead.
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
names() { tr ',' '\n' | sed -e 's/^ *//' -e 's/[ (|].*//' | grep .; }
for dep in libqt5core5a libqt5gui5 libqt5widgets5 libhidapi-hidraw0; do
  names <<<"$depends" | grep -qx "$dep" || complain "Depends lacks $dep: $depends"
done
twice="$(names <<<"$depends" | sort | uniq -d)"
[ -z "$twice" ] || complain "Depends names $(echo $twice) more than once: $depends"
for rec in adb qttranslations5-l10n; do
  names <<<"$depends" | grep -qx "$rec" && complain "Depends names $rec, which is only recommended: $depends"
  names <<<"$recommends" | grep -qx "$rec" || complain "Recommends lacks $rec: $recommends"
done
[ "$(dpkg-deb -f "$deb" Package)" = fluxmender ] || complain "package name is not fluxmender"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || complain "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || complain "no Section"

if command -v lintian >/dev/null 2>&1; then
  args=(--fail-on error,warning)
  [ "$(id -u)" -eq 0 ] && args+=(--allow-root)
  if ! lintian "${args[@]}" "$deb"; then
    complain "lintian reports errors or warnings"
  fi
else
  echo "check-package: lintian not installed; skipped" >&2
fi

[ "$fail" -eq 0 ] && echo "check-package: OK"
exit "$fail"
