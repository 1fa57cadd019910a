# SPDX-License-Identifier: MIT
# Makes the kit that links a static glibc build of the tool again (see
# relink.cmake): its object files, under the names that the build gave them
# (bigfile.cpp.o, ...), and link.sh, the very command that linked the binary,
# run on them. Linked again as they are, they give the same binary, to the
# byte once both are stripped.
#   cmake -D build=DIR -D objects=A.o^B.o... -D kit=DIR -P relink-kit.cmake
file(REMOVE_RECURSE ${kit})
file(MAKE_DIRECTORY ${kit})
file(STRINGS ${build}/CMakeFiles/bigfile.dir/link.txt command LIMIT_COUNT 1)
string(REPLACE "^" ";" objects "${objects}")
set(arguments "")
foreach(object IN LISTS objects)
  get_filename_component(name ${object} NAME)
  file(COPY ${object} DESTINATION ${kit})
  file(RELATIVE_PATH linked ${build} ${object})
  string(REPLACE " ${linked}" "" command "${command}")
  string(APPEND arguments " \"$kit/${name}\"")
endforeach()
# The compiler by its name, found in the user's PATH; the objects from where
# the script lies, after the user's LDFLAGS; the output where it is told.
string(REGEX REPLACE "^[^ ]*/" "" command "${command}")
string(REGEX REPLACE " +-o bigfile *$" "" command "${command}")
file(WRITE ${kit}/link.sh "#!/bin/sh
# Links bigfile again from the object files beside this script, as it was
# linked, with the C library that the compiler finds. To link it with a
# changed glibc, name that glibc's directory in LDFLAGS (-B DIR -L DIR).
# The result goes to the file named by the first argument, or ./bigfile.
set -e
kit=$(cd \"$(dirname \"$0\")\" && pwd)
# shellcheck disable=SC2086 # LDFLAGS is a list of words
${command} $LDFLAGS${arguments} -o \"\${1:-bigfile}\"
")
