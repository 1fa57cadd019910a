#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The host's side of a guest: boots a real Linux kernel under qemu-system,
with an initramfs that holds the guest's programs, the build's binary and
the program that runs the table inside (inside.py), and disks that hold a
fresh volume of each file system in tests/filesystems.py and of each fault;
then reads the results from the guest's console.

  driver.py boot --kernel-stamp FILE --stamp FILE --release N --binary BINARY
                --console DEVICE --results DIR [--image GLOB] [--dtb GLOB]
                [--append WORDS] [--modules NAME...] [--memory MIB]
                [--processors P] [--seconds S] [--package DEB]
                [--abi-cases none|dynamic|both]
                [--static-binary BINARY [--static-faults-only]]
                [--emulator QEMU_USER] [--share DEVICE] [--leave-out PATTERN...]
                [--shell] -- QEMU...
      Boots Debian N's kernel (the file that GLOB names in the kernel's root)
      under QEMU once, with the other root's programs, and P processors that
      each run a file system's table; runs there each case whose outcome
      can differ from the host's table (see guest_cases), and the ABI's own
      cases where the host's table did not run them on what the guest has
      (--abi-cases: dynamic, the guest's C library is not the one that the
      host's table ran on; both, the host's table could not run the ABI at
      all, and no qemu-user runs it, as for x32: this guest runs them for
      both builds), and
      writes each case's result to DIR/FILESYSTEM/CASE: a line that starts
      "ok:", "FAIL:" or "skipped:", and for a failure what went wrong; and
      DIR/first-boot, "ok:" or, when the guest had to be booted again,
      "skipped:" and why. The volumes are the partitions of a disk, which
      QEMU's words attach where they say {disk}, and the paced ones of a
      second where they also say {paced}; the modules are those that the
      kernel needs to see them. The guest's overlay has its lower layers on
      the ext4 volume; with --share, QEMU's virtio DEVICE shares a fresh
      folder of DIR's with the guest, which mounts it with 9p. With --package DEB, the guest's own dpkg then installs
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
      memory is small. With --shell, the guest mounts its volumes (under
      /mnt) and gives a shell on this terminal instead of running the
      table; its files go to DIR-shell. A build leaves the command for each
      guest, the test's own, in the guest's folder as boot.sh.
  driver.py list --release N [--abi-cases none|dynamic|both]
                [--static | --static-faults-only]
      The results that such a guest writes, FILESYSTEM/CASE, one a line.
