# SPDX-License-Identifier: MIT
# x32: the 32-bit ABI of 64-bit x86, with 32-bit int, long and pointers and
# a file length in one 64-bit register (g++-x86-64-linux-gnux32). No
# qemu-user runs it: only a 64-bit x86 kernel built with x32 support and
# booted with syscall.x32=y, where Debian's kernels have it off, does.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BIGFILE_TRIPLET x86_64-linux-gnux32)
set(BIGFILE_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)

# The cross package's libm.a is a linker script naming the archives where
# the x32 port itself installs them (/usr/lib/x86_64-linux-gnux32), not
# where the cross package does: a static link, to which g++ always adds
# -lm, cannot find them. A script of our own that names them where they
# are, in a folder that the link searches before the compiler's own, mends
# it.
set(x32_lib /usr/${BIGFILE_TRIPLET}/lib)
if(EXISTS ${x32_lib}/libm.a AND CMAKE_BINARY_DIR)
  file(READ ${x32_lib}/libm.a x32_libm)
  if(x32_libm MATCHES "GROUP \\( *([^ ]+) +([^ ]+) *\\)" AND NOT EXISTS ${CMAKE_MATCH_1})
    get_filename_component(x32_libm_archive ${CMAKE_MATCH_1} NAME)
    get_filename_component(x32_libmvec_archive ${CMAKE_MATCH_2} NAME)
    file(WRITE ${CMAKE_BINARY_DIR}/x32-libm/libm.a "OUTPUT_FORMAT(elf32-x86-64)\n\
GROUP ( ${x32_lib}/${x32_libm_archive} ${x32_lib}/${x32_libmvec_archive} )\n")
    # ld searches each -L for every -l, wherever it stands on the line.
    set(CMAKE_CXX_STANDARD_LIBRARIES_INIT -L${CMAKE_BINARY_DIR}/x32-libm)
  endif()
endif()
