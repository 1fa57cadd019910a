# SPDX-License-Identifier: MIT
# riscv64 on musl: the same compiler as riscv64's, with musl built from Debian's source,
# since Debian ships no musl-dev for riscv64.
include(${CMAKE_CURRENT_LIST_DIR}/riscv64.cmake)
set(BIGFILE_MUSL_FROM_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
