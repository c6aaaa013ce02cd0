#!/bin/sh
# The bench's checks inside the virtual machine, in the host's userland (read-only) on
# the guest's kernel: the library finds the stand-in card (ivshmem-plain, whose BAR 2
# is tarsa-sim's window on the host) in the real /sys, with TARSA300_PCI_IDS.
#   checks.sh PHASE BUILD SOURCE WORK
# PHASE "plain": a kernel without lockdown, the sysfs path. PHASE "locked": a kernel
# booted with lockdown=integrity, as Debian's under Secure Boot: the refusal, then the
# VFIO path as root, as a user outside the card's group and as one in it.
# Every step prints "== STEP NAME", its output, and "== END NAME rc=STATUS"; the host
# judges them (vm_bench.py). The guest's scratch files go to $TMPDIR, in memory.
set -u
phase=$1 build=$2 source=$3 work=$4
export PATH=/usr/sbin:/usr/bin:/sbin:/bin TARSA300_PCI_IDS=1af4:1110 TARSA300_DEBUG=stderr
export PYTHONPATH=$build/python LC_ALL=C.UTF-8
scratch=${TMPDIR:?no folder for scratch files}
tarsa=$build/tools/tarsa/tarsa
demo=$build/examples/tarsa_demo
user=4711 group=4712

# What the user without root runs, copied with the library to a folder any user may
# enter: the build tree may sit in a folder only its owner enters (a clone in a
# `mktemp -d` folder), and the share keeps the host's modes.
user_programs() {
  mkdir -p "$scratch"/user
  cp "$demo" "$tarsa" "$build/library/libtarsa300.so.1" "$scratch"/user/
  chmod 755 "$scratch"/user "$scratch"/user/*
}
as_user() {  # SETPRIV-OPTION... -- PROGRAM ARGUMENT...
  options=""
  while [ "$1" != -- ]; do options="$options $1"; shift; done
  shift
  program=$1
  shift
  # shellcheck disable=SC2086
  setpriv --reuid=$user --regid=$user $options \
    env LD_LIBRARY_PATH="$scratch"/user "$scratch/user/${program##*/}" "$@"
}

step() {  # NAME COMMAND...
  name=$1
  shift
  echo "== STEP $name"
  "$@" 2>&1
  echo "== END $name rc=$?"
}

# A program that holds the card open until its input ends: python3 with the package,
# which also reads a station (holder.py).
start_holder() {  # writer | read-only
  rm -f "$scratch"/hold "$scratch"/holder.out
  mkfifo "$scratch"/hold
  python3 "$source/tests/vm/guest/holder.py" "$1" <"$scratch"/hold >"$scratch"/holder.out 2>&1 &
  holder=$!
  exec 3>"$scratch"/hold
  i=0
  until grep -q '^holding' "$scratch"/holder.out || ! kill -0 "$holder" 2>/dev/null || [ $i -ge 900 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  echo "== STEP holder-$1"
  cat "$scratch"/holder.out
  echo "== END holder-$1 rc=0 pid=$holder"
}
stop_holder() {
  exec 3>&-
  wait "$holder"
}

card=""
for f in /sys/bus/pci/devices/*; do
  [ "$(cat "$f/vendor"):$(cat "$f/device")" = "0x1af4:0x1110" ] && card=${f##*/}
done
echo "== CARD $card"
function=/sys/bus/pci/devices/$card
step lockdown cat /sys/kernel/security/lockdown

case $phase in
plain)
  step list-without-ids env -u TARSA300_PCI_IDS "$tarsa" list
  step list "$tarsa" --json list
  step demo-sysfs "$demo"
  # The claim on the sysfs path: a second writer is refused, a reader maps beside.
  start_holder writer
  step second-writer-sysfs "$tarsa" --json io set 4 0 0x1111
  step reader-beside-sysfs "$tarsa" --json dump --station 1
  step list-held-sysfs "$tarsa" --json list
  stop_holder
  # Memory decoding off (bit 1 of the command word, config offset 4): the window reads
  # all ones and writes go nowhere. Put back afterwards.
  command=$(od -An -tx1 -j4 -N1 "$function/config" | tr -d ' ')
  printf '\000' | dd of="$function/config" bs=1 seek=4 count=1 conv=notrunc 2>/dev/null
  step list-decoding-off "$tarsa" --json list
  step demo-decoding-off "$demo"
  printf "\\$(printf %o "0x$command")" | dd of="$function/config" bs=1 seek=4 count=1 \
    conv=notrunc 2>/dev/null
  step list-decoding-on "$tarsa" --json list
  ;;
locked)
  step demo-locked-down "$demo"
  step list-locked-down "$tarsa" --json list
  step bind "$tarsa" bind "$card" --vfio
  vfio_group=$(basename "$(readlink "$function/iommu_group")")
  echo "== GROUP $vfio_group"
  step list-vfio "$tarsa" --json list
  step demo-vfio-root "$demo"
  # One program at a time has the group open, a reader too.
  start_holder writer
  step second-writer-vfio "$tarsa" --json io set 4 0 0x1111
  step reader-vfio "$tarsa" --json dump --station 1
  step demo-held-vfio "$demo"
  step list-held-vfio "$tarsa" --json list
  stop_holder
  start_holder read-only
  step writer-beside-reader-vfio "$tarsa" --json io set 4 0 0x1111
  stop_holder
  # A user without root and outside the group that owns the group file.
  user_programs
  step demo-vfio-no-access as_user --clear-groups -- "$demo"
  step list-vfio-no-access as_user --clear-groups -- "$tarsa" --json list
  # The udev rule's program on this kernel's IOMMU groups (the host wrote it with the
  # stand-in's ids), then what the rule gives the card's group file.
  other=$(ls /sys/kernel/iommu_groups | grep -vx "$vfio_group" | head -n 1)
  sed "s/%k/$vfio_group/g" "$work/rule-program.sh" >"$scratch"/rule-card.sh
  sed "s/%k/$other/g" "$work/rule-program.sh" >"$scratch"/rule-other.sh
  step rule-card-group sh "$scratch"/rule-card.sh
  step rule-other-group sh "$scratch"/rule-other.sh
  . "$work/rule-assignments.sh"
  chgrp $group "/dev/vfio/$vfio_group"
  chmod "$rule_mode" "/dev/vfio/$vfio_group"
  step group-file ls -ln "/dev/vfio/$vfio_group"
  # Root clears station 4's outputs: what the card holds at the end the user wrote.
  printf 'io set 4 0 0\nio set 4 1 0\nio set 4 2 0\nio set 4 3 0\n' >"$scratch"/clear.tarsa
  step clear-outputs "$tarsa" run "$scratch"/clear.tarsa
  step demo-vfio-user as_user --groups=$group -- "$demo"
  step unbind "$tarsa" bind "$card" --unbind
  step list-unbound "$tarsa" --json list
  ;;
esac
