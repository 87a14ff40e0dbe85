#!/bin/sh
# make vm-check's systemd guest: Debian 12 (tests/vm/build-rootfs.sh) on the
# guest kernel, with the .deb of make deb and the guest's line driver, booted
# under qemu; guest-systemd-tests.sh runs there once systemd is up. Fails
# loudly, with the guest's console, unless every check ran and passed.
# Needs root (the disk image keeps the files' owners).
#   tests/vm/run-systemd.sh BUILD_VM DEB
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_VM DEB}" && pwd)
deb=${2:?usage: $0 BUILD_VM DEB}
timeout_seconds=${VM_TIMEOUT:-1200}
kernel=$("$here/build-kernel.sh" x86_64)
rootfs=$("$here/build-rootfs.sh")
work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-vm-systemd-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir "$root"
tar -xf "$rootfs" -C "$root"
mkdir -p "$root/radio433"
cp "$deb" "$root/radio433/radio433.deb"
cp "$build/tests/vm/line_driver" "$root/radio433/line_driver"
cp "$build/tests/vm/line_sampler" "$root/radio433/line_sampler"
cp "$here/guest-systemd-tests.sh" "$root/radio433/tests.sh"
cp "$here/guest-checks.sh" "$root/radio433/"
# Frames 15 s apart: the script (php, started cold in an emulated guest)
# and the pause after each frame are over before the next. The short LOW of
# receiver noise 0.2 s before the first starts its lock's wait afresh: the
# pulse timer's one-second timeout covers the wait and the pulse together,
# and the service may have been listening for any time when the line starts.
"$build/pulsegen" --gap 15000000 high:200000 low:100 high:200000 probe:21,1,5 probe:3,0,7 high:1000000 \
  > "$root/radio433/probes.ook"
cat > "$root/etc/systemd/system/radio433-guest-tests.service" <<'UNIT'
[Unit]
Description=radio433 guest checks
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/radio433/tests.sh
[Install]
WantedBy=default.target
UNIT
mkdir -p "$root/etc/systemd/system/default.target.wants"
ln -s ../radio433-guest-tests.service "$root/etc/systemd/system/default.target.wants/"
echo '/dev/vda / ext4 defaults 0 1' > "$root/etc/fstab"
mke2fs -q -t ext4 -d "$root" -L root "$work/disk.img" 2G

# TCG with an instruction-counted clock, one CPU, as the other guests: no
# KVM needed on the machine (nor its quirks: a nested KVM may not even start
# the kernel), and the guest's time runs with its instructions, so that
# the kernel times the line's edges as a board does however slowly the
# host emulates it (on the wall clock, a slow host lets two edges of one
# pulse reach the kernel's handler together).
console="$work/console.log"
echo "Booting the systemd guest (qemu, TCG, -icount; up to $timeout_seconds s) ..."
status=0
timeout "$timeout_seconds" qemu-system-x86_64 -accel tcg -smp 1 -icount shift=0,sleep=off -m 1024 -kernel "$kernel" \
  -drive file="$work/disk.img",format=raw,if=virtio -device virtio-rng-pci \
  -append "console=ttyS0 root=/dev/vda rw panic=-1 ${VM_KERNEL_ARGS:-quiet systemd.show_status=0}" \
  -nographic -no-reboot < /dev/null > "$console" 2>&1 || status=$?

. "$here/guest-summary.sh"
guest_summary "systemd guest" "$status" "$console"
