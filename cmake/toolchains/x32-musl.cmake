# SPDX-License-Identifier: MIT
# x32 on musl: the same compiler as x32's, with musl built from Debian's
# source (musl's x32 port), since Debian ships no musl-dev for x32.
include(${CMAKE_CURRENT_LIST_DIR}/x32.cmake)
set(BIGFILE_MUSL_FROM_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
