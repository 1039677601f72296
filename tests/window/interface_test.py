#!/usr/bin/env python3
"""The interface in the real window: it starts, its settings survive a
restart, the language switch changes every visible text, and "--scan" starts
one scan; the health view with and without a local model server, and the
ports view finding and stopping listeners the test started. Keeps screenshots
of the views in both themes and languages, and in the narrowest window.

Reuses the window harness (Xvfb, session bus, WebKitWebDriver, throwaway
HOME) of window_test.py beside it.
Usage: interface_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import argparse
import json
import os
import re
import sys
import time
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402
import window_test as harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ARGS = None


def wait_for(driver, script, *args):
    """Waits until the page script returns a true value, and returns it."""
    return WebDriverWait(driver, harness.PATIENCE, poll_frequency=0.1).until(
        lambda d: d.execute_script(script, *args))


def painted(driver):
    driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")


def core_answers(driver):
    """Whether the core answers app_info yet; when it does, waits until the
    page has its answer (the Scan button is usable)."""
    if harness.invoke(driver, "app_info") == harness.NOT_BUILT:
        return False
    wait_for(driver, "const b = document.querySelector('[data-testid=scan-button]');"
                     "return b && !b.disabled;")
    return True


def dismiss_errors(driver):
    """Closes the error banner: it shows the core's own text, which no
    language switch changes."""
    for button in driver.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner] button"):
        button.click()


def open_view(driver, title):
    driver.find_element(By.CSS_SELECTOR, f"button.nav-entry[title={json.dumps(title, ensure_ascii=False)}]").click()


def choose(driver, card, group, index):
    """Presses a button of a choice row of a Settings card, by position, so
    that it works in either language."""
    rows = driver.find_elements(By.CSS_SELECTOR, f"[data-testid={card}] .segmented")
    rows[group].find_elements(By.TAG_NAME, "button")[index].click()


def set_lang(driver, lang):
    driver.find_element(By.XPATH, f"//div[contains(@class,'lang-switch')]/button[.='{lang.upper()}']").click()
    wait_for(driver, "return document.documentElement.lang === arguments[0]", lang)
    painted(driver)


def visible_lines(driver):
    text = driver.execute_script("return document.body.innerText")
    return [line.strip() for line in text.split("\n") if line.strip()]


# Texts that read the same in both languages: the product's name, the
# language buttons and names, units, numbers, sizes and paths.
SAME_IN_BOTH = {"Clarn", "EN", "VI", "English", "Tiếng Việt", "MB", "CPU", "—"}
NEUTRAL = re.compile(r"^([~/].*|[\d\s.,:·%()/-]*(B|KB|MB|GB|TB)?)$")


class InterfaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        cls.driver = cls.session.open_window()
        cls.core = core_answers(cls.driver)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            cls.session.close()

    def tearDown(self):
        set_lang(self.driver, "en")
        open_view(self.driver, "Overview")

    def test_page_starts_on_the_overview_with_the_bridge(self):
        d = self.driver
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "Overview")
        # Until the core names its system the page counts it as "macos".
        os_name = "linux" if self.core else "macos"
        self.assertEqual(d.execute_script("return document.documentElement.dataset.os"), os_name)
        # The window's bridge is there: no demo data, no error.
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=demo-banner]"), [])
        if self.core:
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
        else:
            # A command the core does not offer yet shows its text unchanged.
            banner = d.find_element(By.CSS_SELECTOR, "[data-testid=error-banner]")
            self.assertEqual(banner.text, harness.NOT_BUILT["error"])
        labels = d.execute_script("return [...document.querySelector('nav .nav-group')"
                                  ".querySelectorAll('.nav-label')].map((e) => e.textContent)")
        self.assertEqual(labels, ["Overview", "Health", "Uninstall", "Compress", "Ports", "Trash"])
        # The settings record was written whole at start.
        stored = json.loads(d.execute_script("return localStorage.getItem('clarn.settings.v1')"))
        self.assertEqual(sorted(stored), ["aiSummary", "days", "lang", "largeMb", "minMb", "roots", "theme"])

    def test_switching_language_changes_every_visible_text(self):
        d = self.driver
        dismiss_errors(d)
        for view in ("Settings", "Overview"):
            with self.subTest(view=view):
                set_lang(d, "en")
                open_view(d, view)
                painted(d)
                english = visible_lines(d)
                set_lang(d, "vi")
                vietnamese = visible_lines(d)
                left = [line for line in english
                        if line in vietnamese and line not in SAME_IN_BOTH and not NEUTRAL.match(line)]
                self.assertEqual(left, [], f"still English after switching: {left}")
                self.assertGreater(len(vietnamese), 5)
                set_lang(d, "en")
                self.assertEqual(visible_lines(d), english)

    def test_screenshots_of_the_overview_in_both_themes_and_languages(self):
        d = self.driver
        os.makedirs(ARGS.artifacts, exist_ok=True)
        for theme_index, theme in ((1, "light"), (2, "dark")):
            for lang in ("en", "vi"):
                set_lang(d, lang)
                open_view(d, "Cài đặt" if lang == "vi" else "Settings")
                choose(d, "language-card", 1, theme_index)
                wait_for(d, "return document.documentElement.dataset.theme === arguments[0]", theme)
                open_view(d, "Tổng quan" if lang == "vi" else "Overview")
                painted(d)
                path = os.path.join(ARGS.artifacts, f"overview-{theme}-{lang}.png")
                self.assertTrue(d.get_screenshot_as_file(path))
                self.assertGreater(os.path.getsize(path), 1000)
        set_lang(d, "en")
        open_view(d, "Settings")
        choose(d, "language-card", 1, 0)
        wait_for(d, "return !document.documentElement.hasAttribute('data-theme')")


class RestartTest(unittest.TestCase):
    def test_settings_survive_a_restart(self):
        session = harness.Session()
        try:
            first = session.open_window()
            try:
                core_answers(first)
                open_view(first, "Settings")
                days = first.find_element(By.ID, "setting-days")
                days.clear()
                days.send_keys("30", Keys.ENTER)
                choose(first, "language-card", 1, 2)
                set_lang(first, "vi")
                wait_for(first, "return JSON.parse(localStorage.getItem('clarn.settings.v1')).days === 30")
            finally:
                first.quit()

            second = session.open_window()
            try:
                core_answers(second)
                self.assertEqual(second.execute_script("return document.documentElement.lang"), "vi")
                self.assertEqual(second.execute_script("return document.documentElement.dataset.theme"), "dark")
                self.assertEqual(second.find_element(By.TAG_NAME, "h1").text, "Tổng quan")
                open_view(second, "Cài đặt")
                self.assertEqual(second.find_element(By.ID, "setting-days").get_attribute("value"), "30")
                stored = json.loads(second.execute_script("return localStorage.getItem('clarn.settings.v1')"))
                self.assertEqual(stored, {"lang": "vi", "theme": "dark", "days": 30, "minMb": 100,
                                          "largeMb": 500, "roots": None, "aiSummary": "auto"})
            finally:
                second.quit()
        finally:
            session.close()

    def test_the_scan_flag_starts_one_scan(self):
        session = harness.Session()
        try:
            d = session.open_window("--scan")
            try:
                if not core_answers(d):
                    self.skipTest("app_info is not built yet")
                # The scan has run and ended: "Scan again" is offered.
                wait_for(d, "const b = document.querySelector('[data-testid=scan-button]');"
                            "return b && !b.disabled && b.textContent === 'Scan again';")
                first = harness.invoke(d, "last_scan")["value"]["scannedAt"]
                # Moving around and asking the core again starts nothing new.
                open_view(d, "Settings")
                open_view(d, "Overview")
                self.assertTrue(harness.invoke(d, "app_info")["value"]["autoscan"])
                painted(d)
                self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-progress]"), [])
                self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
                self.assertEqual(harness.invoke(d, "last_scan")["value"]["scannedAt"], first)
                self.assertTrue(d.find_element(By.CSS_SELECTOR, "[data-testid=scan-subtitle]").text.startswith("Scanned "))
            finally:
                d.quit()
        finally:
            session.close()



def write_data(path, size):
    """A file of real, allocated data."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def shoot(driver, name):
    """Keeps a screenshot of the page in both palettes."""
    os.makedirs(ARGS.artifacts, exist_ok=True)
    for theme in ("light", "dark"):
        driver.execute_script("document.documentElement.dataset.theme = arguments[0]", theme)
        painted(driver)
        path = os.path.join(ARGS.artifacts, f"{name}-{theme}.png")
        assert driver.get_screenshot_as_file(path)
    driver.execute_script("document.documentElement.removeAttribute('data-theme')")
    painted(driver)


