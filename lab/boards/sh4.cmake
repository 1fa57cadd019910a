# SPDX-License-Identifier: MIT
# sh4: an SH7751R on QEMU's r2d board (Renesas' RTS7751R2D Plus), whose SH7751
# PCI bridge carries the virtio disks and whose SCIF is the console (the SCI,
# QEMU's first serial port, is left to nothing). Debian serves no sh4 kernel
# that we reach: this one is built from Debian 13's kernel source, 6.12
# (sh4.config), with Debian 13's compiler, as the tool is. Debian 12's 6.1
# does not build for SuperH: its asm/cmpxchg.h includes linux/cmpxchg-emu.h,
# which that tree lacks. The board has 64 MiB of memory, however much QEMU is
# asked for, and one processor; QEMU loads its kernel as a raw image, the
# compressed zImage.
set(BIGFILE_KERNEL_RELEASE trixie)
set(BIGFILE_KERNEL_PACKAGE linux-source-6.12)
set(BIGFILE_KERNEL_BUILD sh arch/sh/boot/zImage)
set(BIGFILE_KERNEL_QEMU qemu-system-sh4 -M r2d -serial null)
set(BIGFILE_KERNEL_QEMU_PACKAGE qemu-system-misc)
set(BIGFILE_KERNEL_CONSOLE ttySC1)
# QEMU routes the interrupts of the bridge's slots 2 and 3 alone (the r2d's
# FPGA has lines for no others, and a device in slot 0 or 1 stops QEMU): the
# disks sit behind a PCI bridge in slot 2, which shares its line with them.
set(BIGFILE_KERNEL_DISK -device pci-bridge,id=bridge,chassis_nr=1,shpc=off,addr=2.0
                        -drive if=none,id=disk,format=raw,cache=unsafe,file={disk}
                        -device virtio-blk-pci,drive=disk,bus=bridge
                        -drive if=none,id=paced,format=raw,cache=unsafe,file={paced},throttling.bps-write={pace}
                        -device virtio-blk-pci,drive=paced,bus=bridge)
set(BIGFILE_KERNEL_MODULES "")
# Its root, a tmpfs of half the memory left, is 24 MiB, and what it holds is
# memory that the tables lack: nothing in the guest runs C++ (busybox and
# Python are static C, the tool needs the C library alone), whose library's
# two copies would take 4.4 MiB, and no table imports the largest of
# Python's modules that nothing else imports either (1.4 MiB).
set(BIGFILE_KERNEL_LEAVE_OUT "lib/libstdc++*"
  "usr/lib/python3*/turtle.*" "usr/lib/python3*/pydoc.*" "usr/lib/python3*/_pydecimal.*"
  "usr/lib/python3*/mailbox.*" "usr/lib/python3*/doctest.*" "usr/lib/python3*/pdb.*"
  "usr/lib/python3*/pickletools.*" "usr/lib/python3*/imaplib.*" "usr/lib/python3*/smtplib.*"
  "usr/lib/python3*/ftplib.*" "usr/lib/python3*/poplib.*" "usr/lib/python3*/nntplib.*"
  "usr/lib/python3*/tarfile.*" "usr/lib/python3*/_pyio.*")
set(BIGFILE_KERNEL_MEMORY 64)
set(BIGFILE_KERNEL_PROCESSORS 1)
set(BIGFILE_KERNEL_IMAGE boot/zImage-*)
set(BIGFILE_KERNEL_SECONDS 105) # its guest took 89 s alone here, 104 s in a CI run
