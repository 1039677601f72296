#!/usr/bin/env python3
"""Which way of drawing the page keeps its renderer alive, and at what cost.

Starts the real window again and again under Xvfb (the window tests'
harness: display, session bus, WebKitWebDriver, throwaway home), once per
configuration in turn, so that the machine's load falls on all of them
alike. Each start scans a small home, opens every view (the categories of
the scan included), switches the theme three times and the window's size
twice, then closes the window. Per start it records:

- a crash: the driver reporting the page crashed, the web process of the
  start gone or replaced, or the program's own line about its renderer;
- start-to-view: from asking the driver for a window until the overview is
  there with the core's answer (the Scan button enabled);
- each view switch, theme switch and size change: from the press until the
  new state is drawn (two animation frames later);
- once per configuration, what the web process runs (threads of the GL
  compositor, of Skia's GPU painting, of llvmpipe) and a screenshot of the
  Settings view, compared pixel by pixel with the first configuration's.

Usage: renderer_bench.py --binary build/clarn-desktop --shim SHIM.so
                         [--starts 30] [--out DIR] [--configs a,b]
                         [--baseline OTHER/clarn-desktop]

With --baseline, another build of the program (its window module beside
it) runs as one more configuration, "baseline", drawing as it ships,
taking turns with the others: the cost of a change to the window, start
by start under the same load.
"""
import argparse
import collections
import json
import os
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
import pixels  # noqa: E402
import window_test as harness  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

MB = 1024 * 1024
DAY = 86400
CRASH_LINE = "clarn: the page's renderer"


