#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a newer Debian release's cross compiler runnable on this machine,
for an ABI whose compiler here makes wrong code (sh4: Debian 12's GCC 12).

  debian_compiler.py TRIPLET ARCH --release SUITE --cache DIR --stamp FILE
                     [--required]

Unpacks SUITE's g++ for TRIPLET, with its binutils and ARCH's cross C
library, and the libraries that they run on, from this machine's apt
sources into a root under DIR (debian_root.py: cached and keyed like every
root). Its programs need SUITE's C library, newer than this machine's, so
each of them becomes a script that starts it with the root's own dynamic
loader and libraries; the compiler drivers also take the root as their
system root, where they find the cross C library. Nothing is installed and
no privilege is needed. FILE gets the root's path: ROOT/usr/bin then holds
TRIPLET-g++, TRIPLET-gcc, TRIPLET-as and the rest, for a PATH. When the
packages cannot be had, FILE says why, and the ABI shows as skipped
(--required: the build fails instead).
"""
import argparse
import fcntl
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_root  # noqa: E402  pylint: disable=wrong-import-position

DONE = ".runnable-1"  # the mark of a root whose programs are wrapped, by this recipe


def wrap(root, triplet):
    """Replaces each program of the compiler and binutils, PROGRAM, by a
    script that runs PROGRAM.real with the root's loader and libraries, under
    the name it was called by (GCC finds its parts from that name)."""
    loader = os.path.join(root, "usr/lib64/ld-linux-x86-64.so.2")
    machine = os.uname().machine
    if not os.path.exists(loader):
        loader = next(os.path.join(root, "usr/lib", name)
                      for name in os.listdir(os.path.join(root, "usr/lib"))
                      if name.startswith("ld-linux"))
    libraries = ":".join(os.path.join(root, folder) for folder in
                         (f"usr/lib/{machine}-linux-gnu", "usr/lib"))
    driver = re.compile(rf"{re.escape(triplet)}-(gcc|g\+\+|c\+\+|cpp)(-[0-9.]+)?")
    for top in ("usr/bin", "usr/libexec/gcc-cross", "usr/lib/gcc-cross"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path) or ".so" in name or not os.access(path, os.X_OK):
                    continue
                with open(path, "rb") as program:
                    if program.read(4) != b"\x7fELF":
                        continue
                os.rename(path, path + ".real")
                system_root = f' --sysroot="{root}"' if driver.fullmatch(name) else ""
                with open(path, "w", encoding="utf-8") as script:
                    script.write(f'#!/bin/sh\nexec "{loader}" --library-path "{libraries}" '
                                 f'--argv0 "$0" "{path}.real"{system_root} "$@"\n')
                os.chmod(path, 0o755)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("triplet")
    parser.add_argument("arch")
    parser.add_argument("--release", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--required", action="store_true")
    options = parser.parse_args(argv[1:])
    host = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                          text=True).stdout.strip()
    # Debian names a cross compiler's packages for its triplet, "-" for "_".
    named = options.triplet.replace("_", "-")
    packages = [f"g++-{named}", f"gcc-{named}", f"binutils-{named}",
                f"libc6-dev-{options.arch}-cross"]
    status = debian_root.fetch(host, packages, options.release, options.cache, options.stamp,
                               options.required)
    root = debian_root.first_line(options.stamp)
    if status != 0 or root.startswith("skipped:"):
        return status
    with open(f"{root}.lock", "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(root, DONE)):
            wrap(root, options.triplet)
            open(os.path.join(root, DONE), "w", encoding="utf-8").close()
    print(f"{options.triplet}: {options.release}'s compiler runs from {root}/usr/bin")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
