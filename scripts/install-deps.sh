#!/usr/bin/env bash
# Installs the Debian packages Fluxmender needs. Idempotent: only what is
# missing is installed. Runs as root or through sudo.
#
#   install-deps.sh [--run | --all] [--list]
#     --run   what building and running the window needs (`make run`)
#     --all   that and everything the tests, benchmarks, sanitizers, fuzzers,
#             formatting and the package need (`make test`); the default
#     --list  print the set's packages, one a line, and install nothing
set -euo pipefail

# Building the window and the command line, and what they use when they run:
# adb for the factory reset, Qt's catalogues for its dialogs in Chinese, the
# stand-ins for the forms' Windows fonts.
run_packages=(
  build-essential cmake pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5svg5
  libhidapi-dev libhidapi-hidraw0 libxcb1-dev
  adb qttranslations5-l10n
  fonts-crosextra-carlito fonts-noto-cjk
)
# The rest of `make test` and the other targets: the capture tests' checks
# (tshark and python3), the benchmarks, the sanitizers and fuzzers (clang),
# formatting, the desktop-file and metainfo checks, the package and lintian,
# Xvfb.
more_packages=(
  clang-14 libclang-rt-14-dev clang-format ccache
  tshark python3
  libbenchmark-dev libspdlog-dev libxcb-damage0-dev
  desktop-file-utils appstream lintian dpkg-dev fakeroot file
  xvfb xauth imagemagick
  # The kernel tests (label "kernel"): a virtual machine with Debian's own
  # kernel, a static busybox for its first stage, udev and usbmon captures
  # (tshark above reads them).
  qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils tcpdump udev
)

set_name=all
list_only=0
for argument in "$@"; do
  case "$argument" in
    --run) set_name=run ;;
    --all) set_name=all ;;
    --list) list_only=1 ;;
    *)
      echo "usage: install-deps.sh [--run | --all] [--list]" >&2
      exit 2
      ;;
  esac
done

packages=("${run_packages[@]}")
if [ "$set_name" = all ]; then
  packages+=("${more_packages[@]}")
fi

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
