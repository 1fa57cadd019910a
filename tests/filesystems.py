#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The file systems that the kernels' guests test on, and what each does with
a length: one entry a file system. The cases take their expectations from
here, the guests make and mount the volumes from here, and the README's table
is rendered from here, so that the three cannot drift apart.

  filesystems.py --names            their names, one a line
  filesystems.py --mkfs             the mkfs tools and their packages, a pair a line
  filesystems.py --table            the README's table
  filesystems.py --check README.md  whether the README has it as it is here
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lab"))
from common import MiB, RELEASES as DEBIAN_RELEASES  # noqa: E402  pylint: disable=wrong-import-position

LARGEST = 2147483647  # the largest count the tool reads
EFBIG = "[27]-ftruncate64 error: File too large"
ENOSPC = "[28]-ftruncate64 error: No space left on device"
KERNELS = (64, 32)  # the word sizes of the kernels, which decide the page cache's limit
RELEASES = {release.number: release.kernel for release in DEBIAN_RELEASES}  # and their kernels


class FileSystem:
    """name: as the cases and the tests call it. mkfs: the Debian package and
    the host's command that make the volume, given its image last (None: the
    guest's own tmpfs, which has no volume). mib: the
    volume's size. modules: what the guest kernel loads to mount it. largest:
    the largest count that succeeds, by the kernel's word size, on a volume
    with room for it (a 32-bit kernel's page cache stops every file at 16 TiB
    - 4 KiB); None where only the free space stops a file. allocates: growing
    writes the new part out, so that the file takes room, and a count past the
    free space fails with "No space left on device", or, in the releases that
    past_volume names, with the line it gives them when it is past the size
    of the whole volume. unix: the volume keeps modes,
    links and FIFOs. mount: the type to mount, where it is not the name.
    pages: the only page size of a kernel that mounts it, where it has one,
    and no_mount, the table's words for the kernels that mount it then.
    releases: the Debian releases whose kernels have it. zeroes: those whose
    kernels grow a file a step at a time, writing zeros into what each step
    allocates, so that a grow takes time and one that fails leaves the file
    part-grown (all that have it, where it allocates). program: the program
    that mounts it through FUSE, as `program DEVICE DIRECTORY`, where no
    kernel driver does. limited_from: for a release whose kernel took the
    limit in a stable update, the first version that has it, as (5, 10, 226);
    before it, only the page cache stops a file. for_kernel: a file of the
    mkfs tool's settings for a kernel series ({} for it, as 5.10), and the
    words that hand it to the tool ({} for the file), where a newer tool's
    defaults make a volume that an older kernel will not mount. words: the
    word sizes of the kernels that it is tested in, and why not in the
    others, where a kernel's driver is known to break there. options: the
    mount's options. over: for an overlay, the file system whose volume holds
    its lower layers. shared: a folder of the host's, shared by QEMU, on a
    host file system of that name, whose limits it has. served: a share that
    the guest's own server serves from that file system's volume."""

    def __init__(self, name, mkfs, mib, modules, largest, allocates=False, past_volume=None,
                 unix=True, mount=None, pages=None, no_mount=None, releases=tuple(RELEASES),
                 zeroes=None, program=None, limited_from=None, for_kernel=None,
                 words=(KERNELS, None), options=None, over=None, shared=None, served=None):
        self.name, self.mib, self.modules = name, mib, modules
        self.options, self.over, self.shared, self.served = options, over, shared, served
        self.words, self.why_not_words = words
        self.for_kernel = for_kernel
        self.limited_from = limited_from or {}
        self.releases = releases
        self.zeroes = (releases if allocates else ()) if zeroes is None else zeroes
        self.package, self.mkfs = mkfs or (None, None)
        self.largest, self.allocates, self.past_volume = largest, allocates, past_volume
        self.unix, self.type = unix, mount or name
        self.pages, self.no_mount = pages, no_mount
        self.program = program

    def mounts_with(self, pages):
        """Whether a kernel whose pages are this many bytes mounts it."""
        return self.pages is None or self.pages == pages

    def mkfs_for(self, release):
        """The command that makes a volume that the kernel of that Debian
        release mounts, given the image last."""
        if self.for_kernel:
            settings, words = self.for_kernel
            path = settings.format(RELEASES[release])
            if os.path.exists(path):
                return self.mkfs + [word.format(path) for word in words]
        return self.mkfs

    def largest_count(self, kernel, release, version):
        """The largest count that succeeds on a kernel of that word size,
        Debian release and version (None: only the free space stops a file)."""
        if release in self.limited_from and version < self.limited_from[release]:
            return PAGE_CACHE[kernel]
        return self.largest[kernel] if self.largest else None

    def refusal(self, length, growth, room, volume, largest, release):
        """The line with which the length call refuses length (None: it does
        not), growth bytes past the file's end, with room bytes free on a
        volume of volume bytes, where the largest count is largest, in a
        kernel of that Debian release."""
        if largest and length > largest * MiB:
            return EFBIG
        if self.allocates and growth > room:
            past_volume = (self.past_volume or {}).get(release)
            return past_volume if past_volume and length > volume else ENOSPC
        return None


