#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds a guest's kernel from Debian's kernel source, for a board that no
Debian kernel package we reach runs on.

  kernel_from_source.py ARCH KERNEL_ARCH TRIPLET --source PACKAGE --config FILE...
                  --image FILE --cache DIR --stamp FILE [--release SUITE]
                  [--required]

The source is Debian's PACKAGE (linux-source-6.1: the kernel that Debian 12
runs, with Debian's changes), fetched through apt's checks from the release
SUITE (this machine's, if not given). The kernel is the
smallest one that the guest needs: every option off but those that the FILEs
name (what every guest needs, and the board's processor, disk and console),
each file system of the tests built in. Its build must turn each of those
options on, or it fails and says which it could not. It is built with Debian's
cross compiler TRIPLET-gcc for KERNEL_ARCH, once for each source, options,
compiler and recipe, under DIR, into a root that holds boot/IMAGE-VERSION
(FILE, the image that QEMU boots, by its name), boot/config-VERSION and lib/modules/VERSION
(no modules: its lists of those built in). STAMP gets the root's path, and
a second line that says it was built here, from what; when
the source cannot be had, it says why and the guest shows as skipped
(--required: the build fails instead).
"""
import argparse
import glob
import hashlib
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cached  # noqa: E402  pylint: disable=wrong-import-position
import debian_root  # noqa: E402  pylint: disable=wrong-import-position  # its fetches' answers
import debian_source  # noqa: E402  pylint: disable=wrong-import-position
run, compiler_identity = debian_source.run, debian_source.compiler_identity

RECIPE = "1: allnoconfig, vmlinux modules, modules_install"


def source_tree(deb, cache, log):
    """The kernel's source tree from the package deb, unpacked once into the
    cache, and only read after: the builds put their objects elsewhere."""
    tree = os.path.join(cache, os.path.basename(deb).removesuffix(".deb") + "-tree")

    def unpack(folder):
        os.makedirs(folder)
        run(["sh", "-c", f"dpkg-deb --fsys-tarfile '{deb}' | tar -xO --wildcards "
                         "'./usr/src/linux-source-*.tar.xz' | tar -xJ --strip-components=1"],
            folder, log)
    cached.made(tree, unpack)
    return tree


def options(configs):
    """The options that the files turn on, in order."""
    wanted = []
    for config in configs:
        with open(config, encoding="utf-8") as text:
            wanted += [line.strip() for line in text if re.match(r"CONFIG_\w+=", line)]
    return wanted


def build(kernel_arch, triplet, configs, image, tree, root, work, log):
    """Configures and builds the kernel in work, and installs it in root."""
    environment = {**os.environ, "LC_ALL": "C", "KBUILD_BUILD_USER": "bigfile",
                   "KBUILD_BUILD_HOST": "guest", "KBUILD_BUILD_TIMESTAMP": "the tests' kernel"}
    fragment = os.path.join(work, "options")
    wanted = options(configs)
    with open(fragment, "w", encoding="utf-8") as out:
        out.write("\n".join(wanted) + "\n")
    make = ["make", "-C", tree, f"O={work}", f"ARCH={kernel_arch}", f"CROSS_COMPILE={triplet}-"]
    run(make + [f"KCONFIG_ALLCONFIG={fragment}", "allnoconfig"], work, log, environment)
    with open(os.path.join(work, ".config"), encoding="utf-8") as config:
        have = set(line.strip() for line in config)
    refused = [option for option in wanted if option not in have]
    if refused:
        raise RuntimeError(f"the kernel's configuration does not take {', '.join(refused)}")
    # The image's own target: vmlinux, or the compressed image that a board's
    # loader takes whole (SuperH's r2d: arch/sh/boot/zImage).
    run(make + [f"-j{os.cpu_count() or 1}", os.path.basename(image), "modules"], work, log,
        environment)
    run(make + [f"INSTALL_MOD_PATH={root}", "modules_install"], work, log, environment)
    (version,) = os.listdir(os.path.join(root, "lib/modules"))
    os.makedirs(os.path.join(root, "boot"))
    shutil.copy(os.path.join(work, image),
                os.path.join(root, f"boot/{os.path.basename(image)}-{version}"))
    shutil.copy(os.path.join(work, ".config"), os.path.join(root, f"boot/config-{version}"))
    for link in ("build", "source"):  # they point into the build, which goes
        path = os.path.join(root, "lib/modules", version, link)
        if os.path.lexists(path):
            os.remove(path)


def make_root(arguments):
    cache, stamp = arguments.cache, arguments.stamp
    os.makedirs(cache, exist_ok=True)
    log = f"{stamp}.build.log"
    open(log, "w", encoding="utf-8").close()
    started = time.monotonic()
    try:
        fetched = debian_source.fetch(cache, log, arguments.source, binary=True,
                                      suite=arguments.release)
    except RuntimeError as error:
        with open(log, encoding="utf-8", errors="replace") as file:
            output = file.read()
        return debian_root.not_fetched(f"{arguments.arch} ({arguments.source})", output,
                                       str(error), stamp, arguments.required)
    (deb,) = glob.glob(os.path.join(fetched, "*.deb"))
    identity = repr((os.path.basename(deb), options(arguments.config), arguments.kernel_arch,
                     arguments.image, compiler_identity(arguments.triplet), RECIPE))
    root = os.path.join(cache, f"{arguments.arch}-kernel-"
                               f"{hashlib.sha256(identity.encode()).hexdigest()[:16]}")

    def make(building):
        tree = source_tree(deb, cache, log)
        with tempfile.TemporaryDirectory(prefix=f"kernel-{arguments.arch}-", dir=cache) as work:
            build(arguments.kernel_arch, arguments.triplet, arguments.config, arguments.image,
                  tree, building, work, log)
    status = cached.built(root, make, stamp,
                          f"{arguments.arch}: built {os.path.basename(deb)}'s kernel", started)
    with open(stamp, "a", encoding="utf-8") as out:  # its file systems are those of its options
        out.write(f"built: from {arguments.source}, with the options of "
                  f"{', '.join(os.path.basename(config) for config in arguments.config)}\n")
    return status


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("arch")
    parser.add_argument("kernel_arch")
    parser.add_argument("triplet")
    parser.add_argument("--source", required=True)
    parser.add_argument("--config", nargs="+", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--release")
    parser.add_argument("--required", action="store_true")
    return make_root(parser.parse_args(argv[1:]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
