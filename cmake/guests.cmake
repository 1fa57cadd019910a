# SPDX-License-Identifier: MIT
# The table inside a real kernel. qemu-user hands every system call to the
# host's 64-bit kernel, so a 32-bit kernel's own large-file checks never run
# under it; here Debian's own kernel of the build's ABI boots under
# qemu-system with the build's binary, and every case runs there, on tmpfs
# and on a fresh volume of each file system in tests/filesystems.py.
#
# The build fetches the kernel and the guest's programs from this machine's
# apt sources into BIGFILE_GUEST_CACHE (lab/builders/debian_root.py); ctest boots the
# guest once, as the test ARCH-kernel/boot, and shows each case's result as
# ARCH-kernel/CASE (tmpfs) or ARCH-kernel/FILESYSTEM/CASE. Adding a kernel
# takes one file in lab/boards that sets what its board needs, named for
# its Debian architecture (Debian 12's), or for that and its release
# (ARCH-13.cmake, whose tests are ARCH-kernel-13/...):
#   BIGFILE_KERNEL_RELEASE       the Debian release, by its code name (bookworm)
#   BIGFILE_KERNEL_PACKAGE       the Debian package of the kernel, or of its
#                                source where it is built
#   BIGFILE_KERNEL_QEMU          the qemu-system program, machine and processor
#   BIGFILE_KERNEL_QEMU_PACKAGE  the Debian package of that program
#   BIGFILE_KERNEL_CONSOLE       the console device, for console=
# and, where the board needs other than the defaults:
#   BIGFILE_KERNEL_DISK          QEMU's words that attach the disks: {disk}, and
#                                {paced} for the volumes of the slow grows, whose
#                                writes QEMU holds to {pace} bytes a second; a
#                                board with room for one disk names {disk} alone,
#                                paced, and holds every volume there (two virtio
#                                disks on PCI)
#   BIGFILE_KERNEL_SHARE         QEMU's virtio device that shares a folder of the
#                                host's (virtio-9p-pci), or none where the board
#                                has no virtio
#   BIGFILE_KERNEL_MODULES       the modules that the kernel needs to see it
#                                (virtio_pci virtio_blk)
#   BIGFILE_KERNEL_MEMORY        MiB of memory (1024)
#   BIGFILE_KERNEL_PROCESSORS    the most processors that the board takes
#   BIGFILE_KERNEL_IMAGE         the kernel's file in the root (boot/vmlinuz-*)
#   BIGFILE_KERNEL_DTB           the device tree's file in the root (none)
#   BIGFILE_KERNEL_ARGUMENTS     more words for the kernel's command line
#   BIGFILE_KERNEL_SECONDS       about how long its guest's test takes here
#                                (150), so that ctest starts the longest first
#   BIGFILE_KERNEL_ARCH          the Debian architecture of the kernel and of
#                                the guest's programs, where it is not the
#                                ABI's own: x32's guests boot amd64's kernel
#                                with amd64's programs (the ABI's own)
#   BIGFILE_KERNEL_LIBRARIES     more packages of that architecture that the
#                                ABI's dynamic build needs there (none):
#                                x32's C library as amd64 ships it
#   BIGFILE_KERNEL_LEAVE_OUT     more of the guest's root to leave out than
#                                every guest does, as patterns of paths, where
#                                the board's memory is small
#   BIGFILE_KERNEL_BINARY        "static" where the guest runs only the ABI's
#                                static build, the one its tarball ships, in
#                                the cases of the kernel and the file systems:
#                                the kernels older than any Debian release
#                                that the project builds on, which routers
#                                and boards still run
#   BIGFILE_KERNEL_BUILD         for a board that no Debian kernel runs on, the
#                                kernel's ARCH= and the image that its build
#                                makes: the kernel is built from the source
#                                package, with the options of guest.config and
#                                of ARCH.config beside the entry
#                                (lab/builders/kernel_from_source.py), and the guest's
#                                programs, which Debian has none of there,
#                                from Debian's busybox and Python sources
#                                (lab/builders/userland_from_source.py)
include_guard(DIRECTORY) # its variables, in each directory that uses them

