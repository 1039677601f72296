#!/usr/bin/env python3
"""The window around its page's renderer ending while work goes on.

The web process that shows the page is killed by its pid, as a crash would
end it, while the core works: a scan held by a stand-in docker, a clean held
by a stand-in npm. The program must live on, the work must end, and the page
loaded again must show the truth: what still runs with its progress, then
its result, on the view the user was on. A page that keeps ending is left
alone with a message the window draws itself. "busy" names the work that
runs. A page that was never loaded again is handed nothing twice, and a
result a page has shown is handed to no page after it.

Reuses the window harness of window_test.py and the page helpers of
interface_test.py beside it.
Usage: renderer_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compress_uninstall_test as media  # noqa: E402
import interface_test as page  # noqa: E402
import window_test as harness  # noqa: E402
import xtest  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE = harness.PATIENCE
MB = 1024 * 1024

# A stand-in for a tool the core runs. Each round the test opens, the
# tool's first call holds until the test lets it go (a file appears), and
# writes its pid where the test finds it; every other call ends at once.
HELD_TOOL = """#!/bin/sh
round=$(cat '{tools}/round' 2>/dev/null)
if [ -n "$round" ] && mkdir "$round/called" 2>/dev/null; then
  echo $$ > "$round/pid.tmp" && mv "$round/pid.tmp" "$round/pid"
  while [ ! -e "$round/release" ]; do sleep 0.05; done
