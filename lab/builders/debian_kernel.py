#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Unpacks one of Debian's kernels, with its modules and device trees, into a
root that a guest boots from.

  debian_kernel.py ARCH linux-image-FLAVOUR --release SUITE --cache DIR
                   --stamp FILE [--required] [--moving]

Takes the newest kernel image of the flavour (linux-image-VERSION-FLAVOUR)
that the release's indexes name for ARCH and the pool serves, and says which
one it took and why, when that is not the newest named. A mirror's index
runs ahead of its pool during a point release, sometimes for weeks, and the
metapackage then points at an image that nobody can fetch. No version that
no index names is tried. Only the image is unpacked: the guest needs its
kernel and modules, not what installing it would bring (a C library that the
pool may not serve either). The choice and the root are kept under DIR for
each set of sources; FILE gets the root's path, or says why there is none,
as debian_root.py's stamps do. --moving: the release is still being made
(Debian's testing), and its kernel moves on: the choice is kept for a day,
then the indexes are asked again, and a newer image is taken and said.
"""
import argparse
import fcntl
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cached  # noqa: E402  pylint: disable=wrong-import-position
import debian_root  # noqa: E402  pylint: disable=wrong-import-position
import debian_source  # noqa: E402  pylint: disable=wrong-import-position

MOVING_KEPT = 24 * 3600  # how long the choice of a moving release's image stands


def image_pattern(metapackage, series):
    """The names of the flavour's images of the kernel series (6.1), in
    Debian 11's and 12's form (linux-image-6.1.0-41-amd64) and 13's
    (linux-image-6.12.107+deb13-amd64), and not those of its relatives
    (rt-amd64, cloud-amd64) nor the unsigned or debugging ones."""
    flavour = re.escape(metapackage.removeprefix("linux-image-"))
    return re.compile(rf"^linux-image-{re.escape(series)}(\.\d+)?(-\d+|\+deb\d+)-{flavour}$")


def named_images(arch, metapackage, state, log):
    """The flavour's images that the indexes name, as (package, version),
    newest first."""
    options = debian_source.apt_options(state) + [
        "-o", f"APT::Architecture={arch}", "-o", f"APT::Architectures={arch}"]
    # The release's own series is the one that its metapackage names: a
    # release's security suite may carry a newer series too (Debian 12's
    # has 6.12 beside its 6.1).
    depends = subprocess.run(["apt-cache", *options, "show", metapackage], check=False,
                             capture_output=True, text=True).stdout
    # (Debian 14's names linux-base-FLAVOUR first.)
    series = sorted(set(re.findall(r"^Depends: .*?\blinux-image-(\d+\.\d+)", depends,
                                   re.MULTILINE)))
    if len(series) != 1:
        debian_source.say(log, f"{arch}: {metapackage} names the kernel series {series or 'none'}")
        return [], options
    pattern = image_pattern(metapackage, series[0])
    names = subprocess.run(["apt-cache", *options, "pkgnames", "linux-image-"], check=True,
                           capture_output=True, text=True).stdout.split()
    names = [name for name in names if pattern.match(name)]
    shown = subprocess.run(["apt-cache", *options, "show", *names], check=False,
                           capture_output=True, text=True).stdout if names else ""
    images = set(re.findall(r"^Package: (\S+)\n(?:.*\n)*?Version: (\S+)$", shown, re.MULTILINE))
    ordered = []
    for image in images:
        at = next((i for i, known in enumerate(ordered)
                   if subprocess.run(["dpkg", "--compare-versions", image[1], "gt", known[1]],
                                     check=False).returncode == 0), len(ordered))
        ordered.insert(at, image)
    debian_source.say(log, f"{arch}: the indexes name {len(ordered)} images of {metapackage}")
    return ordered, options


def parts(package, version, options):
    """The image's own packages: the image itself, and where it is split
    (Debian 14's linux-image-VERSION-FLAVOUR holds neither kernel nor
    modules, which linux-binary- and linux-modules- of the same name and
    version hold), each of those that it depends on."""
    shown = subprocess.run(["apt-cache", *options, "show", f"{package}={version}"], check=False,
                           capture_output=True, text=True).stdout
    depends = re.search(r"^Depends: (.*)$", shown, re.MULTILINE)
    same = re.escape(package.removeprefix("linux-image-"))
    split = re.findall(rf"\b(linux-[a-z]+-{same}) \(= {re.escape(version)}\)",
                       depends[1] if depends else "")
    return [package] + sorted(set(split))


def served_image(arch, metapackage, suite, cache, log):
    """The files of the newest image that an index names and the pool
    serves (the image's and its parts', see parts), in cache's debs, fetched
    unless they are there already; None if none is."""
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=f"kernel-{arch}-", dir=cache) as state:
        for folder in ("lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(state, folder))
        with open(os.path.join(state, "host.sources" if "Types:" in debian_root.host_sources()
                               else "host.list"), "w", encoding="utf-8") as out:
            out.write(debian_root.apt_sources(suite))
        # An index that the mirror lacks (Debian 11's security suite has no
        # armhf) leaves the others, which may name the image.
        debian_source.apt(["-o", f"APT::Architecture={arch}", "-o", f"APT::Architectures={arch}",
                           "update"], state, state, log, fatal=False)
        for said in debian_root.expired_indexes(os.path.join(state, "lists")):
            debian_source.say(log, f"{arch}: {said}")
        images, options = named_images(arch, metapackage, state, log)
        for package, version in images:
            files = [served(part, version, arch, options, state, debs, log)
                     for part in parts(package, version, options)]
            if all(files):
                return files
            debian_source.say(log, f"{arch}: {package} {version} is named by an index but not "
                                   "served whole: taking the next image that an index names")
    return None


def served(package, version, arch, options, state, debs, log):
    """The package's file in debs, fetched unless it is there; None when the
    pool does not serve it."""
    name = f"{package}_{version.replace(':', '%3a')}_{arch}.deb"
    if os.path.exists(os.path.join(debs, name)):
        return os.path.join(debs, name)
    fetched = subprocess.run(["apt-get", *options, "download", f"{package}={version}"],
                             cwd=state, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, check=False)
    with open(log, "a", encoding="utf-8") as out:
        out.write(fetched.stdout)
    if fetched.returncode != 0:
        return None
    os.replace(os.path.join(state, name), os.path.join(debs, name))
    return os.path.join(debs, name)


def fetch(arch, metapackage, suite, cache, stamp, required, moving=False):
    os.makedirs(cache, exist_ok=True)
    key = hashlib.sha256(repr((arch, metapackage, debian_root.apt_sources(suite))).encode())
    chosen = os.path.join(cache, f"{arch}-{metapackage}-{key.hexdigest()[:16]}")
    log = f"{chosen}.log"
    with open(f"{chosen}.lock", "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # What a fetch chose stays chosen, as a root stays made; a moving
        # release's choice, for a day.
        before = read_text(chosen).split() if os.path.exists(chosen) else []
        if not before or (moving and time.time() - os.path.getmtime(chosen) > MOVING_KEPT):
            open(log, "w", encoding="utf-8").close()
            files = served_image(arch, metapackage, suite, cache, log)
            if files is None and not before:
                return debian_root.not_fetched(
                    arch, read_text(log), f"no image of {metapackage} that an index names is "
                    "served", stamp, required)
            if files and before and files[0] != before[0]:
                print(f"{arch}: {metapackage} ({suite}) moved on from "
                      f"{os.path.basename(before[0])}")
            with open(chosen, "w", encoding="utf-8") as out:  # or the one before, a day more
                out.write("".join(f"{deb}\n" for deb in files or before))
        files = read_text(chosen).split()
        root = os.path.join(cache, os.path.basename(files[0]).removesuffix(".deb"))

        def extract(folder):
            for deb in files:
                subprocess.run(["dpkg-deb", "--extract", deb, folder], check=True)
        cached.made(root, extract)
    print(f"{arch}: {metapackage} ({suite}) is " + ", ".join(os.path.basename(deb) for deb in files))
    with open(stamp, "w", encoding="utf-8") as out:
        out.write(root + "\n")
    return 0


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("arch")
    parser.add_argument("metapackage")
    parser.add_argument("--release", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--required", action="store_true")
    parser.add_argument("--moving", action="store_true")
    options = parser.parse_args(argv[1:])
    return fetch(options.arch, options.metapackage, options.release, options.cache,
                 options.stamp, options.required, options.moving)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