"""
import argparse
import fnmatch
import glob
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(SOURCE, "tests")]
from common import SKIPPED, MiB, supervise  # noqa: E402  pylint: disable=wrong-import-position
from filesystems import CHECKSUMS, FILESYSTEMS  # noqa: E402  pylint: disable=wrong-import-position
from plan import CANNOT_RUN, MARK, PACED, fault_of, fault_volumes, listed  # noqa: E402  pylint: disable=wrong-import-position

# A guest whose console stays silent this long has hung. It names each module
# as it loads it, and each case as it starts and every few seconds while one
# runs. Its kernel boots quiet: printing every message on an emulated serial
# port is slow, and the Raspberry Pi's never finished loading raid6_pq so.
CONSOLE_SILENT = 300
# A guest whose console has stayed silent this long before it has booted and
# loaded its modules boots once more: an emulated board can lose its timer's
# interrupt on a loaded machine and sleep for good (the Raspberry Pi's did,
# before init, until it ran with -icount), and boots when booted again. The
# slowest guest boots and loads its modules in 43 s with one processor held
# busy (mips64el's, on Debian 13): a stall costs no more. A guest that is
# slow but goes on (it names each module as it loads it) is left to boot: on
# a machine with five other guests, the Raspberry Pi's was still loading its
# modules at 120 s.
BOOTED = 120
BOOTS = 3
# What the root leaves out of the guest, as patterns of paths: the kernel's
# other modules, the documents and data that nothing in the guest reads,
# udev's and the C library's character sets, dpkg's state, the parts of
# Python's library that no case imports, and what this script keeps beside
# the root (its dot files). Also the libraries that only programs and
# modules which the guest never runs load: PAM's modules (nothing logs in),
# GnuTLS and what it needs (ntfsdecrypt), OpenSSL (Python's ssl and
# hashlib's fast path), Berkeley DB (Python's dbm), Python's sqlite3 (SQLite
# stays: the NFS server's nfsdcld keeps its clients there),
# Perl (the NFS server's packages bring it, for scripts that the guest never
# runs), and Python's bytecode caches, since the library's own bytecode lies beside
# its source. On a board with 256 MiB the root is a tmpfs of about 99 MiB,
# and the guest's root came within a megabyte of it (see short_of_room).
LEFT_OUT = (".*", "boot", "lib/modules", "usr/lib/modules", "usr/share", "var/cache", "var/lib",
            "lib/udev", "usr/lib/udev", "etc/udev", "usr/lib/*/gconv", "usr/lib/python3*/test",
            "usr/lib/python3*/pydoc_data", "usr/lib/python3*/ensurepip",
            "usr/lib/python3*/lib2to3", "usr/lib/python3*/idlelib", "*/__pycache__",
            "lib/*/security", "usr/lib/*/security", "usr/lib/*/libgnutls*",
            "usr/lib/*/libunistring*", "usr/lib/*/libp11-kit*", "usr/lib/*/libcrypto*",
            "usr/lib/*/libssl*", "usr/lib/*/engines-*", "usr/lib/*/ossl-modules",
            "usr/lib/*/libdb-*", "usr/lib/python3*/lib-dynload/_ssl*",
            "usr/lib/python3*/lib-dynload/_hashlib*", "usr/lib/python3*/lib-dynload/_dbm*",
            "usr/lib/python3*/lib-dynload/_sqlite3*", "usr/bin/perl*", "usr/lib/*/perl*",
            "usr/lib/*/libperl*")
PYTHON_LIBRARY = "usr/lib/python3.*/*.py"  # fnmatch's * takes in slashes
# The cases that need a slow grow run on a small volume of their own, where a
# grow goes at the disk's pace: QEMU lets the disk write PACE bytes a second,
# and the guest then keeps little unwritten data in its page cache (inside.py's
# DIRTY), so that each step of a fill waits for the disk. The table's other
# cases keep what they write in the page cache, and never wait for the disk.
PACE = 2 * MiB
PACED_MIB = 16
# A board with less memory than this holds the guest's root only compressed
# (Malta's 256 MiB), or is kept to what it was tried with (the Raspberry Pi's 512).
UNCOMPRESSED_MIB = 1024
RELABELLED = ("amd64", "arm64")  # the other architecture is the first of these that differs
# What runs inside the guest, from the source tree; the guest has them side by
# side in /guest.
GUEST_FILES = ("lab/inside.py", "lab/plan.py", "lab/common.py", "lab/releases", "tests/cases.py",
               "tests/filesystems.py")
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
python3 /guest/inside.py
busybox reboot -f -n
"""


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
            raise SystemExit(f"driver.py: cpio failed in {top}: {why or status}")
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
    raise SystemExit(f"driver.py: {root} has no busybox")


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
        raise SystemExit(f"driver.py: {' '.join(command)} failed with {status}:\n{text}")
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


def host_filesystem(path):
    """The type of the host's file system that holds path."""
    path, best = os.path.realpath(path), ("", "")
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        for line in mounts:
            _, point, kind = line.split()[:3]
            point = point.replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) \
                    and len(point) > len(best[0]):
                best = point, kind
    return best[1]


def shared_folder(device, results, missing):
    """QEMU's words that share a fresh folder of the host's, in results, with
    the guest through the board's virtio device for it (none: the board has
    none), as each file system of the host's folders needs; adds to missing
    why a guest has none."""
    (fs,) = [fs for fs in FILESYSTEMS if fs.shared]
    folder = os.path.join(results, "share")
    os.makedirs(folder)
    if fs.name in missing:
        return []
    if not device:
        missing[fs.name] = ("skipped", "the board's entry names no virtio device to share a "
                            "folder with (BIGFILE_KERNEL_SHARE), and says why")
        return []
    if host_filesystem(folder) != fs.shared:
        missing[fs.name] = ("skipped", f"the folder that the host shares is on "
                            f"{host_filesystem(folder)}, and {fs.name}'s cases know the limits "
                            f"of {fs.shared}'s")
        return []
    # The guest's root writes as root, and its modes stand as the guest sets them.
    return ["-fsdev", f"local,id=share,path={folder},security_model=passthrough",
            "-device", f"{device},fsdev=share,mount_tag=share"]


