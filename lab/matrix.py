#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The guests' matrix: each guest by each place it ran the table on (tmpfs,
a file system's volume, a fault's volume, the static build's, the package),
with how many of the results there passed, were skipped and failed, and the
seconds that the guest took, read from the results that the guests wrote
under a build of the dev preset. Printed as text, and written beside it as
BUILD/guests.txt and as a page that a browser shows, BUILD/guests.html, where
each cell tells the reasons of its skipped and failed results.

  matrix.py BUILD
"""
import glob
import html
import os
import re
import sys

VERDICTS = ("ok", "skipped", "FAIL")


def guests(build):
    """The folder of each guest's results, by the guest's test name."""
    found = glob.glob(os.path.join(build, "tests", "*-kernel*", "results")) + \
        glob.glob(os.path.join(build, "abi", "*", "tests", "*-kernel*", "results"))
    return {os.path.basename(os.path.dirname(folder)): folder for folder in sorted(found)}


def results(folder):
    """The guest's results by place, each as its lines: "ok: NAME",
    "skipped: NAME (why)" or "FAIL: NAME ..."."""
    places = {}
    for path in sorted(glob.glob(os.path.join(folder, "*", "*"))):
        if os.path.isfile(path) and "." not in os.path.basename(path):
            with open(path, encoding="utf-8", errors="replace") as result:
                line = result.readline().strip()
            if line.split(":", 1)[0] in VERDICTS:
                places.setdefault(os.path.basename(os.path.dirname(path)), []).append(line)
    return places


def seconds(folder):
    """How long the guest took, from booting to its last result, as its
    console says, and whether it needed a second boot."""
    try:
        with open(os.path.join(folder, "console.log"), encoding="utf-8", errors="replace") as log:
            done = re.findall(r"bigfile-guest: done in ([0-9.]+) s", log.read())
    except FileNotFoundError:
        return ""
    if not done:
        return "did not finish"
    again = os.path.exists(os.path.join(folder, "console.first.log"))
    return f"{float(done[-1]):.0f} s" + (", booted twice" if again else "")


def counted(lines):
    """How many of the lines passed, were skipped and failed."""
    return [sum(line.startswith(verdict + ":") for line in lines) for verdict in VERDICTS]


def cell_text(lines):
    passed, skipped, failed = counted(lines)
    return f"{passed}/{skipped}" + (f"/{failed}!" if failed else "")


def reasons(lines):
    """The skipped and failed results' reasons, each once, with its count."""
    said = {}
    for line in lines:
        if not line.startswith("ok:"):
            verdict, rest = line.split(":", 1)
            why = re.sub(r"^\s*\S+\s*", "", rest).strip("() ") or rest.strip()
            said[f"{verdict}: {why}"] = said.get(f"{verdict}: {why}", 0) + 1
    return [f"{count} {why}" for why, count in said.items()]


def matrix(build):
    """The rows of the matrix: the places, then each guest's cells."""
    found = {name: (results(folder), seconds(folder)) for name, folder in guests(build).items()}
    places = sorted({place for places, _ in found.values() for place in places},
                    key=lambda place: (place not in ("tmpfs", "static"), "-" in place, place))
    return places, found


def text(places, found):
    """The matrix as lines of text: a column a place, its name above it."""
    width = max([len(name) for name in found] + [5])
    rows = {name: [cell_text(by_place[place]) if place in by_place else "-" for place in places]
            for name, (by_place, _) in found.items()}
    widths = [max(len(cells[i]) for cells in rows.values()) for i in range(len(places))]
    starts = [width + 1 + sum(w + 1 for w in widths[:i]) for i in range(len(places))]
    lines = ["passed/skipped(/failed!) results by guest and place, and each guest's seconds", ""]
    for index, place in enumerate(places):
        line = [" "] * starts[index] + list(place)
        for above in starts[:index]:
            line[above] = "|"
        lines.append("".join(line))
    for name, cells in rows.items():
        lines.append(f"{name:<{width}} " + " ".join(f"{cell:<{w}}" for cell, w in zip(cells, widths))
                     + f"  {found[name][1]}")
    total = [sum(counted(results_)[i] for by_place, _ in found.values()
                 for results_ in by_place.values()) for i in range(3)]
    lines += ["", f"{len(found)} guests: {total[0]} passed, {total[1]} skipped, {total[2]} failed"]
    return "\n".join(lines) + "\n"


def page(places, found):
    colour = {"ok": "#d6f5d6", "skipped": "#eeeeee", "FAIL": "#f7c6c6"}
    rows = []
    for name, (by_place, took) in found.items():
        cells = []
        for place in places:
            lines = by_place.get(place)
            if not lines:
                cells.append("<td></td>")
                continue
            passed, skipped, failed = counted(lines)
            worst = "FAIL" if failed else "ok" if passed else "skipped"
            cells.append(f'<td style="background:{colour[worst]}" title="'
                         f'{html.escape(chr(10).join(reasons(lines)))}">{cell_text(lines)}</td>')
        rows.append(f"<tr><th>{html.escape(name)}</th><td>{html.escape(took)}</td>"
                    + "".join(cells) + "</tr>")
    head = "".join(f"<th>{html.escape(place)}</th>" for place in places)
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>bigfile: the guests"
            "</title><style>td,th{padding:2px 6px;font:13px sans-serif;text-align:right}"
            "th{text-align:left}</style></head><body>\n<p>Passed/skipped(/failed!) results of "
            "each guest on each place; hover a cell for the reasons of its skipped and "
            "failed results.</p>\n<table><tr><th>guest</th><th>seconds</th>" + head + "</tr>\n"
            + "\n".join(rows) + "\n</table></body></html>\n")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    places, found = matrix(argv[1])
    if not found:
        print(f"no guest has run in {argv[1]}")
        return 0
    shown = text(places, found)
    with open(os.path.join(argv[1], "guests.txt"), "w", encoding="utf-8") as out:
        out.write(shown)
    with open(os.path.join(argv[1], "guests.html"), "w", encoding="utf-8") as out:
        out.write(page(places, found))
    print(shown, end="")
    print(f"(also as a page: {os.path.abspath(os.path.join(argv[1], 'guests.html'))})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