def press(driver, css):
    driver.find_element(By.CSS_SELECTOR, css).click()


def dialog_title(driver):
    """The title of the open confirmation or result. A progress overlay (an
    alert dialog) may still show for a moment before the result: it is not
    what the test waits for."""
    return wait_for(driver, "const h = document.querySelector('[role=dialog] h2'); return h && h.textContent;")


MB = 1024 * 1024
DAY = 86400


def age_tree(folder, when):
    """Dates every entry under `folder`, and the folder itself, at `when`."""
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (when, when))
    os.utime(folder, (when, when))


class MainRoadTest(unittest.TestCase):
    """Scan, pick, clean into the fixture Trash, then put back, delete and
    empty from the Trash view: the whole road through the page."""

    def test_scan_clean_and_the_trash(self):
        session = harness.Session()
        try:
            d = session.open_window()
            try:
                if not core_answers(d):
                    self.skipTest("app_info is not built yet")
                self.road(d, session.home)
            finally:
                d.quit()
        finally:
            session.close()

    def road(self, d, home):
        cache = {
            "gradle": os.path.join(home, ".gradle/caches"),
            "node": os.path.join(home, ".cache/node"),
            "prisma": os.path.join(home, ".cache/prisma"),
        }
        for i, folder in enumerate(cache.values()):
            write_data(os.path.join(folder, "blob.bin"), (2 + i) * MB)
        trash = os.path.join(home, ".local/share/Trash")
        # A project untouched for long, with its build folder, and a large
        # file nobody opened for as long.
        long_ago = time.time() - 200 * DAY
        app = os.path.join(home, "Projects/app")
        write_data(os.path.join(app, "package.json"), 0)
        write_data(os.path.join(app, "node_modules/left-pad/blob"), 6 * MB)
        age_tree(app, long_ago)
        large = os.path.join(home, "Documents/old-backup.img")
        write_data(large, 12 * MB)
        os.utime(large, (long_ago, long_ago))

        # A lower minimum size than the default keeps the fixture small.
        open_view(d, "Settings")
        field = d.find_element(By.ID, "setting-minMb")
        field.clear()
        field.send_keys("1", Keys.ENTER)
        field = d.find_element(By.ID, "setting-largeMb")
        field.clear()
        field.send_keys("10", Keys.ENTER)
        wait_for(d, "const s = JSON.parse(localStorage.getItem('clarn.settings.v1'));"
                    "return s.minMb === 1 && s.largeMb === 10;")
        open_view(d, "Overview")

        press(d, "[data-testid=scan-button]")
        wait_for(d, "const b = document.querySelector('[data-testid=scan-button]');"
                    "return b && !b.disabled && b.textContent === 'Scan again';")
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
        self.assertRegex(d.find_element(By.CSS_SELECTOR, "[data-testid=scan-subtitle]").text,
                         r"^Scanned .+ · took \d+\.\ds$")
        shoot(d, "overview-scanned")
        categories = d.execute_script(
            "return [...document.querySelectorAll('[data-category]')].map((e) => e.dataset.category)")
        self.assertEqual(sorted(categories), ["dev_caches", "large_files", "projects"])

        # The stale build folder joins the selection from its own view.
        press(d, "[data-category=projects]")
        wait_for(d, "return document.querySelector('h1').textContent === 'Project build folders'")
        self.assertIn("app/node_modules", d.execute_script(
            "return [...document.querySelectorAll('.finding-title')].map((e) => e.textContent)"))
        press(d, "[data-testid=select-safe-here]")
        open_view(d, "Overview")

        press(d, "[data-category=dev_caches]")
        wait_for(d, "return document.querySelector('h1').textContent === 'Developer caches'")
        titles = d.execute_script("return [...document.querySelectorAll('.finding-title')].map((e) => e.textContent)")
        for title in ("Gradle caches", "Node cache", "Prisma engines cache"):
            self.assertIn(title, titles)
        press(d, "[data-testid=select-safe-here]")
        summary = d.find_element(By.CSS_SELECTOR, "[data-testid=selection-summary]").text
        self.assertRegex(summary, r"^4 selected · \d+\.\d MB$")
        shoot(d, "category")

        press(d, "[data-testid=clean-button]")
        self.assertEqual(dialog_title(d), "Clean 4 items?")
        self.assertRegex(d.find_element(By.CSS_SELECTOR, "[data-testid=plan-subtitle]").text,
                         r"^About \d+\.\d MB will be freed\.$")
        shoot(d, "plan-dialog")
        confirm = d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary")
        self.assertRegex(confirm.text, r"^Clean \d+\.\d MB$")
        confirm.click()
        title = wait_for(d, "const h = document.querySelector('.dialog h2');"
                            "return h && h.textContent.startsWith('Freed') && h.textContent;")
        freed = float(re.match(r"^Freed about (\d+\.\d) MB$", title).group(1))
        self.assertGreaterEqual(freed, 15.0)
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=result-cleaned]").text, "4 items cleaned")
        shoot(d, "clean-result")

        # Every folder sits in the fixture Trash, with its record of where it came from.
        # These rules clean a folder's contents: every file sits in the
        # fixture Trash, with its record of where it came from.
        blobs = {name: os.path.join(folder, "blob.bin") for name, folder in cache.items()}
        blobs["project"] = os.path.join(app, "node_modules")
        for name, blob in blobs.items():
            self.assertFalse(os.path.exists(blob), name)
        self.assertTrue(os.path.isfile(large))
        infos = sorted(os.listdir(os.path.join(trash, "info")))
        self.assertEqual(len(infos), 4)
        origins = {}
        for info in infos:
            self.assertTrue(info.endswith(".trashinfo"))
            with open(os.path.join(trash, "info", info), encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith("[Trash Info]\n"))
            self.assertRegex(text, r"(?m)^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
            path = re.search(r"^Path=(.*)$", text, re.M).group(1)
            origins[path] = info[: -len(".trashinfo")]
            self.assertTrue(os.path.exists(os.path.join(trash, "files", origins[path])))
        self.assertEqual(sorted(origins), sorted(blobs.values()))

        press(d, ".dialog-actions .btn-primary")
        open_view(d, "Trash")
        wait_for(d, "return /^4 items · /.test(document.querySelector('[data-testid=trash-summary]').textContent)")
        shoot(d, "trash")

        # Put the Gradle caches back: no confirmation, and back at its place.
        d.execute_script("""
            const row = [...document.querySelectorAll('[data-item]')]
                .find((r) => r.textContent.includes('From ~/.gradle/caches/blob.bin'));
            row.querySelector('.trash-body').click();""")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=trash-selection]").text[:10], "1 selected")
        press(d, "[data-testid=trash-restore]")
        self.assertEqual(dialog_title(d), "Put back 1 items")
        self.assertRegex(d.find_element(By.CSS_SELECTOR, "[data-testid=trash-result-line]").text,
                         r"^Still in the Trash: 3 items · ")
        self.assertTrue(os.path.isfile(blobs["gradle"]))
        press(d, ".dialog-actions .btn-primary")

        # Delete one for good.
        wait_for(d, "return document.querySelectorAll('[data-item]').length === 3")
        press(d, "[data-item] .trash-body")
        press(d, "[data-testid=trash-delete]")
        self.assertEqual(dialog_title(d), "Delete 1 items permanently?")
        self.assertIn("This can't be undone.", d.find_element(By.CSS_SELECTOR, ".dialog").text)
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-danger").click()
        self.assertRegex(wait_for(d, "const h = document.querySelector('.dialog h2');"
                                     "return h && h.textContent.startsWith('Deleted') && h.textContent;"),
                         r"^Deleted 1 items · \d+\.\d MB freed$")
        press(d, ".dialog-actions .btn-primary")
        self.assertEqual(len(os.listdir(os.path.join(trash, "files"))), 2)

        # Empty the rest.
        press(d, "[data-testid=trash-empty]")
        self.assertEqual(dialog_title(d), "Empty the Trash?")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-danger").click()
        wait_for(d, "const h = document.querySelector('.dialog h2');"
                    "return h && h.textContent.startsWith('Deleted 2 items');")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=trash-result-line]").text, "The Trash is empty.")
        press(d, ".dialog-actions .btn-primary")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=trash-empty-state]").text, "The Trash is empty.")
        self.assertEqual(os.listdir(os.path.join(trash, "files")), [])
        self.assertEqual(os.listdir(os.path.join(trash, "info")), [])
        self.assertTrue(os.path.isfile(blobs["gradle"]))
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])


