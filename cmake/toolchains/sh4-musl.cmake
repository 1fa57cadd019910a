# SPDX-License-Identifier: MIT
# sh4 on musl: the same compiler as sh4's, with musl built from Debian's
# source (musl's sh port), since Debian ships no musl-dev for sh4.
include(${CMAKE_CURRENT_LIST_DIR}/sh4.cmake)
set(BIGFILE_MUSL_FROM_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