# Debian's releases that the kernels come from, oldest first, by code name and
# number, as lab/releases lists them. A guest's programs come from its kernel's release, or from this
# machine's where that is newer: a binary built here needs this machine's C
# library or a newer one. Where the mirror cannot serve them (no such
# architecture in that release, or a C library that its index names and its
# pool lacks), they are built from Debian's source of this machine's release
# instead, as for the ports (lab/builders/userland_from_source.py), with this machine's
# cross C library beside the binary.
# The release that Debian is still making (testing) has its kernel move on,
# and its guests take the newest that the mirror serves, asked again each
# day (lab/builders/debian_kernel.py --moving).
set(BIGFILE_RELEASES "")
set(BIGFILE_TESTING_RELEASE "")
file(STRINGS ${PROJECT_SOURCE_DIR}/lab/releases releases REGEX "^[0-9]")
foreach(line IN LISTS releases)
  string(REGEX MATCHALL "[^ ]+" words "${line}")
  list(GET words 0 number)
  list(GET words 1 codename)
  list(APPEND BIGFILE_RELEASES ${codename}=${number})
  if(line MATCHES " testing$")
    set(BIGFILE_TESTING_RELEASE ${codename})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lab/releases)
file(STRINGS /etc/os-release host_release REGEX "^VERSION_CODENAME=")
string(REPLACE "VERSION_CODENAME=" "" BIGFILE_HOST_RELEASE "${host_release}")

