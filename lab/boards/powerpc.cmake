# SPDX-License-Identifier: MIT
# powerpc: a 32-bit PowerMac G3 on QEMU's g3beige board, which boots the ELF
# kernel through its OpenBIOS. Debian serves no powerpc kernel that we
# reach: this one is built from Debian 12's kernel source (powerpc.config).
set(BIGFILE_KERNEL_PACKAGE linux-source-6.1)
set(BIGFILE_KERNEL_BUILD powerpc vmlinux)
# OpenBIOS gives the kernel its screen as the firmware's output: without a
# display adapter there is none, and the kernel stops before its console
# ("NULL ihandle"). Its console is still the serial port.
set(BIGFILE_KERNEL_QEMU qemu-system-ppc -M g3beige -vga std)
set(BIGFILE_KERNEL_QEMU_PACKAGE qemu-system-ppc)
set(BIGFILE_KERNEL_CONSOLE ttyS0)
set(BIGFILE_KERNEL_MODULES "")
set(BIGFILE_KERNEL_PROCESSORS 1)
set(BIGFILE_KERNEL_IMAGE boot/vmlinux-*)
set(BIGFILE_KERNEL_SECONDS 90) # its guest took 84 s here
