# SPDX-License-Identifier: MIT
# x32: Debian's amd64 kernel, built with x32 support but with it off until
# booted with syscall.x32=y, on the same board as amd64's; the guest's
# programs are amd64's, with x32's C library as amd64 ships it (libc6-x32,
# at /libx32), which the dynamic build needs.
include(${CMAKE_CURRENT_LIST_DIR}/amd64.cmake)
set(BIGFILE_KERNEL_ARCH amd64)
set(BIGFILE_KERNEL_LIBRARIES libc6-x32)
set(BIGFILE_KERNEL_ARGUMENTS syscall.x32=y)
set(BIGFILE_KERNEL_SECONDS 100) # its guest took 83 to 103 s in a busy CI run
