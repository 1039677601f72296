#!/usr/bin/env python3
"""How long a command's answer takes to reach the page, by its size.

Run through bench/answer-bench.sh. Opens the real window under Xvfb with the
window tests' harness (its own display, session bus, WebKitWebDriver and a
throwaway home) and times inside the page each call from
`window.__clarnInvoke` to its resolved value, for answers of about 10 KB,
400 KB and 4 MB of two real commands on real fixtures:

- `last_scan`, after a scan of the caches alone with no size floor over a
  ~/.cache of N folders: the stored report is only copied and written out,
  so the page's time is mostly the answer's way to it;
- `trash_list` over a home Trash of N items, listed anew on every call (a
  Trash of 10,000 items answers about 4 MB).

`app_info` (a small answer built at once) shows the floor of a call.

With --baseline, a second window runs another build of the program (a
folder holding its clarn-desktop and clarn-window.so) on equal fixtures;
the two windows take turns call by call, so both see the same load.

The core's side of each answer is timed in a process of its own by
clarn-answer-bench on the same fixture: building the answer (copying and
writing the stored report, or listing the Trash) and wrapping it for the
page. What the page waits beyond that is the delivery.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "window"))
import window_test as harness  # noqa: E402

# Times one call in the page; the answer's size is taken after the clock
# stops, from the value the page received.
TIMED_CALL = """
const done = arguments[arguments.length - 1];
const start = performance.now();
window.__clarnInvoke(arguments[0], {}).then((value) => {
  const ms = performance.now() - start;
  const bytes = new TextEncoder().encode(JSON.stringify(value)).length;
  done({ ms, bytes });
}, (error) => done({ error: String(error) }));
"""

TARGETS = [("10 KB", 10 * 1024), ("400 KB", 400 * 1024), ("4 MB", 4 * 1024 * 1024)]

# The scan that fills the stored scan: one finding per folder of ~/.cache.
SCAN_OPTIONS = {"days": 90, "minMb": 0, "largeMb": 500, "roots": [], "only": ["caches"]}


def trash_item(i):
    """One Trash item: a name and the folder it came from, as long as a
    photo library's or a download folder's usually are."""
    name = f"IMG_2023-08-{i % 28 + 1:02}_holiday-{i:06}.jpg"
    return name, f"/home/someone/Pictures/Holidays 2023/Camera uploads/{name}"


class TrashFixture:
    """`trash_list` answers one entry per item of the home Trash, listed
    anew on every call."""
    command = "trash_list"

    def __init__(self, window):
        self.trash = os.path.join(window.session.env["XDG_DATA_HOME"], "Trash")
        self.data_home = window.session.env["XDG_DATA_HOME"]
        self.count = 0

    def resize(self, count):
        harness.fill_trash(self.data_home, [trash_item(i) for i in range(self.count, count)])
        for i in range(count, self.count):
            name = trash_item(i)[0]
            os.unlink(os.path.join(self.trash, "files", name))
            os.unlink(os.path.join(self.trash, "info", name + ".trashinfo"))
        self.count = count

    def prepare(self, window):
        pass


class ScanFixture:
    """`last_scan` answers the stored scan: a scan of the caches alone with
    no size floor stores one finding per folder of ~/.cache."""
    command = "last_scan"

    def __init__(self, window):
        self.cache = window.session.env["XDG_CACHE_HOME"]
        self.count = 0

    def resize(self, count):
        for i in range(self.count, count):
            folder = os.path.join(self.cache, f"tool-cache-{i:06}")
            os.makedirs(folder)
            with open(os.path.join(folder, "index.bin"), "wb") as f:
                f.write(b"x")
        for i in range(count, self.count):
            shutil.rmtree(os.path.join(self.cache, f"tool-cache-{i:06}"))
        self.count = count

    def prepare(self, window):
        got = window.driver.execute_async_script(harness.INVOKE, "scan", {"options": SCAN_OPTIONS})
        if not got["ok"]:
            raise RuntimeError(f"{window.label}: the scan was rejected: {got['error']}")


class Window:
    def __init__(self, label, binary):
        self.label = label
        self.session = harness.Session(binary=binary)
        self.driver = self.session.open_window()
        self.fixtures = {kind: kind(self) for kind in (TrashFixture, ScanFixture)}

    def call(self, cmd):
        got = self.driver.execute_async_script(TIMED_CALL, cmd)
        if "error" in got:
            raise RuntimeError(f"{self.label}: {cmd} was rejected: {got['error']}")
        return got

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.session.close()


def core_figures(tool, kind, window, runs):
    """The core's side of the same answer, in a process of its own on the
    same home: items, bytes, milliseconds to build the answer and to wrap
    it for the page."""
    what = "trash" if kind is TrashFixture else "scan"
    out = subprocess.run([tool, what, str(runs)], env=dict(window.session.env), check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), int(out[1]), float(out[2]), float(out[3])


def measure(windows, kind, target, runs, per_item):
    count = max(1, round(target / per_item))
    for w in windows:
        w.fixtures[kind].resize(count)
        w.fixtures[kind].prepare(w)
    cmd = kind.command
    times = {w.label: [] for w in windows}
    sizes = {w.label: w.call(cmd)["bytes"] for w in windows}  # one warm-up call each
    for r in range(runs):
        for w in windows if r % 2 == 0 else list(reversed(windows)):
            times[w.label].append(w.call(cmd)["ms"])
    return sizes, times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--core-tool", required=True)
    parser.add_argument("--baseline", help="folder with another build's clarn-desktop and clarn-window.so")
    parser.add_argument("--artifacts", required=True, help="where a window that fails leaves its screenshot")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    harness.ARGS = argparse.Namespace(binary=os.path.abspath(args.binary), artifacts=args.artifacts)

    load_before = os.getloadavg()
    windows = [Window("this build", os.path.abspath(args.binary))]
    rows = []
    try:
        if args.baseline:
            windows.append(Window("baseline", os.path.join(os.path.abspath(args.baseline), "clarn-desktop")))
        rows.append(("app_info", "—", {w.label: w.call("app_info")["bytes"] for w in windows},
                     timed(windows, "app_info", args.runs), None))
        for kind in (ScanFixture, TrashFixture):
            # Bytes per item, from an answer of 100 items.
            for w in windows:
                w.fixtures[kind].resize(100)
                w.fixtures[kind].prepare(w)
            probe = windows[0].call(kind.command)
            per_item = probe["bytes"] / 100
            for label, target in TARGETS:
                sizes, times = measure(windows, kind, target, args.runs, per_item)
                core = core_figures(args.core_tool, kind, windows[0], args.runs)
                rows.append((label, kind.command, sizes, times, core))
    finally:
        for w in windows:
            w.close()
    load_after = os.getloadavg()
    report(windows, rows, args.runs, load_before, load_after)


def timed(windows, cmd, runs):
    times = {w.label: [] for w in windows}
    for r in range(runs):
        for w in windows if r % 2 == 0 else list(reversed(windows)):
            times[w.label].append(w.call(cmd)["ms"])
    return times


def report(windows, rows, runs, load_before, load_after):
    print(f"load average before: {load_before[0]:.1f} {load_before[1]:.1f} {load_before[2]:.1f}, "
          f"after: {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f}; {os.cpu_count()} cores; "
          f"{runs} calls each, windows taking turns")
    labels = [w.label for w in windows]
    head = "| command | answer | bytes | items | core builds ms | core wraps ms |" + "".join(
        f" {lab} median ms | {lab} best ms |" for lab in labels)
    if len(labels) == 2:
        head += " baseline / this build |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for label, cmd, sizes, times, core in rows:
        if cmd == "—":
            cmd, label = label, "small"
        items = f"{core[0]:,}" if core else "—"
        core_ms = f"{core[2]:.1f} | {core[3]:.1f}" if core else "— | —"
        line = f"| {cmd} | {label} | {sizes[labels[0]]:,} | {items} | {core_ms} |"
        for lab in labels:
            line += f" {statistics.median(times[lab]):.1f} | {min(times[lab]):.1f} |"
        if len(labels) == 2:
            line += f" {statistics.median(times[labels[1]]) / statistics.median(times[labels[0]]):.1f}x |"
        print(line)


if __name__ == "__main__":
    started = time.monotonic()
    main()
    print(f"(bench took {time.monotonic() - started:.0f} s)", file=sys.stderr)
