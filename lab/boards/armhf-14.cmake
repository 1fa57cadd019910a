# SPDX-License-Identifier: MIT
# armhf: Debian 14's kernel (testing), on the same board as Debian 12's. Its
# image lies beside its modules, no longer in /boot.
include(${CMAKE_CURRENT_LIST_DIR}/armhf.cmake)
set(BIGFILE_KERNEL_RELEASE forky)
set(BIGFILE_KERNEL_IMAGE usr/lib/modules/*/vmlinuz)
# Its dpkg unpacks a package with tar, which no earlier one needed.
list(APPEND BIGFILE_GUEST_PACKAGES tar)
