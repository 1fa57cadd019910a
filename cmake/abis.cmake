# SPDX-License-Identifier: MIT
# The other ABIs: each is this same project built with its toolchain file in
# cmake/toolchains as an external project under abi/NAME, with the same
# options, and with its own table of cases, which ctest runs with this one.
# Adding an ABI takes a toolchain file and its name in this list.
set(BIGFILE_KNOWN_ABIS
  i386 armhf armel mipsel arm64 mips64el ppc64el s390x # Debian 12 release architectures
  powerpc mips hppa m68k riscv64 x32 sh4               # ports, and riscv64, not in Debian 12
  # Static builds on musl, each the static tarball of its architecture: on
  # Debian's musl-dev where Debian has one, else on musl built from Debian's
  # source.
  amd64-musl i386-musl armhf-musl armel-musl mipsel-musl arm64-musl mips64el-musl ppc64el-musl
  s390x-musl mips-musl powerpc-musl m68k-musl riscv64-musl x32-musl sh4-musl)

include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/testing.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/guests.cmake) # Debian's releases, by number

# all, or glibc: all but the musl builds, which are static whatever the
# build, and so the same binaries in a static build as in any other.
set(abis ${BIGFILE_ABIS})
if(abis MATCHES "^(all|glibc)$")
  set(abis ${BIGFILE_KNOWN_ABIS})
endif()
if(BIGFILE_ABIS STREQUAL "glibc")
  list(FILTER abis EXCLUDE REGEX "-musl$")
endif()

# What the toolchain file of an ABI names, read in a function's scope so that
# it does not become this build's: the compiler, its Debian package, the
# emulator program (none where QEMU has no user mode for the ABI), and for a
# musl build whether it builds musl from source. Debian names a cross
# compiler's package for its triplet, with "-" for "_" (x86_64: x86-64). Where
# the ABI's compiler is a newer release's, run from a root (see below), the
# compiler is the root's.
function(bigfile_read_toolchain toolchain)
  include(${toolchain})
  if(BIGFILE_${BIGFILE_TRIPLET}_COMPILER_ROOT)
    set(BIGFILE_COMPILER_ROOT ${BIGFILE_${BIGFILE_TRIPLET}_COMPILER_ROOT})
    include(${toolchain})
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
  endif()
  set(abi_compiler ${CMAKE_CXX_COMPILER} PARENT_SCOPE)
  string(REPLACE "_" "-" package g++-${BIGFILE_TRIPLET})
  if(NOT BIGFILE_TRIPLET)
    set(package g++) # the host's own compiler, under its target's name
  endif()
  set(abi_package ${package} PARENT_SCOPE)
  set(abi_emulator ${emulator} PARENT_SCOPE)
  set(abi_libc "${BIGFILE_LIBC}" PARENT_SCOPE)
  set(abi_musl_from_source "${BIGFILE_MUSL_FROM_SOURCE}" PARENT_SCOPE)
  set(abi_triplet "${BIGFILE_TRIPLET}" PARENT_SCOPE)
  set(abi_musl_flags "${BIGFILE_MUSL_ABI_FLAGS}" PARENT_SCOPE)
  set(abi_compiler_release "${BIGFILE_COMPILER_RELEASE}" PARENT_SCOPE)
endfunction()