def on_every_kernel(count):
    return dict.fromkeys(KERNELS, count)


# A 64-bit kernel and a 32-bit one: 2^51 - 2^20 bytes fits in the first, and
# the second stops at 16 TiB - 4 KiB, whose last whole MiB is count 16777215.
PAGE_CACHE = {64: LARGEST, 32: 16777215}
# Debian's own kernels have them as modules; the ports' kernels, built here,
# are built without.
DEBIANS = "Debian's"
FAT_CODE_PAGES = ["nls_cp437", "nls_ascii"]
# The checksums that ext4, xfs, btrfs and f2fs ask the kernel's crypto API
# for, as modules that nothing loads by itself in a guest without modprobe.
# Linux 7.2 computes them in its library, and has no such module: it is
# loaded where the kernel has it.
CHECKSUMS = ("crc32c_generic", "crc32_generic")
FILESYSTEMS = [
    FileSystem("tmpfs", None, 0, [], PAGE_CACHE),
    FileSystem("ext4", ("e2fsprogs", ["mkfs.ext4", "-q", "-b", "4096"]), 64, ["ext4", "crc32c_generic"],
               on_every_kernel(16777215)),
    FileSystem("ext4-1k", ("e2fsprogs", ["mkfs.ext4", "-q", "-b", "1024"]), 64, ["ext4", "crc32c_generic"],
               on_every_kernel(4194303), mount="ext4"),
    # Debian 13's mkfs.xfs makes volumes that Linux 5.10 refuses to mount,
    # unless it is given xfsprogs' settings for that kernel.
    FileSystem("xfs", ("xfsprogs", ["mkfs.xfs", "-q"]), 320, ["xfs", "crc32c_generic"], PAGE_CACHE,
               for_kernel=("/usr/share/xfsprogs/mkfs/lts_{}.conf", ["-c", "options={}"])),
    FileSystem("btrfs", ("btrfs-progs", ["mkfs.btrfs", "-q"]), 128, ["btrfs", "crc32c_generic"], PAGE_CACHE),
    FileSystem("f2fs", ("f2fs-tools", ["mkfs.f2fs", "-q"]), 64, ["f2fs", "crc32_generic"],
               on_every_kernel(4129111), pages=4096,
               no_mount="all but ppc64el, whose pages are 64 KiB"),
    # vfat and exfat (in 5.10 and 6.1) write out every grow, and their cases
    # fill the volume twice: the smaller it is, the sooner an emulated board
    # has filled it. A count of 64 is then past its free space.
    FileSystem("vfat", ("dosfstools", ["mkfs.vfat"]), 40, ["vfat"] + FAT_CODE_PAGES, on_every_kernel(4095),
               allocates=True, unix=False),
    # Linux 7.2 says a length past the whole volume has no room, as for any
    # other length past the free space.
    FileSystem("exfat", ("exfatprogs", ["mkfs.exfat"]), 40, ["exfat"], None, allocates=True,
               past_volume=dict.fromkeys((11, 12, 13), EFBIG), unix=False, zeroes=(11, 12)),
    # Debian 14's kernel has the new ntfs driver in ntfs3's place.
    FileSystem("ntfs", ("ntfs-3g", ["mkfs.ntfs", "--quiet", "--fast", "--force"]), 72, ["ntfs3"],
               None, allocates=True, past_volume={13: EFBIG}, unix=False, mount="ntfs3",
               releases=(13,), zeroes=()),
    # Debian 14's kernel mounts NTFS with Linux 7's new ntfs driver: sparse,
    # as ntfs-3g. Its module breaks Debian 14's armhf kernel in the next
    # program that runs, every boot.
    FileSystem("ntfs-7", ("ntfs-3g", ["mkfs.ntfs", "--quiet", "--fast", "--force"]), 72, ["ntfs"],
               PAGE_CACHE, unix=False, mount="ntfs", releases=(14,),
               words=((64,), "Linux 7.2's ntfs module hits a kernel BUG (mm/highmem.c) in Debian 14's "
                      "32-bit (armhf) kernel once loaded")),
    # 4 TiB; Linux 5.10 took the limit in 5.10.226.
    FileSystem("udf", ("udftools", ["mkudffs", "--blocksize=512"]), 64, ["udf"],
               on_every_kernel(4194304), limited_from={11: (5, 10, 226)}),
    # A container's root: its image's files in a lower layer (on an ext4
    # volume), what it writes in an upper one (a tmpfs). A file opened to be
    # written is copied up whole first, and grows as tmpfs's do.
    FileSystem("overlay", None, 0, ["overlay"], PAGE_CACHE, over="ext4", no_mount=DEBIANS),
    # A folder of the host's that QEMU shares (virtio 9p), on the host's
    # ext4, which takes the length and sets the limit. The guest caches no
    # length: each it reads is the host's.
    FileSystem("9p", None, 0, ["9p", "9pnet_virtio"], on_every_kernel(16777215), shared="ext4",
               options="trans=virtio,version=9p2000.L,cache=none",
               no_mount=DEBIANS + ", but not on the Raspberry Pi or Malta boards"),
    # A server's share: the kernel's own server (nfsd) serves the ext4 volume
    # to the kernel's client over the loopback, and the server's file system
    # takes the length and sets the limit.
    *(FileSystem(f"nfs-{version}", None, 0, ["nfsd", module], on_every_kernel(16777215),
                 served="ext4", mount="nfs", options=options, program="mount.nfs",
                 no_mount=DEBIANS)
      for version, module, options in (("3", "nfsv3", "vers=3,nolock"),
                                       ("4.2", "nfsv4", "vers=4.2"))),
    # NTFS as most systems mount it: ntfs-3g, through FUSE. Its grows are
    # sparse, so a file fills nothing, and its limit is the page cache's.
    FileSystem("ntfs-3g", ("ntfs-3g", ["mkfs.ntfs", "--quiet", "--fast", "--force"]), 72, ["fuse"],
               PAGE_CACHE, unix=False, program="ntfs-3g", no_mount="all, through FUSE"),
]
BY_NAME = {fs.name: fs for fs in FILESYSTEMS}


