# SPDX-License-Identifier: MIT
# mips: big-endian MIPS32, the ABI of many routers, on QEMU's Malta board.
# Debian 12 has no mips kernel: this one is built from Debian 12's kernel
# source (mips.config). The board hangs with more than one processor.
set(BIGFILE_KERNEL_PACKAGE linux-source-6.1)
set(BIGFILE_KERNEL_BUILD mips vmlinux)
set(BIGFILE_KERNEL_QEMU qemu-system-mips -M malta)
set(BIGFILE_KERNEL_QEMU_PACKAGE qemu-system-mips)
set(BIGFILE_KERNEL_CONSOLE ttyS0)
# The kernel finds four virtio devices on Malta's PCI bus, not a fifth, and
# the disks take the four: no folder of the host's is shared.
set(BIGFILE_KERNEL_SHARE "")
set(BIGFILE_KERNEL_MODULES "")
set(BIGFILE_KERNEL_MEMORY 256)
set(BIGFILE_KERNEL_PROCESSORS 1)
set(BIGFILE_KERNEL_IMAGE boot/vmlinux-*)
set(BIGFILE_KERNEL_SECONDS 150) # its guest took 144 s here, packing included