# The number of the release named, or nothing for one not known here.
function(bigfile_release_number codename out)
  set(number "")
  foreach(pair IN LISTS BIGFILE_RELEASES)
    if(pair MATCHES "^${codename}=(.*)")
      set(number ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${number}" PARENT_SCOPE)
endfunction()

# dpkg, to install the Debian package, also needs a shell, rm, diff and
# ldconfig; ntfs-3g mounts NTFS through FUSE; the guest serves NFS to itself
# with the kernel's server and mounts it with the kernel's client.
set(BIGFILE_GUEST_PACKAGES busybox python3 strace util-linux libstdc++6
  dpkg dash coreutils diffutils libc-bin ntfs-3g nfs-kernel-server rpcbind)

# Each of a guest's results, some 300, is a test that shows its file: cat
# starts in a tenth of the time that CMake's own takes.
find_program(BIGFILE_CAT cat REQUIRED)

# Registers the guests' tests for this build's binary: one for each kernel
# entry of its ABI that BIGFILE_KERNELS names (by the entry's file name), or
# all.
function(bigfile_add_kernel_tests)
  set(arch ${BIGFILE_DEBIAN_ARCH})
  file(GLOB entries RELATIVE ${PROJECT_SOURCE_DIR}/lab/boards
    ${PROJECT_SOURCE_DIR}/lab/boards/*.cmake)
  list(TRANSFORM entries REPLACE "\\.cmake$" "")
  set(kernels ${BIGFILE_KERNELS})
  if(kernels STREQUAL "all")
    set(kernels ${entries})
  elseif(NOT kernels)
    return()
  endif()
  # The guests share the machine's processors: one alone gets them all, and
  # runs that many file systems' tables at a time; ctest counts them.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  list(LENGTH kernels guests)
  math(EXPR processors "${cores} / ${guests}")
  if(processors LESS 1)
    set(processors 1)
  endif()
  set(packed FALSE)
  set(pack_cost 0)
  foreach(entry IN LISTS entries)
    if(entry IN_LIST kernels AND entry MATCHES "^${arch}(-[0-9]+)?$")
      string(REGEX REPLACE "^${arch}" "${arch}-kernel" name ${entry})
      bigfile_add_kernel(${entry} ${name} ${processors})
      set(packed TRUE)
      if(cost GREATER pack_cost)
        set(pack_cost ${cost})
      endif()
    endif()
  endforeach()
  if(packed)
    # This build's Debian package, which each guest's dpkg installs, packed
    # once for all of them by a test that the boots need: cpack builds the
    # whole build first, so a build target that ran it would run itself.
    # Packing the top build builds every ABI's: no two packs at once.
    add_test(NAME ${arch}/pack COMMAND ${CMAKE_CPACK_COMMAND} -G DEB
      --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${CMAKE_CURRENT_BINARY_DIR}/packing
      -D CPACK_OUTPUT_FILE_PREFIX=${CMAKE_CURRENT_BINARY_DIR}/package)
    set_tests_properties(${arch}/pack PROPERTIES FIXTURES_SETUP ${arch}-package
      RESOURCE_LOCK bigfile-build COST ${pack_cost} LABELS guest)
  endif()
endfunction()

# The tests of one kernel entry, named name; sets cost, the seconds that its
# guest takes, in the caller's scope.
function(bigfile_add_kernel entry name processors)
  set(arch ${BIGFILE_DEBIAN_ARCH})
  set(BIGFILE_KERNEL_RELEASE bookworm)
  set(BIGFILE_KERNEL_DISK -drive if=none,id=disk,format=raw,cache=unsafe,file={disk}
                          -device virtio-blk-pci,drive=disk
                          -drive if=none,id=paced,format=raw,cache=unsafe,file={paced},throttling.bps-write={pace}
                          -device virtio-blk-pci,drive=paced)
  set(BIGFILE_KERNEL_SHARE virtio-9p-pci)
  set(BIGFILE_KERNEL_MODULES virtio_pci virtio_blk)
  set(BIGFILE_KERNEL_MEMORY 1024)
  set(BIGFILE_KERNEL_PROCESSORS ${processors})
  set(BIGFILE_KERNEL_IMAGE boot/vmlinuz-*)
  set(BIGFILE_KERNEL_DTB "")
  set(BIGFILE_KERNEL_ARGUMENTS "")
  set(BIGFILE_KERNEL_SECONDS 150)
  set(BIGFILE_KERNEL_BUILD "")
  set(BIGFILE_KERNEL_BINARY "")
  set(BIGFILE_KERNEL_ARCH ${arch})
  set(BIGFILE_KERNEL_LIBRARIES "")
  set(BIGFILE_KERNEL_LEAVE_OUT "")
  include(${PROJECT_SOURCE_DIR}/lab/boards/${entry}.cmake)
  if(BIGFILE_KERNEL_PROCESSORS LESS processors)
    set(processors ${BIGFILE_KERNEL_PROCESSORS})
  endif()
  bigfile_release_number(${BIGFILE_KERNEL_RELEASE} release)
  bigfile_release_number("${BIGFILE_HOST_RELEASE}" host_release)
  set(userland ${BIGFILE_KERNEL_RELEASE})
  # Which of the ABI's own cases the guest runs (--abi-cases): none, those
  # of its dynamic build, or those of both builds.
  set(abi_cases dynamic)
  if(host_release GREATER release)
    set(userland ${BIGFILE_HOST_RELEASE})
  endif()
  # The host's table ran every case on this release's C library, Debian's own
  # of the ABI: the guest runs again only the cases of its kernel and file
  # systems, unless its C library is another release's.
  # A guest whose programs are built here (BIGFILE_KERNEL_BUILD) has the
  # cross C library that the host's table ran on, whatever its release.
  if(userland STREQUAL BIGFILE_HOST_RELEASE OR BIGFILE_KERNEL_BUILD)
    set(abi_cases none)
  endif()
  # Where the host's table could not run at all (no qemu-user runs x32), the
  # guest of the host's own release runs the ABI's cases in its place, with
  # both builds; the other releases' guests then run only what is new there.
  if(DEFINED not_run AND BIGFILE_KERNEL_RELEASE STREQUAL BIGFILE_HOST_RELEASE
     AND NOT BIGFILE_KERNEL_BINARY STREQUAL "static")
    set(abi_cases both)
  endif()
  set(cost ${BIGFILE_KERNEL_SECONDS} PARENT_SCOPE)

  list(GET BIGFILE_KERNEL_QEMU 0 qemu)
  bigfile_kernel_tools(${name} ${qemu} needed)
  if(needed)
    return()
  endif()
  message(STATUS "${name}: the cases run in ${BIGFILE_KERNEL_PACKAGE} under ${qemu}")

  set(guest ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(guest_py ${PROJECT_SOURCE_DIR}/lab/driver.py)
  bigfile_add_guest_root(${entry} ${name} ${guest} ${userland})
  set(package ${CMAKE_CURRENT_BINARY_DIR}/package/bigfile_${PROJECT_VERSION}_${arch}.deb)

  # The guest's dpkg installs the Debian package; a guest whose programs are
  # built here has no dpkg, and says so.
  set(package_option "--package \"${package}\"")
  set(no_dpkg "")
  if(BIGFILE_KERNEL_BUILD)
    set(package_option "")
    set(no_dpkg "Debian has no dpkg for ${arch} that the guest could install the package with")
  elseif(NOT BIGFILE_KERNEL_ARCH STREQUAL arch)
    set(package_option "")
    string(CONCAT no_dpkg "the guest's dpkg is ${BIGFILE_KERNEL_ARCH}'s, whose ${arch} C library "
                  "is no package of ${arch} that the package could depend on")
  endif()

  # A 32-bit kernel also runs the ABI's static build, the one its tarball
  # ships (BIGFILE_STATIC_BINARY, from the build that adds the ABIs: musl's,
  # or glibc's where musl has no port): only such a kernel checks what a
  # static C library hands it. An entry that runs the static build alone runs
  # it in the place of the dynamic one; the dynamic build's C library and its
  # package are the newer kernels' guests' to check. A 64-bit kernel runs the
  # static build on the disks that fail alone: what a failing disk does is
  # its kernel's, which the host's kernel never shows.
  set(static "")
  set(static_binary "")
  set(binary "$<TARGET_FILE:bigfile>")
  set(static_build "${BIGFILE_STATIC_BINARY}")
  if(NOT static_build AND NOT BIGFILE_TRIPLET)  # the host's own ABI: its musl build
    set(static_build ${CMAKE_BINARY_DIR}/abi/${arch}-musl/bigfile)
  endif()
  if(BIGFILE_KERNEL_BINARY STREQUAL "static")
    set(binary "${static_build}")
    set(abi_cases none)
    set(package_option "")
    set(no_dpkg "this guest runs the static build alone")
  elseif(BIGFILE_STATIC_BINARY AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(static --static)
    set(static_binary "--static-binary \"${BIGFILE_STATIC_BINARY}\"")
  elseif(static_build)
    set(static --static-faults-only)
    set(static_binary "--static-binary \"${static_build}\" --static-faults-only")
  endif()

  # The results that the guest writes: the cases whose outcome can differ
  # there from the host's table, on each file system. A guest whose programs
  # could not be fetched and were built here runs the dynamic build on this
  # machine's cross C library, whose cases the host's table ran: ctest
  # chooses between the two lists when it runs.
  set(abi_cases_fetched ${abi_cases})
  foreach(programs IN ITEMS fetched built)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${guest_py} list --release ${release}
      --abi-cases ${abi_cases} ${static} OUTPUT_VARIABLE results_${programs}
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" results_${programs} "${results_${programs}}")
    set(abi_cases none)
  endforeach()

  bigfile_user_emulator(emulator)

  # ctest reads this when it runs, so that a guest whose packages could not
  # be fetched shows as one skipped test that says why.
  list(JOIN BIGFILE_KERNEL_QEMU "\" \"" qemu_words)
  list(JOIN BIGFILE_KERNEL_DISK "\" \"" disk_words)
  list(JOIN BIGFILE_KERNEL_MODULES "\" \"" modules)
  set(dtb "")
  if(BIGFILE_KERNEL_DTB)
    set(dtb "--dtb \"${BIGFILE_KERNEL_DTB}\"")
  endif()
  set(share "")
  if(BIGFILE_KERNEL_SHARE)
    set(share "--share ${BIGFILE_KERNEL_SHARE}")
  endif()
  set(leave_out "")
  if(BIGFILE_KERNEL_LEAVE_OUT)
    list(JOIN BIGFILE_KERNEL_LEAVE_OUT "\" \"" leave_out)
    set(leave_out "--leave-out \"${leave_out}\"")
  endif()
  set(label "guest;${name} ${BIGFILE_KERNEL_PACKAGE} under ${qemu}")
  # The guest's boot, as its test runs it, and as boot.sh in its folder runs
  # it by hand (with --shell, to a shell in the guest). The driver leaves the
  # package and the ABI's cases out where the programs were built here.
  set(boot "\"${Python3_EXECUTABLE}\" \"${guest_py}\" boot --kernel-stamp \"${guest}/kernel\"
      --stamp \"${guest}/root\" --release ${release}
      --binary \"${binary}\" --console ${BIGFILE_KERNEL_CONSOLE}
      --image \"${BIGFILE_KERNEL_IMAGE}\" ${dtb} --append \"${BIGFILE_KERNEL_ARGUMENTS}\"
      --memory ${BIGFILE_KERNEL_MEMORY} --processors ${processors} --modules \"${modules}\"
      ${package_option} --results \"${guest}/results\" --seconds 2400 --abi-cases ${abi_cases_fetched}
      ${static_binary} ${emulator} ${share} ${leave_out}")
  set(qemu_words "-- \"${qemu_words}\" \"${disk_words}\"")
  string(REPLACE "\n" " \\\n" boot_lines "${boot}")
  file(GENERATE OUTPUT ${guest}/boot.sh CONTENT "#!/bin/sh
# Boots the guest ${name} as its test does: ${BIGFILE_KERNEL_PACKAGE} under
# ${qemu}, with a fresh initramfs and fresh disks, its console and results
# in ${guest}/results. With --shell, the guest gives a shell on this
# terminal instead, its volumes mounted under /mnt.
exec ${boot_lines} \\
      \"$@\" ${qemu_words}
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
  string(CONFIGURE [[
if(NOT EXISTS "@guest@/root")
  add_test(@name@/fetched "@CMAKE_COMMAND@" -E false)
else()
  file(READ "@guest@/kernel" kernel)
  file(READ "@guest@/root" root)
  string(REGEX MATCH "skipped:[^\n]*" skipped "${kernel}${root}")
  set(results "@results_fetched@")
  set(no_dpkg "@no_dpkg@")
  if(root MATCHES "\nbuilt: ([^\n]*)")
    set(results "@results_built@")
    set(no_dpkg "the guest's programs were built from source, with no dpkg, since ${CMAKE_MATCH_1}")
  endif()
  if(skipped)
    add_test(@name@/not-run "@CMAKE_COMMAND@" -E echo "${skipped}")
    set_tests_properties(@name@/not-run PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
  else()
    add_test(@name@/boot @boot@ @qemu_words@)
    set_tests_properties(@name@/boot PROPERTIES FIXTURES_SETUP @name@
      FIXTURES_REQUIRED @arch@-package TIMEOUT 2700
      PROCESSORS @processors@
      COST @BIGFILE_KERNEL_SECONDS@ LABELS "@label@" SKIP_RETURN_CODE 77)
    # Each case's result is a file that the boot wrote; the guest's own tmpfs
    # goes without a name: ARCH-kernel/CASE.
    foreach(result IN LISTS results ITEMS first-boot)
      string(REGEX REPLACE "^tmpfs/" "" test ${result})
      add_test(@name@/${test} "@BIGFILE_CAT@" "@guest@/results/${result}")
      set_tests_properties(@name@/${test} PROPERTIES FIXTURES_REQUIRED @name@
        LABELS "@label@" PASS_REGULAR_EXPRESSION "^ok: " SKIP_REGULAR_EXPRESSION "^skipped: ")
    endforeach()
    if(no_dpkg)
      add_test(@name@/package "@CMAKE_COMMAND@" -E echo "skipped: ${no_dpkg}")
    else()
      add_test(@name@/package "@BIGFILE_CAT@" "@guest@/results/dpkg/package")
    endif()
    set_tests_properties(@name@/package PROPERTIES FIXTURES_REQUIRED @name@
      LABELS "@label@" PASS_REGULAR_EXPRESSION "^ok: " SKIP_REGULAR_EXPRESSION "^skipped: ")
  endif()
endif()
]] include_file @ONLY)
  file(GENERATE OUTPUT ${guest}/tests.cmake CONTENT "${include_file}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${guest}/tests.cmake)
endfunction()

# Each program that a guest needs and that is missing shows as a skipped test
# named for its package; the mkfs tools' volumes are left out, the rest need
# them all. Sets out to the packages without which the guest cannot run.
function(bigfile_kernel_tools name qemu out)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/filesystems.py --mkfs
    OUTPUT_VARIABLE tools OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" tools "${tools}")
  set(missing "")
  set(needed "")
  set(fetching "mmdebstrap mmdebstrap")
  if(BIGFILE_KERNEL_BUILD)
    # What building the kernel, busybox and Python takes, beside the
    # compiler that built this ABI.
    set(fetching "make make" "flex flex" "bison bison" "bc bc" "dpkg-source dpkg-dev")
  endif()
  foreach(tool IN ITEMS "${qemu} ${BIGFILE_KERNEL_QEMU_PACKAGE}" ${fetching}
                       "cpio cpio" "sfdisk fdisk" "depmod kmod" ${tools})
    string(REPLACE " " ";" tool ${tool})
    list(GET tool 0 program)
    list(GET tool 1 package)
    string(MAKE_C_IDENTIFIER "BIGFILE_HAVE_${program}" found)
    find_program(${found} ${program} PATHS /usr/sbin /sbin)
    if(NOT ${found})
      list(APPEND missing ${package})
      if(NOT program MATCHES "^mkfs")
        list(APPEND needed ${package})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  foreach(package IN LISTS missing)
    message(STATUS "${name}: needs ${package} (apt-get install ${package})")
    if(BIGFILE_REQUIRE_ABIS)
      message(FATAL_ERROR "BIGFILE_REQUIRE_ABIS is on, but ${name} needs ${package}")
    endif()
    bigfile_add_skipped_test(${name}/needs-${package} "apt-get install ${package}")
  endforeach()
  set(${out} "${needed}" PARENT_SCOPE)
endfunction()

# The target that fetches or builds the guest's kernel and programs, unless
# cached, and writes their stamps (kernel, root) under guest. The programs
# are of the release userland.
function(bigfile_add_guest_root entry name guest userland)
  set(arch ${BIGFILE_KERNEL_ARCH})
  set(required "")
  if(BIGFILE_REQUIRE_ABIS)
    set(required --required)
  endif()
  set(else_build "")
  if(BIGFILE_TRIPLET AND arch STREQUAL BIGFILE_DEBIAN_ARCH)  # the host's programs are always served
    set(else_build --else-build ${BIGFILE_TRIPLET})
  endif()
  if(BIGFILE_KERNEL_BUILD)
    # A newer release's compiler, where the ABI's needs one, builds them too.
    set(compiler "")
    set(busybox "")
    if(BIGFILE_COMPILER_ROOT)
      set(compiler ${CMAKE_COMMAND} -E env "PATH=${BIGFILE_COMPILER_ROOT}/usr/bin:$ENV{PATH}")
      set(busybox --busybox-release ${BIGFILE_COMPILER_RELEASE})
    endif()
    list(GET BIGFILE_KERNEL_BUILD 0 kernel_arch)
    list(GET BIGFILE_KERNEL_BUILD 1 kernel_image)
    set(configs ${PROJECT_SOURCE_DIR}/lab/boards/guest.config
      ${PROJECT_SOURCE_DIR}/lab/boards/${entry}.config)
    add_custom_target(${name}-root ALL
      COMMAND ${compiler} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/lab/builders/kernel_from_source.py ${arch}
        ${kernel_arch} ${BIGFILE_TRIPLET} --source ${BIGFILE_KERNEL_PACKAGE} --config ${configs}
        --image ${kernel_image} --release ${BIGFILE_KERNEL_RELEASE} --cache ${BIGFILE_GUEST_CACHE}
        --stamp ${guest}/kernel ${required}
      COMMAND ${compiler} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/lab/builders/userland_from_source.py ${arch}
        ${BIGFILE_TRIPLET} --cache ${BIGFILE_GUEST_CACHE} --stamp ${guest}/root ${required} ${busybox}
      COMMENT "Building ${name}'s kernel from ${BIGFILE_KERNEL_PACKAGE}, and its busybox and Python, unless cached"
      VERBATIM)
  else()
    # The testing release's mirror may lag or change under it: a guest of it
    # that cannot be fetched is skipped, saying why, even where every other
    # guest is required, and its programs are not built instead.
    set(moving "")
    if(BIGFILE_KERNEL_RELEASE STREQUAL BIGFILE_TESTING_RELEASE)
      set(moving --moving)
      set(required "")
      set(else_build "")
    endif()
    add_custom_target(${name}-root ALL
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/lab/builders/debian_kernel.py ${arch}
        ${BIGFILE_KERNEL_PACKAGE} --release ${BIGFILE_KERNEL_RELEASE}
        --cache ${BIGFILE_GUEST_CACHE} --stamp ${guest}/kernel ${required} ${moving}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/lab/builders/debian_root.py ${arch}
        ${BIGFILE_GUEST_PACKAGES} ${BIGFILE_KERNEL_LIBRARIES} --release ${userland} --cache ${BIGFILE_GUEST_CACHE} --stamp ${guest}/root ${required}
        ${else_build}
      COMMENT "Fetching ${BIGFILE_KERNEL_PACKAGE} (${BIGFILE_KERNEL_RELEASE}) and the guest's programs (${userland}), unless cached"
      VERBATIM)
  endif()
endfunction()

# The option that names qemu-user for the guest's architecture, which runs
# the guest's own Python here to compile its library once; empty without it.
function(bigfile_user_emulator out)
  set(arch ${BIGFILE_DEBIAN_ARCH})
  set(emulator_name ${BIGFILE_QEMU})
  if(NOT emulator_name)  # the host's own ABI, or an ABI whose guests run the host's programs
    set(emulator_name qemu-${CMAKE_HOST_SYSTEM_PROCESSOR})
  endif()
  find_program(BIGFILE_${arch}_USER_EMULATOR ${emulator_name})
  set(${out} "" PARENT_SCOPE)
  if(BIGFILE_${arch}_USER_EMULATOR)
    set(${out} "--emulator \"${BIGFILE_${arch}_USER_EMULATOR}\"" PARENT_SCOPE)
  endif()
endfunction()
