# SPDX-License-Identifier: MIT
# i386: Debian 11's kernel (Linux 5.10, the kernel of many routers and boards
# still in service) on the same board as Debian 12's, running the ABI's
# static build, the one its tarball ships.
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
set(BIGFILE_KERNEL_RELEASE bullseye)
set(BIGFILE_KERNEL_BINARY static)
