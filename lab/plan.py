# SPDX-License-Identifier: MIT
"""What a guest runs where, known alike to the host's driver (which lists the
results and makes the volumes) and to the program inside the guest (which
runs them): the cases of each place, tmpfs, a file system's volume, its
paced volume, a fault's volume, the static build's; and the marks on the
guest's console by which the two speak."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "tests")]  # in a guest, both are HERE
from cases import ABI, FILESYSTEM, KERNEL, chosen_cases  # noqa: E402  pylint: disable=wrong-import-position
from common import MiB  # noqa: E402  pylint: disable=wrong-import-position
from filesystems import BY_NAME, ENOSPC, FAULTS, FAULTS_BY_NAME, FILESYSTEMS, KERNELS  # noqa: E402  pylint: disable=wrong-import-position

# Each line of the guest's own on its console starts so; the rest of the
# console is the cases' results and the kernel's.
MARK = "bigfile-guest:"
# A guest that cannot run its table (its root is short of room) says so in
# a line of its own, and is not booted again: it would fail alike.
CANNOT_RUN = "cannot run:"
PACED = "-paced"  # the name of a file system's paced volume, after its own


def say(*words):
    print(MARK, *words, flush=True)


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
    layered = BY_NAME[filesystem].over is not None
    new_here = {c["name"] for c in chosen_cases(grows="paced", new=slow, fault=fault)
                + chosen_cases(grows="cached", new=fast, fault=fault, layered=layered)}
    return [c for c in chosen_cases(grows=grows, fault=fault, layered=layered)
            if c["name"] in new_here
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


