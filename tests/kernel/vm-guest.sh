#!/bin/sh
# The guest's second stage, on the host's files: the usual mounts, the job
# (the command the runner wrote into the run folder), its exit code into that
# folder, then power off.
run=$1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp/root
export XDG_RUNTIME_DIR=/run/user/0
export FLUX_IN_VM=1
mkdir -p "$HOME" /dev/pts /dev/shm "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
echo 0 > /proc/sys/kernel/printk 2>/dev/null || true

status=125
if [ -r "$run/command" ]; then
  cd /tmp
  bash "$run/command" 2>&1
  status=$?
fi
echo "$status" > "$run/exit-code"
sync
echo o > /proc/sysrq-trigger
sleep 30 2>/dev/null
