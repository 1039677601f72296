#!/usr/bin/env python3
"""Mounts that stop answering never hold the window.

A share mounted in the home whose server read a request and never answers
it (sshfs whose server went away) holds whoever asked in a wait of the
kernel that not even SIGKILL ends. The tests mount such a share with a
FUSE server of their own (clarn-fuse-holder, beside the program): it
answers until told to hold, or from the start holds every request. With a
share that went silent, the Trash view lists, names it, and closing the
window ends the program at once. With a share that stops answering just
after the look that found it answering, the Trash view still lists, and
closing the window takes it off the screen at once, although the process
can only end once the share lets go. With the data and configuration
folders on silent shares, the window opens, and nothing reads them but the
looks at them.

Everything runs in a mount namespace of its own (the test starts itself
again inside one), so that the shares go with it.
Usage: mounts_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interface_test as page  # noqa: E402
import renderer_test as renderer  # noqa: E402
import window_test as harness  # noqa: E402
import xtest  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE = harness.PATIENCE
# The FUSE operation that asks how full a file system is: what a look at a
# mount sends, and nothing else.
FUSE_STATFS = 17
IN_NAMESPACE = "CLARN_MOUNTS_TEST_NAMESPACE"


class Share:
    """A FUSE share of the test's own at `path`, served by clarn-fuse-holder:
    answering until hold(), or holding from the start with answers=0."""

    def __init__(self, path, answers=None):
        holder = os.path.join(os.path.dirname(harness.ARGS.binary), "clarn-fuse-holder")
        argv = [holder, path] + ([] if answers is None else [str(answers)])
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            self.end()
            raise unittest.SkipTest(f"cannot mount a FUSE share here: {line}")

    def _ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def hold(self):
        self._ask("hold")

    def requests(self):
        """The operations read so far (the connection's start left out)."""
        return [int(code) for code in self._ask("requests").split()]

    def end(self):
        """Aborts the connection (every wait on it ends) and unmounts."""
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=PATIENCE)


