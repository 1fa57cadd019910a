#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the programs that a guest runs its table with, where Debian serves
none for its architecture and release (or none that the mirror hands out):
busybox and Python, each from Debian's source package of this machine's
release, static, with Debian's cross compiler and its C library.

  userland_from_source.py ARCH TRIPLET --cache DIR --stamp FILE [--required]
                    [--busybox-release SUITE]

The root holds busybox (with Debian's own static configuration) and a link
for each of its programs; python3, with the C modules that the tests import
built in, and the part of Python's library that they import; a passwd and a
group file that name root and nobody; and the C library's shared objects from
Debian's cross packages under /lib, which the tool's own dynamic build needs.
It is made once for each pair of sources, compiler and recipe, under DIR; FILE
gets its path. When a source cannot be had, FILE says why and the guest shows
as skipped (--required: the build fails instead). busybox's source is the
release SUITE's where the compiler is a newer release's than this machine's
(sh4's): its C library's kernel headers no longer have what an older busybox
reads (Linux 6.12's dropped the CBQ scheduler of busybox 1.35's tc). Python's
is always this machine's, whose own Python of that version builds it.
"""
import argparse
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cached  # noqa: E402  pylint: disable=wrong-import-position
import debian_root  # noqa: E402  pylint: disable=wrong-import-position  # its fetches' answers
import debian_source  # noqa: E402  pylint: disable=wrong-import-position
run, compiler_identity = debian_source.run, debian_source.compiler_identity

# Python's C modules that the tests import, built into the interpreter; the
# others are left out (most would need libraries that no cross package
# has), and so is IPv6, which nothing here uses. random's hash is _sha512
# up to Python 3.11, and _sha2 after it.
PYTHON_MODULES = ("_bisect", "_heapq", "_json", "_posixsubprocess", "_random", "_sha512|_sha2",
                  "_struct", "_typing", "fcntl", "math", "resource", "select", "termios")
# What configure cannot find out without running a program of the target.
PYTHON_CROSS_ANSWERS = ("ac_cv_file__dev_ptmx=yes", "ac_cv_file__dev_ptc=no",
                        "ac_cv_buggy_getaddrinfo=no")
PYTHON_CONFIGURE = ["--prefix=/usr", "--disable-shared", "--without-ensurepip",
                    "--disable-test-modules", "--disable-ipv6", "LDFLAGS=-static",
                    "OPT=-DNDEBUG -fwrapv -O2 -Wall"]  # no debugging data: it is stripped
# The library's packages that the tests import (with every module at its
# top); the rest of it stays out of the guest's memory. pathlib and
# sysconfig are packages from Python 3.13 on, modules before.
PYTHON_PACKAGES = ("collections", "encodings", "importlib", "json", "re", "urllib", "pathlib",
                   "sysconfig")
PASSWD = "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n"
GROUP = "root:x:0:\nnogroup:x:65534:\n"
# The C library's shared objects that the dynamic build needs: the loader,
# and the C, maths, C++ and GCC runtime libraries.
SHARED = ("ld*.so*", "libc.so.*", "libm.so.*", "libstdc++.so.*", "libgcc_s.so.*")
RECIPE = "2: " + " ".join(PYTHON_MODULES + PYTHON_CROSS_ANSWERS + tuple(PYTHON_CONFIGURE)
                          + PYTHON_PACKAGES + SHARED) + PASSWD + GROUP + " busybox static"
# What an architecture's programs are compiled with beside their own flags.
# hppa: GCC 14 (Debian 13's) calls a function beyond a branch's reach
# through a pointer kept beside the code, and where that pointer is a plain
# address, as a static link leaves it rather than a function descriptor,
# jumps to the wrong register: such a busybox and python3 died of an illegal
# instruction at once. With long calls it calls them directly.
ARCH_CFLAGS = {"hppa": "-mlong-calls"}
# Debian's changes to Python that an architecture needs, applied where the
# release's source has them (the source is otherwise built as released).
# m68k aligns pointers to 2 bytes only, and Python 3.13 keeps flags in the
# two lowest bits of an object's pointers: its python3 crashed in its first
# collection of garbage, without this change that makes the alignment 4.
ARCH_PYTHON_PATCHES = {"m68k": ("gchead-alignment.diff",)}
# The Python that this machine's Debian ships (3.11 in Debian 12, 3.13 in
# 13): the build needs one of the same version to build it with, and its
# source package has that name.
PYTHON = "python3.{}".format(subprocess.run(
    ["/usr/bin/python3", "-c", "import sys; print(sys.version_info[1])"],
    check=True, capture_output=True, text=True).stdout.strip())


def unpack(source, name, work, log):
    """Unpacks the source package in source as its upstream released it."""
    dsc = glob.glob(os.path.join(source, f"{name}_*.dsc"))[0]
    tree = os.path.join(work, name)
    run(["dpkg-source", "--skip-patches", "-x", dsc, tree], work, log)
    return tree


def build_busybox(source, triplet, cflags, work, root, log):
    """busybox, configured as Debian's busybox-static is, each of its
    programs a link to it in the root."""
    tree = os.path.join(work, "busybox")
    dsc = glob.glob(os.path.join(source, "busybox_*.dsc"))[0]
    run(["dpkg-source", "-x", dsc, tree], work, log)
    build = os.path.join(work, "busybox-build")
    os.makedirs(build)
    with open(os.path.join(build, ".config"), "w", encoding="utf-8") as config:
        for part in ("debian/config/os/linux", "debian/config/pkg/static"):
            with open(os.path.join(tree, part), encoding="utf-8") as text:
                config.write(text.read())
    makefile = ["make", "-f", os.path.join(tree, "Makefile"), f"KBUILD_SRC={tree}"]
    # Every question that Debian's configuration leaves open takes its
    # default, as Debian's rules answer them.
    with subprocess.Popen(["yes", ""], stdout=subprocess.PIPE) as answers:
        run(makefile + ["silentoldconfig"], build, log, stdin=answers.stdout)
        answers.kill()
    run(["make", f"CROSS_COMPILE={triplet}-", *([f"CC={triplet}-gcc {cflags}"] if cflags else []),
         "SKIP_STRIP=y", f"-j{os.cpu_count() or 1}", "all"], build, log)
    run(["make", "busybox.links"], build, log)
    os.makedirs(os.path.join(root, "bin"))
    shutil.copy(os.path.join(build, "busybox"), os.path.join(root, "bin/busybox"))
    with open(os.path.join(build, "busybox.links"), encoding="utf-8") as links:
        for link in links.read().split():
            path = os.path.join(root, link.lstrip("/"))
            if not os.path.lexists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                target = os.path.join(root, "bin/busybox")
                os.symlink(os.path.relpath(target, os.path.dirname(path)), path)


def build_python(source, triplet, cflags, patches, work, root, log):
    """Python, for the target, with the build's own Python of the same
    version to build it with, and the library's part that the tests use."""
    tree = unpack(source, PYTHON, work, log)
    for patch in patches:
        path = os.path.join(tree, "debian/patches", patch)
        if os.path.exists(path):
            run(["patch", "-p1", "-i", path], tree, log)
    build = os.path.join(work, "python-build")
    os.makedirs(os.path.join(build, "Modules"))
    with open(os.path.join(tree, "Modules/Setup.stdlib.in"), encoding="utf-8") as stdlib:
        # Each module's line, without configure's mark for whether it is
        # built: all of these are.
        lines = [re.sub(r"^@\w+@", "", line) for line in stdlib.read().splitlines()]
        wanted = {name for names in PYTHON_MODULES for name in names.split("|")}
        lines = [line for line in lines if line.split(" ", 1)[0] in wanted]
    # Those of Setup.bootstrap.in are built in always (_typing, from 3.12).
    with open(os.path.join(tree, "Modules/Setup.bootstrap.in"), encoding="utf-8") as bootstrap:
        built_in = [line for line in bootstrap.read().splitlines()
                    if line.split(" ", 1)[0] in wanted]
    if len(lines) + len(built_in) != len(PYTHON_MODULES):
        raise RuntimeError(f"Python's Setup.stdlib.in and Setup.bootstrap.in have "
                           f"{len(lines) + len(built_in)} of the {len(PYTHON_MODULES)} modules' "
                           "lines")
    with open(os.path.join(build, "Modules/Setup.local"), "w", encoding="utf-8") as local:
        local.write("*static*\n" + "\n".join(lines) + "\n")
    site = os.path.join(build, "config.site")
    with open(site, "w", encoding="utf-8") as answers:
        answers.write("\n".join(PYTHON_CROSS_ANSWERS) + "\n")
    build_python_program = shutil.which(PYTHON, path="/usr/bin")
    if not build_python_program:
        raise RuntimeError(f"building Python for the guest needs {PYTHON} here "
                           f"(apt-get install {PYTHON})")
    environment = {**os.environ, "CONFIG_SITE": site, "LC_ALL": "C"}
    run([os.path.join(tree, "configure"), f"--host={triplet}", f"--build={host_triplet()}",
         f"--with-build-python={build_python_program}", *PYTHON_CONFIGURE,
         *([f"CFLAGS={cflags}"] if cflags else [])], build, log, environment)
    run(["make", f"-j{os.cpu_count() or 1}", "python"], build, log, environment)
    os.makedirs(os.path.join(root, "usr/bin"), exist_ok=True)
    run([f"{triplet}-strip", "-o", os.path.join(root, "usr/bin/python3"), "python"], build, log)
    library = os.path.join(root, "usr/lib", PYTHON)
    # Python looks for its extension modules' folder, which stays empty.
    os.makedirs(os.path.join(library, "lib-dynload"))
    for module in glob.glob(os.path.join(tree, "Lib/*.py")):
        shutil.copy(module, library)
    for package in PYTHON_PACKAGES:
        if not os.path.isdir(os.path.join(tree, "Lib", package)):
            continue  # a module in this version: copied above
        shutil.copytree(os.path.join(tree, "Lib", package), os.path.join(library, package),
                        ignore=shutil.ignore_patterns("__pycache__", "tests"))


def host_triplet():
    return subprocess.run(["dpkg-architecture", "-qDEB_BUILD_GNU_TYPE"], check=True,
                          capture_output=True, text=True).stdout.strip()


def add_system_files(triplet, root):
    """The passwd and group files, and the C library's shared objects, where
    the ABI's programs look for their loader: /lib, or /lib64 (ppc64el,
    mips64el)."""
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    for name, text in (("passwd", PASSWD), ("group", GROUP)):
        with open(os.path.join(root, "etc", name), "w", encoding="utf-8") as out:
            out.write(text)
    libraries = os.path.join(root, "lib")
    os.makedirs(libraries, exist_ok=True)
    for path in shared_objects(triplet):
        shutil.copy(path, os.path.join(libraries, os.path.basename(path)))
    os.symlink("lib", os.path.join(root, "lib64"))


def shared_objects(triplet):
    """The cross C library's shared objects that the guest gets: those under
    lib, and those that only lib64 has (mips64el's loader), in the compiler's
    system root (/, or the root that runs a newer release's compiler)."""
    system_root = subprocess.run([f"{triplet}-gcc", "-print-sysroot"], check=True,
                                 capture_output=True, text=True).stdout.strip() or "/"
    found = {}
    for folder in ("lib64", "lib"):
        for pattern in SHARED:
            for path in glob.glob(os.path.join(system_root, "usr", triplet, folder, pattern)):
                found[os.path.basename(path)] = path
    return sorted(found.values())


def make_root(arch, triplet, cache, stamp, required, busybox_release=None):
    os.makedirs(cache, exist_ok=True)
    log = f"{stamp}.build.log"
    open(log, "w", encoding="utf-8").close()
    started = time.monotonic()
    sources = {}
    for name, suite in (("busybox", busybox_release), (PYTHON, None)):
        try:
            sources[name] = debian_source.fetch(cache, log, name, suite=suite)
        except RuntimeError as error:
            with open(log, encoding="utf-8", errors="replace") as file:
                output = file.read()
            return debian_root.not_fetched(f"{arch} ({name}'s source)", output, str(error), stamp,
                                           required)
    # What only some architectures add to the recipe (their flags, a loader
    # found in lib64) joins the key for them alone.
    cflags = ARCH_CFLAGS.get(arch, "")
    patches = ARCH_PYTHON_PATCHES.get(arch, ())
    from_lib64 = [path for path in shared_objects(triplet) if "/lib64/" in path]
    identity = compiler_identity(triplet).encode() + RECIPE.encode() + cflags.encode() \
        + "".join(patches + tuple(from_lib64)).encode()
    for folder in sources.values():
        for dsc in sorted(glob.glob(os.path.join(folder, "*.dsc"))):
            with open(dsc, "rb") as file:
                identity += file.read()
    root = os.path.join(cache, f"{arch}-userland-{hashlib.sha256(identity).hexdigest()[:16]}")

    def make(building):
        os.makedirs(building)
        with tempfile.TemporaryDirectory(prefix=f"userland-{arch}-", dir=cache) as work:
            build_busybox(sources["busybox"], triplet, cflags, work, building, log)
            build_python(sources[PYTHON], triplet, cflags, patches, work, building, log)
        add_system_files(triplet, building)
    return cached.built(root, make, stamp, f"{arch}: built busybox and Python", started)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("arch")
    parser.add_argument("triplet")
    parser.add_argument("--cache", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--required", action="store_true")
    parser.add_argument("--busybox-release", metavar="SUITE")
    options = parser.parse_args(argv[1:])
    return make_root(options.arch, options.triplet, options.cache, options.stamp,
                     options.required, options.busybox_release)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
