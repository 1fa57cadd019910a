# SPDX-License-Identifier: MIT
# x32: Debian 11's amd64 kernel (Linux 5.10), booted to run x32 programs as
# Debian 12's is, running the ABI's static build, the one its tarball ships.
include(${CMAKE_CURRENT_LIST_DIR}/x32.cmake)
set(BIGFILE_KERNEL_RELEASE bullseye)
set(BIGFILE_KERNEL_BINARY static)