def ended_whole(pid):
    """Whether the process `pid` has ended as a whole: every thread of it,
    not its first alone (a process whose first thread has ended is listed
    as a zombie while another still waits in the kernel, and no one can
    reap it until that one ends)."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return True
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                    return False
        except OSError:
            continue
    return True


def windows_of(session, program):
    """Whether the display still holds any window of the program, shown or
    not (the toolkit's hidden ones included): all of them go once its
    connection to the display does."""
    found = subprocess.run(["xdotool", "search", "--class", "^clarn$"],
                           env=dict(os.environ, DISPLAY=session.env["DISPLAY"]), capture_output=True, text=True,
                           timeout=PATIENCE)
    return found.returncode == 0 and found.stdout.strip() != ""


def close_window(session, program):
    """Closes the program's window as its close button does. The toolkit
    may show a second window of that title for a moment as the window comes
    up: its own is the one left."""
    windows = []

    def one_window(_):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program), "--name", "^Clarn$"],
                               env=dict(os.environ, DISPLAY=session.env["DISPLAY"]), capture_output=True, text=True,
                               timeout=PATIENCE).stdout.split()
        windows[:] = found
        return len(found) == 1

    WebDriverWait(None, PATIENCE, poll_frequency=0.1).until(one_window)
    xtest.close_window(session, int(windows[0]))


def trash_listing(driver):
    answer = harness.invoke(driver, "trash_list")
    assert answer["ok"], answer
    return answer["value"]


class SilentShareTest(unittest.TestCase):
    """~/remote answered, and then its server holds every request: the
    Trash view lists and names it, and closing the window ends the program
    at once, though the look at that share still waits in the kernel."""

    def test_closing_the_window_ends_the_program(self):
        session = harness.Session()
        share = None
        drivers = []
        try:
            remote = os.path.join(session.home, "remote")
            share = Share(remote)
            d = session.open_window()
            drivers.append(d)
            program = d.program_pid
            share.hold()
            listing = trash_listing(d)
            self.assertIn({"kind": "mountNotAnswering", "path": remote}, listing["notes"])
            # The look's request reached the server, which holds it: a wait
            # nothing can end, in a process other than the program.
            self.assertIn(FUSE_STATFS, share.requests())
            close_window(session, program)
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: ended_whole(program))
        finally:
            if share is not None:
                share.end()
            harness.end_session(session, drivers, program_may_be_gone=True)


class ShareStopsAfterItsLookTest(unittest.TestCase):
    """~/remote answers the look at it and then holds everything: the Trash
    view's reading of it is left to itself and the listing answers, naming
    it; closing the window takes it off the screen at once. The program can
    end only once the share lets go of its thread, and then it does."""

    def test_the_window_goes_at_once(self):
        session = harness.Session()
        share = None
        drivers = []
        try:
            remote = os.path.join(session.home, "remote")
            # The look answers; every request after it is held.
            share = Share(remote, answers=1)
            d = session.open_window()
            drivers.append(d)
            program = d.program_pid
            listing = trash_listing(d)
            self.assertIn({"kind": "mountNotAnswering", "path": remote}, listing["notes"])
            # The listing went past the look into the share, and a thread
            # of the program waits there now.
            self.assertTrue(set(share.requests()) - {FUSE_STATFS}, share.requests())
            close_window(session, program)
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: not windows_of(session, program))
            share.end()
            share = None
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: ended_whole(program))
        finally:
            if share is not None:
                share.end()
            harness.end_session(session, drivers, program_may_be_gone=True)


def open_window_with(session, env):
    """The session's window, its program started with `env` on top of the
    session's environment (through a script that sets it and runs the
    program in its place), so that the driver and the session's other
    programs keep theirs; the driver, and the program's pid."""
    wrapper = os.path.join(session.tmp.name, "with-env.sh")
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + "".join(f"export {k}='{v}'\n" for k, v in env.items()) +
                f"exec '{session.binary}' \"$@\"\n")
    os.chmod(wrapper, 0o755)
    binary, session.binary = session.binary, wrapper
    try:
        d = session.open_window()
    finally:
        session.binary = binary
    # The wrapper became the program.
    programs = session.program_pids()
    assert len(programs) == 1, programs
    return d, programs[0]


class SilentFoldersTest(unittest.TestCase):
    """The data and configuration folders on shares that hold every request
    from the start: the window opens, nothing but the looks at them reaches
    them, the toolkit and WebKit's processes are pointed away from them, and
    the program ends when the window is closed."""

    def test_the_window_opens(self):
        session = harness.Session()
        shares = []
        drivers = []
        try:
            # Only the program's: the driver and the session's bus would
            # read them too, and wait for good.
            folders = {"XDG_DATA_HOME": os.path.join(session.tmp.name, "silent-data"),
                       "XDG_CONFIG_HOME": os.path.join(session.tmp.name, "silent-config")}
            for folder in folders.values():
                shares.append(Share(folder, answers=0))
            d, program = open_window_with(session, folders)
            drivers.append(d)
            page.core_answers(d)
            for share in shares:
                self.assertEqual(set(share.requests()), {FUSE_STATFS})
            for web in harness.web_processes(program):
                with open(f"/proc/{web}/environ", "rb") as f:
                    environ = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
                for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
                    self.assertIn(b"/clarn-toolkit-", environ[variable.encode()])
            close_window(session, program)
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: ended_whole(program))
            runtime = session.env["XDG_RUNTIME_DIR"]
            self.assertEqual([n for n in os.listdir(runtime) if n.startswith("clarn-toolkit-")], [])
        finally:
            for share in shares:
                share.end()
            harness.end_session(session, drivers, program_may_be_gone=True)


def main():
    # A mount namespace of the test's own: the shares it mounts, and the
    # display, driver and program it starts, live in it and go with it.
    if os.environ.get(IN_NAMESPACE) is None:
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            print("skipped: FUSE shares need root and /dev/fuse here")
            return
        os.environ[IN_NAMESPACE] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "--", sys.executable, *sys.argv])
    renderer.main()


if __name__ == "__main__":
    main()