def configurations(shim):
    # The program turns compositing off itself unless the variable is set:
    # "0" gives WebKit's own choice back.
    return collections.OrderedDict([
        ("webkit-default", {"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}),
        ("skia-cpu-painting", {"WEBKIT_DISABLE_COMPOSITING_MODE": "0", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
        ("acceleration-never", {"WEBKIT_DISABLE_COMPOSITING_MODE": "0", "LD_PRELOAD": shim,
                                "CLARN_BENCH_ACCELERATION": "never"}),
        ("compositing-off", {}),  # the program's own choice
    ])


def write_data(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def fill_home(home):
    """Findings in several categories: caches, stale projects, a large old
    file, an old download."""
    long_ago = time.time() - 200 * DAY
    write_data(os.path.join(home, ".cache/node/blob"), 2 * MB)
    write_data(os.path.join(home, ".gradle/caches/blob"), 3 * MB)
    for i in range(6):
        project = os.path.join(home, f"Projects/site-{i}")
        write_data(os.path.join(project, "package.json"), 0)
        write_data(os.path.join(project, "node_modules/dep/blob"), MB + MB // 4)
        for root, dirs, files in os.walk(project):
            for name in dirs + files:
                os.utime(os.path.join(root, name), (long_ago, long_ago))
        os.utime(project, (long_ago, long_ago))
    for path, size in (("Documents/old-backup.img", 12 * MB), ("Downloads/tool-setup.deb", 11 * MB)):
        write_data(os.path.join(home, path), size)
        os.utime(os.path.join(home, path), (long_ago, long_ago))


def program_pids(session, binary):
    """The window programs the session's driver started."""
    real = os.path.realpath(binary)
    found, todo = [], [session.driver_process.pid]
    while todo:
        for child, _ in harness.children_of(todo.pop()):
            try:
                if os.path.realpath(f"/proc/{child}/exe") == real:
                    found.append(child)
            except OSError:
                pass
            todo.append(child)
    return found


def threads_of(pid):
    names = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().strip()] += 1
        except OSError:
            pass
    return names


def gl_threads(pid):
    names = threads_of(pid)
    return {
        "compositor": sum(n for k, n in names.items() if k.endswith("Compositor")),
        "skia_gpu": names.get("SkiaGPUWorker", 0),
        "llvmpipe": sum(n for k, n in names.items() if k.startswith("llvmpipe")),
    }


def painted(d):
    d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")


def wait_for(d, script, *args):
    return WebDriverWait(d, harness.PATIENCE, poll_frequency=0.02).until(lambda d: d.execute_script(script, *args))


def timed(action, check):
    start = time.perf_counter()
    action()
    check()
    return (time.perf_counter() - start) * 1000


def open_view(d, title):
    d.find_element(By.CSS_SELECTOR, f"button.nav-entry[title={json.dumps(title)}]").click()


class Start:
    def __init__(self):
        self.crashed = None
        self.start_to_view = None
        self.views = []
        self.themes = []
        self.sizes = []


def one_start(name, session, binary, first, out_dir):
    result = Start()
    log_before = session.log().count(CRASH_LINE)
    d = None
    app = None
    try:
        t0 = time.perf_counter()
        d = session.open_window()
        wait_for(d, "const b = document.querySelector('[data-testid=scan-button]'); return b && !b.disabled;")
        result.start_to_view = (time.perf_counter() - t0) * 1000
        apps = program_pids(session, binary)
        app = apps[-1] if apps else None
        webs = harness.web_processes(app) if app else []
        if first:
            d.execute_script("localStorage.setItem('clarn.settings.v1', JSON.stringify("
                             "Object.assign(JSON.parse(localStorage.getItem('clarn.settings.v1') || '{}'),"
                             "{ minMb: 1, largeMb: 10 })));")
            d.refresh()
            wait_for(d, "const b = document.querySelector('[data-testid=scan-button]'); return b && !b.disabled;")
        d.find_element(By.CSS_SELECTOR, "[data-testid=scan-button]").click()
        wait_for(d, "const b = document.querySelector('[data-testid=scan-button]');"
                    "return b && !b.disabled && b.textContent === 'Scan again';")
        categories = d.execute_script(
            "return [...document.querySelectorAll('.nav-categories .nav-entry')].map((e) => e.title)")
        for title in ["Health", "Uninstall", "Compress", "Ports", "Trash", "Settings", *categories, "Overview"]:
            result.views.append(timed(
                lambda: open_view(d, title),
                lambda: (wait_for(d, "return [...document.querySelectorAll('button.nav-entry[aria-current=page]')]"
                                     ".some((e) => e.title === arguments[0]) && !!document.querySelector('.content h1');",
                                  title), painted(d))))
        open_view(d, "Settings")
        rows = d.find_elements(By.CSS_SELECTOR, "[data-testid=language-card] .segmented")
        for index, theme in ((1, "light"), (2, "dark"), (0, None)):
            result.themes.append(timed(
                lambda: rows[1].find_elements(By.TAG_NAME, "button")[index].click(),
                lambda: (wait_for(d, "return (document.documentElement.dataset.theme || null) === arguments[0];",
                                  theme), painted(d))))
        for width, height in ((920, 620), (1200, 800)):
            result.sizes.append(timed(
                lambda: d.set_window_rect(width=width, height=height),
                lambda: (wait_for(d, "return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];",
                                  width, height), painted(d))))
        if first:
            rows[1].find_elements(By.TAG_NAME, "button")[1].click()
            wait_for(d, "return document.documentElement.dataset.theme === 'light';")
            painted(d)
            with open(os.path.join(out_dir, f"settings-{name}.png"), "wb") as f:
                f.write(d.get_screenshot_as_png())
            rows[1].find_elements(By.TAG_NAME, "button")[0].click()
            result.threads = {"web": gl_threads(webs[0]) if webs else None, "program": gl_threads(app)}
        if app and webs and harness.web_processes(app) != webs:
            result.crashed = "the web process was replaced"
    except WebDriverException as e:
        result.crashed = f"driver: {type(e).__name__}: {e.msg}"
    finally:
        if session.log().count(CRASH_LINE) > log_before and not result.crashed:
            result.crashed = "the program's renderer line"
        if d is not None:
            try:
                d.quit()
            except WebDriverException:
                pass
            if d in harness.LIVE_DRIVERS:
                harness.LIVE_DRIVERS.remove(d)
        # A window whose session a crash ended stays up: ended here.
        for pid in program_pids(session, binary):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    return result


def median(values):
    return statistics.median(values) if values else float("nan")


def p90(values):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]


def difference(a_path, b_path):
    a = pixels.decode_png(open(a_path, "rb").read())
    b = pixels.decode_png(open(b_path, "rb").read())
    if (a.width, a.height) != (b.width, b.height):
        return None
    differing = 0
    worst = 0
    for y in range(a.height):
        for x in range(a.width):
            pa, pb = a.at(x, y), b.at(x, y)
            if pa != pb:
                differing += 1
                worst = max(worst, max(abs(u - v) for u, v in zip(pa, pb)))
    return differing / (a.width * a.height), worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--starts", type=int, default=30)
    parser.add_argument("--out", default="/tmp/clarn-renderer-bench")
    parser.add_argument("--configs", default="")
    parser.add_argument("--baseline", default="")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    harness.ARGS = argparse.Namespace(binary=os.path.abspath(args.binary), artifacts=args.out)
    configs = configurations(os.path.abspath(args.shim))
    binaries = {name: os.path.abspath(args.binary) for name in configs}
    if args.baseline:
        configs["baseline"] = {}  # the other build's own choice
        binaries["baseline"] = os.path.abspath(args.baseline)
    if args.configs:
        configs = collections.OrderedDict((k, v) for k, v in configs.items() if k in args.configs.split(","))

    sessions = {}
    results = {name: [] for name in configs}
    try:
        for name, env in configs.items():
            sessions[name] = harness.Session(env=env, binary=binaries[name])
            fill_home(sessions[name].home)
        for i in range(args.starts):
            for name in configs:
                r = one_start(name, sessions[name], binaries[name], i == 0, args.out)
                results[name].append(r)
                print(f"start {i + 1:2} {name:20} start-to-view {r.start_to_view or float('nan'):7.0f} ms"
                      f"  views {median(r.views):5.0f} ms  crash: {r.crashed or '-'}", file=sys.stderr, flush=True)
    finally:
        for session in sessions.values():
            session.close()

    first = next(iter(configs))
    lines = ["| configuration | starts | crashes | start-to-view median / p90 ms | view switch median / p90 ms "
             "| theme switch median ms | size change median ms | web process: compositor, Skia GPU, llvmpipe threads "
             "| program's llvmpipe threads | Settings screenshot vs " + first + " |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for name, runs in results.items():
        crashes = [r for r in runs if r.crashed]
        starts = [r.start_to_view for r in runs if r.start_to_view is not None]
        views = [v for r in runs for v in r.views]
        themes = [v for r in runs for v in r.themes]
        sizes = [v for r in runs for v in r.sizes]
        threads = next((r.threads for r in runs if hasattr(r, "threads")), None)
        web = threads["web"] if threads and threads["web"] else None
        web_text = f"{web['compositor']}, {web['skia_gpu']}, {web['llvmpipe']}" if web else "?"
        program_text = str(threads["program"]["llvmpipe"]) if threads else "?"
        shot = os.path.join(args.out, f"settings-{name}.png")
        base = os.path.join(args.out, f"settings-{first}.png")
        diff = difference(base, shot) if os.path.exists(shot) and os.path.exists(base) else None
        diff_text = "?" if diff is None else f"{diff[0] * 100:.2f}% of pixels differ, by at most {diff[1]}/255"
        lines.append(f"| {name} | {len(runs)} | {len(crashes)} | {median(starts):.0f} / {p90(starts):.0f} "
                     f"| {median(views):.0f} / {p90(views):.0f} | {median(themes):.0f} | {median(sizes):.0f} "
                     f"| {web_text} | {program_text} | {diff_text} |")
        for r in crashes:
            lines.append(f"|   crash: {r.crashed} | | | | | | | | | |")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
