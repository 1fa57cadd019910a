# SPDX-License-Identifier: MIT
# powerpc on musl: the same compiler as powerpc's, with musl built from Debian's
# source, since Debian ships no musl-dev for powerpc. musl's powerpc ABI has a
# 64-bit long double, where glibc's has IBM's 128-bit pair of doubles.
include(${CMAKE_CURRENT_LIST_DIR}/powerpc.cmake)
set(BIGFILE_MUSL_FROM_SOURCE ON)
set(BIGFILE_MUSL_ABI_FLAGS -mlong-double-64)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