fi
exit {code}
"""


class HeldTool(harness.StandInTool):
    """A stand-in tool first on PATH, held round by round."""

    def __init__(self, name, code):
        super().__init__("clarn-held-")
        self.rounds = 0
        self.round = None
        self.install(name, HELD_TOOL.format(tools=self.dir.name, code=code))

    def hold_next_call(self):
        self.rounds += 1
        self.round = os.path.join(self.dir.name, f"round-{self.rounds}")
        os.makedirs(self.round)
        with open(os.path.join(self.dir.name, "round.tmp"), "w", encoding="utf-8") as f:
            f.write(self.round)
        os.replace(os.path.join(self.dir.name, "round.tmp"), os.path.join(self.dir.name, "round"))

    def wait_held(self):
        """The pid of the held call, once it holds."""
        return self.wait_pid(self.round)

    def release(self):
        with open(os.path.join(self.round, "release"), "w", encoding="ascii"):
            pass

    def cleanup(self):
        if self.round and not os.path.exists(os.path.join(self.round, "release")):
            self.release()
        self.dir.cleanup()


def heard_all(driver):
    """Waits until the page has heard every event sent to it so far: a
    marker sent now arrives after them."""
    driver.execute_script(harness.RECORD_EVENTS)
    marker = f"test-marker-{time.monotonic_ns()}"
    driver.execute_script("window.webkit.messageHandlers.clarnTestEcho.postMessage({ name: arguments[0], payloads: ['{}'] })",
                          marker)
    WebDriverWait(driver, PATIENCE, poll_frequency=0.05).until(
        lambda d: d.execute_script("return window.__seen.some(([name]) => name === arguments[0])", marker))


def docker_done(tool):
    """The held call of the round has ended."""
    pid_file = os.path.join(tool.round, "pid")
    with open(pid_file, encoding="ascii") as f:
        return not harness.process_runs(int(f.read()))


def crash_seen(driver):
    try:
        driver.execute_script("return 1")
        return False
    except harness.PageCrashed as e:
        return str(e)


def crash_page(session, driver):
    """Kills the page's web process as a crash would, and waits until the
    window has loaded the page again: a new driver session on it."""
    program = driver.program_pid
    ended = harness.kill_page(program)
    assert len(ended) == 1, ended
    WebDriverWait(driver, PATIENCE, poll_frequency=0.05).until(crash_seen)
    reloaded = session.attach_window(program)
    assert not set(harness.web_processes(program)) & set(ended)
    return reloaded


def wait_for(driver, script, *args):
    return page.wait_for(driver, script, *args)


SCANNER_TICKS = "return [...document.querySelectorAll('.scanner-line.state-done')].length"
SCANNER_LINES = "return [...document.querySelectorAll('.scanner-line')].length"


class PendingAnswerTest(unittest.TestCase):
    """An answer still pending when its page's renderer ends: the call is the
    scan, held by docker, and its answer comes after the page is gone. The
    window kept the dead page's reply and script context and answered into
    them, which aborted the whole program (libpas: "deallocation did fail")
    in most runs; now nothing of the dead page is kept, the answer goes to
    the page loaded again, and that page shows the finished scan."""

    RUNS = 20
    # In these runs the answer comes long after the renderer ended: WebKit
    # lets go of the script context a page's messages arrive in once no
    # message came for 10 s, and a dead page's reply touched after that
    # corrupted the program's heap. The page loaded again is left quiet
    # that long before the scan is let go. (A wait that only makes the old
    # fault show: nothing here waits for something to happen.)
    QUIET_RUNS = (5, 10, 15, 20)
    QUIET_SECONDS = 15

    def test_the_answer_of_a_call_made_before_the_renderer_ended_reaches_the_next_page(self):
        docker = HeldTool("docker", 1)
        # A reload a second: every crash of the runs is reloaded.
        session = harness.Session(env={**docker.path_env(), "CLARN_TEST_RELOAD_PERIOD": "1"})
        drivers = []
        try:
            page.write_data(os.path.join(session.home, ".gradle/caches/blob"), 3 * MB)
            d = session.open_window()
            drivers.append(d)
            program = d.program_pid
            self.assertIsNotNone(program)
            d.execute_script("localStorage.setItem('clarn.settings.v1', JSON.stringify({ minMb: 1 }));")
            d.refresh()
            scanned_at = None
            for run in range(1, self.RUNS + 1):
                try:
                    ready = "Scan" if run == 1 else "Scan again"
                    WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
                        lambda d: d.execute_script(harness.SCAN_BUTTON_READY, ready))
                    docker.hold_next_call()
                    d.find_element(By.CSS_SELECTOR, "[data-testid=scan-button]").click()
                    docker.wait_held()
                    d = crash_page(session, d)
                    drivers.append(d)
                    # The page loaded again shows the scan still running, every
                    # scanner but docker's ticked as finished.
                    wait_for(d, "return !!document.querySelector('[data-testid=scan-progress]')")
                    lines = d.execute_script(SCANNER_LINES)
                    WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
                        lambda d: d.execute_script(SCANNER_TICKS) == lines - 1)
                    self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-button]"), [], run)
                    if run in self.QUIET_RUNS:
                        time.sleep(self.QUIET_SECONDS)
                    docker.release()
                    # The program ending ends the wait at once.
                    WebDriverWait(None, PATIENCE, poll_frequency=0.1).until(
                        lambda _: not harness.process_runs(program) or docker_done(docker))
                    self.assertTrue(harness.process_runs(program), f"run {run}: the program ended:\n{session.log()[-1500:]}")
                    WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
                        lambda d: d.execute_script(harness.SCAN_BUTTON_READY, "Scan again"))
                    stored = harness.invoke(d, "last_scan")["value"]
                    self.assertNotEqual(stored["scannedAt"] * 1000 + stored["durationMs"], scanned_at, run)
                    scanned_at = stored["scannedAt"] * 1000 + stored["durationMs"]
                    self.assertEqual(d.execute_script(
                        "return [...document.querySelectorAll('[data-category]')].map((e) => e.dataset.category)"),
                        ["dev_caches"], run)
                    self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [], run)
                    self.assertTrue(harness.process_runs(program), f"run {run}: the program ended:\n{session.log()[-1500:]}")
                except (WebDriverException, AssertionError):
                    # The driver fails first when the program aborts: said as it is.
                    if harness.process_runs(program):
                        raise
                    self.fail(f"run {run}: the program ended:\n{session.log()[-1500:]}")
            self.assertEqual(session.log().count("clarn: the page's renderer crashed; reloading the page"), self.RUNS)
            self.assertNotIn("pas panic", session.log())
        finally:
            harness.end_session(session, drivers, docker.cleanup)


class CollectingServer:
    """A stand-in for the usage analytics service on 127.0.0.1: keeps the
    name of every event posted to it."""

    def __init__(self):
        self.events = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                try:
                    owner.events.extend(e.get("name") for e in json.loads(body).get("events", []))
                except (ValueError, AttributeError):
                    pass
                self.send_response(204)
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class UserStartTest(unittest.TestCase):
    """The window as a user starts it, "--scan" and no driver: its page's
    renderer killed while docker holds the scan, the scan let go once the
    page is back. The program lives on, and the page loaded again finishes
    the scan: it tells the usage analytics service "scan_complete" (the
    page before it, which started the scan, is gone)."""

    def test_a_window_without_a_driver_outlives_its_renderer_and_its_page_gets_the_scan(self):
        docker = HeldTool("docker", 1)
        analytics = CollectingServer()
        root = tempfile.TemporaryDirectory(prefix="clarn-user-")
        home = os.path.join(root.name, "home")
        env = {
            **docker.path_env(),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(root.name, "runtime"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            "CLARN_GA_MEASUREMENT_ID": "G-TEST",
            "CLARN_GA_API_SECRET": "test-secret",
            "CLARN_GA_ENDPOINT": analytics.url,
        }
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        page.write_data(os.path.join(home, ".gradle/caches/blob"), 3 * MB)
        children = []
        log_path = os.path.join(root.name, "program.log")
        try:
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten",
                                     "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            children.append(xvfb)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                env["DISPLAY"] = ":" + f.readline().strip()
            docker.hold_next_call()
            with open(log_path, "wb") as log:
                bus = subprocess.Popen(["dbus-run-session", "--", harness.ARGS.binary, "--scan"], env=env,
                                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            children.append(bus)
            real = os.path.realpath(harness.ARGS.binary)

            def program():
                for pid in harness.descendants(bus.pid):
                    try:
                        if os.path.realpath(f"/proc/{pid}/exe") == real:
                            return pid
                    except OSError:
                        continue
                return None

            pid = WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: program())
            docker.wait_held()
            renderers = WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                lambda _: harness.web_processes(pid))
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: "scan_start" in analytics.events)
            for renderer in renderers:
                os.kill(renderer, signal.SIGKILL)
            # The window loads its page again in a new renderer, whose page
            # says so to the analytics service as it opens.
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                lambda _: set(harness.web_processes(pid)) - set(renderers))
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                lambda _: analytics.events.count("app_open") == 2)
            self.assertNotIn("scan_complete", analytics.events)
            docker.release()
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: "scan_complete" in analytics.events)
            self.assertTrue(harness.process_runs(pid))
            self.assertEqual(analytics.events.count("scan_start"), 1)
            with open(log_path, "rb") as f:
                log = f.read().decode("utf-8", "replace")
            self.assertIn("clarn: the page's renderer crashed; reloading the page", log)
            self.assertNotIn("pas panic", log)
        finally:
            for child in reversed(children):
                if child.poll() is None:
                    os.killpg(child.pid, signal.SIGTERM)
                    try:
                        child.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        os.killpg(child.pid, signal.SIGKILL)
                        child.wait()
            analytics.close()
            docker.cleanup()
            root.cleanup()


def select_finding(driver, title):
    driver.execute_script("""
        const row = [...document.querySelectorAll('.finding')]
            .find((r) => r.querySelector('.finding-title').textContent === arguments[0]);
        row.querySelector('input[type=checkbox]').click();""", title)


def npm_and_gradle_caches(home):
    """An npm cache, which npm's own command cleans, and Gradle caches,
    which go to the Trash; the path of the Gradle blob."""
    page.write_data(os.path.join(home, ".npm/_cacache/blob"), 2 * MB)
    gradle = os.path.join(home, ".gradle/caches/blob")
    page.write_data(gradle, 3 * MB)
    return gradle


def ask_to_clean_both_caches(test, driver):
    """Scans the home of npm_and_gradle_caches() and asks to clean both on
    their category: npm's command first, then the Gradle cache, an item
    that comes after the command. The confirmation is open."""
    page.core_answers(driver)
    page.use_small_thresholds(driver)
    page.scan_now(driver)
    page.press(driver, "[data-category=dev_caches]")
    wait_for(driver, "return document.querySelector('h1').textContent === 'Developer caches'")
    select_finding(driver, "npm cache")
    select_finding(driver, "Gradle caches")
    page.press(driver, "[data-testid=clean-button]")
    test.assertEqual(page.dialog_title(driver), "Clean 2 items?")


class CleanAcrossCrashTest(unittest.TestCase):
    """A clean whose page's renderer ends while npm's cleaning command runs:
    the clean goes on to its next item (a Gradle cache into the Trash), and
    the page loaded again opens on the view the user was on, shows the
    clean's progress, then its result, and the overview without what went
    to the Trash."""

    def test_a_clean_goes_on_without_its_page_and_the_next_page_shows_its_result(self):
        npm = HeldTool("npm", 0)
        session = harness.Session(env=npm.path_env())
        drivers = []
        try:
            home = session.home
            gradle = npm_and_gradle_caches(home)
            d = session.open_window()
            drivers.append(d)
            # The renderer ends while npm's command runs, before the
            # Gradle cache.
            ask_to_clean_both_caches(self, d)
            npm.hold_next_call()
            d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
            npm.wait_held()
            self.assertTrue(os.path.isfile(gradle))

            d = crash_page(session, d)
            drivers.append(d)
            # Back on the category, the clean's progress over it.
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "h1").text, "Developer caches")
            self.assertEqual(wait_for(d, "const h = document.querySelector('[role=alertdialog] h2');"
                                         "return h && h.textContent;"), "Cleaning…")
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=cleaning-line]").text,
                             "1 of 2: npm cache")
            # The running command is found among the scan's findings, once
            # the page has the scan.
            self.assertEqual(wait_for(d, "const e = document.querySelector('[data-testid=cleaning-command]');"
                                         "return e && e.textContent;"), "Running npm… This can take a while.")
            npm.release()
            title = page.dialog_title(d)
            self.assertRegex(title, r"^Freed about 3\.0 MB$")
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=result-cleaned]").text, "2 items cleaned")
            self.assertFalse(os.path.exists(gradle))
            trash = media.trash_records(home)
            self.assertEqual(list(trash), [gradle])
            self.assertTrue(os.path.isfile(trash[gradle]))
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
            # The category emptied: the overview, without the cleaned caches.
            page.press(d, ".dialog-actions .btn-primary")
            wait_for(d, "return document.querySelector('h1').textContent === 'Overview'")
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-category=dev_caches]"), [])
            stored = harness.invoke(d, "last_scan")["value"]
            self.assertEqual([f for f in stored["findings"] if f["category"] == "dev_caches"], [])
            self.assertTrue(harness.process_runs(d.program_pid))
        finally:
            harness.end_session(session, drivers, npm.cleanup)


class HeldDockerWindowTest(harness.SharedWindowTest):
    """A shared window whose scans wait in a stand-in docker until the test
    lets them go on."""

    @classmethod
    def fill_home(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.docker = HeldTool("docker", 1)
        cls.session = harness.Session(env=cls.docker.path_env())
        cls.fill_home()
        cls.start_shared_window()

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.docker.cleanup()


class BusyTest(HeldDockerWindowTest):
    """"busy" says which work keeps the core busy, in the page's language:
    compression asked for while a scan runs."""

    @classmethod
    def fill_home(cls):
        cls.photo = os.path.join(cls.session.home, "Pictures/beach.jpg")
        media.photo(cls.photo)

    def test_busy_names_the_running_scan_in_both_languages(self):
        d = self.driver
        page.core_answers(d)
        self.docker.hold_next_call()
        page.press(d, "[data-testid=scan-button]")
        self.docker.wait_held()
        page.open_view(d, "Compress")
        wait_for(d, "return document.querySelectorAll('[data-testid=media-list] [data-path]').length === 1")
        # The photo loses about a third: not chosen until pressed.
        page.press(d, media.row(self.photo, ".media-name"))
        wait_for(d, "return /^1 selected/.test(document.querySelector('[data-testid=compress-selection]').textContent)")
        for lang, text in (("en", "A scan is still running; wait for it to finish."),
                           ("vi", "Việc quét vẫn đang chạy; hãy chờ cho xong.")):
            with self.subTest(lang=lang):
                page.set_lang(d, lang)
                page.dismiss_errors(d)
                page.press(d, "[data-testid=compress-run]")
                page.press(d, ".dialog-actions .btn-primary")
                self.assertEqual(wait_for(d, "const b = document.querySelector('[data-testid=error-banner]');"
                                             "return b && b.querySelector('.banner-text').textContent;"), text)
        self.docker.release()
        page.set_lang(d, "en")


class HandoverTest(HeldDockerWindowTest):
    """The core hands a page what it missed only when the page was loaded
    again after its renderer ended: a page that never was hears nothing
    twice (a second scan's bar would otherwise start at its end)."""


    def events_until_a_marker(self, d):
        """The events the page heard up to a marker sent after its calls."""
        d.execute_script(harness.RECORD_EVENTS + "window.__seen.length = 0;")
        for _ in range(3):
            self.assertTrue(harness.invoke(d, "app_info")["ok"])
            self.assertTrue(harness.invoke(d, "last_scan")["ok"])
        d.execute_script("window.webkit.messageHandlers.clarnTestEcho.postMessage("
                         "{ name: 'test-marker', payloads: ['{}'] })")
        WebDriverWait(d, PATIENCE, poll_frequency=0.05).until(
            lambda d: d.execute_script("return window.__seen.some(([name]) => name === 'test-marker')"))
        return [name for name, _ in d.execute_script("return window.__seen")]

    def test_a_page_never_reloaded_is_handed_nothing(self):
        d = self.driver
        page.core_answers(d)
        page.scan_now(d)
        # The scan ended: its calls hear nothing of it again.
        self.assertEqual(self.events_until_a_marker(d), ["test-marker"])
        # While a second scan runs, the page's calls hear no handover of it.
        self.docker.hold_next_call()
        page.press(d, "[data-testid=scan-button]")
        self.docker.wait_held()
        names = self.events_until_a_marker(d)
        self.assertNotIn("handover", names)
        self.assertEqual(names, ["test-marker"])
        bar = d.find_element(By.CSS_SELECTOR, "[data-testid=scan-progress] [role=progressbar]")
        self.assertLess(int(bar.get_attribute("aria-valuenow")), 100)
        self.docker.release()
        WebDriverWait(d, PATIENCE, poll_frequency=0.1).until(
            lambda d: d.execute_script(harness.SCAN_BUTTON_READY, "Scan again"))


# The window's own message once the page is left alone.
STOPPED = {
    "en": {
        "texts": ["The view keeps stopping",
                  "Clarn's view stopped unexpectedly several times in a row, so it was not loaded again. Work in "
                  "progress went on, and its results are kept: load the view again to see them."],
        "buttons": ["Load the view again", "Quit"],
    },
    "vi": {
        "texts": ["Giao diện liên tục bị dừng",
                  "Giao diện của Clarn đã dừng bất ngờ nhiều lần liên tiếp nên chưa được tải lại. Công việc đang "
                  "chạy vẫn tiếp tục và kết quả được giữ lại: hãy tải lại giao diện để xem."],
        "buttons": ["Tải lại giao diện", "Thoát"],
    },
}


class StoppedViewTest(unittest.TestCase):
    """Past the reload budget the window says so itself, in the user's
    language, with a button to load the view again and one to quit; both are
    pressed with the real pointer. The window writes what it draws, and
    where, into a file (automation only). A clean held by npm when the page
    is left alone goes on with no page at all, and the page loaded again on
    the user's request shows its result. The view comes back on the view the
    user was on."""

    def message_gone(self, widgets):
        shown = widgets.read()
        return shown is not None and "stopped" not in shown

    def crash_until_left_alone(self, session, d, widgets, drivers, on_reloaded=lambda d: None):
        """Ends the page four times: three reloads, then the message.
        `on_reloaded` looks at each page loaded again before it ends."""
        program = d.program_pid
        before = session.log().count("reloading the page")
        for crash in range(1, 5):
            if crash > 1:
                drivers.append(session.attach_window(program))
                on_reloaded(drivers[-1])
            harness.kill_page(program)
            if crash <= 3:
                WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                    lambda _: session.log().count("reloading the page") == before + crash)
        shown = WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
            lambda _: (widgets.read() or {}).get("stopped"))
        self.assertTrue(harness.process_runs(program))
        self.assertEqual(harness.web_processes(program), [])
        return shown

    def test_the_window_says_the_view_keeps_stopping_and_offers_to_load_it_again_or_quit(self):
        widgets = harness.DrawnWidgets()
        npm = HeldTool("npm", 0)
        session = harness.Session(env={**npm.path_env(), "CLARN_TEST_RELOAD_PERIOD": "3600", **widgets.env()})
        drivers = []
        try:
            gradle = npm_and_gradle_caches(session.home)
            d = session.open_window()
            drivers.append(d)
            program = d.program_pid
            ask_to_clean_both_caches(self, d)
            npm.hold_next_call()
            d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
            npm.wait_held()

            shown = self.crash_until_left_alone(session, d, widgets, drivers)
            self.assertEqual(shown["texts"], STOPPED["en"]["texts"])
            self.assertEqual([b["label"] for b in shown["buttons"]], STOPPED["en"]["buttons"])
            self.assertTrue(shown["buttons"][0]["focused"])
            # The clean goes on with no page: its last item reaches the Trash.
            npm.release()
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: not os.path.exists(gradle))
            self.assertEqual(list(media.trash_records(session.home)), [gradle])

            # Load the view again: the page comes back, said to be reloaded,
            # with the clean's result kept for it.
            xtest.click_at(session, shown["buttons"][0]["x"], shown["buttons"][0]["y"])
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: self.message_gone(widgets))
            d = session.attach_window(program)
            drivers.append(d)
            self.assertIn("clarn: loading the page again, as asked", session.log())
            self.assertEqual(page.dialog_title(d), "Freed about 3.0 MB")
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=result-cleaned]").text, "2 items cleaned")
            notices = d.find_elements(By.CSS_SELECTOR, "[data-testid=reload-notice]")
            self.assertEqual([n.text for n in notices], [harness.RELOADED_NOTICE])
            page.press(d, ".dialog-actions .btn-primary")
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-category=dev_caches]"), [])

            # In Vietnamese, chosen in the page: the window speaks it too,
            # with a budget fresh again. The user is on Settings now.
            page.open_view(d, "Settings")
            page.set_lang(d, "vi")

            # The result was shown: no page loaded again shows it twice.
            def no_dialog(d):
                heard_all(d)
                self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[role=dialog], [role=alertdialog]"), [])

            shown = self.crash_until_left_alone(session, d, widgets, drivers, no_dialog)
            self.assertEqual(shown["texts"], STOPPED["vi"]["texts"])
            self.assertEqual([b["label"] for b in shown["buttons"]], STOPPED["vi"]["buttons"])
            # Loaded again on the view the user was on, not the overview.
            xtest.click_at(session, shown["buttons"][0]["x"], shown["buttons"][0]["y"])
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: self.message_gone(widgets))
            d = session.attach_window(program)
            drivers.append(d)
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "h1").text, "Cài đặt")
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "button.nav-entry.active").get_attribute("title"), "Cài đặt")
            no_dialog(d)

            # Quit, with nothing running, ends the program.
            shown = self.crash_until_left_alone(session, d, widgets, drivers, no_dialog)
            self.assertEqual([b["label"] for b in shown["buttons"]], STOPPED["vi"]["buttons"])
            xtest.click_at(session, shown["buttons"][1]["x"], shown["buttons"][1]["y"])
            WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: not harness.process_runs(program))
        finally:
            harness.end_session(session, drivers, npm.cleanup, widgets.remove)


