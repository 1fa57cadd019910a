#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The guest's side: what its init runs, inside the real kernel. It loads
the modules that the host chose, mounts each volume that the host made,
runs the table of cases (cases.py) on each place, side by side as the
guest's processors allow, with the paced volumes first, and writes every
result on the console, where the host's driver (driver.py) reads them; then
it tries the Debian package with the guest's own dpkg, where it has one.
What it runs where is plan.py's; /guest/config.json says what this boot
has."""
import glob
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402  pylint: disable=wrong-import-position
from common import MiB  # noqa: E402  pylint: disable=wrong-import-position
from plan import (CANNOT_RUN, MARK, PACED, STATIC, STATIC_VOLUME, fault_cases, fault_of,  # noqa: E402  pylint: disable=wrong-import-position
                  filesystem_of, guest_cases, say, static_cases)

# What the guest writes on its root beside dpkg's database, which it checks
# before the tables run: dpkg's records and the package's files, Python's
# compiled cases, and room to spare.
ROOM_MIB = 4
# Once the paced volumes' grows start, the guest keeps at most DIRTY bytes of
# unwritten data in its page cache, so that each step of a fill waits for the
# disk, whose writes QEMU holds to its pace (driver.py's PACE).
DIRTY = 1 * MiB
SMALL_MEMORY_MIB = 128  # a board with less runs one table at a time (see small_memory)
LOOPBACK = "127.0.0.1"  # where the guest's own server serves it
SERVE_SECONDS = 60  # each step of starting the NFS server took a second or two
SHARE_TAG = "share"  # QEMU's name for the host's folder (driver.py's shared_folder)
PARTITIONS_SECONDS = 60  # an SD card is seen some seconds after its driver loads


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
    the options if given, or fs's own."""
    options = options or fs.options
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


def serve(export):
    """Serves the folder export over NFS to this guest alone, over the
    loopback, with the kernel's server; returns None, or the verdict on the
    cases that it cannot serve and why: skipped where the guest has not the
    server's programs (those built from source), failed where they fail.
    Version 4's clients open no file in the server's grace period: it is made
    the shortest, 10 s. The server keeps its version 4 clients through
    nfsdcld: Linux 7.2's has no other way, and without it waited 110 s for
    the daemon before it served. exportfs writes the table of exports that
    rpc.mountd reads: Debian 14's exits at once without it."""
    steps = [["busybox", "ip", "link", "set", "lo", "up"],
             ["busybox", "mount", "-t", "nfsd", "nfsd", "/proc/fs/nfsd"],
             ["busybox", "mount", "-t", "rpc_pipefs", "rpc_pipefs", "/var/lib/nfs/rpc_pipefs"],
             ["nfsdcld"], ["rpcbind", "-w"], ["exportfs", "-ra"], ["rpc.mountd"],
             ["rpc.nfsd", "2"]]
    missing = [step[0] for step in steps if not shutil.which(step[0])]
    if missing:
        return "skipped", f"the guest has no {', '.join(missing)}"
    say("serving", export, "over NFS")
    for folder in ("/var/lib/nfs/rpc_pipefs", "/var/lib/nfs/nfsdcld", "/run", "/etc"):
        os.makedirs(folder, exist_ok=True)
    # rpcbind runs as the user _rpc, whom the guest's root, unpacked and
    # never installed, does not have.
    with open("/etc/passwd", "a", encoding="ascii") as users:
        users.write("_rpc:x:100:65534::/run/rpcbind:/usr/sbin/nologin\n")
    pathlib.Path("/etc/exports").write_text(
        f"{export} {LOOPBACK}(rw,no_root_squash,insecure,no_subtree_check,fsid=1)\n",
        encoding="ascii")
    for step in steps:
        if step[0] == "rpc.nfsd":
            for setting in ("nfsv4gracetime", "nfsv4leasetime"):
                pathlib.Path("/proc/fs/nfsd", setting).write_text("10", encoding="ascii")
        try:
            done = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, check=False, timeout=SERVE_SECONDS)
        except subprocess.TimeoutExpired:
            return "FAIL", f"{' '.join(step)} did not end in {SERVE_SECONDS} s"
        if done.returncode != 0:
            return "FAIL", f"{' '.join(step)} failed: {done.stdout.strip()}"
    say("served", export, "over NFS")
    return None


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
                for name in ["tmpfs", *volumes, *config["elsewhere"], *config["absent"]]}
    if config["static"]:
        cases_on[STATIC] = static_cases(release, config["abi_untested"])
    places, unmounted = {"tmpfs": None, **({STATIC: None} if config["static"] else {})}, {}
    for name in volumes:
        options = fault_of(name).options if fault_of(name) else None
        places[name], unmounted[name] = mount(filesystem_of(name), name, devices.get(name),
                                              cases_on[name], options)
    served = {filesystem_of(name).served for name in config["elsewhere"]} - {None}
    serving = {export: serve(places[export]) if places.get(export)
               else ("skipped", f"{export} is not mounted") for export in served}
    for name in config["elsewhere"]:
        fs = filesystem_of(name)
        if fs.shared:  # the host's folder, by QEMU's tag for it
            places[name], unmounted[name] = mount(fs, name, SHARE_TAG, cases_on[name])
        elif fs.served and serving[fs.served]:
            verdict, why = serving[fs.served]
            places[name], unmounted[name] = None, every_case(
                verdict, f"the guest cannot serve {fs.served}: {why}", cases_on[name])
        elif fs.served:
            places[name], unmounted[name] = mount(fs, name, f"{LOOPBACK}:{places[fs.served]}",
                                                  cases_on[name])
        elif places.get(fs.over):  # an overlay's cases mount their own, over its volume
            places[name], unmounted[name] = places[fs.over], None
        else:
            places[name], unmounted[name] = None, every_case(
                "skipped", f"{fs.name}'s lower layers are on {fs.over}, which is not mounted",
                cases_on[name])
    if config["shell"]:
        say("a shell, in place of the table: the volumes are under /mnt, the builds and the "
            "cases in /guest (python3 /guest/cases.py --help); exit ends the guest")
        subprocess.run([shutil.which("busybox"), "sh"], check=False)
        return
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
    # The places that no disk's volume holds (an overlay, a host's folder, a
    # share of the guest's own server) wait too: with them beside it, a
    # paced grow on Malta's mips64el once ran its 7 s whole unseen by the
    # table that was to stop it.
    quiet = [name for name in places if name not in paced and name not in filling
             and name not in config["elsewhere"]] \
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


if __name__ == "__main__":
    inside()
