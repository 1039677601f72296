#!/usr/bin/env python3
"""The real window under Xvfb, driven by WebKitWebDriver.

Starts its own X server, session bus and driver; the application runs with a
throwaway HOME and XDG folders, so the machine's own home is never touched.
Usage: window_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import argparse
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import warnings

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.command import Command
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

ARGS = None
# How long to wait for a condition (page loaded, driver up); a limit for a
# stuck run, not a measure of speed.
PATIENCE = 60
# Every request to the driver ends within this: a window that stops
# answering fails its test with the request that hung, instead of holding
# the whole run until ctest's own limit. Scripts have PATIENCE of their own.
RemoteConnection.set_timeout(3 * PATIENCE)

INVOKE = """
const done = arguments[arguments.length - 1];
window.__clarnInvoke(arguments[0], arguments[1]).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, type: typeof error, error }));
"""

# Records every event the core delivers, then hands it on to the page.
RECORD_EVENTS = """
if (!window.__seen) {
  window.__seen = [];
  const deliver = window.__clarnEmit;
  window.__clarnEmit = (name, payload) => { window.__seen.push([name, payload]); return deliver(name, payload); };
}
"""


# Windows still open, and the test that runs now: a failing test leaves a
# screenshot of each, named in the output, so that a failure in CI shows
# what the window looked like.
LIVE_DRIVERS = []
CURRENT_TEST = ["window"]


SHOTS = [0]

# What WebKitWebDriver answers once the page's web process has ended: the
# driver's session is gone with it.
DRIVER_PAGE_CRASH = "session deleted because of page crash or hang"
# What the program itself writes on standard error when that happens.
PROGRAM_PAGE_CRASH = "clarn: the page's renderer "
# A box under the page's own background whose colour changes every frame:
# the page paints frames, and no pixel of them changes.
FRAMES_FOR_SCREENSHOT = """
if (!document.getElementById('clarn-test-frames')) {
  const box = document.createElement('div');
  box.id = 'clarn-test-frames';
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;z-index:-1;pointer-events:none;background:red';
  document.documentElement.appendChild(box);
  let flip = false;
  const frame = () => {
    if (!box.isConnected) return;
    flip = !flip;
    box.style.background = flip ? 'blue' : 'red';
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
"""


class PageCrashed(AssertionError):
    """The page's renderer ended under a test: that test fails with "the
    page crashed". Every later command to the same window raises it again;
    the run counts it once per test."""


def keep_failure_screenshot(driver):
    if getattr(driver, "page_crash", None):
        return  # nothing left to take a picture of
    os.makedirs(ARGS.artifacts, exist_ok=True)
    SHOTS[0] += 1
    name = re.sub(r"[^A-Za-z0-9_.-]", "_", CURRENT_TEST[0])
    path = os.path.join(ARGS.artifacts, f"failed-{name}-{SHOTS[0]}.png")
    try:
        saved = driver.get_screenshot_as_file(path)
    except Exception as e:  # the window may be gone: say so instead
        print(f"\nno screenshot of the failing window: {e}", file=sys.stderr, flush=True)
        return
    if saved:
        print(f"\nscreenshot of the failing window: {path}", file=sys.stderr, flush=True)


class ScreenshotResult(unittest.TextTestResult):
    """Keeps a screenshot of every open window when a test fails. A window
    whose page crashed fails the test that met the crash once: what the
    rest of that test, its subtests or its tearDown then ask of the window
    is not counted again."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._crashes_counted = set()

    def startTest(self, test):
        CURRENT_TEST[0] = test.id()
        super().startTest(test)

    def _crash_counted_already(self, test, err):
        """True for a page crash after the first that one test meets."""
        if err is None or not isinstance(err[1], PageCrashed):
            return False
        if test.id() in self._crashes_counted:
            return True
        self._crashes_counted.add(test.id())
        return False

    def _shoot(self):
        for driver in list(LIVE_DRIVERS):
            keep_failure_screenshot(driver)

    def addFailure(self, test, err):
        if self._crash_counted_already(test, err):
            return
        self._shoot()
        super().addFailure(test, err)

    def addError(self, test, err):
        if self._crash_counted_already(test, err):
            return
        self._shoot()
        super().addError(test, err)

    def addSubTest(self, test, subtest, err):
        if self._crash_counted_already(test, err):
            return
        if err is not None and not issubclass(err[0], unittest.SkipTest):
            self._shoot()
        super().addSubTest(test, subtest, err)


def run_tests(rest):
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    runner = unittest.TextTestRunner(resultclass=ScreenshotResult, verbosity=2)
    unittest.main(argv=[sys.argv[0]] + rest, testRunner=runner)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_of(pid):
    """The processes whose parent is `pid`, with their names."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if int(rest[1]) == pid:
            found.append((int(entry), name))
    return found


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for child, _ in children_of(todo.pop()):
            found.append(child)
            todo.append(child)
    return found


def process_runs(pid):
    """True while `pid` exists and is not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def web_processes(program_pid):
    """The web processes of a window program: its children that WebKit
    names after them (the kernel keeps 15 characters of a name)."""
    return [pid for pid, name in children_of(program_pid) if "WebKitWebProcess".startswith(name)]


def listeners(port):
    """The processes that listen on TCP `port`, with the descriptors they
    listen by: the listening sockets of that port (/proc/net/tcp and tcp6)
    against the descriptors of every process."""
    sockets = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                sockets.add(f"socket:[{fields[9]}]")
    found = set()
    if not sockets:
        return found
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") in sockets:
                    found.add(int(pid))
                    break
            except OSError:
                continue
    return found


def session_listens(session, port):
    """Whether a process of the session `session` listens on TCP `port`."""
    for pid in listeners(port):
        try:
            if os.getsid(pid) == session:
                return True
        except OSError:
            continue
    return False


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def threads_of(pid):
    """Each thread of `pid`: its name, its state and what it waits in, with
    the kernel's stack where it may be read: what a program that stopped
    answering was doing."""
    lines = []
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        return ["  (gone)"]
    for tid in tasks:
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"{base}/wchan") as f:
                wchan = f.read().strip()
        except OSError:
            continue
        line = f"  {tid} {name}: state {state}, in {wchan or '-'}"
        try:
            with open(f"{base}/stack") as f:
                frames = [frame.split()[-1] for frame in f.read().splitlines()[:8]]
            if frames:
                line += " (" + " < ".join(frames) + ")"
        except OSError:
            pass
        lines.append(line)
    return lines


class StartWatch:
    """Watches the program a driver starts for a new session until it listens
    on its inspector's port. Where another process listens there instead
    (`port_taken`), or the program ends or never listens (`problem`), it
    ends the driver, so that the request for the session fails at once
    instead of waiting for good."""

    def __init__(self, session, before):
        self.session = session
        self.before = before
        self.port_taken = None
        self.problem = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _end_driver(self, program=None):
        for pid, kill in ((self.session.driver_process.pid, os.killpg), (program, os.kill)):
            try:
                if pid is not None:
                    kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def _run(self):
        try:
            self._watch()
        except Exception as e:  # noqa: BLE001 - a watch that fails only stops watching
            print(f"the start of the window was not watched: {e}", file=sys.stderr, flush=True)

    def _program(self):
        started = [pid for pid in self.session.program_pids() if pid not in self.before]
        return started[0] if len(started) == 1 else None

    # Longer than any start takes on a busy machine, and shorter than the
    # limit of the request for the session, so that the test fails with
    # what the program was doing.
    LIMIT = 2 * PATIENCE

    def _watch(self):
        begun = time.monotonic()
        program, port, found_at = None, None, None
        while not self._stop.wait(0.1):
            now = time.monotonic()
            if program is None:
                program = self._program()
                if program is None:
                    if now - begun > self.LIMIT:
                        self.problem = f"the driver started no program that kept running, within {self.LIMIT} s"
                        self._end_driver()
                        return
                    continue
                found_at = now
            if port is None:
                try:
                    with open(f"/proc/{program}/environ", "rb") as f:
                        environ = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
                    port = int(environ[b"WEBKIT_INSPECTOR_SERVER"].rsplit(b":", 1)[1])
                except (OSError, KeyError, ValueError):
                    if not process_runs(program):
                        self.problem = "the program ended before its inspector listened"
                        self._end_driver()
                        return
                    continue
            ours = {program, *descendants(program)}
            holders = listeners(port)
            if holders & ours:
                return
            if holders:
                others = ", ".join(f"{pid} ({process_name(pid)})" for pid in sorted(holders))
                self.port_taken = f"the inspector's port {port} was taken by {others}"
                self.problem = self.port_taken
                self._end_driver(program)
                return
            if not process_runs(program):
                self.problem = f"the program ({program}) ended before its inspector listened on port {port}"
                self._end_driver()
                return
            if now - found_at > self.LIMIT:
                threads = "\n".join(threads_of(program))
                self.problem = (f"the program ({program}) did not listen on its inspector's port {port} "
                                f"within {self.LIMIT} s; its threads:\n{threads}")
                self._end_driver(program)
                return


class Session:
    """Xvfb, a session bus, WebKitWebDriver and the fixture folders.

    `env` adds variables to the application's environment. `as_user` runs
    the whole session (display, bus, driver and application) as that uid
    when the test runs as root: some behaviour differs for root's own
    processes, which the ports view never offers to stop."""

    def __init__(self, color_scheme="light", env=None, as_user=None, binary=None):
        self.color_scheme = color_scheme
        self.uid = as_user if as_user is not None and os.geteuid() == 0 else None
        self.tmp = tempfile.TemporaryDirectory(prefix="clarn-window-")
        root = self.tmp.name
        self.home = os.path.join(root, "home")
        self.env = {
            # Only the system's own programs: the scan must not meet a real
            # docker client that lives in /usr/local/bin on some machines.
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        self.env.update(env or {})
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self.binary = binary or ARGS.binary
        self.portal = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portal.py")
        if self.uid is not None:
            self._hand_over(root)
        self.log_path = os.path.join(root, "driver.log")
        self.children = []
        self._start_display()
        self._start_driver()

    def _hand_over(self, root):
        """Gives the fixture folders, and copies of the programs the session
        runs, to the session's user: the checkout may be out of its reach.
        The window module goes along, since the program looks for it in its
        own folder."""
        module = os.path.join(os.path.dirname(os.path.abspath(self.binary)), "clarn-window.so")
        for program in (self.binary, module, self.portal):
            shutil.copy2(program, root)
        self.binary = os.path.join(root, os.path.basename(self.binary))
        self.portal = os.path.join(root, os.path.basename(self.portal))
        os.chown(root, self.uid, self.uid)
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                os.chown(os.path.join(folder, name), self.uid, self.uid)

    def as_session_user(self, argv):
        """The command line that runs `argv` as the session's user."""
        if self.uid is None:
            return list(argv)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups", "--", *argv]

    def _start_display(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            self.as_session_user(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"]),
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        self.children.append(xvfb)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_driver(self):
        # The port is free when picked, but another program (another
        # window test running beside this one) may take it before the driver
        # binds it. The driver then ends, and another port is tried; only a
        # listening socket of the driver's own session counts as up, never
        # whoever else answers on that port.
        for _ in range(5):
            self.port = free_port()
            if self._driver_listens_on(self.port):
                return
        self._fail("WebKitWebDriver found no free port")

    def _driver_listens_on(self, port):
        # The desktop's colour preference comes from a portal on the
        # session bus, up before the driver starts the application.
        driver = self._start_driver_process(
            ["dbus-run-session", "--", sys.executable, self.portal, self.color_scheme, "--",
             "WebKitWebDriver", f"--port={port}"], port, stdin=subprocess.PIPE)
        if driver is None:
            return False
        self.driver_process = driver
        self.children.append(driver)
        return True

    def _start_driver_process(self, argv, port, stdin=subprocess.DEVNULL):
        """Starts a driver that should listen on `port`: the process once it
        listens, or None when it ended first (the port was taken)."""
        with open(self.log_path, "ab") as log:
            driver = subprocess.Popen(
                self.as_session_user(argv), env=self.env, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)

        def settled(_):
            if driver.poll() is not None:
                return "ended"
            return "ours" if session_listens(driver.pid, port) else False

        outcome = WebDriverWait(None, PATIENCE, poll_frequency=0.1).until(settled)
        if outcome == "ours":
            return driver
        if driver.poll() is None:
            os.killpg(driver.pid, signal.SIGKILL)
        driver.wait()
        return None

    def set_color_scheme(self, scheme):
        # A driver started again later begins with it.
        self.color_scheme = scheme
        self.driver_process.stdin.write(scheme.encode() + b"\n")
        self.driver_process.stdin.flush()

    def _fail(self, what):
        raise RuntimeError(f"{what}; log:\n{self.log()}")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def program_pids(self):
        """The window programs this session's driver started that still run.
        A program's own short-lived children that look at mounts (copies of
        it that never run anything else) are no window programs."""
        real = os.path.realpath(self.binary)
        found = []
        for pid in descendants(self.driver_process.pid):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == real:
                    found.append(pid)
            except OSError:
                continue
        return [pid for pid in found if not any(pid in [child for child, _ in children_of(other)] for other in found)]

    def open_window(self, *extra_args):
        # The driver picks the port the program's inspector is to listen on
        # (free when picked), and starts the program with it. Another test
        # beside this one may take that port before the program binds it:
        # the driver then waits for good on whoever holds it. So the start
        # is watched: a port that another process took makes a new driver
        # start the program again, where no other window of this session
        # runs; a program that ends or never listens fails the test with
        # what it was doing.
        for _ in range(3):
            before = set(self.program_pids())
            watch = StartWatch(self, before)
            try:
                driver = self._new_session(extra_args)
            except Exception:
                watch.stop()
                if watch.port_taken and not before:
                    with open(self.log_path, "a", encoding="utf-8") as log:
                        log.write(f"test: {watch.port_taken}; the window starts again under a new driver\n")
                    self._start_driver()
                    continue
                if watch.problem:
                    self._fail(f"the window did not open: {watch.problem}")
                raise
            watch.stop()
            started = [pid for pid in self.program_pids() if pid not in before]
            return self._watch(driver, started[0] if len(started) == 1 else None)
        self._fail("the window did not open: its inspector's port was taken three times")

    def _new_session(self, extra_args):
        options = Options()
        options.binary_location = self.binary
        options.add_argument("--automation")
        for arg in extra_args:
            options.add_argument(arg)
        options.set_capability("browserName", "clarn")
        with warnings.catch_warnings():
            # Selenium 4.8 warns about its own capability names.
            warnings.simplefilter("ignore", DeprecationWarning)
            return webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)

    def attach_window(self, program_pid):
        """A new driver session on a window that is already up, its first
        session gone with its page: a driver of its own, pointed at the
        window's inspector address (WebKitWebDriver --target)."""
        with open(f"/proc/{program_pid}/environ", "rb") as f:
            environ = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        target = environ[b"WEBKIT_INSPECTOR_SERVER"].decode()
        for _ in range(5):
            port = free_port()
            process = self._start_driver_process(["WebKitWebDriver", f"--port={port}", f"--target={target}"], port)
            if process is not None:
                break
        else:
            self._fail("WebKitWebDriver found no free port")
        self.children.append(process)
        options = Options()
        options.set_capability("browserName", "clarn")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        return self._watch(driver, program_pid)

    def _crash_text(self, driver_message):
        lines = [line.strip() for line in self.log().splitlines() if PROGRAM_PAGE_CRASH in line]
        said = f"; the program: {lines[-1]}" if lines else ""
        return f"WebKitWebDriver: {driver_message.strip()}{said}"

    def _watch(self, driver, program_pid):
        """The window's driver, minding crashes of its page: from the first
        sign of one (the driver's word, or the renderer the window had gone),
        every command fails with PageCrashed, and quitting ends the window's
        program, which a driver whose session died with the page leaves
        running. Screenshots get the frames they wait for."""
        driver.page_crash = None
        driver.program_pid = program_pid
        renderers = []
        execute = driver.execute

        def renderer_gone():
            return bool(renderers) and not any(process_runs(pid) for pid in renderers)

        def run(command, params):
            if driver.page_crash:
                raise PageCrashed(f"the page crashed earlier in this window ({driver.page_crash})")
            try:
                return execute(command, params)
            except WebDriverException as e:
                # A command that meets the ended renderer before the window
                # has noticed fails with another text ("Could not parse
                # script result"): the renderer's absence tells.
                if DRIVER_PAGE_CRASH not in (e.msg or "") and not renderer_gone():
                    raise
                driver.page_crash = self._crash_text(e.msg or "")
                raise PageCrashed(f"the page crashed ({driver.page_crash})") from None

        def execute_minding_crashes(command, params=None):
            if command not in (Command.SCREENSHOT, Command.ELEMENT_SCREENSHOT):
                return run(command, params)
            # The window draws its page without compositing, and then the
            # driver's screenshot waits for the page's next painted frame,
            # which an idle page never paints. A box under the page's own
            # background, repainted every frame, paints them unseen.
            run(Command.W3C_EXECUTE_SCRIPT, {"script": FRAMES_FOR_SCREENSHOT, "args": []})
            try:
                return run(command, params)
            finally:
                if not driver.page_crash:
                    run(Command.W3C_EXECUTE_SCRIPT, {"script": "document.getElementById('clarn-test-frames')?.remove();",
                                                     "args": []})

        driver.execute = execute_minding_crashes
        # The page has loaded and its module script has run once the
        # interface has rendered into #root and installed the event entry.
        WebDriverWait(driver, PATIENCE, poll_frequency=0.1).until(lambda d: d.execute_script(
            "const root = document.getElementById('root');"
            "return document.readyState === 'complete' && root && root.childElementCount > 0"
            " && typeof window.__clarnEmit === 'function';"))
        driver.set_script_timeout(PATIENCE)
        if program_pid is not None:
            renderers.extend(web_processes(program_pid))
        LIVE_DRIVERS.append(driver)
        quit = driver.quit

        def quit_keeping_failures():
            # A test that quits its window in `finally` while failing: the
            # window is kept in a picture first.
            error = sys.exc_info()[1]
            if error is not None and not isinstance(error, unittest.SkipTest):
                keep_failure_screenshot(driver)
            if driver in LIVE_DRIVERS:
                LIVE_DRIVERS.remove(driver)
            if driver.page_crash or renderer_gone():
                # The window may still be up, its page reloaded: ended here,
                # and the driver told that the session is over, so that it
                # takes a new one.
                self.end_program(driver.program_pid)
                try:
                    execute(Command.QUIT, None)
                except WebDriverException:
                    pass
                return
            quit()

        driver.quit = quit_keeping_failures
        return driver

    def end_program(self, pid):
        """Ends a window program of this session and waits until it is gone."""
        if pid is None:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
            try:
                WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: not process_runs(pid))
                return
            except TimeoutException:
                continue

    def close(self):
        if self.driver_process.stdin:
            self.driver_process.stdin.close()
        for child in reversed(self.children):
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGTERM)
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
        self.tmp.cleanup()


def invoke(driver, cmd, args=None):
    return driver.execute_async_script(INVOKE, cmd, {} if args is None else args)


def fill_trash(data_home, entries, deleted_at="2024-03-04T05:06:07"):
    """Puts entries into the home Trash under `data_home` as a file manager
    would: each (name in the Trash, original path) gets a small file in
    `files` and its record in `info`. Names and paths may be bytes that are
    not UTF-8. Returns the Trash folder."""
    trash = os.path.join(os.fsencode(data_home), b"Trash")
    os.makedirs(os.path.join(trash, b"files"), exist_ok=True)
    os.makedirs(os.path.join(trash, b"info"), exist_ok=True)
    for name, original in entries:
        name, original = os.fsencode(name), os.fsencode(original)
        with open(os.path.join(trash, b"files", name), "wb") as f:
            f.write(b"x")
        encoded = urllib.parse.quote_from_bytes(original, safe="/-_.~")
        with open(os.path.join(trash, b"info", name + b".trashinfo"), "w", encoding="ascii") as f:
            f.write(f"[Trash Info]\nPath={encoded}\nDeletionDate={deleted_at}\n")
    return os.fsdecode(trash)


# Names a file manager may leave in the Trash: other scripts, characters
# beyond the first plane, JSON's and HTML's special characters, JavaScript's
# line separators, control characters, and a byte that is not UTF-8.
TRICKY_NAMES = ["ảnh kỷ niệm.jpg", "写真フォルダ", "🧹 dọn dẹp 🗑️", 'quote " and \\ back', "<img src=x onerror=alert(1)>&amp;",
                "line\u2028para\u2029end", "tab\tand\rcr", b"latin-\xff.txt", "x" * 200]
# The keys of the Trash listing and of its entries, in the order the core writes them.
TRASH_LISTING_KEYS = ["items", "total", "count", "access", "canDeleteItems", "canRestore", "sizesPartial", "error",
                      "notes"]
TRASH_ENTRY_KEYS = ["id", "name", "path", "kind", "size", "trashedAt", "originalPath", "volume"]


class SharedWindowTest(unittest.TestCase):
    """Tests that share one window of one session, closed after the last.

    A subclass's setUpClass makes `session`, then calls
    start_shared_window(), which opens the window and readies it with
    prepare_window(). A test whose page crashes fails with "the page
    crashed", once, and the next test gets a fresh window, readied again:
    one crash is one failure, never the rest of the class's. A subclass's
    own setUp calls this one first."""

    session = None
    driver = None
    # The window's extra arguments.
    window_args = ()

    @classmethod
    def prepare_window(cls, driver):
        """What a fresh window needs before the tests use it."""

    @classmethod
    def start_shared_window(cls):
        # A setUpClass that fails gets no tearDownClass: the session is
        # closed here then.
        try:
            cls._open_shared_window()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _open_shared_window(cls):
        cls.driver = cls.session.open_window(*cls.window_args)
        cls.prepare_window(cls.driver)

    def setUp(self):
        cls = type(self)
        if cls.driver is not None and cls.driver.page_crash:
            crashed, cls.driver = cls.driver, None
            crashed.quit()
            cls._open_shared_window()

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.driver is not None:
                cls.driver.quit()
        finally:
            if cls.session is not None:
                cls.session.close()


class WindowTest(SharedWindowTest):
    @classmethod
    def setUpClass(cls):
        cls.session = Session(color_scheme="dark")
        cls.start_shared_window()

    def test_page_comes_from_the_embedded_files_under_the_policy(self):
        d = self.driver
        self.assertEqual(d.current_url, "clarn://localhost/index.html")
        self.assertEqual(d.title, "Clarn")
        # The module script ran (the page rendered); an inline script is
        # refused by the policy the page was served with.
        violation = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            document.addEventListener('securitypolicyviolation',
              (e) => done([e.effectiveDirective, e.originalPolicy]), { once: true });
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(s);
        """)
        self.assertEqual(violation[0], "script-src-elem")
        self.assertIn("script-src 'self'", violation[1])
        self.assertIsNone(d.execute_script("return window.__inlineRan === undefined ? null : true"))
        # Every file of the table answers with its own MIME type.
        kinds = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const script = document.querySelector('script[type=module]').src;
            Promise.all(['/icon.png', script].map((u) => fetch(u).then(async (r) =>
              [r.headers.get('content-type'), (await r.arrayBuffer()).byteLength])))
              .then(done, (e) => done(String(e)));
        """)
        self.assertEqual(kinds[0][0], "image/png")
        self.assertGreater(kinds[0][1], 1000)
        self.assertEqual(kinds[1][0], "text/javascript")

    def test_commands_answer_through_the_bridge(self):
        d = self.driver
        # A value (null before any scan) and the dispatcher's own rejection
        # texts come back as they were given.
        self.assertEqual(invoke(d, "last_scan"), {"ok": True, "value": None})
        self.assertEqual(invoke(d, "plan_clean"), {
            "ok": False, "type": "string",
            "error": "invalid args `ids` for command `plan_clean`: command plan_clean missing required key ids"})
        info = invoke(d, "app_info")
        self.assertTrue(info["ok"], info)
        self.assertEqual(info["value"]["autoscan"], False)

    def test_unknown_commands_are_rejected_with_plain_text(self):
        # Names that read as JSON, or hold quotes, script or characters of
        # other scripts: the rejection is that text itself, never a value.
        for name in ["app_infox", "App_info", "", "no_such_command", '{"ok":true,"value":1}', "null", '"quoted"',
                     "quét 🧹 \\ </script>\u2028"]:
            with self.subTest(name=name):
                answer = invoke(self.driver, name)
                self.assertEqual(answer, {"ok": False, "type": "string", "error": f"Command {name} not found"})

    def test_a_large_answer_arrives_whole_in_the_order_the_core_wrote(self):
        home = os.fsencode(self.session.home)
        names = [f"{i:05} ".encode() + os.fsencode(TRICKY_NAMES[i % len(TRICKY_NAMES)]) for i in range(4000)]
        trash = os.path.join(self.session.env["XDG_DATA_HOME"], "Trash")
        try:
            fill_trash(self.session.env["XDG_DATA_HOME"], [(name, os.path.join(home, b"Documents", name)) for name in names])
            # The driver's own copy of an object does not keep its key order:
            # the keys are read in the page.
            answer = self.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                window.__clarnInvoke('trash_list', {}).then((value) => done({
                  value, keys: Object.keys(value),
                  itemKeys: [...new Set(value.items.map((item) => Object.keys(item).join(' ')))] }),
                  (error) => done({ error }));""")
        finally:
            shutil.rmtree(trash, ignore_errors=True)
        self.assertNotIn("error", answer)
        listing = answer["value"]
        self.assertEqual(answer["keys"], TRASH_LISTING_KEYS)
        self.assertEqual(answer["itemKeys"], [" ".join(TRASH_ENTRY_KEYS)])
        self.assertEqual((listing["count"], listing["access"], listing["error"]), (len(names), "full", None))
        # Every entry whole, in the core's order: largest first, then by the
        # bytes of the name.
        files = os.path.realpath(os.path.join(trash, "files"))
        items = listing["items"]
        self.assertEqual(sorted(item["name"] for item in items),
                         sorted(name.decode("utf-8", "replace") for name in names))
        self.assertEqual(items, sorted(items, key=lambda item: (-item["size"], item["name"].encode())))
        for item in items:
            self.assertEqual(item["originalPath"], os.path.join(self.session.home, "Documents", item["name"]))
            if "\ufffd" not in item["name"]:
                self.assertEqual(item["path"], os.path.join(files, item["name"]))

    def test_calls_in_flight_together_each_get_their_own_answer(self):
        d = self.driver
        home = self.session.home
        folders = [os.path.join(home, f"Projects/dự án {i} 🧹") for i in range(6)]
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
        missing = [os.path.join(home, f"Projects/gone {i}") for i in range(6)]
        trash = os.path.join(self.session.env["XDG_DATA_HOME"], "Trash")
        calls = [("trash_list", {})]
        for found, gone in zip(folders, missing):
            calls += [("check_root", {"path": found}), ("check_root", {"path": gone})]
        calls[5:5] = [("list_ports", {}), ("plan_clean", {}), ("app_info", {}), ("disk_info", {}),
                      ("no_such_command", {})]
        try:
            fill_trash(self.session.env["XDG_DATA_HOME"],
                       [(f"item {i}.txt", f"{home}/Documents/item {i}.txt") for i in range(300)])
            # Started together, none awaited before the next is made: the
            # Trash listing and the ports answer from jobs while the others
            # answer at once.
            answers = d.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const settle = (p) => p.then((value) => ({ ok: true, value }),
                                             (error) => ({ ok: false, type: typeof error, error }));
                Promise.all(arguments[0].map(([cmd, args]) => settle(window.__clarnInvoke(cmd, args)))).then(done);
            """, calls)
        finally:
            shutil.rmtree(trash, ignore_errors=True)
        self.assertEqual(len(answers), len(calls))
        for (cmd, args), answer in zip(calls, answers):
            with self.subTest(cmd=cmd, args=args):
                if cmd == "check_root":
                    self.assertEqual(answer, {"ok": True, "value": args["path"] if args["path"] in folders else None})
                elif cmd == "trash_list":
                    self.assertEqual(answer["value"]["count"], 300)
                    self.assertEqual({i["name"] for i in answer["value"]["items"]}, {f"item {i}.txt" for i in range(300)})
                elif cmd == "list_ports":
                    self.assertIsInstance(answer["value"], list)
                elif cmd == "plan_clean":
                    self.assertEqual(answer["error"], "invalid args `ids` for command `plan_clean`: "
                                                      "command plan_clean missing required key ids")
                elif cmd == "app_info":
                    self.assertEqual(answer["value"]["autoscan"], False)
                elif cmd == "disk_info":
                    self.assertEqual(set(answer["value"]), {"total", "free", "used"})
                else:
                    self.assertEqual(answer, {"ok": False, "type": "string", "error": f"Command {cmd} not found"})

    def test_events_reach_the_page_in_order_as_data(self):
        d = self.driver
        d.execute_script(RECORD_EVENTS + "window.__seen.length = 0;")
        nasty = '/home/u/q"\'</script><script>window.__pwned=1</script>\n\\x'
        payloads = [json.dumps({"path": nasty, "n": i}) for i in range(50)]
        d.execute_script("window.webkit.messageHandlers.clarnTestEcho.postMessage("
                         "{ name: 'probe', payloads: arguments[0] });", payloads)
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
            lambda d: d.execute_script("return window.__seen.length") >= 50)
        seen = d.execute_script("return window.__seen")
        self.assertEqual([name for name, _ in seen], ["probe"] * 50)
        self.assertEqual([json.loads(p) for _, p in seen], [{"path": nasty, "n": i} for i in range(50)])
        self.assertIsNone(d.execute_script("return window.__pwned === undefined ? null : true"))

    def test_scan_progress_reaches_the_page(self):
        d = self.driver
        d.execute_script(RECORD_EVENTS + "window.__seen.length = 0;")
        options = {"days": 90, "minMb": 100, "largeMb": 500, "roots": [], "only": []}
        answer = invoke(d, "scan", {"options": options})
        self.assertTrue(answer["ok"], answer)

        def progress():
            return [json.loads(p) for name, p in d.execute_script("return window.__seen") if name == "scan-progress"]

        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
            lambda _: progress() and len(progress()) == 2 * progress()[0]["total"])
        records = progress()
        states = {}
        for r in records:
            states.setdefault(r["scanner"], []).append(r["state"])
        self.assertTrue(all(s == ["started", "done"] for s in states.values()), states)
        self.assertEqual(sorted(r["done"] for r in records if r["state"] == "done"),
                         list(range(1, records[0]["total"] + 1)))

    def test_page_follows_the_desktop_colour_preference(self):
        d = self.driver
        dark = "return matchMedia('(prefers-color-scheme: dark)').matches"
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(lambda d: d.execute_script(dark))
        self.session.set_color_scheme("light")
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(lambda d: not d.execute_script(dark))
        self.session.set_color_scheme("dark")
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(lambda d: d.execute_script(dark))

    def test_window_has_its_size_and_keeps_its_minimum(self):
        d = self.driver
        self.assertEqual(d.execute_script("return [window.innerWidth, window.innerHeight]"), [1200, 800])
        d.set_window_rect(width=600, height=400)
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
            lambda d: d.execute_script("return window.innerWidth") != 1200)
        self.assertEqual(d.execute_script("return [window.innerWidth, window.innerHeight]"), [920, 620])
        d.set_window_rect(width=1200, height=800)
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
            lambda d: d.execute_script("return [window.innerWidth, window.innerHeight]") == [1200, 800])

    def test_navigation_away_is_refused(self):
        d = self.driver
        # Refused before any request is made, so no network is needed.
        d.execute_script("window.location.href = 'https://example.org/elsewhere';")
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
            lambda _: "refused to leave Clarn's pages for https://example.org/elsewhere" in self.session.log())
        self.assertEqual(d.current_url, "clarn://localhost/index.html")
        self.assertIsNone(d.execute_script("return window.open('https://example.org/')"))

    def test_a_screenshot_is_kept(self):
        os.makedirs(ARGS.artifacts, exist_ok=True)
        path = os.path.join(ARGS.artifacts, "window.png")
        # Two animation frames: the page has been painted at least once.
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")
        self.assertTrue(self.driver.get_screenshot_as_file(path))
        self.assertGreater(os.path.getsize(path), 1000)