def fat_table(image):
    """Where a FAT volume's first table starts, past its reserved sectors,
    read from its boot sector; a grow writes its clusters' entries there."""
    with open(image, "rb") as volume:
        boot = volume.read(16)
    return int.from_bytes(boot[11:13], "little") * int.from_bytes(boot[14:16], "little")


def ext4_journal(image):
    """Where a fresh ext4 volume's journal has its first transaction: the
    block after the journal's own superblock (debugfs, of e2fsprogs)."""
    import subprocess  # pylint: disable=import-outside-toplevel ; only where volumes are made
    found = subprocess.run(["debugfs", "-R", "bmap <8> 1", image], capture_output=True, text=True,
                           check=True)
    return int(found.stdout.split()[-1]) * 4096


class Fault:
    """A volume of the file system fs on a disk that fails: QEMU's blkdebug
    driver fails with EIO every write that covers the byte that spot(image)
    finds in a fresh volume's image. kind: "data", the byte lies in what a
    grow of the volume writes (bad sectors under a fill); or "records", in
    the file system's own records (its allocation table, its journal), which
    a change of length writes; or "pulled", the disk is taken away whole
    while a grow runs (spot is None). The volume is named fs-NAME, and mounted with the
    options, where it has some."""

    def __init__(self, name, fs, spot, kind, options=None):
        self.name, self.filesystem, self.spot, self.kind = f"{fs}-{name}", BY_NAME[fs], spot, kind
        self.options = options