class ShownResultTest(unittest.TestCase):
    """An answer the page took but had not shown yet when its renderer
    ended: a Trash empty whose result a test hook holds before it is shown
    (the window offers such hooks under automation only). The page loaded
    again shows the result dialog, on the Trash view; once it has, no page
    loaded later shows it again. (The result was once lost when the
    renderer ended about 0.7 s after Enter.)"""

    def test_the_next_page_shows_a_result_the_page_before_took_but_never_showed(self):
        session = harness.Session(env={"CLARN_TEST_RELOAD_PERIOD": "1"})
        drivers = []
        try:
            home = session.home
            trash = harness.fill_trash(session.env["XDG_DATA_HOME"],
                                       [("a.txt", os.path.join(home, "a.txt")), ("b.txt", os.path.join(home, "b.txt"))])
            d = session.open_window()
            drivers.append(d)
            page.core_answers(d)
            page.open_view(d, "Trash")
            wait_for(d, "return document.querySelectorAll('[data-item]').length === 2")
            d.execute_script("window.__clarnTestHooks.holdResult = () => {"
                             " window.__clarnHeld = true; return new Promise(() => {}); };")
            page.press(d, "[data-testid=trash-empty]")
            self.assertEqual(page.dialog_title(d), "Empty the Trash?")
            page.press(d, ".dialog-actions .btn-danger")
            # The page took the answer; it shows nothing yet.
            wait_for(d, "return window.__clarnHeld === true")
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[role=dialog]"), [])
            self.assertEqual(os.listdir(os.path.join(trash, "files")), [])

            d = crash_page(session, d)
            drivers.append(d)
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "h1").text, "Trash")
            self.assertRegex(page.dialog_title(d), r"^Deleted 2 items · .+ freed$")
            self.assertEqual(page.text_of(d, "[data-testid=trash-result-line]"), "The Trash is empty.")
            page.press(d, ".dialog-actions .btn-primary")
            wait_for(d, "return !document.querySelector('[role=dialog]')")

            # Shown once: the page after it hears nothing of it.
            d = crash_page(session, d)
            drivers.append(d)
            heard_all(d)
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[role=dialog], [role=alertdialog]"), [])
        finally:
            harness.end_session(session, drivers)