def only(root, pattern):
    """The one file in root that pattern names."""
    found = glob.glob(os.path.join(root, pattern))
    if len(found) != 1:
        raise SystemExit(f"driver.py: {len(found)} files match {pattern} in {root}")
    return found[0]


def kernel_modules_for(kernel_root, board, release, word_size, built_here):
    """The module files that the guest loads, in order, for the board and for
    each file system that the kernel (of word_size bits) has; and for each that
    it lacks or is not tested in, the verdict on its cases (skipped, or failed
    where the kernel of that release should have it) and why. A kernel that
    was built here (built_here says from what) has the file systems that its
    options name, and its build checked that it has them."""
    files, lacking, version = modules_to_load(kernel_root, board)
    if lacking:
        raise SystemExit(f"driver.py: the kernel has no module {', '.join(lacking)}")
    missing = {}
    for fs in FILESYSTEMS:
        if word_size not in fs.words:  # its module is not even loaded
            missing[fs.name] = ("skipped", fs.why_not_words)
            continue
        needed, lacking, _ = modules_to_load(kernel_root, fs.modules)
        lacking = [module for module in lacking if module not in CHECKSUMS]
        if lacking and built_here:
            missing[fs.name] = ("skipped", f"the kernel built here has no {', '.join(lacking)}: "
                                f"it was {built_here.removeprefix('built: ')}")
        elif lacking:
            verdict = "FAIL" if release in fs.releases else "skipped"
            missing[fs.name] = (verdict, f"Debian {release}'s kernel has no {', '.join(lacking)}")
        files += needed
    return list(dict.fromkeys(files)), missing, version  # each once, in its first place


