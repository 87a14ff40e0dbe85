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
sh /tests/guest-tests.sh
echo "radio433-vm: tests script ended with status $?"
poweroff -f