# This project built once more under abi/NAME, with the toolchain file (none:
# the host's compiler) and the same options, static or not; its tarball joins
# the tarballs target, and its packages the packages target, unless musl's
# static build of its architecture stands for it there. A musl build is
# given its musl root (the ARGV3), and boots no kernels: the guests of its
# architecture's glibc build run it.
function(bigfile_add_build name toolchain static)
  set(binary_dir ${CMAKE_BINARY_DIR}/abi/${name})
  set(musl_root "${ARGV3}")
  set(kernels "${BIGFILE_KERNELS}")
  set(testing ${BUILD_TESTING})
  if(musl_root)
    set(kernels "")
  elseif(name MATCHES "-static$")
    # The static tarball's glibc build, beside the ABI's own: the guests of
    # the ABI's build run it, and the static preset has its table.
    set(kernels "")
    set(testing OFF)
  endif()
  # The glibc build's guests run its architecture's static build too: musl's,
  # or glibc's own where musl has none.
  string(REGEX REPLACE "-(static|musl)$" "" arch ${name})
  set(compiler_root "")
  if(toolchain)
    bigfile_read_toolchain(${toolchain})
    set(compiler_root "${BIGFILE_${abi_triplet}_COMPILER_ROOT}")
  endif()
  set(static_binary "")
  if(NOT musl_root AND NOT static AND arch IN_LIST musl_arches AND "${arch}-musl" IN_LIST abis)
    set(static_binary ${CMAKE_BINARY_DIR}/abi/${arch}-musl/bigfile)
  elseif(NOT musl_root AND NOT static AND (BIGFILE_PACKAGES OR BIGFILE_KERNELS)
         AND NOT BIGFILE_STATIC)
    set(static_binary ${CMAKE_BINARY_DIR}/abi/${arch}-static/bigfile)
  endif()
  ExternalProject_Add(bigfile-${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    PREFIX ${CMAKE_BINARY_DIR}/abi/.${name}
    CMAKE_CACHE_ARGS
      -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${toolchain}
      -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
      -DCMAKE_EXE_LINKER_FLAGS:STRING=${CMAKE_EXE_LINKER_FLAGS}
      -DBUILD_TESTING:BOOL=${testing}
      -DBIGFILE_WERROR:BOOL=${BIGFILE_WERROR}
      -DBIGFILE_STATIC:BOOL=${static}
      -DBIGFILE_REQUIRE_ABIS:BOOL=${BIGFILE_REQUIRE_ABIS}
      -DBIGFILE_EMULATE:BOOL=${BIGFILE_EMULATE}
      "-DBIGFILE_KERNELS:STRING=${kernels}"
      -DBIGFILE_GUEST_CACHE:PATH=${BIGFILE_GUEST_CACHE}
      -DBIGFILE_MUSL_ROOT:PATH=${musl_root}
      -DBIGFILE_STATIC_BINARY:FILEPATH=${static_binary}
      -DBIGFILE_COMPILER_ROOT:PATH=${compiler_root}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # Configure at every build, so that a compiler or emulator installed since
  # the last one is found, and the choice of runner is made afresh.
  ExternalProject_Add_Step(bigfile-${name} reconsider
    COMMAND ${CMAKE_COMMAND} -E true DEPENDERS configure ALWAYS TRUE)
  if(musl_root OR NOT static OR NOT arch IN_LIST musl_arches)
    bigfile_add_tarball(bigfile-${name} ${binary_dir} ${name})
    bigfile_add_packages(bigfile-${name} ${binary_dir} ${static})
  endif()
endfunction()

# A test that shows in ctest's summary as skipped, named for what is missing.
function(bigfile_skip_abi abi what)
  message(STATUS "${abi}: not built, ${what} is missing (apt-get install ${what})")
  set_property(GLOBAL APPEND PROPERTY BIGFILE_NOT_BUILT "${abi}, for want of ${what}")
  if(BIGFILE_REQUIRE_ABIS)
    message(FATAL_ERROR "BIGFILE_REQUIRE_ABIS is on, but ${abi} needs ${what}")
  endif()
  if(BUILD_TESTING)
    bigfile_add_skipped_test(${abi}/needs-${what} "apt-get install ${what}")
  endif()
endfunction()

# The package that building musl from source needs and that is missing, if
# one is: dpkg-dev unpacks the source and gives Debian's flags, and musl's
# own build is a makefile.
function(bigfile_musl_source_needs out)
  set(needs "")
  foreach(pair IN ITEMS dpkg-source=dpkg-dev dpkg-buildflags=dpkg-dev make=make)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 program)
    find_program(BIGFILE_${program}_PROGRAM ${program})
    if(NOT BIGFILE_${program}_PROGRAM AND NOT needs)
      list(GET pair 1 needs)
    endif()
  endforeach()
  set(${out} "${needs}" PARENT_SCOPE)
endfunction()

# The ABIs whose toolchain file asks for a newer release's compiler than this
# machine's (BIGFILE_COMPILER_RELEASE: sh4, where Debian 12's makes wrong
# code) run that release's from a root of its own, unpacked and made runnable
# once per machine by lab/builders/debian_compiler.py: BIGFILE_TRIPLET_COMPILER_ROOT.
# This machine's own compiler for the triplet is then never used. A root that
# cannot be had leaves the ABI to the loop below, which skips it, saying why.
find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)
bigfile_release_number("${BIGFILE_HOST_RELEASE}" host_release)
foreach(abi IN LISTS abis)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/cmake/toolchains/${abi}.cmake)
    continue()
  endif()
  bigfile_read_toolchain(${PROJECT_SOURCE_DIR}/cmake/toolchains/${abi}.cmake)
  bigfile_release_number("${abi_compiler_release}" wanted)
  if(NOT wanted OR NOT host_release LESS wanted OR DEFINED compiler_root_of_${abi_triplet})
    continue()
  endif()
  set(stamp ${CMAKE_BINARY_DIR}/abi/${abi_triplet}.compiler)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/abi)
  set(required "")
  if(BIGFILE_REQUIRE_ABIS)
    set(required --required)
  endif()
  string(REGEX REPLACE "-musl$" "" arch ${abi})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/lab/builders/debian_compiler.py
      ${abi_triplet} ${arch} --release ${abi_compiler_release} --cache ${BIGFILE_GUEST_CACHE}
      --stamp ${stamp} ${required}
    RESULT_VARIABLE fetched OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(root "skipped: the fetch failed: ${said}")
  if(fetched EQUAL 0)
    file(STRINGS ${stamp} root LIMIT_COUNT 1)
  elseif(BIGFILE_REQUIRE_ABIS)
    message(FATAL_ERROR "${abi}: ${abi_compiler_release}'s compiler could not be had:\n${said}")
  endif()
  set(compiler_root_of_${abi_triplet} "${root}")
  if(root MATCHES "^skipped: ")
    message(STATUS "${abi_triplet}: ${abi_compiler_release}'s compiler could not be had: ${root}")
  else()
    set(BIGFILE_${abi_triplet}_COMPILER_ROOT ${root})
  endif()
