#!/bin/sh
# /init of the test guest: mounts what the programs and gpio-sim need, runs
# the tests, and powers the guest off whatever happened.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mount -t configfs configfs /sys/kernel/config
echo "radio433-vm: guest up, kernel $(uname -r)"
# radio433=bench on the kernel command line runs the benchmark instead.
script=/tests/guest-tests.sh
grep -q 'radio433=bench' /proc/cmdline && script=/tests/guest-bench.sh
sh "$script"
echo "radio433-vm: $script ended with status $?"
poweroff -f
