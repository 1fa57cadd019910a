# SPDX-License-Identifier: MIT
# ppc64el on musl: the same compiler as ppc64el's, with Debian's musl-dev for
# ppc64el, which is built with musl's 64-bit long double.
include(${CMAKE_CURRENT_LIST_DIR}/ppc64el.cmake)
set(BIGFILE_MUSL_ABI_FLAGS -mlong-double-64)
include(${CMAKE_CURRENT_LIST_DIR}/../musl.cmake)