# Stands in for docker in a scan: its first call holds the scan until the
# test lets it go, or until the scan's own limit for a tool ends it.
HELD_DOCKER = """#!/bin/sh
held='{folder}'
if mkdir "$held/called" 2>/dev/null; then
  echo $$ > "$held/pid.tmp" && mv "$held/pid.tmp" "$held/pid"
  while [ ! -e "$held/release" ]; do sleep 0.05; done
fi
exit 1
"""
RELOADED_NOTICE = "The view stopped unexpectedly and was reloaded. Work in progress went on."
SCAN_BUTTON_READY = ("const b = document.querySelector('[data-testid=scan-button]');"
                     "return b && !b.disabled && b.textContent === arguments[0];")


def kill_page(program_pid):
    """Ends the web processes of a window program as a crash would; the
    process ids it ended."""
    pids = web_processes(program_pid)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


class StandInTool:
    """A stand-in for a tool the core runs, first on PATH: a script in a
    folder of its own, which also holds what the script and its test tell
    each other."""

    def __init__(self, prefix):
        self.dir = tempfile.TemporaryDirectory(prefix=prefix)

    def install(self, name, script):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        os.chmod(path, 0o755)

    def path_env(self):
        return {"PATH": f"{self.dir.name}:/usr/bin:/bin"}

    @staticmethod
    def wait_pid(folder):
        """The pid a held call writes into `folder`, once it has."""
        pid_file = os.path.join(folder, "pid")
        WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: os.path.exists(pid_file))
        with open(pid_file, encoding="ascii") as f:
            return int(f.read())