def three_fifths(image):
    """Well inside what a grow of a fresh volume writes, past its tables."""
    return os.path.getsize(image) * 3 // 5 // 512 * 512


FAULTS = [
    *(Fault("bad-sectors", fs, three_fifths, "data") for fs in ("vfat", "exfat", "ntfs")),
    Fault("bad-fat", "vfat", fat_table, "records"),
    # The journal commits when the tool flushes the file, not before on a
    # timer of its own: the failed commit is the tool's.
    Fault("bad-journal", "ext4", ext4_journal, "records", options="commit=600"),
    # A card pulled out during a grow: its disk is taken away whole.
    Fault("pulled", "vfat", None, "pulled"),
]
FAULTS_BY_NAME = {fault.name: fault for fault in FAULTS}


def spoken(words):
    """The words as a list is said: "a", "a and b", "a, b and c"."""
    return " and ".join(filter(None, [", ".join(words[:-1]), words[-1]]))


def table():
    """The README's table: what each file system does with a length."""
    def reason(line):
        return line.split(": ", 1)[1]

    def largest(fs, kernel):
        if kernel not in fs.words:
            return "—"
        if fs.largest is None:
            return "the free space"
        return "every count" if fs.largest[kernel] == LARGEST else f"{fs.largest[kernel]:,}"

    def past_largest(fs):
        counts = [fs.largest[k] for k in fs.words] if fs.largest else []
        if not counts or min(counts) == LARGEST:
            return "—"
        return reason(EFBIG) + (" (32-bit)" if max(counts) == LARGEST else "")

    def past_free(fs):
        if not fs.allocates:
            return "—"
        past_volume = ""
        if fs.past_volume:
            where = [RELEASES[r] for r in fs.releases if r in fs.past_volume]
            lines = set(fs.past_volume.values())
            past_volume = f"; past the volume's size, {reason(lines.pop())}" + (
                f" in {spoken(where)}" if len(where) < len(fs.releases) else "")
        return f"{reason(ENOSPC)}{past_volume}; the file is left as it was"

    def kernels(fs):
        words = "" if fs.words == KERNELS else " " + spoken([f"{k}-bit" for k in fs.words])
        if fs.releases != tuple(RELEASES):
            return " and ".join(f"Debian {r}'s" for r in fs.releases) + words
        return fs.no_mount or "all"

    def growing(fs):
        if not fs.allocates:
            return "sparse"
        if fs.zeroes == fs.releases:
            return "allocated and zeroed"
        if not fs.zeroes:
            return "allocated"
        kinds = {}  # each kind of growing, with the kernels that grow so, in order
        for r in fs.releases:
            kinds.setdefault("allocated and zeroed" if r in fs.zeroes else "allocated",
                             []).append(RELEASES[r])
        return ", ".join(f"{kind} in {spoken(kernels)}" for kind, kernels in kinds.items())

    rows = [["file system", "kernels", *(f"largest count, {k}-bit" for k in KERNELS),
             "growing", "past the largest", "past the free space"],
            ["---"] * 2 + ["---:"] * len(KERNELS) + ["---"] * 3]
    for fs in FILESYSTEMS:
        rows.append([fs.name, kernels(fs), *(largest(fs, k) for k in KERNELS), growing(fs),
                     past_largest(fs), past_free(fs)])
    return "".join("| " + " | ".join(row) + " |\n" for row in rows)


def main(argv):
    if argv[1:] == ["--names"]:
        print("\n".join(fs.name for fs in FILESYSTEMS))
        return 0
    if argv[1:] == ["--mkfs"]:
        print("\n".join(f"{fs.mkfs[0]} {fs.package}" for fs in FILESYSTEMS if fs.mkfs))
        return 0
    if argv[1:] == ["--table"]:
        sys.stdout.write(table())
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="utf-8") as readme:
            if table() in readme.read():
                print(f"{argv[2]} has the file systems' table as the tests expect it")
                return 0
        print(f"{argv[2]} does not have the file systems' table as the tests expect it; "
              f"it should read:\n{table()}")
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
