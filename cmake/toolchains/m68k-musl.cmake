# SPDX-License-Identifier: MIT
# m68k on musl: the same compiler as m68k's, with musl built from Debian's source,
# since Debian ships no musl-dev for m68k.
include(${CMAKE_CURRENT_LIST_DIR}/m68k.cmake)
set(BIGFILE_MUSL_FROM_SOURCE ON)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
