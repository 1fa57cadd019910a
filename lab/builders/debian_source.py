#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fetches a Debian source package, or an architecture-independent binary
package, from this machine's apt sources, through apt's own signature and
hash checks, with a private apt state: nothing in /etc/apt changes. What the
builds from Debian's source (musl, busybox, Python, the kernels) start from.

  debian_source.py PACKAGE --cache DIR [--binary]

Prints the folder under DIR that holds what was fetched. The builds also
share its run() and compiler_identity().
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cached  # noqa: E402  pylint: disable=wrong-import-position
import debian_root  # noqa: E402  pylint: disable=wrong-import-position  # this machine's sources


def apt_options(state):
    """apt's options for a state of its own under state: its lists, its
    cache and the sources it reads, none of this machine's."""
    return ["-o", f"Dir::Etc::SourceList={state}/none", "-o", f"Dir::Etc::SourceParts={state}",
            "-o", f"Dir::State::Lists={state}/lists", "-o", f"Dir::Cache={state}/cache",
            "-o", "Dir::State::status=/dev/null",
            "-o", "Debug::NoLocking=1", "-o", "APT::Sandbox::User=root",
            "-o", "{}={}".format(*debian_root.EXPIRED_TAKEN)]


def source_lists(sources):
    """The source packages' lines for this machine's apt sources, in the
    format that they are written in, and that format's file name."""
    if re.search(r"^Types:", sources, re.MULTILINE):
        return re.sub(r"^Types:.*$", "Types: deb-src", sources, flags=re.MULTILINE), "src.sources"
    return re.sub(r"^deb(\s)", r"deb-src\1", sources, flags=re.MULTILINE), "src.list"


def fetch(cache, log, package, binary=False, suite=None):
    """Fetches the package's source (or, binary, the package itself) into a
    folder of cache, kept for each package and set of sources (this
    machine's, or for the release suite); returns the
    folder, or raises with apt's own words. An index can name a version that
    the pool does not serve (yet, or any more): the newest version that an
    index names and the pool serves is taken, and the log says which, and
    why. No version that no index names is tried."""
    sources = debian_root.apt_sources(suite)
    key = hashlib.sha256(sources.encode()).hexdigest()[:16]
    where = os.path.join(cache, f"{package}-{'deb' if binary else 'source'}-{key}")

    def download(folder):
        state = os.path.join(folder, "apt")
        for partial in ("lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(state, partial))
        text, name = (sources, "host.sources" if "Types:" in sources else "host.list") \
            if binary else source_lists(sources)
        with open(os.path.join(state, name), "w", encoding="utf-8") as out:
            out.write(text)
        apt(["update"], state, folder, log)
        fetching = ["download"] if binary else ["source", "--download-only"]
        for version in versions(package, state, binary):
            if apt([*fetching, f"{package}={version}"], state, folder, log, fatal=False):
                say(log, f"took {package} {version}")
                break
            say(log, f"{package} {version} is named by an index but not served: "
                     "taking the next version that an index names")
        else:
            raise RuntimeError(f"apt-get {fetching[0]} {package}: no version that an index "
                               "names is served")
        shutil.rmtree(state)
    cached.made(where, download)
    return where


def apt(words, state, where, log, fatal=True):
    """Runs apt-get with words on the private state; returns whether it
    succeeded, or raises when it must."""
    command = ["apt-get", *apt_options(state), *words]
    with open(log, "ab") as out:
        done = subprocess.run(command, cwd=where, stdout=out, stderr=subprocess.STDOUT, check=False)
    if done.returncode != 0 and fatal:
        raise RuntimeError(" ".join(command[:1] + words) + " failed")
    return done.returncode == 0


def versions(package, state, binary):
    """The versions of the package that the indexes name, newest first."""
    shown = subprocess.run(["apt-cache", *apt_options(state),
                            *(["show"] if binary else ["showsrc", "--only-source"]), package],
                           capture_output=True, text=True, check=False).stdout
    ordered = []
    for version in set(re.findall(r"^Version: (\S+)$", shown, re.MULTILINE)):
        at = next((i for i, known in enumerate(ordered)
                   if subprocess.run(["dpkg", "--compare-versions", version, "gt", known],
                                     check=False).returncode == 0), len(ordered))
        ordered.insert(at, version)
    return ordered


def run(command, where, log, environment=None, stdin=None):
    """Runs a step of a build from source in where, its output going to
    log; raises, naming the step, when it fails."""
    with open(log, "ab") as out:
        out.write(f"+ {' '.join(command)}\n".encode())
        out.flush()
        if subprocess.run(command, cwd=where, env=environment, stdout=out, stdin=stdin,
                          stderr=subprocess.STDOUT, check=False).returncode != 0:
            raise RuntimeError(f"{' '.join(command[:2])} failed: see {log}")


def compiler_identity(triplet):
    """What names a cross compiler in a build's key: its version, as it says it."""
    return subprocess.run([f"{triplet}-gcc", "--version"], check=True, capture_output=True,
                          text=True).stdout.splitlines()[0]


def say(log, text):
    with open(log, "a", encoding="utf-8") as out:
        out.write(text + "\n")
    print(text, file=sys.stderr)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("package")
    parser.add_argument("--cache", required=True)
    parser.add_argument("--binary", action="store_true")
    options = parser.parse_args(argv[1:])
    os.makedirs(options.cache, exist_ok=True)
    print(fetch(options.cache, os.path.join(options.cache, f"{options.package}.log"),
                options.package, options.binary))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
