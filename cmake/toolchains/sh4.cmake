# SPDX-License-Identifier: MIT
# sh4: 32-bit little-endian SuperH (g++-sh4-linux-gnu), with Debian 13's GCC
# 14 or newer: Debian 12's GCC 12 drops the load and test before some
# branches (its pass sh_treg_combine2), and what it builds, Debian 12's sh4 C
# library among it, fails as it starts. On an older release the build runs
# that release's cross compiler from a root of its own (debian_compiler.py),
# whose path abis.cmake passes as BIGFILE_COMPILER_ROOT.
set(CMAKE_SYSTEM_PROCESSOR sh4)
set(BIGFILE_TRIPLET sh4-linux-gnu)
set(BIGFILE_QEMU qemu-sh4)
set(BIGFILE_COMPILER_RELEASE trixie)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