CATEGORIES = "return [...document.querySelectorAll('[data-category]')].map((e) => e.dataset.category).sort()"


class ShownScanTest(unittest.TestCase):
    """A scan's result is shown as the page takes it, so the page's word
    that it has shown it reaches the window before the window hears that
    the page took it. A clean then changes the scan. The page loaded again
    once the clean's result was closed shows the scan after the clean, never
    the one before it. (The scan before was once handed to every page
    loaded again.)"""

    def test_the_next_page_shows_the_scan_after_the_clean(self):
        session = harness.Session()
        drivers = []
        try:
            home = session.home
            iso = os.path.join(home, "Downloads/ubuntu.iso")
            page.write_data(iso, 12 * MB)
            long_ago = time.time() - 200 * page.DAY
            os.utime(iso, (long_ago, long_ago))
            gradle = os.path.join(home, ".gradle/caches/blob")
            page.write_data(gradle, 3 * MB)
            d = session.open_window()
            drivers.append(d)
            page.core_answers(d)
            page.use_small_thresholds(d)
            page.scan_now(d)
            self.assertEqual(d.execute_script(CATEGORIES), ["dev_caches", "downloads"])

            page.press(d, "[data-category=dev_caches]")
            wait_for(d, "return document.querySelector('h1').textContent === 'Developer caches'")
            select_finding(d, "Gradle caches")
            page.press(d, "[data-testid=clean-button]")
            self.assertRegex(page.dialog_title(d), r"^Clean 1 items?\?$")
            page.press(d, ".dialog-actions .btn-primary")
            self.assertRegex(page.dialog_title(d), r"^Freed about 3\.0 MB$")
            self.assertFalse(os.path.exists(gradle))
            page.press(d, ".dialog-actions .btn-primary")
            wait_for(d, "return document.querySelector('h1').textContent === 'Overview'")
            self.assertEqual(d.execute_script(CATEGORIES), ["downloads"])

            d = crash_page(session, d)
            drivers.append(d)
            # Once the page shows a scan and has heard all it was handed,
            # the scan it shows is the one after the clean.
            wait_for(d, "return document.querySelectorAll('[data-category]').length > 0")
            heard_all(d)
            self.assertEqual(d.execute_script(CATEGORIES), ["downloads"])
            self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=reclaimable]").text, "12.0 MB")
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[role=dialog], [role=alertdialog]"), [])
        finally:
            harness.end_session(session, drivers)


