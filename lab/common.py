# SPDX-License-Identifier: MIT
"""What the lab's programs share, each written once: the status that tells
ctest that a test was skipped, the unit of the counts, Debian's releases
(from the file releases beside this one), and supervise(), which runs a
command that may hang: a case, a guest, a fetch."""
import contextlib
import glob
import os
import select
import signal
import subprocess
import time
from collections import namedtuple

SKIPPED = 77
MiB = 1 << 20
# A run fails when it has shown no progress (no output, no change to the file
# it works on) for STALLED seconds: it hung. One that still makes progress
# after MOST seconds fails as too slow. A busy machine makes a run slow, never
# silent, so neither limit needs to allow for the load.
STALLED = 60
MOST = 1200  # within ctest's own limit for a test, 1500 s
GRACE = 5  # between asking a run to stop with SIGTERM and killing its group

Release = namedtuple("Release", "number name kernel testing")


def debian_releases():
    """Debian's releases that the guests' kernels come from, oldest first."""
    releases = []
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "releases"),
              encoding="utf-8") as listed:
        for line in listed:
            if line.strip() and not line.startswith("#"):
                number, name, kernel, *testing = line.split()
                releases.append(Release(int(number), name, kernel, testing == ["testing"]))
    return releases


RELEASES = debian_releases()


def left_in_group(group):
    """The processes of a process group that still run (zombies have ended)."""
    try:
        os.killpg(group, 0)
    except ProcessLookupError:  # the usual answer, and a quick one
        return []
    left = []
    for path in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(path, encoding="ascii", errors="replace") as file:
                state, _, pgrp = file.read().rsplit(")", 1)[1].split()[:3]
        except (OSError, ValueError):
            continue
        if int(pgrp) == group and state != "Z":
            left.append(int(path.split("/")[2]))
    return left


def supervise(command, output, progress=lambda: None, tick=lambda process: None,
              stalled=STALLED, most=MOST, poll=0.1, **options):
    """Runs command in a process group of its own, its output going to the
    file output (its error stream too, unless options send it elsewhere),
    until it ends; or until neither its output nor progress() has changed for
    stalled seconds, or it has run for most. It is then asked to stop with
    SIGTERM, and GRACE seconds later its whole group is killed. tick(process)
    is called every poll seconds as it runs (poll: a number, or what gives
    it). Returns its status (negative:
    the signal that ended it), why it was stopped (None if it ended by
    itself) and the processes that it left running in its group, which are
    killed too."""
    options.setdefault("stderr", subprocess.STDOUT)
    with open(output, "wb") as out, subprocess.Popen(command, start_new_session=True,
                                                     **{"stdout": out, **options}) as process:
        # Its pidfd wakes the wait the moment it ends: a sleeping poll would
        # cost a quick run in a slow guest more than the run itself.
        ended = select.poll()
        ended.register(pidfd := os.pidfd_open(process.pid), select.POLLIN)
        started = seen = time.monotonic()
        state, why = None, None
        while not why:
            if ended.poll((poll() if callable(poll) else poll) * 1000):
                break
            now = time.monotonic()
            if (os.fstat(out.fileno()).st_size, progress()) != state:
                state, seen = (os.fstat(out.fileno()).st_size, progress()), now
            if now - seen > stalled:
                why = f"it hung: no output and no progress for {stalled} s"
            elif now - started > most:
                why = f"it was slow: still making progress after {most} s"
            tick(process)
        if why:
            process.terminate()
            if not ended.poll(GRACE * 1000):  # a run that ignores SIGTERM is reaped only so
                os.killpg(process.pid, signal.SIGKILL)
        os.close(pidfd)
    deadline = time.monotonic() + (0 if why else 1)  # a child dies with its parent in a moment
    while left_in_group(process.pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    left = left_in_group(process.pid)
    if why or left:
        with contextlib.suppress(ProcessLookupError):  # nothing of it is left
            os.killpg(process.pid, signal.SIGKILL)
    return process.returncode, why, [] if why else left