def run_guest(command, log, seconds, watch=lambda: None):
    """Runs the guest's QEMU under supervise(), its console going to log,
    within seconds; returns its status, why it was stopped, and why it was
    booted again (None: it was not). A guest whose console is silent for
    BOOTED seconds before it has booted, or that ends or hangs before it has
    run its table, is booted once more in the time left, up to BOOTS times in
    all, its first
    console kept beside log: an emulated board has hung on a loaded machine,
    and did not when booted again. The last boot is given all the time left
    to boot. One that fails so every time fails. watch() is called as it
    runs, every tenth of a second."""
    deadline = time.monotonic() + seconds
    again = None
    for attempt in range(1, BOOTS + 1):
        heard, stuck, booted = [time.monotonic(), 0], [], [attempt == BOOTS]

        def tick(process):
            watch()
            if booted[0] or stuck:
                return
            if os.path.getsize(log) != heard[1]:
                heard[:] = time.monotonic(), os.path.getsize(log)
            if time.monotonic() - heard[0] < BOOTED:
                return
            booted[0] = f"{MARK} booted".encode() in pathlib.Path(log).read_bytes()
            if not booted[0]:
                stuck.append(True)
                process.terminate()

        status, why, _ = supervise(command, log, tick=tick, stalled=CONSOLE_SILENT,
                                   most=deadline - time.monotonic(), stdin=subprocess.DEVNULL)
        console = pathlib.Path(log).read_text(encoding="utf-8", errors="replace")
        if any(f"{MARK} {last}" in console for last in ("done", CANNOT_RUN)) \
                or attempt == BOOTS or time.monotonic() >= deadline:
            return status, why, again
        why = (f"its console was silent for {BOOTED} s before it had booted" if stuck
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
    stamps = [pathlib.Path(stamp).read_text(encoding="utf-8").splitlines()
              for stamp in (options.kernel_stamp, options.stamp)]
    roots = [lines[0] for lines in stamps]
    if any(said.startswith("skipped:") for said in roots):
        print(*(said for said in roots if said.startswith("skipped:")))
        return SKIPPED
    kernel_root, root = roots
    if any(line.startswith("built:") for line in stamps[1][1:]):
        # Programs built here have this machine's cross C library, which the
        # host's table ran the ABI's cases on, and no dpkg.
        options.abi_cases, options.package = "none", None
    if options.shell:
        options.results += "-shell"
    if not os.path.exists(options.binary):  # a static build that this build does not make
        print(f"skipped: {options.binary} was not built (its ABI's musl build is left out)")
        return SKIPPED
    shutil.rmtree(options.results, ignore_errors=True)
    os.makedirs(options.results)
    built_here = next((line for line in stamps[0][1:] if line.startswith("built:")), None)
    modules, missing, version = kernel_modules_for(
        kernel_root, [m for m in options.modules if m], options.release, word_size(root),
        built_here)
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
    # The shared folder's device comes last, so that the disks keep the
    # places on the board's bus that they had without it.
    qemu = qemu + pulled_drives(qemu, pulled) + shared_folder(options.share, options.results,
                                                              missing)
    held.update({f"{{{name}}}": {name: images[name]} for name in pulled})
    disks = {key: os.path.join(options.results, key.strip("{}") + ".img") for key in held}
    opened = {key: failing(disks[key], make_disk(disks[key], volumes), spots)
              for key, volumes in held.items()}
    guest_files = {name: pathlib.Path(SOURCE, path).read_bytes()
                   for path in GUEST_FILES for name in [os.path.basename(path)]}
    guest_files["bigfile"] = pathlib.Path(options.binary).read_bytes()
    if options.static_binary:
        guest_files["bigfile-static"] = pathlib.Path(options.static_binary).read_bytes()
    # The sanitizers' settings of the test run hold in the guest too.
    environment = {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}
    # The places that no volume of the disks holds: an overlay, a host's folder.
    elsewhere = [fs.name for fs in FILESYSTEMS
                 if (fs.over or fs.shared or fs.served) and fs.name not in missing]
    config = dict(volumes=list(images), elsewhere=elsewhere, absent=missing,
                  environment=environment, apart=apart,
                  release=options.release,
                  new_library=options.abi_cases != "none",
                  abi_untested=options.abi_cases == "both",
                  static=bool(options.static_binary) and not options.static_faults_only,
                  package=bool(options.package), shell=options.shell)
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
    if options.shell:  # the console is this terminal's, and QEMU's monitor behind Ctrl-A
        command[command.index("stdio")] = "mon:stdio"
    print(f"booting {version}: {' '.join(command)}", flush=True)
    log = os.path.join(options.results, "console.log")
    watch = lambda: None  # noqa: E731
    # A socket's path has room for 107 bytes: the results' may be longer.
    sockets = tempfile.TemporaryDirectory(prefix="bigfile-monitor-")
    if pulled:
        monitor = os.path.join(sockets.name, "monitor")
        command += ["-monitor", f"unix:{monitor},server=on,wait=off"]
        watch = disk_puller(log, monitor)
    if options.shell:
        print("Ctrl-A X leaves QEMU; Ctrl-A C its monitor", flush=True)
        return subprocess.run(command, check=False).returncode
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
    shutil.rmtree(os.path.join(options.results, "share"))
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


# Which of the ABI's own cases a guest runs: none, its dynamic build's, or
# both builds'.
ABI_CASES = ("none", "dynamic", "both")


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
    booting.add_argument("--abi-cases", choices=ABI_CASES, default="none")
    booting.add_argument("--share")
    booting.add_argument("--static-binary")
    booting.add_argument("--static-faults-only", action="store_true")
    booting.add_argument("--emulator")
    booting.add_argument("--leave-out", nargs="*", default=[], metavar="PATTERN")
    booting.add_argument("--shell", action="store_true")
    listing = verbs.add_parser("list")
    listing.add_argument("--release", type=int, required=True)
    listing.add_argument("--abi-cases", choices=ABI_CASES, default="none")
    listing.add_argument("--static", action="store_true")
    listing.add_argument("--static-faults-only", action="store_true")
    qemu = []
    if "--" in argv:
        argv, qemu = argv[:argv.index("--")], argv[argv.index("--") + 1:]
    options = parser.parse_args(argv[1:])
    if options.verb == "boot":
        return boot(options, qemu)
    if options.verb == "list":
        print(listed(options.release, options.abi_cases != "none", options.abi_cases == "both",
                     options.static,
                     options.static_faults_only), end="")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
