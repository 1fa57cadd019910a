# SPDX-License-Identifier: MIT
# x32: Debian 13's amd64 kernel, booted to run x32 programs as Debian 12's is.
include(${CMAKE_CURRENT_LIST_DIR}/x32.cmake)
set(BIGFILE_KERNEL_RELEASE trixie)