endforeach()

# Each musl build's root, fetched (Debian's musl-dev for its architecture) or
# built (musl from Debian's source, with the ABI's compiler) side by side,
# since each is a download or a build of its own. musl_arches: the
# architectures that have one, whose static tarball it then makes. An ABI
# without its compiler, or without what building musl needs, is left to the
# loop below, which skips it.
set(musl_arches "")
set(fetches "")
foreach(abi IN LISTS abis)
  if(abi MATCHES "^(.*)-musl$" AND EXISTS ${PROJECT_SOURCE_DIR}/cmake/toolchains/${abi}.cmake)
    set(arch ${CMAKE_MATCH_1})
    bigfile_read_toolchain(${PROJECT_SOURCE_DIR}/cmake/toolchains/${abi}.cmake)
    set(stamp ${CMAKE_BINARY_DIR}/abi/${abi}.root)
    file(REMOVE ${stamp})
    find_program(BIGFILE_${abi}_COMPILER ${abi_compiler})
    set(needs "")
    if(abi_musl_from_source)
      bigfile_musl_source_needs(needs)
    endif()
    if(NOT BIGFILE_${abi}_COMPILER OR needs)
      continue()
    endif()
    set(required "")
    if(BIGFILE_REQUIRE_ABIS)
      set(required --required)
    endif()
    set(path "")
    if(BIGFILE_${abi_triplet}_COMPILER_ROOT)  # the compiler and binutils of the root
      set(path "PATH='${BIGFILE_${abi_triplet}_COMPILER_ROOT}/usr/bin':\"$PATH\" ")
    endif()
    if(abi_musl_from_source)
      set(command "lab/builders/musl_from_source.py' ${arch} ${abi_triplet} '--cflags=${abi_musl_flags}'")
    else()
      # This machine's release's, else Debian 12's, which serves every
      # architecture here: Debian 13 has no mipsel or mips64el, and its
      # index may name a C library (which musl-dev's compiler needs) that its
      # pool has not got yet.
      set(command "lab/builders/debian_root.py' ${arch} musl-dev --else-release bookworm")
    endif()
    string(APPEND fetches "${path}'${Python3_EXECUTABLE}' '${PROJECT_SOURCE_DIR}/${command} ${required} "
      "--cache '${BIGFILE_GUEST_CACHE}' --stamp '${stamp}' >'${stamp}.log' 2>&1 </dev/null &\n")
  endif()
endforeach()
if(fetches)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/abi)
  execute_process(COMMAND sh -c "${fetches}wait")
endif()
foreach(abi IN LISTS abis)
  set(stamp ${CMAKE_BINARY_DIR}/abi/${abi}.root)
  if(EXISTS ${stamp})
    file(STRINGS ${stamp} root)
    list(GET root 0 BIGFILE_${abi}_MUSL_ROOT)
    if(root MATCHES ";from ([^:;]*): ([^;]*)")
      message(STATUS "${abi}: on Debian ${CMAKE_MATCH_1}'s musl-dev, since this release's "
                     "could not be had: ${CMAKE_MATCH_2}")
    endif()
    set(root ${BIGFILE_${abi}_MUSL_ROOT})
    if(NOT root MATCHES "^skipped: ")
      string(REGEX REPLACE "-musl$" "" arch ${abi})
      list(APPEND musl_arches ${arch})
    endif()
  endif()
endforeach()

if(NOT BIGFILE_STATIC OR NOT BIGFILE_DEBIAN_ARCH IN_LIST musl_arches)
  bigfile_add_tarball(bigfile ${CMAKE_BINARY_DIR} ${BIGFILE_DEBIAN_ARCH})
endif()
if(BIGFILE_PACKAGES AND NOT BIGFILE_DEBIAN_ARCH IN_LIST musl_arches)
  bigfile_add_build(${BIGFILE_DEBIAN_ARCH}-static "" ON)
