#!/usr/bin/env python3
"""How soon the Trash view shows its rows, and how soon it answers a click,
with 300, 1,300 and 12,000 items in the Trash.

Run through bench/trash-view-bench.sh. Opens the real window under Xvfb with
the window tests' harness (its own display, session bus, WebKitWebDriver and
a throwaway home whose Trash holds the items), at 1400x1000, and works it as
a user does, with real pointer events (XTest):

- opening: from the Overview, a click on the sidebar's Trash entry. Before
  each opening one item more is put into the Trash, so that the listing the
  view asks for differs from the one it kept from the last visit (and shows
  at once); a size of 12,000 thus stands for 12,001 and the few after it. Timed from the click (the clock read before the pointer event is
  sent) to the first frame that shows the new listing, its count in the
  view's heading and rows in sight ("listing"), and to the frame after it,
  which starts once that frame is drawn ("drawn"): the core's listing, the
  answer's way to the page, and the page's work on it. (The answer's own
  arrival can no longer be seen from the page: a later answer reaches it
  through a function of the window's that cannot be wrapped. The core's
  part alone is measured by trash-listing-bench.sh.)
- clicks: the first row's check box, then the check box for all items, each
  pressed to select and again to clear. Timed from the click (the clock read
  before the pointer event is sent) to the frame after the first frame that
  shows the new selection count, that is once the change is drawn.

Frames are seen by a requestAnimationFrame loop that runs only while a
measure lasts. With --baseline, a second window runs another build of the
program (a folder holding its clarn-desktop and clarn-window.so) on an equal
Trash; the two take turns, size by size.
"""
import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "window"))
import window_test as harness  # noqa: E402
import xtest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SIZES = (300, 1300, 12000)
# A limit for a stuck run, not a measure: the old view took over a minute.
LIMIT = 600

# Installed before each measure: notes every frame whether a Trash row is
# in sight, what the selection count reads and what the heading's summary
# of the listing reads, until stopped.
PROBE = """
const b = window.__bench = { frames: [], stop: false, origin: performance.timeOrigin };
const inSight = () => {
  for (const row of document.querySelectorAll('[data-item]')) {
    const r = row.getBoundingClientRect();
    if (r.height > 0 && r.bottom > 0 && r.top < innerHeight) return true;
  }
  return false;
};
let sawRows = false;
const tick = () => {
  const at = performance.now();
  if (!sawRows) sawRows = inSight();
  const count = document.querySelector('[data-testid=trash-selection]');
  const summary = document.querySelector('[data-testid=trash-summary]');
  b.frames.push([at, sawRows, count ? count.textContent : null, summary ? summary.textContent : null]);
  if (!b.stop) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

STOP = "window.__bench.stop = true; return window.__bench;"


class Window:
    def __init__(self, label, binary, a11y):
        self.label = label
        # The tests' sessions leave the accessibility bridge out; a desktop
        # has it, and WebKit then keeps a tree of the page for it.
        self.session = harness.Session(binary=binary, env={"NO_AT_BRIDGE": "0"} if a11y else None)
        self.driver = self.session.open_window()
        self.driver.set_window_rect(width=1400, height=1000)
        self.wait("return innerWidth === 1400 && innerHeight === 1000")
        self.trash = os.path.join(self.session.env["XDG_DATA_HOME"], "Trash")
        self.count = 0

    def wait(self, script, *args, limit=harness.PATIENCE):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            value = self.driver.execute_script(script, *args)
            if value:
                return value
            time.sleep(0.05)
        raise RuntimeError(f"{self.label}: waited {limit} s for: {script}")

    def fill(self, count):
        """The home Trash holds `count` items, as a photo library leaves them."""
        harness.fill_trash(self.session.env["XDG_DATA_HOME"], [trash_item(i) for i in range(self.count, count)])
        for i in range(count, self.count):
            name = trash_item(i)[0]
            os.unlink(os.path.join(self.trash, "files", name))
            os.unlink(os.path.join(self.trash, "info", name + ".trashinfo"))
        self.count = count

    def nav(self, title):
        xtest.click(self.session, self.driver,
                    self.driver.find_element(By.CSS_SELECTOR, f"button.nav-entry[title='{title}']"))

    def frames_until(self, done):
        """Runs the probe's frames until done(bench) gives a value."""
        end = time.monotonic() + LIMIT
        while time.monotonic() < end:
            bench = self.driver.execute_script("return window.__bench")
            found = done(bench)
            if found:
                self.driver.execute_script(STOP)
                return found
            time.sleep(0.05)
        raise RuntimeError(f"{self.label}: no frame came within {LIMIT} s")

    def open_trash(self):
        """From the Overview to the Trash, with one item more in it, to the
        new listing's rows in sight: listing and drawn, in milliseconds."""
        self.nav("Overview")
        self.wait("return document.querySelector('h1').textContent === 'Overview'")
        self.fill(self.count + 1)
        shown = f"{self.count} items"
        time.sleep(0.3)
        self.driver.execute_script(PROBE)
        clicked = time.time() * 1000
        self.nav("Trash")

        def done(bench):
            start = clicked - bench["origin"]
            frames = [f for f in bench["frames"] if f[0] >= start]
            first = next((i for i, f in enumerate(frames) if f[1] and (f[3] or "").startswith(shown)), None)
            if first is None or first + 1 >= len(frames):
                return None
            return frames[first][0] - start, frames[first + 1][0] - start

        return self.frames_until(done)

    def click_and_time(self, css):
        """Clicks the element and times the click until the frame after the
        first one whose selection count differs is under way."""
        element = self.driver.find_element(By.CSS_SELECTOR, css)
        x, y = xtest.screen_point(self.driver, element)
        xtest.move_to_point(self.session, x, y)
        time.sleep(0.2)
        before = self.driver.execute_script(
            "return document.querySelector('[data-testid=trash-selection]').textContent")
        self.driver.execute_script(PROBE)
        clicked = time.time() * 1000
        xtest.click_at(self.session, x, y)

        def done(bench):
            start = clicked - bench["origin"]
            frames = [f for f in bench["frames"] if f[0] >= start]
            changed = next((i for i, f in enumerate(frames) if f[2] != before), None)
            if changed is None or changed + 1 >= len(frames):
                return None
            return frames[changed + 1][0] - start, frames[changed][2]

        return self.frames_until(done)

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.session.close()


