#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the table of cases inside a real Linux kernel, booted under
qemu-system, on the guest's own tmpfs and on a fresh volume of each file
system in filesystems.py.

  guest.py boot --kernel-stamp FILE --stamp FILE --release N --binary BINARY
                --console DEVICE --results DIR [--image GLOB] [--dtb GLOB]
                [--append WORDS] [--modules NAME...] [--memory MIB]
                [--processors P] [--seconds S] [--package DEB]
                [--new-library | --abi-untested]
                [--static-binary BINARY [--static-faults-only]]
                [--emulator QEMU_USER] [--leave-out PATTERN...] -- QEMU...
      Boots Debian N's kernel (the file that GLOB names in the kernel's root)
      under QEMU once, with the other root's programs, and P processors that
      each run a file system's table; runs there each case whose outcome
      can differ from the host's table (see guest_cases; --new-library: the
      guest's C library is not the one that the host's table ran on;
      --abi-untested: the host's table could not run the ABI at all, and no
      qemu-user runs it, as for x32: this guest runs its cases, for both
      builds), and
      writes each case's result to DIR/FILESYSTEM/CASE: a line that starts
      "ok:", "FAIL:" or "skipped:", and for a failure what went wrong; and
      DIR/first-boot, "ok:" or, when the guest had to be booted again,
      "skipped:" and why. The volumes are the partitions of a disk, which
      QEMU's words attach where they say {disk}, and the paced ones of a
      second where they also say {paced}; the modules are those that the
      kernel needs to see them. With --package DEB, the guest's own dpkg then installs
      the Debian package, runs the tool from PATH through a case, removes the
      package, and refuses the package relabelled for another architecture:
      the result is DIR/dpkg/package. With --static-binary, the ABI's static
      build (the one its tarball ships: musl's, or glibc's where musl has no
      port) also runs, on the guest's tmpfs, each case of the kernel and of
      the file system (see STATIC): DIR/static/CASE; and, like the ABI's
      own build, the cases of a disk that fails, on volumes of its own
      (DIR/FAULT-static/CASE): those alone with --static-faults-only (a
      64-bit kernel's guest, whose kernel cases the host's table has run).
      QEMU_USER, the
      qemu-user program that runs the guest's programs here, compiles the
      guest's Python library once (see compile_library). The PATTERNs leave
      more of the root out of the guest than LEFT_OUT does, where a board's
      memory is small.
  guest.py list --release N [--new-library | --abi-untested]
                [--static | --static-faults-only]
      The results that such a guest writes, FILESYSTEM/CASE, one a line.
  guest.py inside
      The guest's side: what its init runs.