endif()
foreach(abi IN LISTS abis)
  set(toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchains/${abi}.cmake)
  if(NOT EXISTS ${toolchain})
    message(FATAL_ERROR "BIGFILE_ABIS names ${abi}, which has no toolchain file ${toolchain}")
  endif()
  bigfile_read_toolchain(${toolchain})
  if(compiler_root_of_${abi_triplet} MATCHES "^skipped: (.*)")
    # Not even BIGFILE_REQUIRE_ABIS gets here: the mirror's answer was final.
    if(BUILD_TESTING)
      bigfile_add_skipped_test(${abi}/needs-${abi_package}-${abi_compiler_release}
        "${CMAKE_MATCH_1}")
    endif()
    continue()
  endif()
  find_program(BIGFILE_${abi}_COMPILER ${abi_compiler})
  if(NOT BIGFILE_${abi}_COMPILER)
    bigfile_skip_abi(${abi} ${abi_package})
    continue()
  endif()
  # Without the emulator the ABI can still be built and, where the kernel
  # runs it, tested: its own table says which.
  if(abi_emulator)
    find_program(BIGFILE_${abi}_EMULATOR ${abi_emulator})
  endif()
  if(abi_emulator AND NOT BIGFILE_${abi}_EMULATOR AND BIGFILE_REQUIRE_ABIS)
    message(FATAL_ERROR "BIGFILE_REQUIRE_ABIS is on, but ${abi} needs ${abi_emulator} "
                        "(apt-get install qemu-user)")
  endif()

  if(abi_libc STREQUAL "musl")
    set(stamp ${CMAKE_BINARY_DIR}/abi/${abi}.root)
    set(needs "")
    if(abi_musl_from_source)
      bigfile_musl_source_needs(needs)
    endif()
    if(needs)
      bigfile_skip_abi(${abi} ${needs})
      continue()
    elseif(NOT EXISTS ${stamp})
      file(READ ${stamp}.log fetch_output)
      message(FATAL_ERROR "${abi}: musl could not be fetched or built:\n${fetch_output}")
    elseif(BIGFILE_${abi}_MUSL_ROOT MATCHES "^skipped: (.*)")
      # Not even BIGFILE_REQUIRE_ABIS makes this an error: the mirror's
      # answer was final, and the glibc build stays the static one.
      set(wanted musl-dev)
      if(abi_musl_from_source)
        set(wanted musl-source)
      endif()
      message(STATUS "${abi}: not built, Debian's ${wanted} could not be had: ${CMAKE_MATCH_1}")
      if(BUILD_TESTING)
        bigfile_add_skipped_test(${abi}/needs-${wanted} "${CMAKE_MATCH_1}")
      endif()
      continue()
    endif()
    bigfile_add_build(${abi} ${toolchain} ON ${BIGFILE_${abi}_MUSL_ROOT})
  else()
    bigfile_add_build(${abi} ${toolchain} ${BIGFILE_STATIC})
    if((BIGFILE_PACKAGES OR BIGFILE_KERNELS) AND NOT BIGFILE_STATIC AND NOT abi IN_LIST musl_arches)
      bigfile_add_build(${abi}-static ${toolchain} ON)
    endif()
  endif()
  set(binary_dir ${CMAKE_BINARY_DIR}/abi/${abi})

  # ctest reads the ABI's own table from its build; before that build exists,
  # the ABI shows as one failing test rather than as nothing at all.
  if(BUILD_TESTING)
    set(include_file ${CMAKE_BINARY_DIR}/abi/${abi}-tests.cmake)
    file(CONFIGURE OUTPUT ${include_file} @ONLY CONTENT [[
if(EXISTS "@binary_dir@/CTestTestfile.cmake")
  subdirs("@binary_dir@")
else()
  add_test(@abi@/built "@CMAKE_COMMAND@" -E false)
endif()
]])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endif()
endforeach()
if(BIGFILE_PACKAGES)
  get_property(not_built GLOBAL PROPERTY BIGFILE_NOT_BUILT)
  bigfile_finish_packages("${not_built}")
endif()

# The guests' matrix, once every guest of every ABI has run: each guest by
# each place, its results and its seconds, as text and as a page in the
# build's folder (lab/matrix.py). It waits for the guests that exist.
if(BUILD_TESTING AND BIGFILE_KERNELS AND BIGFILE_ABIS) # the top build alone
  file(GLOB entries RELATIVE ${PROJECT_SOURCE_DIR}/lab/boards ${PROJECT_SOURCE_DIR}/lab/boards/*.cmake)
  list(TRANSFORM entries REPLACE "\\.cmake$" "/boot")
  list(TRANSFORM entries REPLACE "^([^-/]+)" "\\1-kernel")
  add_test(NAME guests/matrix COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/lab/matrix.py
    ${CMAKE_BINARY_DIR})
  set_tests_properties(guests/matrix PROPERTIES DEPENDS "${entries}" LABELS guest COST 0)
endif()
