# SPDX-License-Identifier: MIT
# m68k: a 68040 on QEMU's virt board, whose disks are virtio on MMIO and whose
# console is a Goldfish terminal. Debian serves no m68k kernel that we
# reach: this one is built from Debian 12's kernel source (m68k.config).
set(BIGFILE_KERNEL_PACKAGE linux-source-6.1)
set(BIGFILE_KERNEL_BUILD m68k vmlinux)
set(BIGFILE_KERNEL_QEMU qemu-system-m68k -M virt)
set(BIGFILE_KERNEL_QEMU_PACKAGE qemu-system-misc)
set(BIGFILE_KERNEL_CONSOLE ttyGF0)
set(BIGFILE_KERNEL_DISK -drive if=none,id=disk,format=raw,cache=unsafe,file={disk}
                        -device virtio-blk-device,drive=disk
                        -drive if=none,id=paced,format=raw,cache=unsafe,file={paced},throttling.bps-write={pace}
                        -device virtio-blk-device,drive=paced)
set(BIGFILE_KERNEL_SHARE virtio-9p-device)
set(BIGFILE_KERNEL_MODULES "")
set(BIGFILE_KERNEL_PROCESSORS 1)
set(BIGFILE_KERNEL_IMAGE boot/vmlinux-*)
set(BIGFILE_KERNEL_SECONDS 110) # its guest took 103 s here
