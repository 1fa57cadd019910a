# SPDX-License-Identifier: MIT
# A static binary on glibc holds glibc whole. glibc's licence, the GNU LGPL
# 2.1, lets it go out only with glibc's notice and the licence's text, and
# with what a user needs to link the tool again with a changed glibc (its
# section 6): the tool's own object files and the command that links them.
# All of it is installed beside the binary, so that every static tarball on
# glibc carries it: share/doc/bigfile/copyright.glibc and LGPL-2.1, and
# share/bigfile/relink/ with the objects and link.sh. A musl build needs
# none of it (musl's licence asks for its notice alone), nor does a dynamic
# build, which links glibc from the system it runs on.
if(NOT BIGFILE_STATIC OR BIGFILE_LIBC STREQUAL "musl")
  return()
endif()
# Debian's notice of the glibc that the compiler links: the cross package's
# for another architecture (in the root of a newer release's compiler, where
# the build runs one), the system's own for this one.
set(glibc_copyright
  ${BIGFILE_COMPILER_ROOT}/usr/share/doc/libc6-${BIGFILE_DEBIAN_ARCH}-cross/copyright)
if(NOT CMAKE_CROSSCOMPILING)
  set(glibc_copyright /usr/share/doc/libc6/copyright)
endif()
set(licence /usr/share/common-licenses/LGPL-2.1)
foreach(file IN ITEMS ${glibc_copyright} ${licence})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "a static build on glibc ships glibc's notice and licence, but ${file} "
                        "is missing")
  endif()
endforeach()
install(FILES ${glibc_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright.glibc)
install(FILES ${licence} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The kit is made from the link that made the binary, again whenever the
# binary or the way the kit is made changes.
set(kit ${CMAKE_BINARY_DIR}/relink)
add_custom_command(OUTPUT ${kit}/link.sh
  COMMAND ${CMAKE_COMMAND} -D build=${CMAKE_BINARY_DIR}
          -D objects=$<JOIN:$<TARGET_OBJECTS:bigfile>,^> -D kit=${kit}
          -P ${PROJECT_SOURCE_DIR}/cmake/relink-kit.cmake
  DEPENDS bigfile ${PROJECT_SOURCE_DIR}/cmake/relink-kit.cmake
  VERBATIM)
add_custom_target(relink-kit ALL DEPENDS ${kit}/link.sh)
install(DIRECTORY ${kit}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/bigfile/relink
  FILES_MATCHING PATTERN "*.o")
install(PROGRAMS ${kit}/link.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/bigfile/relink)
