#!/usr/bin/env bash
# Installs the Debian packages Fluxmender needs to build, test, run and package.
# Idempotent: only what is missing is installed. Runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5svg5
  libhidapi-dev libhidapi-hidraw0
  adb
  fonts-crosextra-carlito fonts-noto-cjk
  clang-14 libclang-rt-14-dev clang-format ccache
  qttranslations5-l10n libxcb1-dev
  tshark python3
  libbenchmark-dev libspdlog-dev
  desktop-file-utils appstream lintian dpkg-dev fakeroot file
  xvfb xauth imagemagick libxcb-damage0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
