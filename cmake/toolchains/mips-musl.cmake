# SPDX-License-Identifier: MIT
# mips on musl: the same compiler as mips's, with musl built from Debian's source,
# since Debian ships no musl-dev for mips.
include(${CMAKE_CURRENT_LIST_DIR}/mips.cmake)
set(BIGFILE_MUSL_FROM_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
