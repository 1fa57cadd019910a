# SPDX-License-Identifier: MIT
# hppa: 32-bit PA-RISC on QEMU's default machine, an HP B160L workstation,
# with QEMU's own firmware (qemu-system-data). The machine is named "hppa"
# up to QEMU 7 (Debian 12) and "B160L" from QEMU 8 (Debian 13): the default
# is the same board under either name. Debian serves no hppa kernel that we
# reach: this one is built from Debian 12's kernel source (hppa.config).
set(BIGFILE_KERNEL_PACKAGE linux-source-6.1)
set(BIGFILE_KERNEL_BUILD parisc vmlinux)
set(BIGFILE_KERNEL_QEMU qemu-system-hppa)
set(BIGFILE_KERNEL_QEMU_PACKAGE qemu-system-misc)
set(BIGFILE_KERNEL_CONSOLE ttyS0)
# PA-RISC cannot chain scatter lists, so a virtio disk must take no more
# segments in a request than one list holds (128): with QEMU's default queue
# of 256, whose requests may take 254, the kernel refused the writes of a
# grow ("WARNING ... __sg_alloc_table") and the grow hung for good.
set(BIGFILE_KERNEL_DISK -drive if=none,id=disk,format=raw,cache=unsafe,file={disk}
                        -device virtio-blk-pci,drive=disk,queue-size=128
                        -drive if=none,id=paced,format=raw,cache=unsafe,file={paced},throttling.bps-write={pace}
                        -device virtio-blk-pci,drive=paced,queue-size=128)
set(BIGFILE_KERNEL_MODULES "")
set(BIGFILE_KERNEL_PROCESSORS 1)
set(BIGFILE_KERNEL_IMAGE boot/vmlinux-*)
set(BIGFILE_KERNEL_SECONDS 360) # its guest took 357 s here, beside two others