class ReloadedViewTest(unittest.TestCase):
    """The page loaded again opens on the view the user was on."""

    def test_the_page_comes_back_on_its_view(self):
        session = harness.Session(env={"CLARN_TEST_RELOAD_PERIOD": "1"})
        drivers = []
        try:
            d = session.open_window()
            drivers.append(d)
            page.core_answers(d)
            for title, heading in (("Health", "Why is it slow?"), ("Trash", "Trash"), ("Settings", "Settings")):
                with self.subTest(view=title):
                    page.open_view(d, title)
                    wait_for(d, "return document.querySelector('h1').textContent === arguments[0]", heading)
                    d = crash_page(session, d)
                    drivers.append(d)
                    self.assertEqual(d.find_element(By.CSS_SELECTOR, "h1").text, heading)
                    self.assertEqual(d.find_element(By.CSS_SELECTOR, "button.nav-entry.active").get_attribute("title"),
                                     title)
                    self.assertEqual([n.text for n in d.find_elements(By.CSS_SELECTOR, "[data-testid=reload-notice]")],
                                     [harness.RELOADED_NOTICE])
        finally:
            harness.end_session(session, drivers)


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    args, rest = parser.parse_known_args()
    args.binary = os.path.abspath(args.binary)
    harness.ARGS = page.ARGS = args
    harness.run_tests(rest)


if __name__ == "__main__":
    main()