class DrawnWidgets:
    """The file into which the window writes what it draws itself, and
    where (CLARN_TEST_WIDGETS, under automation only): the message of a
    page left alone, the question and notice as the window ends."""

    def __init__(self):
        self.path = os.path.join(tempfile.gettempdir(), f"clarn-widgets-{os.getpid()}-{id(self)}.json")

    def env(self):
        return {"CLARN_TEST_WIDGETS": self.path}

    def read(self):
        """What the file says now; None while it is not there or not whole."""
        try:
            with open(self.path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def wait(self, check):
        """What the window draws, once `check` holds for it."""
        return WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
            lambda _: (lambda w: [w] if w is not None and check(w) else None)(self.read()))[0]

    def remove(self):
        for path in (self.path, self.path + ".tmp"):
            if os.path.exists(path):
                os.unlink(path)


def end_session(session, drivers, *after, program_may_be_gone=False):
    """The end of a test that opens its own session: quits its drivers,
    the newest first, then closes the session (where it was made) and runs
    each of `after`. Where the test may have ended the program itself, a
    driver that cannot quit for it is passed over."""
    try:
        for driver in reversed(drivers):
            try:
                driver.quit()
            except Exception:  # noqa: BLE001 - the program may have ended under it
                if not program_may_be_gone:
                    raise
    finally:
        if session is not None:
            session.close()
        for cleanup in after:
            cleanup()