"""
import argparse
import fnmatch
import glob
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cases  # noqa: E402  pylint: disable=wrong-import-position
from cases import ABI, FILESYSTEM, KERNEL, chosen_cases, supervise  # noqa: E402  pylint: disable=wrong-import-position
from filesystems import BY_NAME, CHECKSUMS, ENOSPC, FAULTS, FAULTS_BY_NAME, FILESYSTEMS, KERNELS  # noqa: E402  pylint: disable=wrong-import-position

SKIPPED = 77
MARK = "bigfile-guest:"
# A guest whose console stays silent this long has hung. It names each module
# as it loads it, and each case as it starts and every few seconds while one
# runs. Its kernel boots quiet: printing every message on an emulated serial
# port is slow, and the Raspberry Pi's never finished loading raid6_pq so.
STALLED = 300
# A guest that has not booted and loaded its modules within this boots once
# more: an emulated board can lose its timer's interrupt on a loaded machine
# and sleep for good (the Raspberry Pi's did, before init, until it ran with
# -icount), and boots when booted again. The slowest guest boots and loads its
# modules in 43 s with one processor held busy (mips64el's, on Debian 13): a
# stall costs no more.
BOOTED = 120
BOOTS = 3
# A guest that cannot run its table (its root is short of room) says so in
# a line of its own, and is not booted again: it would fail alike.
CANNOT_RUN = "cannot run:"
# What the guest writes on its root beside dpkg's database, which it checks
# before the tables run: dpkg's records and the package's files, Python's
# compiled cases, and room to spare.
ROOM_MIB = 4
# What the root leaves out of the guest, as patterns of paths: the kernel's
# other modules, the documents and data that nothing in the guest reads,
# udev's and the C library's character sets, dpkg's state, the parts of
# Python's library that no case imports, and what this script keeps beside
# the root (its dot files). Also the libraries that only programs and
# modules which the guest never runs load: PAM's modules (nothing logs in),
# GnuTLS and what it needs (ntfsdecrypt), OpenSSL (Python's ssl and
# hashlib's fast path), Berkeley DB and SQLite (Python's dbm and sqlite3),
# and Python's bytecode caches, since the library's own bytecode lies beside
# its source. On a board with 256 MiB the root is a tmpfs of about 99 MiB,
# and the guest's root came within a megabyte of it (see short_of_room).
LEFT_OUT = (".*", "boot", "lib/modules", "usr/lib/modules", "usr/share", "var/cache", "var/lib",
            "lib/udev", "usr/lib/udev", "etc/udev", "usr/lib/*/gconv", "usr/lib/python3*/test",
            "usr/lib/python3*/pydoc_data", "usr/lib/python3*/ensurepip",
            "usr/lib/python3*/lib2to3", "usr/lib/python3*/idlelib", "*/__pycache__",
            "lib/*/security", "usr/lib/*/security", "usr/lib/*/libgnutls*",
            "usr/lib/*/libunistring*", "usr/lib/*/libp11-kit*", "usr/lib/*/libcrypto*",
            "usr/lib/*/libssl*", "usr/lib/*/engines-*", "usr/lib/*/ossl-modules",
            "usr/lib/*/libdb-*", "usr/lib/*/libsqlite3*", "usr/lib/python3*/lib-dynload/_ssl*",
            "usr/lib/python3*/lib-dynload/_hashlib*", "usr/lib/python3*/lib-dynload/_dbm*",
            "usr/lib/python3*/lib-dynload/_sqlite3*")
PYTHON_LIBRARY = "usr/lib/python3.*/*.py"  # fnmatch's * takes in slashes
MiB = 1 << 20
# The cases that need a slow grow run on a small volume of their own, where a
# grow goes at the disk's pace: QEMU lets the disk write PACE bytes a second,
# and the guest then keeps at most DIRTY bytes of unwritten data in its page
# cache, so that each step of a fill waits for the disk. The table's other
# cases keep what they write in the page cache, and never wait for the disk.
PACE = 2 * MiB
DIRTY = 1 * MiB
PACED = "-paced"  # the name of a file system's paced volume, after its own
PACED_MIB = 16
# A board with less memory than this holds the guest's root only compressed
# (Malta's 256 MiB), or is kept to what it was tried with (the Raspberry Pi's 512).
UNCOMPRESSED_MIB = 1024
SMALL_MEMORY_MIB = 128  # a board with less runs one table at a time (see small_memory)
PARTITIONS_SECONDS = 60  # an SD card is seen some seconds after its driver loads
RELABELLED = ("amd64", "arm64")  # the other architecture is the first of these that differs
GUEST_FILES = ("guest.py", "cases.py", "filesystems.py")
GUEST_DIRECTORIES = ("proc", "sys", "dev", "tmp", "mnt", "var/lib", "guest", "guest/modules")
# The guest's init. Its results are on the console, and its volumes are thrown
# away: it ends without writing out what it left in its page cache (-n), which
# on the Raspberry Pi's one paced SD card took minutes.
INIT = """#!/bin/busybox sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
busybox mount -t proc proc /proc
busybox mount -t sysfs sysfs /sys
busybox mount -t devtmpfs devtmpfs /dev
busybox mkdir -p /dev/pts
busybox mount -t devpts devpts /dev/pts
busybox mount -t tmpfs tmpfs /tmp
python3 /guest/guest.py inside
busybox reboot -f -n
"""


def say(*words):
    print(MARK, *words, flush=True)


# The cases ---------------------------------------------------------------

def guest_cases(filesystem, release, new_library, grows=None, fault=None):
    """The cases that a guest of Debian's release runs on a volume of
    filesystem whose grows go so (paced, cached, or either: None), on a disk
    that fails so (a Fault's kind) or a sound one (None): those whose
    outcome depends on something that is new there (cases.py's DEPENDS). The
    file system is new on each of its volumes. The kernel is new at the first
    place that the guest runs a case at: its own tmpfs, and, for the cases
    that need a slow grow, the first file system that has a paced volume; so
    is the C library, where it is another than the host's table ran on."""
    first_paced = next((fs.name for fs in FILESYSTEMS if release in fs.zeroes), None)
    first = [KERNEL] + ([ABI] if new_library else [])
    fast = [FILESYSTEM] + (first if filesystem == "tmpfs" else [])
    slow = [FILESYSTEM] + (first if filesystem == first_paced else [])
    new_here = {c["name"] for c in chosen_cases(grows="paced", new=slow, fault=fault)
                + chosen_cases(grows="cached", new=fast, fault=fault)}
    return [c for c in chosen_cases(grows=grows, fault=fault) if c["name"] in new_here
            and not fills_as_past_free_space(c, BY_NAME[filesystem], release)]


def fills_as_past_free_space(c, fs, release):
    """Whether a sizing case asks for more than the whole volume, on a file
    system that grows the file as far as its space goes and only then fails
    (vfat: count-2048, count-3000 and largest-count on its small volume). Its
    outcome is then past-free-space's, which runs there: each such fill only
    repeats it, and a fill is the slowest thing that an emulated guest does."""
    if not fs.allocates or "total" not in c or c["name"] == "past-free-space" \
            or c.get("put_back_fails"):
        return False
    total = c["total"]
    if callable(total):
        where = argparse.Namespace(kernel=KERNELS[-1], release=release, version=(0, 0, 0))
        total = total(fs, where, fs.mib * MiB)
    volume = fs.mib * MiB
    return isinstance(total, int) and total * MiB > volume and fs.refusal(
        total * MiB, total * MiB, volume, volume,
        fs.largest_count(KERNELS[-1], release, (0, 0, 0)), release) == ENOSPC


# Where the static build runs too, and the cases that it runs there. Its C
# library is in the binary, so the host's table has run its ABI's cases; what
# only a 32-bit kernel checks (the length in a pair of registers, the
# large-file open) is in the cases of the kernel and the file system, which
# it runs on the guest's tmpfs.
STATIC = "static"
STATIC_VOLUME = "-static"  # a fault's volume where the static build runs


def static_cases(release, abi_untested):
    """The static build's cases on tmpfs; with those of its ABI where no
    table has run them (abi_untested)."""
    return guest_cases("tmpfs", release, new_library=abi_untested, grows="cached")


def listed(release, new_library, abi_untested, static=False, static_faults=False):
    """The results that a guest writes, FILESYSTEM/CASE, one a line: where
    the guest runs the static build, static on tmpfs and on the faults'
    volumes, or static_faults on those alone."""
    new_library = new_library or abi_untested
    return "".join([f"{fs.name}/{c['name']}\n" for fs in FILESYSTEMS
                    for c in guest_cases(fs.name, release, new_library)]
                   + [f"{volume}/{c['name']}\n" for volume, fault in fault_volumes(static or static_faults)
                      for c in fault_cases(fault, release, new_library)]
                   + [f"{STATIC}/{c['name']}\n"
                      for c in (static_cases(release, abi_untested) if static else ())])


def fault_cases(fault, release, new_library):
    """The cases that a volume of a disk that fails so runs."""
    return guest_cases(fault.filesystem.name, release, new_library, fault=fault.kind)


def fault_volumes(static):
    """The volumes of the disks that fail, by name, with their faults: one
    of each fault for the ABI's build, and one for its static build where
    the guest runs that too (NAME-static), since each run leaves its volume
    changed."""
    return [(fault.name + suffix, fault) for fault in FAULTS
            for suffix in ("", STATIC_VOLUME)[:2 if static else 1]]


def fault_of(volume):
    """The fault of a volume of a disk that fails, by its name; None for a
    volume of a sound disk."""
    return FAULTS_BY_NAME.get(volume.removesuffix(STATIC_VOLUME))


def filesystem_of(volume):
    """The file system of a volume, by the volume's name."""
    fault = fault_of(volume)
    return fault.filesystem if fault else BY_NAME[volume.removesuffix(PACED)]


# The initramfs -------------------------------------------------------------

def names_under(top, keep=lambda path: True):
    """The paths under top that keep() accepts, each directory before what it
    holds, as cpio takes them."""
    names = []
    for directory, subdirectories, files in os.walk(top):
        relative = os.path.relpath(directory, top)
        subdirectories[:] = sorted(d for d in subdirectories
                                   if keep(os.path.normpath(os.path.join(relative, d))))
        names += [os.path.normpath(os.path.join(relative, n)) for n in sorted(subdirectories + files)
                  if keep(os.path.normpath(os.path.join(relative, n)))]
    return names


def cpio(top, names):
    """A newc archive of names under top, as the kernel unpacks it, made by GNU
    cpio."""
    with tempfile.NamedTemporaryFile("w+", prefix="bigfile-names-") as listed, \
            tempfile.NamedTemporaryFile("rb", prefix="bigfile-cpio-") as archive:
        listed.write("".join(f"{name}\0" for name in names))
        listed.seek(0)
        status, why, _ = supervise(["cpio", "--create", "--format=newc", "--null", "--quiet",
                                    "--owner=0:0"], archive.name, cwd=top, stdin=listed,
                                   stderr=subprocess.DEVNULL)
        if status != 0:
            raise SystemExit(f"guest.py: cpio failed in {top}: {why or status}")
        return archive.read()


def modules_to_load(root, wanted):
    """The module files that wanted needs, each after those it depends on, in
    the order that kmod's modprobe gives, and the wanted modules that the
    kernel lacks (built-in ones need nothing). A root of Debian 13 keeps
    its modules under /usr."""
    base = root if os.path.isdir(os.path.join(root, "lib/modules")) else os.path.join(root, "usr")
    (version,) = os.listdir(os.path.join(base, "lib/modules"))
    if not os.path.exists(os.path.join(base, "lib/modules", version, "modules.dep")):
        checked("depmod", "--basedir", base, version)
    files, missing = [], []
    for name in wanted:
        status, text = host_run("modprobe", "--dirname", base, "--set-version", version,
                                "--show-depends", name)
        missing += [name] if status != 0 else []
        files += [line.split()[1] for line in text.splitlines() if line.startswith("insmod ")]
    return files, missing, version


def word_size(root):
    """The word size of the guest's kernel, in bits: its programs' (ELF's
    class), since a guest's programs are its kernel's own."""
    for busybox in ("usr/bin/busybox", "bin/busybox"):
        if os.path.isfile(os.path.join(root, busybox)):
            with open(os.path.join(root, busybox), "rb") as program:
                return {1: 32, 2: 64}[program.read(5)[4]]
    raise SystemExit(f"guest.py: {root} has no busybox")


def compile_library(root, emulator):
    """Compiles the root's Python library that the guest gets to bytecode
    with the root's own Python, under qemu-user (another architecture's, and
    maybe another version than this machine's), each module's beside its
    source. The guest's Python then finds the bytecode alone, which it would
    otherwise compile from the source at every boot: Malta's emulated
    processor spent 40 s of a 56 s boot on that. Where the emulator is
    missing, the guest still compiles."""
    if not emulator:
        return
    sources = [os.path.join(root, name) for name in names_under(root, in_guest)
               if fnmatch.fnmatch(name, PYTHON_LIBRARY)]
    # -B: the modules that compileall itself imports get no caches of their
    # own, whatever this machine's environment says (PYTHONDONTWRITEBYTECODE).
    status, output = host_run(
        emulator, "-L", root, os.path.join(root, "usr/bin/python3"), "-B", "-m", "compileall",
        "-q", "-b", "-s", root, "-i", "-", stdin_text="".join(f"{path}\n" for path in sources))
    if status != 0:
        print(f"the guest's Python library was not all compiled here ({status}):\n{output}")


def in_guest(path, left_out=LEFT_OUT):
    """Whether the guest gets the root's path (relative to the root)."""
    return not any(fnmatch.fnmatch(path, pattern) for pattern in left_out)


def initramfs(root, modules, guest_files, scratch, compressed, emulator, left_out=LEFT_OUT):
    """The guest, as one initramfs: the root's programs and libraries (made
    once for each layout of a root and kept in it), the kernel's modules
    that the guest loads, in their order, unpacked for busybox's insmod, and
    this run's binary, cases and init. The Python library goes as bytecode,
    without its source (see compile_library). The first part is compressed where
    asked: a board with 256 MiB holds it twice only so, packed and unpacked,
    and the others boot faster without, since an emulated processor takes
    seconds to inflate it."""
    # Only the host packs: a guest's own Python, built for it, has no
    # compression modules, nor hashlib's.
    import gzip  # pylint: disable=import-outside-toplevel
    import hashlib  # pylint: disable=import-outside-toplevel
    import lzma  # pylint: disable=import-outside-toplevel
    top = sorted(name for name in os.listdir(root) if not name.startswith("."))
    layout = hashlib.sha256(repr((left_out, top, bool(emulator))).encode()).hexdigest()[:8]
    base = os.path.join(root, f".initramfs-{layout}" + (".gz" if compressed else ".cpio"))
    if not os.path.exists(base):
        compile_library(root, emulator)

        kept = names_under(root, lambda path: in_guest(path, left_out) and not (
            path.endswith(".py") and os.path.exists(os.path.join(root, path + "c"))))
        packed = cpio(root, kept)
        if compressed:
            packed = gzip.compress(packed, compresslevel=6, mtime=0)
        with open(f"{base}.{os.getpid()}", "wb") as out:
            out.write(packed + bytes(-len(packed) % 4))  # the next archive starts aligned
        os.replace(f"{base}.{os.getpid()}", base)
    guest = os.path.join(scratch, "guest-tree")
    shutil.rmtree(guest, ignore_errors=True)
    for directory in GUEST_DIRECTORIES:
        os.makedirs(os.path.join(guest, directory))
    files = dict(guest_files, init=INIT.encode())
    loaded = []
    for module in modules:
        name = os.path.basename(module).removesuffix(".xz")
        data = pathlib.Path(module).read_bytes()
        files[f"modules/{name}"] = lzma.decompress(data) if module.endswith(".xz") else data
        loaded.append(f"/guest/modules/{name}\n")
    files["modules/order"] = "".join(loaded).encode()
    for name, data in files.items():
        path = os.path.join(guest, name if name == "init" else f"guest/{name}")
        pathlib.Path(path).write_bytes(data)
        os.chmod(path, 0o755)
    image = pathlib.Path(base).read_bytes() + cpio(guest, names_under(guest))
    shutil.rmtree(guest)
    return image


# The boot ----------------------------------------------------------------

def make_volumes(directory, missing, release, static):
    """A fresh volume image of each file system that has one and is not
    missing already, a small paced one of each that zeroes a grow in that
    release, and one for each fault of those file systems; returns the
    paths of those made, by name, and where each fault's volume fails (bytes
    into it), and adds to missing why each other was not. static: the
    faults' volumes are made for the static build too."""
    made, spots = {}, {}
    for fs in FILESYSTEMS:
        if fs.mkfs is None or fs.name in missing:
            continue
        if not shutil.which(fs.mkfs[0]):
            missing[fs.name] = ("skipped", f"{fs.mkfs[0]} is missing on this machine "
                                f"(apt-get install {fs.package})")
            continue
        sizes = {fs.name: fs.mib} | ({fs.name + PACED: PACED_MIB} if release in fs.zeroes else {})
        for name, mib in sizes.items():
            made[name] = os.path.join(directory, f"{name}.volume")
            with open(made[name], "wb") as file:
                file.truncate(mib * MiB)
            # Debian 12's mkfs.xfs cannot read its own settings files (it
            # knows no nrext64); its defaults are of its time, and suit 5.10.
            if host_run(*fs.mkfs_for(release), made[name])[0] != 0:
                checked(*fs.mkfs, made[name])
    for volume, fault in fault_volumes(static):
        fs = fault.filesystem
        if volume in missing:  # the board cannot show it
            continue
        if fs.name in missing or fs.name not in made:
            missing[volume] = missing.get(fs.name, ("skipped", f"{fs.name} has no volume"))
            continue
        made[volume] = os.path.join(directory, f"{volume}.volume")
        shutil.copyfile(made[fs.name], made[volume])  # fresh: no case has run on it
        if fault.spot:
            spots[volume] = fault.spot(made[volume])
    return made, spots


def make_disk(path, images):
    """One disk holding each image in a GPT partition named for it (the guest
    finds each volume by that name), 1 MiB aligned, partitioned by sfdisk.
    The disk's size is a power of two, as an SD card's must be; its image is
    sparse."""
    starts, at = [], MiB
    for image in images.values():
        starts.append(at)
        at += -(-os.path.getsize(image) // MiB) * MiB
    with open(path, "wb") as disk:
        disk.truncate(1 << (at + MiB - 1).bit_length())
    layout = "label: gpt\n" + "".join(
        f"start={start // 512}, size={os.path.getsize(image) // 512}, type=linux, name={name}\n"
        for (name, image), start in zip(images.items(), starts))
    checked("sfdisk", "--quiet", path, stdin_text=layout)
    for image, start in zip(images.values(), starts):
        checked("dd", f"if={image}", f"of={path}", "bs=1M", f"seek={start // MiB}",
                "conv=sparse,notrunc", "status=none")
        os.remove(image)
    return dict(zip(images, starts))


def pulled_drives(qemu, pulled):
    """QEMU's words for a drive of each volume of a disk that is pulled out,
    made like the paced volumes' drive, whose words they copy: the drive's
    id, and its device's, is the volume's name, which the monitor takes it
    away by. The boot adds the monitor, on a socket of its own."""
    words = []
    for name in pulled:
        for option, word in zip(qemu, qemu[1:]):
            if option == "-drive" and "{paced}" in word:
                words += [option, word.replace("id=paced", f"id={name}")
                          .replace("{paced}", f"{{{name}}}")]
            elif option == "-device" and re.search(r"\bdrive=paced\b", word):
                words += [option, re.sub(r"\bdrive=paced\b", f"drive={name}", word)]
    return words


def disk_puller(log, monitor):
    """What takes away, through QEMU's monitor on the socket monitor, each
    disk that the guest asks for on its console, log (its line: MARK pull
    NAME), as the guest's console grows; it reads each line once."""
    import socket  # pylint: disable=import-outside-toplevel ; only the host pulls
    read = [0]

    def answered(connection):
        """What the monitor says up to its next prompt."""
        said = b""
        while b"(qemu) " not in said:
            chunk = connection.recv(4096)
            if not chunk:
                break
            said += chunk
        return said

    def pull():
        with open(log, "rb") as console:
            if os.fstat(console.fileno()).st_size < read[0]:  # a boot again starts anew
                read[0] = 0
            console.seek(read[0])
            lines = console.read()
        lines = lines[:lines.rfind(b"\n") + 1]
        read[0] += len(lines)
        for name in re.findall(rf"{MARK} pull (\S+)".encode(), lines):
            # The monitor is asked, and its answer awaited: a busy machine's
            # QEMU may not read a line before the socket closes, and then
            # drops it.
            try:
                with socket.socket(socket.AF_UNIX) as connection:
                    connection.settimeout(60)
                    connection.connect(monitor)
                    answered(connection)
                    connection.sendall(b"drive_del " + name + b"\n")
                    answered(connection)
            except OSError as error:  # the case then fails: its disk was not pulled
                print(f"the monitor did not take {name.decode()} away: {error}", flush=True)
    return pull


def failing(disk, starts, spots):
    """The name that QEMU opens the disk by so that it fails where the spots
    say, in the volumes that start where starts say: through the blkdebug
    driver, whose rules fail with EIO every write that covers one of those
    sectors. The disk's own path where no spot lies on it."""
    sectors = [(starts[name] + spot) // 512 for name, spot in spots.items() if name in starts]
    if not sectors:
        return disk
    rules = f"{disk}.blkdebug"
    pathlib.Path(rules).write_text("".join(
        f'[inject-error]\nevent = "write_aio"\niotype = "write"\nerrno = "5"\nsector = "{sector}"\n'
        'once = "off"\n\n' for sector in sectors), encoding="ascii")
    return f"blkdebug:{rules}:{disk}"


def record(results, console):
    """Writes each case's result, from the guest's console, under results."""
    found, section, current = {}, None, None
    for line in console.splitlines():
        line = line.rstrip("\r")
        if MARK in line:  # a kernel's line may come first, unended
            words = line[line.index(MARK) + len(MARK):].split()
            section = words[1].removesuffix(PACED) if words[:1] == ["begin"] else section
            continue
        verdict, _, rest = line.partition(": ")
        if section and verdict in ("ok", "FAIL", "skipped") and rest:
            current = os.path.join(results, section, rest.split(" (")[0])
            found[current] = [line]
        elif section and current and line.startswith("  "):
            found[current].append(line)
    for path, lines in found.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")


def host_run(*command, stdin_text=""):
    """Runs one of the host's commands under supervise(), with stdin_text as
    its input; returns its status and output."""
    with tempfile.NamedTemporaryFile("w+", prefix="bigfile-guest-") as given, \
            tempfile.NamedTemporaryFile("r", prefix="bigfile-guest-") as output:
        given.write(stdin_text)
        given.seek(0)
        status, why, _ = supervise(list(command), output.name, stdin=given)
        return status, output.read() + (f"\n{why}" if why else "")


def checked(*command, stdin_text=""):
    """host_run(), which must succeed; returns the output."""
    status, text = host_run(*command, stdin_text=stdin_text)
    if status != 0:
        raise SystemExit(f"guest.py: {' '.join(command)} failed with {status}:\n{text}")
    return text


def dpkg_status(root):
    """The dpkg database of the root's packages, as a bootstrap records them:
    each one's control fields, marked installed. Made once a root."""
    status = os.path.join(root, ".dpkg-status")
    if not os.path.exists(status):
        with open(os.path.join(root, ".packages"), encoding="utf-8") as names:
            debs = [os.path.join(os.path.dirname(root), "debs", name) for name in names.read().split()]
        paragraphs = []
        for deb in debs:
            fields = checked("dpkg-deb", "--field", deb)
            package, rest = fields.split("\n", 1)
            paragraphs.append(f"{package}\nStatus: install ok installed\n{rest}")
        with open(f"{status}.{os.getpid()}", "w", encoding="utf-8") as out:
            out.write("\n".join(paragraphs))
        os.replace(f"{status}.{os.getpid()}", status)
    return pathlib.Path(status).read_bytes()


def packages_for_dpkg(root, deb, scratch):
    """The guest's files for the dpkg test: the package, the same package
    relabelled for another architecture, and the database of the root."""
    own = checked("dpkg-deb", "--field", deb, "Architecture").strip()
    other = next(name for name in RELABELLED if name != own)
    tree = os.path.join(scratch, "relabelled")
    checked("dpkg-deb", "--raw-extract", deb, tree)
    control = os.path.join(tree, "DEBIAN", "control")
    fields = pathlib.Path(control).read_text(encoding="utf-8")
    pathlib.Path(control).write_text(re.sub(r"(?m)^Architecture: .*$", f"Architecture: {other}",
                                            fields), encoding="utf-8")
    foreign = os.path.join(scratch, f"foreign_{other}.deb")
    checked("dpkg-deb", "--root-owner-group", "--build", tree, foreign)
    shutil.rmtree(tree)
    files = {"package.deb": pathlib.Path(deb).read_bytes(),
             "foreign.deb": pathlib.Path(foreign).read_bytes(), "dpkg-status": dpkg_status(root)}
    os.remove(foreign)
    return files


def only(root, pattern):
    """The one file in root that pattern names."""
    found = glob.glob(os.path.join(root, pattern))
    if len(found) != 1:
        raise SystemExit(f"guest.py: {len(found)} files match {pattern} in {root}")
    return found[0]


def kernel_modules_for(kernel_root, board, release, word_size):
    """The module files that the guest loads, in order, for the board and for
    each file system that the kernel (of word_size bits) has; and for each that
    it lacks or is not tested in, the verdict on its cases (skipped, or failed
    where the kernel of that release should have it) and why."""
    files, lacking, version = modules_to_load(kernel_root, board)
    if lacking:
        raise SystemExit(f"guest.py: the kernel has no module {', '.join(lacking)}")
    missing = {}
    for fs in FILESYSTEMS:
        if word_size not in fs.words:  # its module is not even loaded
            missing[fs.name] = ("skipped", fs.why_not_words)
            continue
        needed, lacking, _ = modules_to_load(kernel_root, fs.modules)
        lacking = [module for module in lacking if module not in CHECKSUMS]
        if lacking:
            verdict = "FAIL" if release in fs.releases else "skipped"
            missing[fs.name] = (verdict, f"Debian {release}'s kernel has no {', '.join(lacking)}")
        files += needed
    return list(dict.fromkeys(files)), missing, version  # each once, in its first place


def run_guest(command, log, seconds, watch=lambda: None):
    """Runs the guest's QEMU under supervise(), its console going to log,
    within seconds; returns its status, why it was stopped, and why it was
    booted again (None: it was not). A guest that has not booted within
    BOOTED seconds, or that ends or hangs before it has run its table, is
    booted once more in the time left, up to BOOTS times in all, its first
    console kept beside log: an emulated board has hung on a loaded machine,
    and did not when booted again. The last boot is given all the time left
    to boot. One that fails so every time fails. watch() is called as it
    runs, every tenth of a second."""
    deadline = time.monotonic() + seconds
    again = None
    for attempt in range(1, BOOTS + 1):
        started, stuck, booted = time.monotonic(), [], [attempt == BOOTS]

        def tick(process):
            watch()
            if booted[0] or stuck or time.monotonic() - started < BOOTED:
                return
            booted[0] = f"{MARK} booted".encode() in pathlib.Path(log).read_bytes()
            if not booted[0]:
                stuck.append(True)
                process.terminate()

        status, why, _ = supervise(command, log, tick=tick, stalled=STALLED,
                                   most=deadline - time.monotonic(), stdin=subprocess.DEVNULL)
        console = pathlib.Path(log).read_text(encoding="utf-8", errors="replace")
        if any(f"{MARK} {last}" in console for last in ("done", CANNOT_RUN)) \
                or attempt == BOOTS or time.monotonic() >= deadline:
            return status, why, again
        why = (f"it had not booted and loaded its modules after {BOOTED} s" if stuck
               else why or f"qemu exited with {status}")
        if again is None:
            os.replace(log, log.removesuffix(".log") + ".first.log")
        print(f"the guest did not finish: {why}; the last lines of its console:\n"
              + "\n".join(console.splitlines()[-5:]) + "\nbooting it again", flush=True)
        again = why
    return status, why, again


def boot(options, qemu):
    # A stamp's first line is its root, or why there is none; a second may
    # say why the programs were built rather than fetched.
    roots = [pathlib.Path(stamp).read_text(encoding="utf-8").splitlines()[0]
             for stamp in (options.kernel_stamp, options.stamp)]
    if any(said.startswith("skipped:") for said in roots):
        print(*(said for said in roots if said.startswith("skipped:")))
        return SKIPPED
    kernel_root, root = roots
    if not os.path.exists(options.binary):  # a static build that this build does not make
        print(f"skipped: {options.binary} was not built (its ABI's musl build is left out)")
        return SKIPPED
    shutil.rmtree(options.results, ignore_errors=True)
    os.makedirs(options.results)
    modules, missing, version = kernel_modules_for(
        kernel_root, [m for m in options.modules if m], options.release, word_size(root))
    if any("if=sd" in word for word in qemu):
        # QEMU's SD card answers every write as done, even one that failed on
        # this side (hw/sd/sd.c only prints "write error on host side"): the
        # guest never sees a disk that fails.
        for volume, _ in fault_volumes(bool(options.static_binary)):
            missing[volume] = ("skipped", "the board's disk is an SD card, whose writes QEMU "
                               "reports as done even where they failed")
    if options.static_faults_only and not os.path.exists(options.static_binary or ""):
        for volume, _ in fault_volumes(True)[1::2]:  # the static build's volumes
            missing[volume] = ("skipped", f"{options.static_binary} was not built (its ABI's "
                               "musl build is left out)")
        options.static_binary = None
    images, spots = make_volumes(options.results, missing, options.release,
                                 bool(options.static_binary))
    # The paced volumes go on a disk of their own where the board has room for
    # a second, so that the other volumes' writes never wait for the pace: a
    # board with little memory (Malta's 256 MiB) writes them out as it fills.
    apart = any("{paced}" in word for word in qemu)
    pulled = [name for name in images if fault_of(name) and fault_of(name).kind == "pulled"]
    if not apart:  # the one disk cannot be taken away alone
        for name in pulled:
            missing[name] = ("skipped", "the board has room for one disk, which holds every volume")
            os.remove(images.pop(name))
        pulled = []
    held = {"{disk}": {name: image for name, image in images.items()
                       if not (apart and name.endswith(PACED)) and name not in pulled}}
    if apart:
        held["{paced}"] = {name: image for name, image in images.items() if name.endswith(PACED)}
    qemu = qemu + pulled_drives(qemu, pulled)
    held.update({f"{{{name}}}": {name: images[name]} for name in pulled})
    disks = {key: os.path.join(options.results, key.strip("{}") + ".img") for key in held}
    opened = {key: failing(disks[key], make_disk(disks[key], volumes), spots)
              for key, volumes in held.items()}
    guest_files = {name: pathlib.Path(HERE, name).read_bytes() for name in GUEST_FILES}
    guest_files["bigfile"] = pathlib.Path(options.binary).read_bytes()
    if options.static_binary:
        guest_files["bigfile-static"] = pathlib.Path(options.static_binary).read_bytes()
    # The sanitizers' settings of the test run hold in the guest too.
    environment = {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}
    config = dict(volumes=list(images), absent=missing, environment=environment, apart=apart,
                  release=options.release,
                  new_library=options.new_library or options.abi_untested,
                  abi_untested=options.abi_untested,
                  static=bool(options.static_binary) and not options.static_faults_only,
                  package=bool(options.package))
    if options.package:
        guest_files.update(packages_for_dpkg(root, options.package, options.results))
    guest_files["config.json"] = json.dumps(config).encode()
    started = time.monotonic()
    image = initramfs(root, modules, guest_files, options.results,
                      compressed=options.memory < UNCOMPRESSED_MIB, emulator=options.emulator,
                      left_out=LEFT_OUT + tuple(options.leave_out))
    initrd = os.path.join(options.results, "initramfs")
    pathlib.Path(initrd).write_bytes(image)
    words = []
    for word in qemu:
        for key, disk in opened.items():
            word = word.replace(key, disk)
        words.append(word.replace("{pace}", str(PACE)))
    command = words + [
        "-nodefaults", "-no-reboot", "-display", "none", "-serial", "stdio",
        "-m", str(options.memory), "-smp", str(options.processors),
        "-kernel", only(kernel_root, options.image), "-initrd", initrd,
        "-append", f"console={options.console} quiet panic=-1 rdinit=/init "
        + options.append]
    if options.dtb:
        command += ["-dtb", only(kernel_root, options.dtb)]
    print(f"booting {version}: {' '.join(command)}", flush=True)
    log = os.path.join(options.results, "console.log")
    watch = lambda: None  # noqa: E731
    # A socket's path has room for 107 bytes: the results' may be longer.
    sockets = tempfile.TemporaryDirectory(prefix="bigfile-monitor-")
    if pulled:
        monitor = os.path.join(sockets.name, "monitor")
        command += ["-monitor", f"unix:{monitor},server=on,wait=off"]
        watch = disk_puller(log, monitor)
    with sockets:
        status, why, again = run_guest(command, log, options.seconds, watch)
    # A second boot shows as a result of its own, skipped with the reason, so
    # that the run's summary counts them.
    pathlib.Path(options.results, "first-boot").write_text(
        f"skipped: the guest needed a second boot: {again}\n" if again
        else "ok: the guest ran its table on its first boot\n", encoding="utf-8")
    console = pathlib.Path(log).read_text(encoding="utf-8", errors="replace")
    os.remove(initrd)
    for disk in disks.values():
        os.remove(disk)
    for line in console.splitlines():
        if MARK in line and "took" in line:
            print(line[line.index(MARK) + len(MARK):].strip())
    cannot = [line for line in console.splitlines() if f"{MARK} {CANNOT_RUN}" in line]
    if cannot:
        print(f"the guest {cannot[0][cannot[0].index(CANNOT_RUN):]}")
        return 1
    if f"{MARK} done" not in console:
        tail = "\n".join(console.splitlines()[-30:])
        print(f"the guest did not finish: {why or f'qemu exited with {status}'}; the last lines "
              f"of its console:\n{tail}")
        return 1
    record(options.results, console)
    print(f"the guest ran its table in {time.monotonic() - started:.0f} s")
    return 0


# Inside the guest ------------------------------------------------------------

def partitions(names):
    """The device of each partition named in names, once the kernel has seen
    them all."""
    deadline = time.monotonic() + PARTITIONS_SECONDS
    while True:
        found = {}
        for uevent in glob.glob("/sys/class/block/*/uevent"):
            with open(uevent, encoding="utf-8") as file:
                fields = dict(line.strip().split("=", 1) for line in file if "=" in line)
            if fields.get("PARTNAME") in names:
                found[fields["PARTNAME"]] = "/dev/" + fields["DEVNAME"]
        if len(found) == len(names) or time.monotonic() > deadline:
            return found
        time.sleep(0.2)


def every_case(verdict, why, cases):
    return "".join(f"{verdict}: {c['name']} ({why})\n" for c in cases)


def mounter(fs, device, mount_point, options=None):
    """The command that mounts fs's volume on device at mount_point, with
    the options if given."""
    return ([fs.program] if fs.program else ["busybox", "mount", "-t", fs.type]) \
        + (["-o", options] if options else []) + [device, mount_point]


def mount(fs, name, device, cases, options=None):
    """Mounts fs's volume name, with the options if given; returns its mount
    point and, when it is not mounted, the lines of its cases instead:
    skipped where the file system is known not to mount on this kernel,
    failed where it should have, or should not."""
    pages = os.sysconf("SC_PAGE_SIZE")
    mount_point = f"/mnt/{name}"
    os.makedirs(mount_point)
    if device is None:
        return None, every_case("FAIL", f"the kernel did not see the partition {name}", cases)
    if fs.program and not shutil.which(fs.program):
        return None, every_case("skipped", f"the guest has no {fs.program} to mount it", cases)
    done = subprocess.run(mounter(fs, device, mount_point, options),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    mounts = done.returncode == 0
    if mounts != fs.mounts_with(pages):
        return None, every_case("FAIL", f"{fs.name} {'mounted' if mounts else 'did not mount'} "
                                f"with {pages // 1024} KiB pages: {done.stdout.strip()}", cases)
    if not mounts:
        why = f"{fs.name} does not mount with this kernel's {pages // 1024} KiB pages"
        return None, every_case("skipped", why, cases)
    return mount_point, None


def grows(name, volumes):
    """How the grows go on the volume name: paced by the disk, cached (where
    the file system has a paced volume beside it), or either (None)."""
    if name.endswith(PACED):
        return "paced"
    return "cached" if name + PACED in volumes else None


def write_settings(settings):
    for setting, value in settings:
        with open(f"/proc/sys/{setting}", "w", encoding="ascii") as file:
            file.write(str(value))


def inside():
    started = time.monotonic()
    config = json.loads(pathlib.Path("/guest/config.json").read_text(encoding="utf-8"))
    with open("/guest/modules/order", encoding="utf-8") as order:
        for module in order.read().split():
            # A module that refuses this kernel (f2fs with 64 KiB pages) shows
            # as its file system's failed mount, which the table may expect.
            say("loading", os.path.basename(module))  # a large one takes a while
            if subprocess.run(["busybox", "insmod", module], check=False).returncode != 0:
                say("could not load", module)
    devices = partitions(config["volumes"])
    with open("/proc/uptime", encoding="utf-8") as uptime:
        up = float(uptime.read().split()[0])
    say("booted and loaded its modules in", f"{up:.1f} s")
    short = short_of_room(config["package"])
    if short:
        say(CANNOT_RUN, short)
        return
    # The kernel's messages would break the results' lines.
    write_settings((("kernel/printk", 1), ("vm/dirty_writeback_centisecs", 0)))
    os.chmod("/guest/bigfile", 0o755)
    if os.path.exists("/guest/bigfile-static"):
        os.chmod("/guest/bigfile-static", 0o755)
    os.environ.update(config["environment"])

    # Each place's cases, worked out once: an emulated board's Python is slow
    # (Malta's mips64el once spent 5 to 20 s a volume on them, silent).
    release, volumes = config["release"], config["volumes"]
    cases_on = {name: fault_cases(fault_of(name), release, config["new_library"])
                if fault_of(name) else
                guest_cases(name.removesuffix(PACED), release, config["new_library"],
                            grows(name, volumes))
                for name in ["tmpfs", *volumes, *config["absent"]]}
    if config["static"]:
        cases_on[STATIC] = static_cases(release, config["abi_untested"])
    places, unmounted = {"tmpfs": None, **({STATIC: None} if config["static"] else {})}, {}
    for name in volumes:
        options = fault_of(name).options if fault_of(name) else None
        places[name], unmounted[name] = mount(filesystem_of(name), name, devices.get(name),
                                              cases_on[name], options)
    for name, (verdict, why) in config["absent"].items():  # no volume: the host says why
        places[name], unmounted[name] = None, every_case(verdict, why, cases_on[name])
    bits = "64" if sys.maxsize > 1 << 32 else "32"  # the guest's programs are its kernel's

    def table(name):
        """The command line of the table on one volume."""
        binary, filesystem = ("/guest/bigfile-static", "tmpfs") if name == STATIC else \
            ("/guest/bigfile-static" if name.endswith(STATIC_VOLUME) else "/guest/bigfile",
             filesystem_of(name).name)
        argv = ["cases.py", binary, *(c["name"] for c in cases_on[name]),
                "--kernel-bits", bits, "--kernel-release", str(release), "--progress",
                "--filesystem", filesystem]
        how = grows(name, volumes)
        argv += ["--grows", how] if how else []
        fault = fault_of(name)
        if fault and fault.kind == "pulled":  # the host takes the disk away when asked
            argv += ["--fault", fault.kind, "--pull", f"{MARK} pull {name}"]
        elif fault:  # each case is checked again on the volume mounted anew
            remount = mounter(fault.filesystem, devices[name], places[name], fault.options)
            argv += ["--fault", fault.kind, "--remount",
                     f"busybox umount {places[name]} && {' '.join(remount)}"]
        return argv + (["--work-root", places[name]] if places[name] else [])
    legs = {name: unmounted.get(name) or table(name) for name in places}

    # First the paced volumes, one at a time, while nothing else writes data
    # out: each step of a grow waits for the disk, and the disk's pace is the
    # grow's. Beside them, where the paced volumes have a disk of their own,
    # the legs whose grows write nothing out (the file systems that have no
    # paced volume): the guest would otherwise sit idle while the disk sets
    # the pace. On a board with one disk (the Raspberry Pi's SD card), what
    # they wrote would go out through the paced disk first, and an SD card on
    # a busy machine took minutes over that.
    paced = [name for name in places if name.endswith(PACED)
             or (fault_of(name) and fault_of(name).kind == "pulled")]
    filling = {name.removesuffix(PACED) for name in paced}
    quiet = [name for name in places if name not in paced and name not in filling] \
        if config["apart"] and not small_memory() else []
    write_settings((("vm/dirty_background_bytes", DIRTY // 2), ("vm/dirty_bytes", DIRTY)))
    side_by_side(legs, paced, quiet)
    # Then the rest side by side. Their volumes are thrown away, so what they
    # write stays in the page cache, never going out to the paced disk; but
    # on a board with little memory it goes out as before, since pages that
    # wait to be written cannot be dropped when memory runs short.
    if not small_memory():
        write_settings((("vm/dirty_background_ratio", 80), ("vm/dirty_ratio", 90)))
    side_by_side(legs, [], [name for name in places if name not in paced and name not in quiet])
    if config["package"]:
        begun = time.monotonic()
        say("begin", "dpkg")
        try:
            print(package_test(), flush=True)
        except Exception:  # pylint: disable=broad-except ; the package's result says it
            print("FAIL: package\n  " + traceback.format_exc().strip().replace("\n", "\n  "),
                  flush=True)
        say("end", "dpkg", "took", f"{time.monotonic() - begun:.1f} s")
    say("done in", f"{time.monotonic() - started:.1f} s")


def short_of_room(package):
    """Why the guest's root has too little room left for what the guest
    writes there (None: it has enough), said with what it has. The root is
    the kernel's tmpfs, half of the board's memory; the tables write on /tmp
    and the volumes, but the package test writes dpkg's database and the
    package on the root."""
    root = os.statvfs("/")
    free, size = root.f_bavail * root.f_frsize, root.f_blocks * root.f_frsize
    say("the root has", f"{free / MiB:.1f} MiB free of {size / MiB:.1f} MiB")
    needed = ROOM_MIB * MiB + (3 * os.path.getsize("/guest/dpkg-status") if package else 0)
    if free >= needed:
        return None
    return (f"the root has {free / MiB:.1f} MiB free of {size / MiB:.1f} MiB, and the guest "
            f"needs {needed / MiB:.1f} MiB there: leave more out of it (LEFT_OUT), or give the "
            "board more memory")


def small_memory():
    """Whether the board's memory holds one table at a time alone, with
    little unwritten data: on the r2d's 64 MiB, a table beside a paced one,
    or the page cache let fill with unwritten pages, ran the guest out of
    memory, and the kernel killed a Python of its tables."""
    with open("/proc/meminfo", encoding="utf-8") as meminfo:
        total_kib = int(next(line for line in meminfo if line.startswith("MemTotal:")).split()[1])
    return total_kib * 1024 < SMALL_MEMORY_MIB * MiB


def side_by_side(legs, in_turn, beside):
    """Runs the legs named in_turn one after another, and those beside them
    as many at a time as the guest has processors; shows each leg's results
    as it ends. legs: each leg's table, as the command line to run it with,
    or as its results already known (a volume that did not mount)."""
    in_turn, beside, running = list(in_turn), list(beside), {}
    turns = set(in_turn)
    while in_turn or beside or running:
        if in_turn and not turns & {name for name, _ in running.values()}:
            name = in_turn.pop(0)
        elif beside and sum(name not in turns for name, _ in running.values()) \
                < (os.cpu_count() or 1):
            name = beside.pop(0)
        else:
            child, status = os.wait()
            name, begun = running.pop(child)
            results = pathlib.Path(f"/tmp/leg-{name}").read_text(encoding="utf-8",
                                                                 errors="replace")
            if os.WIFSIGNALED(status):  # its remaining cases have no result, and fail
                results += (f"the table's process was ended by signal {os.WTERMSIG(status)} "
                            f"({signal.Signals(os.WTERMSIG(status)).name})\n")
            show_leg(name, results, begun)
            continue
        if isinstance(legs[name], str):
            show_leg(name, legs[name], time.monotonic())
        else:
            running[run_cases(legs[name], f"/tmp/leg-{name}")] = name, time.monotonic()


def show_leg(name, results, begun):
    """Shows the results of a leg that has ended: its progress went to the
    console as it came. On a board with little memory, also what is left."""
    say("begin", name)
    print(results, end="", flush=True)
    left = ""
    if small_memory():
        with open("/proc/meminfo", encoding="utf-8") as meminfo:
            kib = next(line for line in meminfo if line.startswith("MemAvailable:")).split()[1]
        left = f", {int(kib) / 1024:.1f} MiB of memory available"
    say("end", name, "took", f"{time.monotonic() - begun:.1f} s{left}")


def run_cases(argv, output):
    """Runs the table as cases.py does, its results going to the file output,
    in a child of this process, which has it imported already: starting Python
    and importing it again would take seconds on an emulated board, for each
    volume. Returns the child's process ID."""
    child = os.fork()
    if child == 0:
        status = 1
        try:
            with open(output, "w", encoding="utf-8") as stream:
                sys.stdout = stream
                try:
                    status = cases.main(argv)
                except BaseException:  # pylint: disable=broad-except ; said in the results
                    traceback.print_exc(file=stream)
        finally:
            os._exit(status)
    return child


def package_test():
    """Installs the package with the guest's own dpkg, runs the tool from PATH
    through a case, removes the package, and has the package relabelled for
    another architecture refused; returns the result's lines."""
    for directory in ("/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers",
                      "/var/log"):
        os.makedirs(directory, exist_ok=True)
    shutil.copy("/guest/dpkg-status", "/var/lib/dpkg/status")

    def dpkg(*words):  # busybox's shell has a dpkg of its own: name the real one
        return subprocess.run(["/usr/bin/dpkg", *words], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, check=False)
    faults = []
    installed = dpkg("--install", "/guest/package.deb")
    if installed.returncode != 0:
        faults.append(f"dpkg --install failed: {installed.stdout.strip()}")
    else:
        files = [path for path in dpkg("--listfiles", "bigfile").stdout.split()
                 if os.path.isfile(path)]
        if shutil.which("bigfile") != "/usr/bin/bigfile":
            faults.append(f"bigfile in PATH is {shutil.which('bigfile')}, not /usr/bin/bigfile")
        else:
            case = subprocess.run([sys.executable, "/guest/cases.py", "/usr/bin/bigfile",
                                   "count-3000"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, check=False)
            if case.returncode != 0:
                faults.append(f"the installed tool failed its case: {case.stdout.strip()}")
        if "/usr/share/man/man1/bigfile.1.gz" not in files:
            faults.append(f"no manual page among the package's files: {files}")
        removed = dpkg("--remove", "bigfile")
        left = [path for path in files if os.path.lexists(path)]
        if removed.returncode != 0 or left:
            faults.append(f"dpkg --remove left {left}: {removed.stdout.strip()}")
    refused = dpkg("--install", "/guest/foreign.deb")
    if refused.returncode == 0 or "does not match system" not in refused.stdout:
        faults.append(f"a package of another architecture was not refused: {refused.stdout}")
    if faults:
        return "FAIL: package" + "".join("\n  " + fault.replace("\n", "\n  ") for fault in faults)
    architecture = dpkg("--print-architecture").stdout.strip()
    return (f"ok: package (the {architecture} package installed, ran and removed; "
            "another architecture's refused)")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    verbs = parser.add_subparsers(dest="verb", required=True)
    booting = verbs.add_parser("boot")
    for option in ("--kernel-stamp", "--stamp", "--binary", "--console", "--results"):
        booting.add_argument(option, required=True)
    booting.add_argument("--release", type=int, required=True)
    booting.add_argument("--image", default="boot/vmlinuz-*")
    booting.add_argument("--dtb")
    booting.add_argument("--append", default="")
    booting.add_argument("--modules", nargs="*", default=[])
    booting.add_argument("--memory", type=int, default=1024)
    booting.add_argument("--seconds", type=int, default=900)
    booting.add_argument("--processors", type=int, default=1)
    booting.add_argument("--package")
    booting.add_argument("--new-library", action="store_true")
    booting.add_argument("--abi-untested", action="store_true")
    booting.add_argument("--static-binary")
    booting.add_argument("--static-faults-only", action="store_true")
    booting.add_argument("--emulator")
    booting.add_argument("--leave-out", nargs="*", default=[], metavar="PATTERN")
    verbs.add_parser("inside")
    listing = verbs.add_parser("list")
    listing.add_argument("--release", type=int, required=True)
    listing.add_argument("--new-library", action="store_true")
    listing.add_argument("--abi-untested", action="store_true")
    listing.add_argument("--static", action="store_true")
    listing.add_argument("--static-faults-only", action="store_true")
    qemu = []
    if "--" in argv:
        argv, qemu = argv[:argv.index("--")], argv[argv.index("--") + 1:]
    options = parser.parse_args(argv[1:])
    if options.verb == "boot":
        return boot(options, qemu)
    if options.verb == "list":
        print(listed(options.release, options.new_library, options.abi_untested, options.static,
                     options.static_faults_only), end="")
        return 0
    return inside()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
