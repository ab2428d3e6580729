#!/usr/bin/env bash
# Runs one job as root inside a small virtual machine: Debian's own kernel
# under QEMU, the host's root shared read-only over 9p, the given folders
# shared read-write at their own paths, tmpfs on /tmp and /run. The machine
# powers off when the job ends; the job's exit code is this script's.
#
#   vm-run.sh --work DIR [--rw DIR]... [--ro DIR]... [--timeout S] [--memory MB] -- PROGRAM [ARGUMENTS...]
#
# PROGRAM runs in the guest by the same path as on the host, with the
# arguments given and the FLUX_KERNEL_* variables of this environment; its
# output goes to this script's standard output.
# --work is a read-write folder for the runner's own files (the initramfs it
# builds once per kernel, one folder per run); it is shared too.
#
# Exit codes: the job's own; 77 when no usable QEMU or kernel is found (the
# job was not run: a test is skipped, never passed); 124 when the time bound
# passed (QEMU is killed, nothing is left running); 125 when the machine
# stopped without the job's exit code.
#
# From the environment:
#   FLUX_VM_QEMU    the QEMU program (default qemu-system-x86_64 from PATH)
#   FLUX_VM_KERNEL  the kernel image (default: the newest /boot/vmlinuz-* whose
#                   modules are installed)
#   FLUX_VM_ACCEL   auto (default), tcg or kvm. auto takes KVM only when the
#                   CPU shows hardware virtualisation (vmx/svm) and /dev/kvm
#                   opens; a /dev/kvm without it runs no stock kernel.
#   FLUX_VM_CPUS    virtual CPUs (default 2)
set -euo pipefail

SKIP=77
here=$(cd "$(dirname "$0")" && pwd)
work=
timeout_s=120
memory_mb=768
rw=()
ro=("$(cd "$here/../.." && pwd)")
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --rw) rw+=("$(realpath "$2")"); shift 2 ;;
    --ro) ro+=("$(realpath "$2")"); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory_mb=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "vm-run: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$work" ] || [ $# -lt 1 ]; then
  echo "usage: vm-run.sh --work DIR [--rw DIR]... [--ro DIR]... [--timeout S] [--memory MB] -- PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
mkdir -p "$work"
work=$(realpath "$work")
job=$(realpath "$1")
shift

skip() {
  echo "vm-run: SKIPPED: $*" >&2
  exit "$SKIP"
}

qemu=${FLUX_VM_QEMU:-qemu-system-x86_64}
command -v "$qemu" >/dev/null 2>&1 || skip "QEMU ($qemu) is not installed; scripts/install-deps.sh installs qemu-system-x86"

# The kernel and the modules of the same version: the guest loads its
# drivers from the host's module tree.
kernel=${FLUX_VM_KERNEL:-}
if [ -z "$kernel" ]; then
  for image in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    version=${image#/boot/vmlinuz-}
    if [ -d "/lib/modules/$version/kernel/fs/9p" ]; then
      kernel=$image
      break
    fi
  done
fi
[ -n "$kernel" ] && [ -r "$kernel" ] || skip "no readable kernel image with its modules in /boot; scripts/install-deps.sh installs linux-image-amd64"
version=${kernel##*/vmlinuz-}
modules=/lib/modules/$version
[ -d "$modules" ] || skip "the modules of $kernel ($modules) are missing"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && file -L "$busybox" 2>/dev/null | grep -q 'statically linked' \
  || skip "a static busybox is needed for the guest's first stage; scripts/install-deps.sh installs busybox-static"
command -v cpio >/dev/null 2>&1 || skip "cpio is not installed"

for path in "$work" "${rw[@]}" "${ro[@]}" "$job" "$here"; do
  case "$path" in
    *[[:space:],]*) echo "vm-run: paths with blanks or commas cannot be shared: $path" >&2; exit 2 ;;
  esac
done

# The first stage: static busybox, the modules that reach a 9p root, in the
# order they depend on each other, and its init. Built once per kernel and
# runner version, by rename so that machines started at once share it.
first_modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  9pnet 9pnet_virtio netfs fscache 9p)
stamp=$(cat "$here/vm-init.sh" "$0" | md5sum | cut -c1-12)
initramfs=$work/initramfs-$version-$stamp.cpio.gz
if [ ! -s "$initramfs" ]; then
  tree=$(mktemp -d "$work/initramfs.XXXXXX")
  mkdir -p "$tree/bin" "$tree/modules" "$tree/proc" "$tree/sys" "$tree/dev" "$tree/newroot"
  cp "$busybox" "$tree/bin/busybox"
  for name in sh mount umount mkdir insmod switch_root cat echo sleep ls sed; do
    ln -s busybox "$tree/bin/$name"
  done
  n=0
  for module in "${first_modules[@]}"; do
    # Built in, not every kernel has it as a module.
    file=$(modinfo -k "$version" -n "$module" 2>/dev/null || true)
    case "$file" in
      */*.ko | */*.ko.*) ;;
      *) continue ;;
    esac
    n=$((n + 1))
    case "$file" in
      *.ko.xz) xz -dc "$file" > "$tree/modules/$(printf %02d $n)-$module.ko" ;;
      *.ko.zst) zstd -qdc "$file" > "$tree/modules/$(printf %02d $n)-$module.ko" ;;
      *.ko.gz) gzip -dc "$file" > "$tree/modules/$(printf %02d $n)-$module.ko" ;;
      *) cp "$file" "$tree/modules/$(printf %02d $n)-$module.ko" ;;
    esac
  done
  cp "$here/vm-init.sh" "$tree/init"
  chmod 755 "$tree/init"
  (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) > "$tree.cpio.gz"
  mv "$tree.cpio.gz" "$initramfs"
  # Those of an earlier runner are never used again.
  find "$work" -maxdepth 1 -name "initramfs-*.cpio.gz" ! -name "${initramfs##*/}" -delete
  rm -rf "$tree"
