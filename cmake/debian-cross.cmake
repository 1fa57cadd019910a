# SPDX-License-Identifier: MIT
# What every toolchain file in cmake/toolchains shares: Debian's cross compiler
# for BIGFILE_TRIPLET, its libraries under /usr/BIGFILE_TRIPLET, and qemu-user
# (BIGFILE_QEMU) to run the binaries where the kernel cannot, where QEMU has
# a user mode for the ABI.
#
# Where a toolchain file names a newer release's compiler
# (BIGFILE_COMPILER_RELEASE) than this machine's, the build passes the root
# that runs it (BIGFILE_COMPILER_ROOT, see abis.cmake): the compiler, its
# binutils and the cross C library are then the root's.
set(CMAKE_SYSTEM_NAME Linux)
set(cross_root /usr/${BIGFILE_TRIPLET})
set(CMAKE_CXX_COMPILER ${BIGFILE_TRIPLET}-g++)
if(BIGFILE_COMPILER_ROOT)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BIGFILE_COMPILER_ROOT)
  set(cross_root ${BIGFILE_COMPILER_ROOT}/usr/${BIGFILE_TRIPLET})
  set(CMAKE_CXX_COMPILER ${BIGFILE_COMPILER_ROOT}/usr/bin/${BIGFILE_TRIPLET}-g++)
endif()
set(CMAKE_FIND_ROOT_PATH ${cross_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(BIGFILE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BIGFILE_QEMU} -L ${cross_root})
endif()