def trash_item(i):
    name = f"IMG_2023-08-{i % 28 + 1:02}_holiday-{i:06}.jpg"
    return name, f"/home/someone/Pictures/Holidays 2023/Camera uploads/{name}"


ROW_BOX = "[data-item] input[type=checkbox]"
ALL_BOX = "[data-testid=trash-select-all]"


def measure(window, size, runs):
    print(f"  {window.label}: {size} items", file=sys.stderr, flush=True)
    window.fill(size)
    opening = [window.open_trash() for _ in range(runs)]
    clicks = []
    for _ in range(runs):
        for css in (ROW_BOX, ROW_BOX, ALL_BOX, ALL_BOX):
            ms, shown = window.click_and_time(css)
            clicks.append(ms)
    print(f"  {window.label}, {size} items: last count shown {shown!r}", file=sys.stderr, flush=True)
    return opening, clicks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--baseline", help="folder with another build's clarn-desktop and clarn-window.so")
    parser.add_argument("--artifacts", required=True, help="where a window that fails leaves its screenshot")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--a11y", action="store_true", help="with the accessibility bridge, as on a desktop")
    args = parser.parse_args()
    harness.ARGS = argparse.Namespace(binary=os.path.abspath(args.binary), artifacts=args.artifacts)
    sizes = [int(s) for s in args.sizes.split(",")]

    load_before = os.getloadavg()
    windows = [Window("this build", os.path.abspath(args.binary), args.a11y)]
    rows = []
    try:
        if args.baseline:
            windows.append(Window("baseline", os.path.join(os.path.abspath(args.baseline), "clarn-desktop"), args.a11y))
        for size in sizes:
            for w in windows:
                opening, clicks = measure(w, size, args.runs)
                rows.append((w.label, size, opening, clicks))
    finally:
        for w in windows:
            w.close()
    load_after = os.getloadavg()
    print(f"load average before: {load_before[0]:.1f} {load_before[1]:.1f} {load_before[2]:.1f}, "
          f"after: {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f}; {os.cpu_count()} cores; "
          f"{args.runs} openings and {4 * args.runs} clicks each; accessibility bridge {'on' if args.a11y else 'off'}; "
          "medians, worst in brackets")
    print("| build | items | click → new listing in sight ms | click → drawn ms | first opening: click → drawn ms "
          "| click → repaint ms |")
    print("|---|---|---|---|---|---|")
    for label, size, opening, clicks in rows:
        cols = [[o[k] for o in opening] for k in range(2)]
        cells = " | ".join(f"{statistics.median(c):.0f} ({max(c):.0f})" for c in cols)
        print(f"| {label} | {size:,} | {cells} | {opening[0][1]:.0f} | "
              f"{statistics.median(clicks):.0f} ({max(clicks):.0f}) |")

if __name__ == "__main__":
    started = time.monotonic()
    main()
    print(f"(bench took {time.monotonic() - started:.0f} s)", file=sys.stderr)
