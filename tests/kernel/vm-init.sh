#!/bin/sh
# The guest's first stage (the initramfs's /init, static busybox): load the
# modules that reach the host's files, mount the host's root read-only and
# the shared folders at their own paths, and hand over to the second stage
# (vm-guest.sh, from the host's files).
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for module in /modules/*.ko; do
  insmod "$module" || echo "vm-init: $module did not load"
done

arg() {
  for word in $(cat /proc/cmdline); do
    case "$word" in
      "$1"=*) echo "${word#*=}" ;;
    esac
  done
}
stage=$(arg flux.stage)
run=$(arg flux.run)

fail() {
  echo "vm-init: $*"
  echo o > /proc/sysrq-trigger
  sleep 10
}

opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$opts,ro,cache=loose" hostroot /newroot || fail "the host's root cannot be mounted"
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
mount -t tmpfs -o mode=755 tmpfs /newroot/run
# After the tmpfs mounts, so that a folder under /tmp is seen; in the
# order given, parents first.
i=0
for share in $(arg flux.shares | sed 's/,/ /g'); do
  dir=${share#*:}
  case "$share" in
    ro:*) mode=ro,cache=loose ;;
    *) mode=cache=mmap ;;
  esac
  mkdir -p "/newroot$dir" 2>/dev/null
  mount -t 9p -o "$opts,$mode" "share$i" "/newroot$dir" || fail "$dir cannot be mounted"
  i=$((i + 1))
done
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
exec switch_root /newroot /bin/sh "$stage" "$run"
