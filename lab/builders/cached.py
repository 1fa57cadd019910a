# SPDX-License-Identifier: MIT
"""What the build fetches or makes once per machine, in its cache: each
thing a folder whose name says what made it (a package's version, a
compiler's, a recipe's)."""
import fcntl
import os
import shutil
import sys
import time

COMPLETE = ".complete"  # in a folder that was made whole


def made(path, make):
    """Makes the folder path, unless it was made whole before. Builds that
    run side by side may want it at once: the first makes it, under a lock,
    and the others wait, then find it made. make(folder) makes it in a folder
    of its own, renamed to path when whole and then marked so: a run stopped
    halfway leaves nothing that is taken for made, and the next one starts
    afresh. An error of make's leaves path unmade. Returns whether this call
    made it."""
    with open(f"{path}.lock", "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(path, COMPLETE)):
            return False
        building = f"{path}.building"
        for partial in (path, building):
            shutil.rmtree(partial, ignore_errors=True)
        make(building)
        os.rename(building, path)
        open(os.path.join(path, COMPLETE), "w", encoding="utf-8").close()
        return True


def built(path, make, stamp, built_what, started):
    """Makes the folder path with make (see made), says that it built_what
    there when this call made it, in how long since started, and writes path
    as the stamp's line; an error of make's ends the program, with what it
    says (a builder's name and its architecture, then the error)."""
    try:
        if made(path, make):
            print(f"{built_what} into {path} in {time.monotonic() - started:.0f} s")
    except RuntimeError as error:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {built_what.split(':')[0]}: {error}")
    with open(stamp, "w", encoding="utf-8") as out:
        out.write(path + "\n")
    return 0