def write_blob(path, size, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    if mtime is not None:
        os.utime(path, (mtime, mtime))


class RendererCrashTest(unittest.TestCase):
    """The window outlives the web process that shows its page: the page
    comes back with the core's state, and says once that it was reloaded."""

    def test_the_page_comes_back_with_the_scan_it_left_running(self):
        tools = tempfile.TemporaryDirectory(prefix="clarn-tools-")
        held = os.path.join(tools.name, "held")
        os.makedirs(held)
        with open(os.path.join(tools.name, "docker"), "w", encoding="utf-8") as f:
            f.write(HELD_DOCKER.format(folder=held))
        os.chmod(os.path.join(tools.name, "docker"), 0o755)
        session = Session(env={"PATH": f"{tools.name}:/usr/bin:/bin"})
        first = second = None
        try:
            long_ago = time.time() - 200 * 86400
            write_blob(os.path.join(session.home, ".gradle/caches/blob"), 3 * 1024 * 1024)
            project = os.path.join(session.home, "Projects/site")
            write_blob(os.path.join(project, "package.json"), 0, long_ago)
            write_blob(os.path.join(project, "node_modules/dep/blob"), 2 * 1024 * 1024, long_ago)
            for folder in (os.path.join(project, "node_modules/dep"), os.path.join(project, "node_modules"), project):
                os.utime(folder, (long_ago, long_ago))

            first = session.open_window()
            program = first.program_pid
            self.assertIsNotNone(program)
            first.execute_script("localStorage.setItem('clarn.settings.v1', JSON.stringify({ minMb: 1 }));")
            first.refresh()
            WebDriverWait(first, PATIENCE, poll_frequency=0.1).until(
                lambda d: d.execute_script(SCAN_BUTTON_READY, "Scan"))
            first.find_element(By.CSS_SELECTOR, "[data-testid=scan-button]").click()
            # The scan runs, held by docker, and the page shows it.
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                lambda _: os.path.exists(os.path.join(held, "pid")))
            with open(os.path.join(held, "pid"), encoding="ascii") as f:
                docker = int(f.read())
            WebDriverWait(first, PATIENCE, poll_frequency=0.1).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-progress]"))

            ended = kill_page(program)
            self.assertEqual(len(ended), 1)

            def crash_seen(d):
                try:
                    d.execute_script("return 1")
                    return False
                except PageCrashed as e:
                    return str(e)

            said = WebDriverWait(first, PATIENCE, poll_frequency=0.05).until(crash_seen)
            self.assertTrue(said.startswith("the page crashed (WebKitWebDriver: "), said)

            # The window reloaded its page; a new session looks at it.
            second = session.attach_window(program)
            d = second
            self.assertTrue(process_runs(program))
            renderers = web_processes(program)
            self.assertTrue(renderers)
            self.assertFalse(set(renderers) & set(ended))
            self.assertEqual(d.execute_script("return location.href"), "clarn://localhost/index.html")
            notices = d.find_elements(By.CSS_SELECTOR, "[data-testid=reload-notice]")
            self.assertEqual([n.text for n in notices], [RELOADED_NOTICE])
            # While docker holds the scan, the reloaded page shows it
            # running (the window hands it the work the page before it
            # left, with its progress), never an idle Scan button over a
            # scan it cannot see.
            WebDriverWait(d, PATIENCE, poll_frequency=0.05).until(
                lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-progress]") or not process_runs(docker))
            if process_runs(docker):
                self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-button]"), [])

            # Let the scan end: its answer goes to the reloaded page, which
            # waits for it in the place of the page that is gone.
            with open(os.path.join(held, "release"), "w", encoding="ascii"):
                pass
            WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
                lambda d: d.execute_script(SCAN_BUTTON_READY, "Scan again"))
            categories = d.execute_script(
                "return [...document.querySelectorAll('[data-category]')].map((e) => e.dataset.category)")
            self.assertEqual(sorted(categories), ["dev_caches", "projects"])
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-progress]"), [])
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
            stored = invoke(d, "last_scan")["value"]
            self.assertEqual(sorted({f["category"] for f in stored["findings"]}), ["dev_caches", "projects"])

            # The notice is said once: closed, it stays closed.
            self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "[data-testid=reload-notice]")), 1)
            d.find_element(By.CSS_SELECTOR, "[data-testid=reload-notice] button").click()
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=reload-notice]"), [])
            for view in ("Settings", "Overview"):
                d.find_element(By.CSS_SELECTOR, f"button.nav-entry[title={view}]").click()
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=reload-notice]"), [])

            # The core is free again: another scan runs to its end.
            # (The button gives way to Cancel as it is pressed.)
            d.find_element(By.CSS_SELECTOR, "[data-testid=scan-button]").click()
            WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
                lambda d: d.execute_script(SCAN_BUTTON_READY, "Scan again"))
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
            self.assertEqual(session.log().count("clarn: the page's renderer crashed; reloading the page"), 1)
        finally:
            try:
                if second is not None:
                    second.quit()
                if first is not None:
                    first.quit()
            finally:
                session.close()
                tools.cleanup()

    def test_a_page_that_keeps_crashing_is_left_alone(self):
        # A period longer than any test: every crash falls within it.
        session = Session(env={"CLARN_TEST_RELOAD_PERIOD": "3600"})
        windows = []
        try:
            windows.append(session.open_window())
            program = windows[0].program_pid
            for crash in range(1, 5):
                if crash > 1:
                    # The reloaded page is up (a renderer that ends while it
                    # is still being started is WebKit's business).
                    windows.append(session.attach_window(program))
                kill_page(program)
                if crash <= 3:
                    WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                        lambda _: session.log().count("reloading the page") == crash)
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: (
                "clarn: the page's renderer crashed again after 3 reloads within 3600 s; "
                "the page is not reloaded again") in session.log())
            self.assertEqual(session.log().count("reloading the page"), 3)
            # The window stays, its page left as it was: no new renderer.
            self.assertTrue(process_runs(program))
            self.assertEqual(web_processes(program), [])
        finally:
            try:
                for window in windows:
                    window.quit()
            finally:
                session.close()

    def test_the_page_is_drawn_without_opengl(self):
        # Painting and compositing through Mesa's software GL crashed the
        # page's renderer: the program turns compositing off unless the
        # user decided, and the web process then runs none of GL's threads.
        for env, expected in (({}, "1"), ({"WEBKIT_DISABLE_COMPOSITING_MODE": "0"}, "0")):
            with self.subTest(env=env):
                session = Session(env=env)
                try:
                    d = session.open_window()
                    try:
                        # The web process starts with the program's environment as it is then.
                        renderers = web_processes(d.program_pid)
                        self.assertEqual(len(renderers), 1)
                        with open(f"/proc/{renderers[0]}/environ", "rb") as f:
                            environ = dict(i.split(b"=", 1) for i in f.read().split(b"\0") if b"=" in i)
                        self.assertEqual(environ.get(b"WEBKIT_DISABLE_COMPOSITING_MODE"), expected.encode())
                        d.execute_async_script("""
                            const done = arguments[arguments.length - 1];
                            requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")
                        threads = []
                        for pid in web_processes(d.program_pid):
                            for task in os.listdir(f"/proc/{pid}/task"):
                                with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as f:
                                    threads.append(f.read().strip())
                        gl = sorted({t for t in threads if t.endswith("Compositor") or t == "SkiaGPUWorker"
                                     or t.startswith("llvmpipe")})
                        if expected == "1":
                            self.assertEqual(gl, [])
                        else:
                            # WebKit's own choice on this machine: GL's
                            # threads are there, so the check above sees them.
                            self.assertNotEqual(gl, [])
                    finally:
                        d.quit()
                finally:
                    session.close()


class CrashHarnessTest(unittest.TestCase):
    """A page crash in tests that share one window: one failure, with its
    own message, and a fresh window for the next test."""

    def test_one_crash_is_one_failure_and_the_next_test_gets_a_fresh_window(self):
        seen = {}

        class Shared(SharedWindowTest):
            @classmethod
            def setUpClass(cls):
                cls.session = Session()
                cls.start_shared_window()

            def tearDown(self):
                # Would fail again on a crashed window: not counted twice.
                self.assertEqual(self.driver.execute_script("return 1"), 1)

            def test_1_crashes(self):
                seen["crashed"] = self.driver.program_pid
                kill_page(self.driver.program_pid)
                for i in range(3):
                    with self.subTest(i=i):
                        WebDriverWait(self.driver, PATIENCE, poll_frequency=0.05).until(
                            lambda d: d.execute_script("return false"))

            def test_2_has_a_fresh_window(self):
                seen["fresh"] = self.driver.program_pid
                self.assertEqual(self.driver.execute_script("return 1 + 1"), 2)

        out = io.StringIO()
        runner = unittest.TextTestRunner(stream=out, resultclass=ScreenshotResult, verbosity=2)
        result = runner.run(unittest.defaultTestLoader.loadTestsFromTestCase(Shared))
        report = out.getvalue()
        self.assertEqual((result.testsRun, result.errors), (2, []), report)
        # (A failure inside a subtest is named after it.)
        self.assertEqual([test.id().split(" ")[0].rsplit(".", 1)[1] for test, _ in result.failures], ["test_1_crashes"],
                         report)
        self.assertIn("PageCrashed: the page crashed (WebKitWebDriver: ", result.failures[0][1])
        self.assertNotEqual(seen["fresh"], seen["crashed"])
        self.assertFalse(process_runs(seen["crashed"]))


class RestartTest(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        session = Session()
        try:
            token = "kept-" + os.urandom(6).hex()
            first = session.open_window()
            # The page keeps its settings under this key; change two of them
            # the way the Settings view would, plus a key of the test's own.
            settings = json.loads(first.execute_script(
                "return localStorage.getItem('clarn.settings.v1') || '{}';"))
            settings.update({"theme": "dark", "days": 45})
            first.execute_script(
                "localStorage.setItem('clarn.settings.v1', arguments[0]);"
                "localStorage.setItem('clarn.window-test', arguments[1]);",
                json.dumps(settings), token)
            first.quit()
            self.assertTrue(os.path.isdir(os.path.join(
                session.env["XDG_DATA_HOME"], "qx.io.palbrik.clarn.desktop", "webview")))

            second = session.open_window("--scan")
            try:
                self.assertEqual(second.execute_script("return localStorage.getItem('clarn.window-test');"), token)
                kept = json.loads(second.execute_script("return localStorage.getItem('clarn.settings.v1');"))
                self.assertEqual((kept.get("theme"), kept.get("days")), ("dark", 45))
                info = invoke(second, "app_info")
                self.assertTrue(info["ok"], info)
                self.assertEqual(info["value"]["autoscan"], True)
            finally:
                second.quit()
        finally:
            session.close()


class StartupEnvironmentTest(unittest.TestCase):
    """The program changes its environment only while it has one thread:
    a thread that reads the environment while another changes it may follow
    a pointer into freed memory. GDK unsets DESKTOP_STARTUP_ID when it opens
    the display, long after the first threads started; the program takes
    the id out itself before any thread, and the window still carries it
    to the desktop. A library of the test's own, preloaded, notes every
    change to the environment with the number of threads at that moment."""

    STARTUP_ID = "clarn-test-launcher-4242_TIME12345"

    def test_the_environment_changes_before_any_thread_and_the_window_keeps_the_startup_id(self):
        notes = os.path.join(tempfile.gettempdir(), f"clarn-env-changes-{os.getpid()}.log")
        shim = os.path.join(os.path.dirname(ARGS.binary), "clarn-env-change-log.so")
        self.assertTrue(os.path.exists(shim), shim)
        # A build with the address sanitizer wants its runtime first among
        # the libraries; the preloaded one comes before it here.
        asan = " ".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
        session = Session(env={"LD_PRELOAD": shim, "CLARN_TEST_ENV_LOG": notes,
                               "DESKTOP_STARTUP_ID": self.STARTUP_ID, "ASAN_OPTIONS": asan})
        try:
            driver = session.open_window()
            try:
                info = invoke(driver, "app_info")
                self.assertTrue(info["ok"], info)
                window = subprocess.run(
                    ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Clarn$"],
                    env=dict(os.environ, DISPLAY=session.env["DISPLAY"]), capture_output=True, text=True,
                    timeout=PATIENCE, check=True).stdout.split()[0]
                carried = subprocess.run(
                    ["xprop", "-id", window, "_NET_STARTUP_ID"], env=dict(os.environ, DISPLAY=session.env["DISPLAY"]),
                    capture_output=True, text=True, timeout=PATIENCE, check=True).stdout
                self.assertIn(f'= "{self.STARTUP_ID}"', carried)
            finally:
                driver.quit()
            with open(notes, encoding="utf-8", errors="replace") as f:
                calls = [line.split(" ") for line in f.read().splitlines()]
        finally:
            session.close()
            if os.path.exists(notes):
                os.unlink(notes)
        self.assertIn(["1", "unsetenv", "DESKTOP_STARTUP_ID", "change"], calls)
        late = [" ".join(call) for call in calls if call[-1] == "change" and call[0] != "1"]
        self.assertEqual(late, [], "changes to the environment made while other threads ran")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    run_tests(rest)


if __name__ == "__main__":
    main()
