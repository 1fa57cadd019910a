# SPDX-License-Identifier: MIT
# What every musl toolchain file in cmake/toolchains shares. The ABI's own g++
# (of Debian, for glibc) compiles and links against Debian's musl-dev for the
# ABI, unpacked under BIGFILE_MUSL_ROOT, which the build that adds the ABI
# fetches (see abis.cmake). The binary is always static: it is for systems
# that have no C library of Debian's, and only needs the kernel.
#
# The compiler's own search path holds glibc's headers, so it is replaced:
# the C++ library's headers first, then musl's, then the compiler's own
# (stddef.h, stdarg.h). The tool uses only the header-only parts of the C++
# library, so nothing of libstdc++ is linked. Those headers were configured
# for glibc, and ask __GLIBC_PREREQ(major, minor) whether the C library is a
# glibc of at least that version. On musl the answer is no, so the question
# is defined to say so: each header then takes its path for another C library.
set(BIGFILE_LIBC musl)
if(NOT BIGFILE_MUSL_ROOT)
  return() # read only for what it names (abis.cmake), which then fetches the root
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BIGFILE_MUSL_ROOT)
file(GLOB musl_libc "${BIGFILE_MUSL_ROOT}/usr/lib/*-linux-musl*/libc.a")
if(NOT musl_libc)
  message(FATAL_ERROR "no musl libc.a under BIGFILE_MUSL_ROOT (${BIGFILE_MUSL_ROOT})")
endif()
get_filename_component(musl_lib ${musl_libc} DIRECTORY)
get_filename_component(musl_triplet ${musl_lib} NAME)
set(musl_include ${BIGFILE_MUSL_ROOT}/usr/include/${musl_triplet})

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE searched COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_include "${searched}")
string(REPLACE "\n " "" cxx_include "${cxx_include}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(musl_flags -nostdinc)
foreach(directory IN LISTS cxx_include musl_include compiler_include)
  list(APPEND musl_flags -isystem ${directory})
endforeach()
# musl names the large-file calls (open64, off64_t) only when asked to.
list(APPEND musl_flags "'-D__GLIBC_PREREQ(major,minor)=0'" -D_LARGEFILE64_SOURCE)
# What the ABI asks of every object on musl, which musl itself was built with.
list(APPEND musl_flags ${BIGFILE_MUSL_ABI_FLAGS})
list(JOIN musl_flags " " musl_flags)
# In the rule itself, not in CMAKE_CXX_FLAGS, which a build may set whole.
# A musl build is for small systems, so it is made for size (-Os, after the
# build type's level), each function and datum in a section of its own, so
# that the link keeps only those used: a tenth of the binary. main stays in
# a section of its own name rather than among the start-up code: the start
# file's code, which MIPS aligns to 256 bytes, then follows the first
# sections at once, not after main, whose every byte more could cost 256.
# The compiler's name is left out of the objects (it is in the recorded
# switches anyway).
set(CMAKE_CXX_COMPILE_OBJECT "<CMAKE_CXX_COMPILER> ${musl_flags} -ffunction-sections \
-fdata-sections -fno-reorder-functions -fno-ident -fno-exceptions -fno-asynchronous-unwind-tables \
<DEFINES> <INCLUDES> <FLAGS> -Os -o <OBJECT> -c <SOURCE>")

# The start files (crt1.o, or rcrt1.o for a static PIE) and the C library are
# musl's, found first by -B; the compiler adds its own around them as for any
# static link (crtbeginT.o, or crtbeginS.o), and its runtime, libgcc. The
# data follow the code in the file without padding to a page boundary (a
# small common page size): up to a page less of file, on MIPS 4 KB. No build
# ID either: a note for matching debugging data, which a small system has none
# of (36 bytes; mips64el's binary is within a hundred bytes of its goal).
get_filename_component(musl_lib "${musl_lib}" ABSOLUTE)
# What the ABI asks of the link (BIGFILE_MUSL_LINK_FLAGS) comes last.
list(JOIN BIGFILE_MUSL_LINK_FLAGS " " musl_link_flags)
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \
-B${musl_lib}/ -nodefaultlibs -Wl,--gc-sections,-z,common-page-size=64,--build-id=none <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-Wl,--start-group -lc -lgcc -lgcc_eh -Wl,--end-group ${musl_link_flags}")