# What the page shows where a view overflows the window sideways: how far
# the content scrolls sideways, and the first elements that stick out.
OVERFLOW = """
const c = document.querySelector('.content');
const edge = c.getBoundingClientRect().right;
const out = [...c.querySelectorAll('*')].filter((e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.right > edge + 0.5 && !e.closest('.visually-hidden');
}).map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
return [c.scrollWidth - c.clientWidth, out.slice(0, 5)];
"""


def narrow_window(driver):
    """The smallest window the application allows."""
    driver.set_window_rect(width=920, height=620)
    wait_for(driver, "return window.innerWidth === 920 && window.innerHeight === 620")


def wide_window(driver):
    driver.set_window_rect(width=1200, height=800)
    wait_for(driver, "return window.innerWidth === 1200")


def text_of(driver, css):
    return wait_for(driver, "const e = document.querySelector(arguments[0]); return e && e.textContent;", css)


def shots_in_both_languages(test, driver, name, prepare=None):
    """Keeps screenshots of the current view in both palettes and languages,
    at the default size and in the narrowest window, and checks that nothing
    sticks out of the content sideways in any of them."""
    for lang in ("en", "vi"):
        set_lang(driver, lang)
        for size in ("", "-narrow"):
            if size:
                narrow_window(driver)
            if prepare:
                prepare()
            painted(driver)
            overflow = driver.execute_script(OVERFLOW)
            test.assertEqual(overflow, [0, []], f"{name} {lang}{size} overflows")
            shoot(driver, f"{name}-{lang}{size}")
            if size:
                wide_window(driver)
    set_lang(driver, "en")


