# SPDX-License-Identifier: MIT
# arm64 on musl: the same compiler as arm64's, with Debian's musl-dev for arm64.
include(${CMAKE_CURRENT_LIST_DIR}/arm64.cmake)
# The linker mends Cortex-A53's erratum 843419 by rewriting the ADRP of each
# sequence at issue as an ADR, which reaches anywhere in a binary this small,
# and never by a veneer, whose section can take a page of padding: one layout
# of the code cost 4 KB so.
set(BIGFILE_MUSL_LINK_FLAGS -Wl,--fix-cortex-a53-843419=adr)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
