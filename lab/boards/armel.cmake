# SPDX-License-Identifier: MIT
# armel: Debian's kernel for the Raspberry Pi 1 and Zero (ARMv6) on QEMU's
# raspi1ap board. The board takes one processor and exactly 512 MiB, and has
# neither PCI nor virtio: its disk is an SD card, seen once the SDHCI drivers
# load, and it is the only one, so every volume is on it, at the slow grows'
# pace. The kernel needs the package's own device tree, and hangs in the
# board's power driver unless that driver is kept from starting. Its I2C
# driver is kept from starting too: QEMU's controller reads a divider of 0,
# the driver divides by it ("Division by zero in kernel", six times a boot),
# and the guest needs no I2C.
set(BIGFILE_KERNEL_PACKAGE linux-image-rpi)
# The board's system timer interrupts only when its counter equals the compare
# value, and the kernel sets that to the counter it read plus at least 15 us.
# When this machine holds QEMU back between that read and that write, the
# counter has passed the value by the time it is written, and the kernel
# sleeps until the counter comes round again, 71 minutes later: a boot sat
# idle so (counter 72.7 s, compare 9.6 s) on a loaded machine, in 2 of 21
# boots. With -icount the guest's clock goes by the instructions it runs, so
# it cannot pass between two of them; 30 boots on the same load never sat.
set(BIGFILE_KERNEL_QEMU qemu-system-arm -M raspi1ap -icount shift=auto)
set(BIGFILE_KERNEL_QEMU_PACKAGE qemu-system-arm)
set(BIGFILE_KERNEL_CONSOLE ttyAMA0)
set(BIGFILE_KERNEL_DISK -drive if=sd,format=raw,cache=unsafe,file={disk},throttling.bps-write={pace})
# No virtio: no folder of the host's is shared.
set(BIGFILE_KERNEL_SHARE "")
set(BIGFILE_KERNEL_MODULES sdhci sdhci-pltfm sdhci-iproc)
set(BIGFILE_KERNEL_MEMORY 512)
set(BIGFILE_KERNEL_PROCESSORS 1)
set(BIGFILE_KERNEL_DTB usr/lib/linux-image-*-rpi/bcm2835-rpi-a-plus.dtb)
set(BIGFILE_KERNEL_ARGUMENTS initcall_blacklist=bcm2835_power_driver_init,bcm2835_i2c_driver_init)
# Its guest took 118 to 172 s here with one core held busy.
set(BIGFILE_KERNEL_SECONDS 180)