fi

# The kernel's ELF image, taken out of the bzImage once: booted through its
# PVH entry it skips the decompressor, which takes seconds on a software CPU.
boot_image=$kernel
if grep -qx 'CONFIG_PVH=y' "/boot/config-$version" 2>/dev/null; then
  elf=$work/vmlinux-$version
  if [ ! -s "$elf" ]; then
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kernel" 2>/dev/null | head -1 | cut -d: -f1 || true)
    if [ -n "$offset" ] && command -v xz >/dev/null 2>&1; then
      tail -c +$((offset + 1)) "$kernel" | xz -dcq --single-stream > "$elf.$$" 2>/dev/null || true
      if head -c 4 "$elf.$$" 2>/dev/null | grep -q ELF; then
        mv "$elf.$$" "$elf"
      else
        rm -f "$elf.$$"
      fi
    fi
  fi
  [ -s "$elf" ] && boot_image=$elf
fi

# Hardware virtualisation only where the CPU has it: a /dev/kvm of a
# paravirtual host stalls a stock kernel.
accel=${FLUX_VM_ACCEL:-auto}
if [ "$accel" = auto ]; then
  accel=tcg
  if grep -qwE 'vmx|svm' /proc/cpuinfo 2>/dev/null && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    accel=kvm
  fi
fi
case "$accel" in
  kvm) machine=(-accel kvm -cpu host) ;;
  tcg) machine=(-accel tcg,thread=multi -cpu max) ;;
  *) echo "vm-run: FLUX_VM_ACCEL must be auto, tcg or kvm" >&2; exit 2 ;;
esac

run=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
# The job's command line, after the FLUX_KERNEL_* variables of this
# environment (knobs of the tests, such as a fault planted on purpose).
{
  while IFS= read -r name; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done < <(compgen -e | grep '^FLUX_KERNEL_' || true)
  printf '%q ' "$job" "$@"
  echo
} > "$run/command"

# The root read-only; the project's tree and the folders asked for shared
# again at their own paths, so that they are seen also where the guest's
# tmpfs covers them (a clone under /tmp). Mounted in path order: a folder
# before the folders inside it.
shares=(-virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap")
list=
i=0
while read -r mode dir; do
  [ -n "$dir" ] || continue
  readonly=
  [ "$mode" = ro ] && readonly=,readonly=on
  shares+=(-virtfs "local,path=$dir,mount_tag=share$i,security_model=none,multidevs=remap$readonly")
  list+=${list:+,}$mode:$dir
  i=$((i + 1))
done < <({
  echo "rw $work"
  for dir in "${rw[@]}"; do echo "rw $dir"; done
  for dir in "${ro[@]}"; do echo "ro $dir"; done
} | sort -k2,2 -u)

cmdline="console=ttyS0 ${FLUX_VM_VERBOSE:+ignore_loglevel }quiet loglevel=3 panic=-1 rdinit=/init flux.shares=$list flux.run=$run flux.stage=$here/vm-guest.sh"
status=0
# --foreground: QEMU gets the signal itself, and a killed QEMU is not left
# behind by a killed timeout.
timeout --foreground -k 5 "$timeout_s" "$qemu" "${machine[@]}" -m "$memory_mb" -smp "${FLUX_VM_CPUS:-2}" \
  -nodefaults -no-reboot -display none -monitor none -serial stdio -net none \
  -kernel "$boot_image" -initrd "$initramfs" -append "$cmdline" "${shares[@]}" < /dev/null || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "vm-run: the machine did not end within ${timeout_s} s; it was stopped" >&2
  exit 124
fi
if [ ! -s "$run/exit-code" ]; then
  echo "vm-run: the machine stopped (QEMU status $status) without the job's exit code" >&2
  exit 125
fi
exit "$(cat "$run/exit-code")"