class PortsViewTest(unittest.TestCase):
    """The ports view in the real window, with listeners the test started as
    the session's own user: listed, stopped from their row, freed by number,
    and thirty of them in a narrow window."""

    def test_listeners_are_listed_stopped_and_freed(self):
        session = harness.Session(as_user=65534)
        listeners = []
        try:
            d = session.open_window()
            try:
                if harness.invoke(d, "list_ports") == harness.NOT_BUILT:
                    self.skipTest("the ports commands are not built yet")
                core_answers(d)
                self.road(d, session, listeners)
            finally:
                d.quit()
        finally:
            for listener in listeners:
                listener.close()
            session.close()

    def road(self, d, session, listeners):
        row_port, freed_port, nobody_port, *many = loopback.free_ports(33)
        projects = os.path.join(session.home, "Projects")
        row = loopback.Listener(session, [row_port], os.path.join(projects, "api"))
        freed = loopback.Listener(session, [freed_port], os.path.join(projects, "web"))
        listeners += [row, freed]

        open_view(d, "Ports")
        css = f"[data-port='{row_port}']"
        wait_for(d, "return !!document.querySelector(arguments[0])", css)
        self.assertEqual(text_of(d, f"{css} .port-name"), "python3")
        self.assertEqual(text_of(d, f"{css} .badge-kind"), "Python")
        self.assertEqual(text_of(d, f"{css} .port-folder"), "~/Projects/api")
        self.assertRegex(text_of(d, f"{css} .port-facts"), rf"· PID {row.process.pid}$")

        # Stopped from its row, after the confirmation.
        press(d, f"{css} .port-action button")
        self.assertEqual(dialog_title(d), f"Stop python3 on port {row_port}?")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-danger").click()
        result = wait_for(d, "const e = document.querySelector('[data-testid=ports-results]');"
                             "return e && e.textContent;")
        self.assertEqual(result, f"Stopped python3. Port {row_port} is free.")
        self.assertEqual(row.process.wait(timeout=harness.PATIENCE), -15)
        wait_for(d, "return !document.querySelector(arguments[0])", css)

        # Freed by its number: a number out of range, a port nothing holds,
        # then the listener's own port.
        field = d.find_element(By.CSS_SELECTOR, "[data-testid=free-port-input]")
        for typed, banner in (("70000", "Enter a port between 1 and 65535."),
                              (str(nobody_port), f"Nothing Clarn can see is listening on port {nobody_port}.")):
            field.clear()
            field.send_keys(typed)
            press(d, "[data-testid=free-port]")
            wait_for(d, "const e = document.querySelector('[data-testid=ports-banner]');"
                        "return e && e.textContent === arguments[0];", banner)
        field.clear()
        field.send_keys(str(freed_port), Keys.ENTER)
        self.assertEqual(dialog_title(d), f"Stop python3 on port {freed_port}?")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-danger").click()
        wait_for(d, "const e = document.querySelector('[data-testid=ports-results]');"
                    "return e && e.textContent === arguments[0];", f"Stopped python3. Port {freed_port} is free.")
        self.assertEqual(freed.process.wait(timeout=harness.PATIENCE), -15)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
        press(d, "[data-testid=ports-results] .icon-btn")

        # Thirty ports held by one program with a long folder and command.
        folder = os.path.join(projects, "a-project-folder-with-a-rather-long-name-" * 2 + "end")
        crowd = loopback.Listener(session, many[:30], folder, ["--flag-that-makes-the-command-long"] * 12)
        listeners.append(crowd)
        wait_for(d, "return document.querySelectorAll('[data-testid=port-list] [data-port]').length >= 30")
        self.assertEqual(d.execute_script(
            "return [...document.querySelectorAll('[data-testid=port-list] [data-port]')]"
            ".map((e) => Number(e.dataset.port)).filter((p) => arguments[0].includes(p))", many[:30]),
            sorted(many[:30]))
        shots_in_both_languages(self, d, "ports-30")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    harness.ARGS = ARGS
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
