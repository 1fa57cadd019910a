#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds musl from Debian's source package for an architecture that Debian
ships no musl-dev for, into a root laid out as musl-dev's would be.

  musl_from_source.py ARCH TRIPLET --cache DIR --stamp FILE [--cflags FLAGS] [--required]

The source is the musl that this machine's release names (the one its
musl-dev packages are built from), fetched through apt's own checks with a
private apt state: nothing in /etc/apt changes. It is configured as Debian's
rules configure it (the same options, the flags of dpkg-buildflags with all
hardening, Debian's copy of fts), with FLAGS after them (what the ABI asks
of every object: powerpc's 64-bit long double, the only one musl has there),
and built with Debian's cross compiler TRIPLET-gcc. The root has musl's headers under usr/include/MUSL_TRIPLET, its
static library and start files under usr/lib/MUSL_TRIPLET, and Debian's
copyright file of musl under usr/share/doc/musl, and is made once for each
source, compiler and recipe, under DIR; FILE gets its path. When the source
cannot be had, FILE says why and the ABI shows as skipped (--required: the
build fails instead, unless the mirror's answer was final).
"""
import argparse
import glob
import hashlib
import os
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

# What the root is made by, beside the source and the compiler: a change
# here makes a new root. The options are those of Debian's rules for musl.
CONFIGURE = ["--prefix=/usr", "--disable-shared", "--enable-debug"]
RECIPE = "1: " + " ".join(CONFIGURE) + " hardening=+all fts"


def musl_triplet(arch):
    """musl's name for the architecture, as Debian's rules give it: the GNU
    processor, but for sh4, which musl calls sh; x32 is musl's x86_64 with
    the ABI's suffix, as in its GNU triplet."""
    cpu = subprocess.run(["dpkg-architecture", "-a", arch, "-qDEB_HOST_GNU_CPU"], check=True,
                         capture_output=True, text=True).stdout.strip()
    return ("sh" if cpu.startswith("sh") else cpu) + "-linux-musl" + ("x32" if arch == "x32" else "")


def build(arch, triplet, cflags, source, root, log):
    """Unpacks the source package with its Debian changes, configures and
    builds it as Debian's rules do, and installs it under root."""
    dsc = glob.glob(os.path.join(source, "musl_*.dsc"))[0]
    musl = musl_triplet(arch)
    with tempfile.TemporaryDirectory(prefix=f"musl-{arch}-", dir=os.path.dirname(root)) as work:
        tree = os.path.join(work, "musl")
        environment = {**os.environ, "DEB_HOST_ARCH": arch,
                       "DEB_BUILD_MAINT_OPTIONS": "hardening=+all", "LC_ALL": "C"}
        run(["dpkg-source", "-x", dsc, tree], work, log, environment)
        # The flags map the tree's path away, as in Debian's own build.
        flags = {name: subprocess.run(["dpkg-buildflags", "--get", name], cwd=tree,
                                      env=environment, check=True, capture_output=True,
                                      text=True).stdout.strip()
                 for name in ("CFLAGS", "CPPFLAGS", "LDFLAGS")}
        flags["CFLAGS"] = f"{flags['CFLAGS']} {cflags}".strip()
        for step in (
                # Debian's musl carries fts, which glibc has and musl has not.
                ["sh", "-c", "mkdir -p src/fts && cp debian/musl-fts/fts.c "
                             "debian/musl-fts/config.h src/fts/ && cp debian/musl-fts/fts.h include/"],
                ["./configure", *CONFIGURE, f"--libdir=/usr/lib/{musl}",
                 f"--includedir=/usr/include/{musl}", f"--target={triplet}",
                 f"CROSS_COMPILE={triplet}-", f"CC={triplet}-gcc",
                 *(f"{name}={value}" for name, value in flags.items())],
                ["make", f"-j{os.cpu_count() or 1}"],
                ["make", "install", f"DESTDIR={root}"]):
            run(step, tree, log, environment)
        doc = os.path.join(root, "usr/share/doc/musl")
        os.makedirs(doc)
        shutil.copy(os.path.join(tree, "debian/copyright"), doc)


def make_root(arch, triplet, cflags, cache, stamp, required):
    os.makedirs(cache, exist_ok=True)
    log = f"{stamp}.build.log"
    open(log, "w", encoding="utf-8").close()
    started = time.monotonic()
    try:
        source = debian_source.fetch(cache, log, "musl")
    except RuntimeError as error:
        with open(log, encoding="utf-8", errors="replace") as file:
            output = file.read()
        return debian_root.not_fetched(f"{arch} (musl's source)", output, str(error), stamp,
                                       required)
    dsc = glob.glob(os.path.join(source, "musl_*.dsc"))[0]
    with open(dsc, "rb") as file:
        key = hashlib.sha256(file.read() + compiler_identity(triplet).encode()
                             + RECIPE.encode() + cflags.encode()).hexdigest()[:16]
    root = os.path.join(cache, f"{arch}-musl-{key}")
    return cached.built(root, lambda building: build(arch, triplet, cflags, source, building, log),
                        stamp, f"{arch}: built {os.path.basename(dsc)[:-4]}", started)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("arch")
    parser.add_argument("triplet")
    parser.add_argument("--cache", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--cflags", default="")
    parser.add_argument("--required", action="store_true")
    options = parser.parse_args(argv[1:])
    return make_root(options.arch, options.triplet, options.cflags, options.cache, options.stamp,
                     options.required)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
