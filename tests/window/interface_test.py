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
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402
import pixels  # noqa: E402
import window_test as harness  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

ARGS = None

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "contrast.js"), encoding="utf-8") as _f:
    CONTRAST = _f.read()


def wait_for(driver, script, *args):
    """Waits until the page script returns a true value, and returns it."""
    return WebDriverWait(driver, harness.PATIENCE, poll_frequency=0.1).until(
        lambda d: d.execute_script(script, *args))


def painted(driver):
    driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")


def core_answers(driver):
    """Checks that the core answers app_info, then waits until the page has
    its answer too (the Scan button is usable)."""
    info = harness.invoke(driver, "app_info")
    assert info["ok"], info
    wait_for(driver, "const b = document.querySelector('[data-testid=scan-button]');"
                     "return b && !b.disabled;")


def listener_road(session, road, prepare=lambda: None):
    """Runs road(driver, listeners) in the session's window, after prepare();
    the listeners the road opens, the window and the session are closed
    whatever happens."""
    listeners = []
    try:
        prepare()
        d = session.open_window()
        try:
            core_answers(d)
            road(d, listeners)
        finally:
            d.quit()
    finally:
        for listener in listeners:
            listener.close()
        session.close()


def dismiss_errors(driver):
    """Closes the error banner: it shows the core's own text, which no
    language switch changes."""
    for button in driver.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner] button"):
        button.click()


def open_view(driver, title):
    entry = driver.find_element(By.CSS_SELECTOR, f"button.nav-entry[title={json.dumps(title, ensure_ascii=False)}]")
    # A category below the end of the scrolled list is scrolled to first, as
    # a user does: a press reaches only what is in sight.
    driver.execute_script("arguments[0].scrollIntoView({ block: 'nearest' })", entry)
    entry.click()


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


class OneWindowTest(harness.SharedWindowTest):
    """Tests that share one window of one session, closed after the last."""

    @classmethod
    def prepare_window(cls, driver):
        core_answers(driver)


class EnglishWindowTest(OneWindowTest):
    """Tests that share one window, each starting with the page in English."""

    def setUp(self):
        super().setUp()
        set_lang(self.driver, "en")


class InterfaceTest(OneWindowTest):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        cls.start_shared_window()

    def tearDown(self):
        set_lang(self.driver, "en")
        open_view(self.driver, "Overview")

    def test_page_starts_on_the_overview_with_the_bridge(self):
        d = self.driver
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "Overview")
        self.assertEqual(d.execute_script("return document.documentElement.dataset.os"), "linux")
        # The window's bridge is there: no demo data, no error.
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=demo-banner]"), [])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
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


    def test_an_empty_project_list_says_so(self):
        d = self.driver
        open_view(d, "Settings")
        card = d.find_element(By.CSS_SELECTOR, "[data-testid=roots-card]")
        # This home has none of the usual project folders.
        self.assertEqual(card.find_elements(By.CSS_SELECTOR, ".roots li"), [])
        self.assertEqual(card.find_element(By.CSS_SELECTOR, "[data-testid=roots-empty]").text,
                         "No project folders in the usual places (~/Projects, ~/code, ~/src, …). Add yours below.")

    def test_a_number_field_with_letters_commits_its_default(self):
        d = self.driver
        open_view(d, "Settings")
        field = d.find_element(By.ID, "setting-minMb")
        retype(field, "5", Keys.ENTER)
        wait_for(d, "return JSON.parse(localStorage.getItem('clarn.settings.v1')).minMb === 5")
        retype(field, "abc", Keys.ENTER)
        wait_for(d, "return JSON.parse(localStorage.getItem('clarn.settings.v1')).minMb === 100")
        self.assertEqual(field.get_attribute("value"), "100")


class RestartTest(unittest.TestCase):
    def test_settings_survive_a_restart(self):
        session = harness.Session()
        try:
            first = session.open_window()
            try:
                core_answers(first)
                open_view(first, "Settings")
                days = first.find_element(By.ID, "setting-days")
                retype(days, "30", Keys.ENTER)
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
                core_answers(d)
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


def retype(field, *keys):
    """Replaces a field's text as a user does: all of it selected and
    deleted, then the keys typed. WebDriver's clear() empties the field
    without an input event, so a view that draws the field from its own
    state puts the old text back at its next drawing (the ports view draws
    every few seconds), and the keys then land after it."""
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.BACKSPACE)
    field.send_keys(*keys)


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


def use_small_thresholds(driver):
    """A lower minimum size and large-file threshold than the defaults keep
    the fixtures small."""
    open_view(driver, "Settings")
    for field_id, value in (("setting-minMb", "1"), ("setting-largeMb", "10")):
        field = driver.find_element(By.ID, field_id)
        retype(field, value, Keys.ENTER)
    wait_for(driver, "const s = JSON.parse(localStorage.getItem('clarn.settings.v1'));"
                     "return s.minMb === 1 && s.largeMb === 10;")


def scan_now(driver):
    """Starts a scan from the overview and waits until it has ended."""
    open_view(driver, "Overview")
    press(driver, "[data-testid=scan-button]")
    wait_for(driver, "const b = document.querySelector('[data-testid=scan-button]');"
                     "return b && !b.disabled && b.textContent === 'Scan again';")


def on_a_fresh_window(test, road):
    """Runs road(driver, home) in a window of its own over a throwaway home."""
    session = harness.Session()
    try:
        d = session.open_window()
        try:
            core_answers(d)
            road(d, session.home)
        finally:
            d.quit()
    finally:
        session.close()


def stale_project(folder, when, size=MB + MB // 4):
    """A code project untouched since `when`, with its build folder."""
    write_data(os.path.join(folder, "package.json"), 0)
    write_data(os.path.join(folder, "node_modules/dep/blob"), size)
    age_tree(folder, when)


def finding_titles(driver):
    return driver.execute_script("return [...document.querySelectorAll('.finding-title')].map((e) => e.textContent)")


class MainRoadTest(unittest.TestCase):
    """Scan, pick, clean into the fixture Trash, then put back, delete and
    empty from the Trash view: the whole road through the page."""

    def test_scan_clean_and_the_trash(self):
        on_a_fresh_window(self, self.road)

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
        stale_project(app, long_ago, 6 * MB)
        large = os.path.join(home, "Documents/old-backup.img")
        write_data(large, 12 * MB)
        os.utime(large, (long_ago, long_ago))

        use_small_thresholds(d)
        scan_now(d)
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
        self.assertIn("app/node_modules", finding_titles(d))
        press(d, "[data-testid=select-safe-here]")
        open_view(d, "Overview")

        press(d, "[data-category=dev_caches]")
        wait_for(d, "return document.querySelector('h1').textContent === 'Developer caches'")
        titles = finding_titles(d)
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
        # The sidebar knows the Trash's new size before the Trash is visited.
        self.assertRegex(wait_for(d, "const e = document.querySelector('[data-testid=trash-size]');"
                                     "return e && e.textContent;"), r"^\d+\.\d MB$")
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
        self.assertEqual(dialog_title(d), "Put back 1 item")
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

class ProjectFoldersTest(unittest.TestCase):
    """Adding a project folder in Settings adds it to the default ones: the
    next scan finds the build folders of both."""

    def test_an_added_folder_joins_the_default_ones(self):
        session = harness.Session()
        try:
            long_ago = time.time() - 200 * DAY
            stale_project(os.path.join(session.home, "Projects/old-app"), long_ago)
            stale_project(os.path.join(session.home, "work/api"), long_ago)
            d = session.open_window()
            try:
                core_answers(d)
                use_small_thresholds(d)
                shown = "return [...document.querySelectorAll('[data-testid=roots-card] .roots .path')]" \
                        ".map((e) => e.textContent)"
                self.assertEqual(d.execute_script(shown), ["~/Projects"])
                field = d.find_element(By.CSS_SELECTOR, "[data-testid=roots-card] input")
                field.send_keys("~/work", Keys.ENTER)
                wait_for(d, "return JSON.stringify(JSON.parse(localStorage.getItem('clarn.settings.v1')).roots)"
                            " === JSON.stringify(['~/Projects', '~/work'])")
                self.assertEqual(d.execute_script(shown), ["~/Projects", "~/work"])
                scan_now(d)
                press(d, "[data-category=projects]")
                wait_for(d, "return document.querySelector('h1').textContent === 'Project build folders'")
                self.assertEqual(sorted(finding_titles(d)), ["api/node_modules", "old-app/node_modules"])
            finally:
                d.quit()
        finally:
            session.close()


# The fixture of a home with findings in many categories. Thirty stale
# projects make a long category to walk with the keyboard.
PROJECTS = 30


def fill_home(home):
    long_ago = time.time() - 200 * DAY
    write_data(os.path.join(home, ".cache/node/blob"), 2 * MB)
    write_data(os.path.join(home, ".gradle/caches/blob"), 3 * MB)
    write_data(os.path.join(home, ".cache/photo-viewer/thumbs"), 2 * MB)
    write_data(os.path.join(home, ".cache/huggingface/model"), 2 * MB)
    for i in range(PROJECTS):
        stale_project(os.path.join(home, f"Projects/site-{i:02}"), long_ago)
    for path, size in (("Documents/old-backup.img", 12 * MB), ("Downloads/tool-setup.deb", 11 * MB),
                       (".android/avd/Pixel_7.avd/userdata-qemu.img", 2 * MB)):
        write_data(os.path.join(home, path), size)
        os.utime(os.path.join(home, path), (long_ago, long_ago))
    write_data(os.path.join(home, ".android/avd/Pixel_7.ini"), 0)
    # A Trash big enough for the scan to name it.
    trash = os.path.join(home, ".local/share/Trash")
    write_data(os.path.join(trash, "files/old-video.mkv"), 51 * MB)
    os.makedirs(os.path.join(trash, "info"), exist_ok=True)
    with open(os.path.join(trash, "info/old-video.mkv.trashinfo"), "w", encoding="utf-8") as f:
        f.write(f"[Trash Info]\nPath={home}/Videos/old-video.mkv\nDeletionDate=2024-01-02T03:04:05\n")


# The category entries of the sidebar: each label's text, its tooltip, and
# whether any of its text lies outside the label's box, cut off. With an
# argument, every size beside a label first reads that text: the widest a
# size can be leaves the label the least room.
SIDEBAR_LABELS = """
if (arguments[0]) for (const s of document.querySelectorAll('.nav-categories .nav-size')) s.textContent = arguments[0];
return [...document.querySelectorAll('.nav-categories .nav-entry')].map((entry) => {
  const label = entry.querySelector('.nav-label');
  const box = label.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(label);
  const outside = [...range.getClientRects()].some((r) =>
    r.width > 0 && (r.bottom > box.bottom + 1 || r.right > box.right + 1 || r.top < box.top - 1));
  return { text: label.textContent, title: entry.title, clipped: outside };
});"""
# The widest text a size beside a category can have.
WIDEST_SIZE = "1023.9 MB"

# The sidebar's category rows as drawn: each row's box, inside and outside its
# padding, and the boxes of its label's lines; the box of the scrolled list
# and of the Settings entry.
SIDEBAR_ROWS = """
const edges = (r) => ({ top: r.top, bottom: r.bottom });
const box = (e) => edges(e.getBoundingClientRect());
const lines = (e) => {
  const range = document.createRange();
  range.selectNodeContents(e);
  return [...range.getClientRects()].filter((r) => r.width > 0).map(edges);
};
const side = document.querySelector('.sidebar');
const list = side.querySelector('.nav-category-list');
return {
  list: box(list),
  settings: box(side.querySelector('.nav-bottom .nav-entry')),
  // Each row's box inside its padding, where its label belongs.
  rows: [...list.querySelectorAll('.nav-entry')].map((e) => {
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    const inner = { top: r.top + parseFloat(style.paddingTop), bottom: r.bottom - parseFloat(style.paddingBottom) };
    return { text: e.title, box: edges(r), inner, lines: lines(e.querySelector('.nav-label')) };
  }),
};"""

# Whether an element is on screen and not covered: what a press at its
# middle would reach.
IN_SIGHT = """
const e = arguments[0];
const r = e.getBoundingClientRect();
if (r.width === 0 || r.top < 0 || r.bottom > innerHeight + 0.5) return false;
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === e || e.contains(hit));"""

# What has the keyboard focus, in words a test can compare.
FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return 'body';
const row = e.closest('[data-finding]');
if (row) return 'row ' + row.dataset.finding + ' ' + e.tagName.toLowerCase();
return e.dataset.testid || e.tagName.toLowerCase() + ':' + e.textContent;"""

SIZES = ((1200, 800), (920, 620))


class FullHomeTest(OneWindowTest):
    """A home with findings in many categories, scanned once: how the page
    reads in both themes, languages and window sizes, and how far the
    keyboard has to go."""

    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        fill_home(cls.session.home)
        # A local server the Ports view lists, as a developer leaves one.
        cls.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "0"], cwd=cls.session.home,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        cls.session.children.append(cls.server)
        cls.start_shared_window()

    @classmethod
    def prepare_window(cls, driver):
        core_answers(driver)
        use_small_thresholds(driver)
        scan_now(driver)
        cls.scan_errors = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]")]

    def tearDown(self):
        d = self.driver
        for _ in range(3):
            if not d.find_elements(By.CSS_SELECTOR, ".backdrop"):
                break
            ActionChains(d).send_keys(Keys.ESCAPE).perform()
        self.resize(*SIZES[0])
        dismiss_errors(d)
        d.execute_script("document.documentElement.removeAttribute('data-theme')")
        set_lang(d, "en")
        open_view(d, "Overview")
        for clear in d.find_elements(By.CSS_SELECTOR, "[data-testid=selection-bar] .btn-ghost"):
            clear.click()

    def resize(self, width, height):
        window_size(self.driver, width, height)
        painted(self.driver)

    def open_category(self, label):
        open_view(self.driver, label)
        wait_for(self.driver, "return document.querySelector('h1').textContent === arguments[0]", label)

    def test_the_scan_found_every_category_of_the_fixture(self):
        self.assertEqual(self.scan_errors, [])
        categories = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-category]')].map((e) => e.dataset.category)")
        self.assertEqual(sorted(categories), ["app_caches", "dev_caches", "downloads", "large_files", "projects",
                                              "simulators", "system"])

    def test_every_visible_text_reads_clearly_in_both_themes(self):
        d = self.driver
        os.makedirs(ARGS.artifacts, exist_ok=True)

        def plan():
            self.open_category("Project build folders")
            press(d, "[data-testid=select-safe-here]")
            press(d, "[data-testid=clean-button]")
            dialog_title(d)

        def trash():
            open_view(d, "Trash")
            wait_for(d, "return document.querySelector('[data-item]')")

        def ports():
            # The local server counts as another app: shown with all the rest.
            open_view(d, "Ports")
            wait_for(d, "return document.querySelector('[data-testid=port-list], [data-testid=ports-empty]');")
            d.execute_script("document.querySelector('[data-testid=ports-show-all]').click()")
            wait_for(d, "return document.querySelector('[data-testid=port-list] li');")

        def empty_trash():
            trash()
            press(d, "[data-testid=trash-empty]")
            dialog_title(d)

        states = (
            ("overview", lambda: open_view(d, "Overview")),
            ("build folders, some selected",
             lambda: (self.open_category("Project build folders"), press(d, "[data-finding] .finding-body"))),
            ("large files", lambda: self.open_category("Large old files")),
            ("downloads", lambda: self.open_category("Old downloads")),
            ("app caches", lambda: self.open_category("App caches")),
            ("system", lambda: self.open_category("System & other")),
            ("settings", lambda: open_view(d, "Settings")),
            # What these two views show depends on the core's checks: the
            # walk covers whatever they show.
            ("health", lambda: (open_view(d, "Health"), wait_for(
                d, "const b = document.querySelector('[data-testid=health-check]'); return b && !b.disabled;"))),
            ("ports", ports),
            ("trash", trash),
            ("clean plan", plan),
            ("empty the trash", empty_trash),
        )
        failures = []
        for name, go in states:
            go()
            for theme in ("light", "dark"):
                d.execute_script("document.documentElement.dataset.theme = arguments[0]", theme)
                painted(d)
                result = d.execute_script(CONTRAST)
                self.assertGreater(result["checked"], 3, name)
                d.get_screenshot_as_file(os.path.join(ARGS.artifacts, f"read-{name.replace(',', '').replace(' ', '-')}-{theme}.png"))
                failures += [dict(state=name, theme=theme, **f) for f in result["failures"]]
            d.execute_script("document.documentElement.removeAttribute('data-theme')")
            ActionChains(d).send_keys(Keys.ESCAPE).perform()
            wait_for(d, "return !document.querySelector('.backdrop')")
        # One line per kind of text that fails, not per text.
        kinds = sorted({(f["theme"], f["where"].split(" > ")[-1], f["fg"], f["bg"], f["ratio"], f["need"], f["text"])
                        for f in failures})
        self.assertEqual(kinds, [], "\n".join(map(str, kinds)))

    def test_category_names_are_whole_in_both_sizes_selected_or_not(self):
        d = self.driver
        for lang in ("en", "vi"):
            set_lang(d, lang)
            for width, height in SIZES:
                self.resize(width, height)
                names = [label["text"] for label in d.execute_script(SIDEBAR_LABELS, None)]
                self.assertEqual(len(names), 7)
                # Each entry in turn is the open one, drawn bold, beside
                # sizes as they are and as wide as they get.
                for name, size in [(n, s) for s in (None, WIDEST_SIZE) for n in [None] + names]:
                    if name:
                        open_view(d, name)
                        painted(d)
                    labels = d.execute_script(SIDEBAR_LABELS, size)
                    painted(d)
                    self.assertEqual([x["text"] for x in labels if x["clipped"]], [], (lang, width, name, size))
                    for label in labels:
                        self.assertEqual(label["title"], label["text"])
                if lang == "vi" and width == SIZES[1][0]:
                    open_view(d, "Thư mục build của dự án")
                    d.execute_script(SIDEBAR_LABELS, WIDEST_SIZE)
                    shoot(d, "sidebar-selected-vi-narrow")

    def test_settings_and_the_language_switch_stay_in_sight_in_the_smallest_window(self):
        d = self.driver
        self.resize(*SIZES[1])
        for lang, settings in (("en", "Settings"), ("vi", "Cài đặt")):
            set_lang(d, lang)
            bottom = d.find_elements(By.CSS_SELECTOR, f"button.nav-entry[title={json.dumps(settings, ensure_ascii=False)}]")
            bottom += d.find_elements(By.CSS_SELECTOR, ".lang-switch button")
            self.assertEqual(len(bottom), 3)
            for place in ("top", "end"):
                # As the sidebar first shows, everything in it scrolled to
                # its start; then with the last category scrolled to.
                last = d.execute_script(f"""
                    const side = document.querySelector('.sidebar');
                    for (const e of [side, ...side.querySelectorAll('*')]) e.scrollTop = 0;
                    const entries = side.querySelectorAll('.nav-categories .nav-entry');
                    const e = entries[{'0' if place == 'top' else 'entries.length - 1'}];
                    e.scrollIntoView({{ block: 'nearest' }});
                    return e;""")
                painted(d)
                top = d.find_element(By.CSS_SELECTOR, ".nav-group .nav-entry")
                for element in bottom + [last, top]:
                    self.assertTrue(d.execute_script(IN_SIGHT, element), (lang, place, element.text))
                shoot(d, f"sidebar-narrow-{lang}-{place}")
            # Pressing the language buttons works where they stand.
            other = "vi" if lang == "en" else "en"
            bottom[1 if other == "en" else 2].click()
            wait_for(d, "return document.documentElement.lang === arguments[0]", other)
            set_lang(d, lang)

    def test_category_rows_stand_apart_and_the_last_is_reached_in_the_smallest_window(self):
        d = self.driver
        self.resize(*SIZES[1])
        sizes = d.execute_script("return [...document.querySelectorAll('.nav-categories .nav-size')]"
                                 ".map((s) => s.textContent)")
        try:
            for lang in ("en", "vi"):
                set_lang(d, lang)
                # Beside sizes as wide as they get, the labels wrap the most.
                d.execute_script(SIDEBAR_LABELS, WIDEST_SIZE)
                for place in ("top", "end"):
                    d.execute_script("const list = document.querySelector('.nav-category-list');"
                                     "list.scrollTop = arguments[0] === 'top' ? 0 : list.scrollHeight;", place)
                    painted(d)
                    shoot(d, f"sidebar-rows-{lang}-{place}")
                    where = (lang, place)
                    drawn = d.execute_script(SIDEBAR_ROWS)
                    rows, shown = drawn["rows"], drawn["list"]
                    self.assertEqual(len(rows), 7, where)
                    self.assertTrue(any(len(row["lines"]) > 1 for row in rows), (where, "no label wraps"))
                    # The list ends above Settings: what of it is cut off
                    # there is scrolled to, never drawn over Settings.
                    self.assertGreater(shown["bottom"], shown["top"], where)
                    self.assertLessEqual(shown["bottom"], drawn["settings"]["top"], where)
                    for row, below in zip(rows, rows[1:]):
                        self.assertGreaterEqual(below["box"]["top"] - row["box"]["bottom"], 2, (where, row, below))
                    for row in rows:
                        # Every line of a label inside its own row's padding,
                        # the lines apart from each other.
                        lines = row["lines"]
                        self.assertTrue(lines, (where, row))
                        self.assertGreaterEqual(lines[0]["top"], row["inner"]["top"] - 0.5, (where, row))
                        self.assertLessEqual(lines[-1]["bottom"], row["inner"]["bottom"] + 0.5, (where, row))
                        for line, next_line in zip(lines, lines[1:]):
                            self.assertGreaterEqual(next_line["top"], line["bottom"] - 0.5, (where, row))
                    if place == "end":
                        # Scrolled to its end, the last row shows whole, and a
                        # press on it reaches it.
                        last = rows[-1]
                        self.assertGreaterEqual(last["box"]["top"], shown["top"] - 0.5, where)
                        self.assertLessEqual(last["box"]["bottom"], shown["bottom"] + 0.5, where)
                        entry = d.find_elements(By.CSS_SELECTOR, ".nav-categories .nav-entry")[-1]
                        self.assertTrue(d.execute_script(IN_SIGHT, entry), where)
                        entry.click()
                        wait_for(d, "return document.querySelector('h1').textContent === arguments[0]", last["text"])
        finally:
            d.execute_script("document.querySelectorAll('.nav-categories .nav-size')"
                             ".forEach((s, i) => { s.textContent = arguments[0][i]; })", sizes)

    def test_control_boundaries_stand_out_in_both_themes(self):
        d = self.driver
        self.assertEqual(d.execute_script("return window.devicePixelRatio"), 1)

        def category():
            self.open_category("Project build folders")

        def ports():
            open_view(d, "Ports")
            wait_for(d, "return document.querySelector('[data-testid=port-list], [data-testid=ports-empty]');")

        places = (
            ("check box", category, "[data-finding]:not(.selected) input[type=checkbox]"),
            ("check box of the toolbar", category, ".toolbar input[type=checkbox]"),
            ("number field", lambda: open_view(d, "Settings"), "#setting-days"),
            ("text field", lambda: open_view(d, "Settings"), "[data-testid=roots-card] input"),
            ("search field", ports, "[data-testid=ports-search]"),
            ("switch when off", ports, ".switch input:not(:checked) + .switch-track"),
        )
        measured = []
        for name, go, css in places:
            go()
            element = d.find_element(By.CSS_SELECTOR, css)
            d.execute_script("arguments[0].scrollIntoView({ block: 'center' })", element)
            for theme in ("light", "dark"):
                d.execute_script("document.documentElement.dataset.theme = arguments[0];"
                                 "document.activeElement && document.activeElement.blur();", theme)
                painted(d)
                rect = d.execute_script("const r = arguments[0].getBoundingClientRect();"
                                        "return { x: r.x, y: r.y, width: r.width, height: r.height };", element)
                shot = d.get_screenshot_as_png()
                self.assertTrue(d.execute_script(IN_SIGHT, element), name)
                with open(os.path.join(ARGS.artifacts, f"controls-{name.replace(' ', '-')}-{theme}.png"), "wb") as f:
                    f.write(shot)
                ratio, edge, around = pixels.edge_contrast(pixels.decode_png(shot), rect)
                measured.append((name, theme, ratio, edge, around))
            d.execute_script("document.documentElement.removeAttribute('data-theme')")
        print("\ncontrol boundaries (ratio, edge, around):", file=sys.stderr)
        for m in measured:
            print("  ", *m, file=sys.stderr)
        self.assertEqual([m for m in measured if m[2] < 3], [])

    def test_the_keyboard_opens_a_category_and_reaches_its_clean_button(self):
        d = self.driver
        keys = ActionChains(d)
        entry = d.find_element(By.CSS_SELECTOR, "button.nav-entry[title='Project build folders']")
        d.execute_script("arguments[0].focus()", entry)
        keys.send_keys(Keys.ENTER).perform()
        wait_for(d, "const e = document.activeElement;"
                    "return e.tagName === 'H1' && e.textContent === 'Project build folders';")
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "[data-finding]")), PROJECTS)

        def tab_until(what):
            seen = []
            while len(seen) < 3 * PROJECTS:
                ActionChains(d).send_keys(Keys.TAB).perform()
                seen.append(d.execute_script(FOCUSED))
                if what(seen[-1]):
                    return seen
            self.fail(f"never reached: {seen}")

        # Into the list, pick the first row and the next one with the arrow key.
        first = tab_until(lambda f: f.startswith("row ") and f.endswith(" input"))
        ActionChains(d).send_keys(Keys.SPACE).perform()
        ActionChains(d).send_keys(Keys.ARROW_DOWN).perform()
        second = d.execute_script(FOCUSED)
        self.assertNotEqual(second, first[-1])
        self.assertTrue(second.startswith("row ") and second.endswith(" input"), second)
        ActionChains(d).send_keys(Keys.SPACE).perform()
        wait_for(d, "return /^2 selected · /.test(document.querySelector('[data-testid=selection-summary]').textContent)")
        # Out of the list, past one row's controls only, to "Clean…".
        rest = tab_until(lambda f: f == "clean-button")
        walked = first + rest
        self.assertLessEqual(len(walked), 12, walked)
        self.assertLessEqual(len({f.split()[1] for f in walked if f.startswith("row ")}), 2, walked)
        ActionChains(d).send_keys(Keys.ENTER).perform()
        self.assertEqual(dialog_title(d), "Clean 2 items?")
        wait_for(d, "return document.activeElement.textContent === 'Cancel'")

    def test_screenshots_in_both_sizes_themes_and_languages(self):
        d = self.driver
        os.makedirs(ARGS.artifacts, exist_ok=True)
        for width, height in SIZES:
            self.resize(width, height)
            for lang in ("en", "vi"):
                set_lang(d, lang)
                for view, label in (("overview", None), ("category", "Thư mục build của dự án" if lang == "vi"
                                                         else "Project build folders")):
                    if label:
                        open_view(d, label)
                        press(d, "[data-finding] .finding-body")
                    else:
                        open_view(d, "Tổng quan" if lang == "vi" else "Overview")
                    for theme in ("light", "dark"):
                        d.execute_script("document.documentElement.dataset.theme = arguments[0]", theme)
                        painted(d)
                        path = os.path.join(ARGS.artifacts, f"{view}-{width}x{height}-{theme}-{lang}.png")
                        self.assertTrue(d.get_screenshot_as_file(path))
                    if label:
                        press(d, "[data-testid=selection-bar] .btn-ghost")
                d.execute_script("document.documentElement.removeAttribute('data-theme')")


# Where the keyboard focus is: on the page itself (lost), in a dialog, on a
# view's heading, or on a control.
FOCUS_PLACE = """
const e = document.activeElement;
if (!e || e === document.body) return 'body';
if (e.closest('[role=dialog], [role=alertdialog]')) return 'dialog';
if (e.tagName === 'H1') return 'heading ' + e.textContent;
return e.tagName.toLowerCase() + ' ' + (e.dataset.testid || e.textContent);"""


def hand_over_home(session):
    """Gives the fixture files written after the session started to its user."""
    if session.uid is None:
        return
    for folder, dirs, files in os.walk(session.home):
        os.chown(folder, session.uid, session.uid)
        for name in files:
            os.chown(os.path.join(folder, name), session.uid, session.uid)


class FocusAfterDialogsTest(unittest.TestCase):
    """The keyboard focus after a dialog closes whose work disabled or
    removed the button that opened it: a clean, a Trash confirmation opened
    from a clean result, and a port stop; and after a later listing removes
    the button it went back to. It lands on the view, never on the page
    itself, where the next Tab would start over from the top."""

    def test_focus_stays_in_the_view_after_each_dialog(self):
        # The ports view stops only the user's own processes: the whole
        # session runs as another user than root.
        session = harness.Session(as_user=65534)

        def prepare():
            long_ago = time.time() - 200 * DAY
            for name in ("old-app", "old-site"):
                stale_project(os.path.join(session.home, "Projects", name), long_ago)
            write_data(os.path.join(session.home, ".cache/node/blob"), 2 * MB)
            write_data(os.path.join(session.home, ".gradle/caches/blob"), 3 * MB)
            hand_over_home(session)

        listener_road(session, lambda d, listeners: self.road(d, session, listeners), prepare)

    def keys(self, d, *keys):
        ActionChains(d).send_keys(*keys).perform()

    def in_dialog(self, d):
        """Waits until the open dialog holds the focus: its keys work from then."""
        wait_for(d, "const e = document.activeElement; return !!e && !!e.closest('[role=dialog]');")

    def closed(self, d):
        wait_for(d, "return !document.querySelector('.backdrop')")
        painted(d)
        return d.execute_script(FOCUS_PLACE)

    def clean_from(self, d, category):
        """Opens a category, picks its first finding and cleans it with the
        keyboard; waits for the result. The category keeps its other
        findings, and Clean… is disabled with nothing selected."""
        open_view(d, category)
        wait_for(d, "return document.querySelector('h1').textContent === arguments[0]", category)
        press(d, "[data-finding] input[type=checkbox]")
        d.execute_script("document.querySelector('[data-testid=clean-button]').focus()")
        self.keys(d, Keys.ENTER)
        dialog_title(d)
        self.in_dialog(d)
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
        return wait_for(d, "const h = document.querySelector('[role=dialog] h2');"
                           "return h && h.textContent.startsWith('Freed') && h.textContent;")

    def road(self, d, session, listeners):
        use_small_thresholds(d)
        scan_now(d)

        # A clean result, closed with the keyboard.
        self.clean_from(d, "Developer caches")
        self.in_dialog(d)
        self.keys(d, Keys.ENTER)
        self.assertEqual(self.closed(d), "heading Developer caches")
        self.assertTrue(d.find_element(By.CSS_SELECTOR, "[data-testid=clean-button]").get_attribute("disabled"))

        # The Trash confirmation opened from a clean result.
        self.clean_from(d, "Project build folders")
        d.find_element(By.XPATH, "//div[@class='dialog-actions']/button[.='Empty Trash…']").click()
        self.assertEqual(dialog_title(d), "Empty the Trash?")
        self.in_dialog(d)
        self.keys(d, Keys.ESCAPE)
        self.assertEqual(self.closed(d), "heading Project build folders")

        # A stop cancelled: the focus goes back to the row's Stop…; when that
        # server then ends on its own, the periodic listing drops its row,
        # and the focus goes on in the view rather than to the page.
        port, gone = loopback.free_ports(2)
        listener = loopback.Listener(session, [port], os.path.join(session.home, "Projects/api"))
        listeners.append(listener)
        ending = loopback.Listener(session, [gone], os.path.join(session.home, "Projects/site"))
        listeners.append(ending)
        open_view(d, "Ports")
        css = f"[data-port='{port}'] .port-action button"
        ending_css = f"[data-port='{gone}'] .port-action button"
        wait_for(d, "return !!document.querySelector(arguments[0]) && !!document.querySelector(arguments[1])",
                 css, ending_css)
        d.execute_script("document.querySelector(arguments[0]).focus()", ending_css)
        self.keys(d, Keys.ENTER)
        self.assertEqual(dialog_title(d), f"Stop python3 on port {gone}?")
        self.in_dialog(d)
        self.keys(d, Keys.ESCAPE)
        self.assertEqual(self.closed(d), "button Stop…")
        self.assertTrue(d.execute_script("return document.activeElement.matches(arguments[0])", ending_css))
        ending.close()
        wait_for(d, "return !document.querySelector(arguments[0])", f"[data-port='{gone}']")
        painted(d)
        self.assertEqual(d.execute_script(FOCUS_PLACE), "heading Ports in use")

        # A port stop: the stopped process's row and its Stop… button go.
        d.execute_script("document.querySelector(arguments[0]).focus()", css)
        self.keys(d, Keys.ENTER)
        self.assertEqual(dialog_title(d), f"Stop python3 on port {port}?")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-danger").click()
        wait_for(d, "const e = document.querySelector('[data-testid=ports-results]'); return e && e.textContent;")
        self.assertEqual(listener.process.wait(timeout=harness.PATIENCE), -15)
        self.assertEqual(self.closed(d), "heading Ports in use")
        # The next Tab goes on inside the view.
        self.keys(d, Keys.TAB)
        self.assertNotIn(d.execute_script(FOCUS_PLACE), ("body", "heading Ports in use"))
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])


class OneFileOnceTest(unittest.TestCase):
    """An old disk image in Downloads, above the large-file size, is both an
    old download and a large old file: the page offers it once, counts it
    once, and the clean frees it once."""

    def test_an_old_iso_is_offered_counted_and_freed_once(self):
        on_a_fresh_window(self, self.road)

    def road(self, d, home):
        iso = os.path.join(home, "Downloads/ubuntu.iso")
        write_data(iso, 12 * MB)
        long_ago = time.time() - 200 * DAY
        os.utime(iso, (long_ago, long_ago))
        use_small_thresholds(d)
        scan_now(d)

        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=reclaimable]").text, "12.0 MB")
        categories = d.execute_script(
            "return [...document.querySelectorAll('[data-category]')].map((e) => e.dataset.category)")
        self.assertEqual(categories, ["downloads"])
        self.assertIn("12.0 MB", d.find_element(By.CSS_SELECTOR, "[data-category=downloads]").text)

        press(d, "[data-category=downloads]")
        wait_for(d, "return document.querySelector('h1').textContent === 'Old downloads'")
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "[data-finding]")), 1)
        press(d, "[data-finding] input[type=checkbox]")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=selection-summary]").text,
                         "1 selected · 12.0 MB")
        press(d, "[data-testid=clean-button]")
        self.assertEqual(dialog_title(d), "Clean 1 items?")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=plan-subtitle]").text,
                         "About 12.0 MB will be freed.")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
        title = wait_for(d, "const h = document.querySelector('.dialog h2');"
                            "return h && h.textContent.startsWith('Freed') && h.textContent;")
        self.assertEqual(title, "Freed about 12.0 MB")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, "[data-testid=result-cleaned]").text, "1 items cleaned")
        self.assertFalse(os.path.exists(iso))
        self.assertEqual(os.listdir(os.path.join(home, ".local/share/Trash/files")), ["ubuntu.iso"])
        press(d, ".dialog-actions .btn-primary")
        # The cleaned finding leaves the list and the selection: with nothing
        # left to pick, the selection bar goes too.
        wait_for(d, "return document.querySelectorAll('[data-finding]').length === 0")
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=selection-bar]"), [])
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


def window_size(driver, width, height):
    """Resizes the window and waits until the page has the new size."""
    driver.set_window_rect(width=width, height=height)
    wait_for(driver, "return innerWidth === arguments[0] && innerHeight === arguments[1]", width, height)


def narrow_window(driver):
    """The smallest window the application allows."""
    window_size(driver, 920, 620)


def wide_window(driver):
    window_size(driver, 1200, 800)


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


# A window under automation asks its health summary of a model server on
# this loopback port instead of the real one.
MODEL_SERVER_ENV = "CLARN_TEST_MODEL_SERVER_PORT"


def startup_entries(session, count):
    """Desktop entries in the fixture's autostart folder: enough of them make
    the check name them as a finding, which the summary then explains."""
    folder = os.path.join(session.env["XDG_CONFIG_HOME"], "autostart")
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        label = f"Helper {i:02d}" if i else ("A startup helper with a very long name that keeps going " * 3).strip()
        with open(os.path.join(folder, f"helper-{i:02d}.desktop"), "w", encoding="utf-8") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName={label}\nExec=/usr/bin/helper-{i:02d} --tray\n")


class HealthViewTest(unittest.TestCase):
    """A health check in the real window: the summary written by a local
    model server that the test stands in for, in both languages, and by the
    built-in rules once that server is gone or switched off."""

    def test_health_check_with_and_without_a_model_server(self):
        model = loopback.ModelServer()
        session = harness.Session(env={MODEL_SERVER_ENV: str(model.port)})
        try:
            startup_entries(session, 16)
            d = session.open_window()
            try:
                core_answers(d)
                self.road(d, model)
            finally:
                d.quit()
        finally:
            session.close()
            model.close()

    def road(self, d, model):
        open_view(d, "Health")
        text_of(d, "[data-testid=memory-card]")
        self.assertRegex(text_of(d, "[data-testid=health-subtitle]"), r"^Checked (just now|\d+ min ago) · Reads memory")
        # The model server wrote the summary, asked in English.
        self.assertEqual(text_of(d, "[data-testid=summary-provider]"), f"Ollama (local) · {loopback.MODEL}")
        self.assertEqual(text_of(d, "[data-testid=summary-text]"), loopback.ANSWERS["English"])
        self.assertEqual(text_of(d, "[data-testid=summary-foot]"),
                         "Made on this computer from the numbers below; nothing leaves it. "
                         "AI can get a number wrong: the measured findings below are what counts.")
        self.assertEqual(model.languages_asked(), ["English"])
        findings = d.execute_script(
            "return [...document.querySelectorAll('[data-finding]')].map((e) => e.dataset.finding)")
        self.assertIn("startup", findings)
        self.assertEqual(text_of(d, "[data-testid=startup-items] summary"), "Show startup items (16)")
        # No app of this platform can be asked to quit.
        self.assertEqual(d.find_elements(By.XPATH, "//table//button[.='Quit']"), [])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])

        # The startup finding's button reaches a settings page this platform
        # doesn't have, and says so in the banner.
        press(d, "[data-finding=startup] .health-finding-actions button")
        self.assertEqual(text_of(d, "[data-testid=error-banner] .banner-text"), "unknown settings page")
        dismiss_errors(d)

        # The language switch asks the summary again, in Vietnamese.
        set_lang(d, "vi")
        wait_for(d, "const e = document.querySelector('[data-testid=summary-text]');"
                    "return e && e.textContent === arguments[0];", loopback.ANSWERS["Vietnamese"])
        self.assertEqual(text_of(d, "[data-testid=summary-provider]"), f"Ollama (cục bộ) · {loopback.MODEL}")
        self.assertEqual(model.languages_asked(), ["English", "Vietnamese"])
        set_lang(d, "en")
        wait_for(d, "const e = document.querySelector('[data-testid=summary-text]');"
                    "return e && e.textContent === arguments[0];", loopback.ANSWERS["English"])

        def from_the_top():
            # Pressing a button scrolls it into view; the shots start at the top.
            wait_for(d, "return !!document.querySelector('[data-testid=summary-text]')")
            d.execute_script("document.scrollingElement.scrollTop = 0;"
                             "document.querySelector('.content').scrollTop = 0;")

        shots_in_both_languages(self, d, "health", from_the_top)

        def at_the_startup_items():
            from_the_top()
            d.execute_script("""
                const s = document.querySelector('[data-testid=startup-items]');
                const c = document.querySelector('.content');
                s.open = true;
                c.scrollTop = s.getBoundingClientRect().top - c.getBoundingClientRect().top - 16;""")

        shots_in_both_languages(self, d, "health-startup", at_the_startup_items)
        from_the_top()
        asked = len(model.languages_asked())

        # Without a server the built-in rules write it, and say why.
        model.close()
        press(d, "[data-testid=health-check]")
        wait_for(d, "const e = document.querySelector('[data-testid=summary-provider]');"
                    "return e && e.textContent === 'Built-in rules';")
        self.assertEqual(text_of(d, "[data-testid=summary-foot]"),
                         "Made by Clarn's own rules from the numbers below. "
                         "No on-device AI available here, so Clarn's own rules wrote this.")
        self.assertTrue(text_of(d, "[data-testid=summary-text]"))
        shoot(d, "health-rules-en")

        # Switched off in Settings, the rules say that instead.
        open_view(d, "Settings")
        press(d, "[data-testid=ai-card] .segmented button:last-child")
        open_view(d, "Health")
        wait_for(d, "const e = document.querySelector('[data-testid=summary-foot]');"
                    "return e && e.textContent.endsWith('AI summary is off in Settings.');")
        self.assertEqual(len(model.languages_asked()), asked)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])


class OwnProcessesSession(harness.Session):
    """A session whose window sees only the processes of its own: the
    driver, the program and what the test starts beside them run in a
    process namespace of their own, with its own /proc, so the health check
    ranks them alone whatever else this machine runs."""

    def as_session_user(self, argv):
        command = super().as_session_user(argv)
        if argv and argv[0] == "dbus-run-session":
            return ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--", *command]
        return command

    def start_beside_the_window(self, argv, nice=0, as_root=False):
        """Starts `argv` as the session's user (or as root) inside the
        namespace, at the given niceness (set before the user is changed, so
        it may be below zero: the shared machine's other work then cannot
        starve it), and returns the id of the process that runs it once it
        does."""
        init = self._namespace_init()
        command = ["nsenter", f"--target={init}", "--pid", "--mount", "--",
                   "nice", "-n", str(nice), *(argv if as_root else self.as_session_user(argv))]
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.children.append(process)
        name = os.path.basename(argv[0])

        def running(_):
            try:
                child = self._children_of(process.pid)[0]
                with open(f"/proc/{child}/comm", encoding="utf-8") as f:
                    return f.read().strip() == name and child
            except (OSError, IndexError):
                return process.poll() is not None and self._fail(f"{argv[0]} did not start")

        return WebDriverWait(None, harness.PATIENCE, poll_frequency=0.05).until(running)

    @staticmethod
    def _children_of(pid):
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
            return [int(word) for word in f.read().split()]

    def _namespace_init(self):
        # "unshare --fork" stays outside; its one child is process 1 inside.
        return self._children_of(self.driver_process.pid)[0]


class HealthAppsTest(unittest.TestCase):
    """The health check in the real window with a real burner, run by the
    window's own user from /usr/bin: an app of the user's, advised to be
    quit, while the window's own web process counts as the program and is
    never advised about. Root runs the same script beside it: an app of its
    own, marked as root's, that takes nothing from the user's."""

    BURNER = "burner.py (python3)"

    def test_the_users_own_burner_is_an_app_to_quit(self):
        if os.geteuid() != 0:
            self.skipTest("a process namespace of its own needs root")
        (closed_port,) = loopback.free_ports(1)
        session = OwnProcessesSession(as_user=65534, env={MODEL_SERVER_ENV: str(closed_port)})
        try:
            script = os.path.join(session.home, "burner.py")
            with open(script, "w", encoding="utf-8") as f:
                f.write("while True:\n    pass\n")
            d = session.open_window()
            try:
                core_answers(d)
                # Two processes of one script, ahead of the machine's other
                # work: together well above a whole processor.
                for _ in range(2):
                    session.start_beside_the_window(["/usr/bin/python3", script], nice=-10)
                session.start_beside_the_window(["/usr/bin/python3", script], nice=-10, as_root=True)
                self.road(d)
            finally:
                d.quit()
        finally:
            session.close()

    def road(self, d):
        # The burners run before the first check starts, but on a busy
        # machine they may still be starting when it begins, or get no
        # processor for the whole of one of its two measured intervals: a
        # check that did not see them at work is taken again. The wait ends
        # on the burner's own advice, found by its name wherever it ranks,
        # never on where it ranks among what else runs.
        open_view(d, "Health")
        advice = f"If you aren't using {self.BURNER} for something heavy right now, quit it or check it in Activity Monitor."
        suggestion = wait_for(d, """
            const check = document.querySelector('[data-testid=health-check]');
            if (!check || check.disabled) return null;  // a check runs
            const f = [...document.querySelectorAll('[data-finding=cpu-hog]')].find((e) =>
                e.querySelector('.health-finding-title').textContent === arguments[0] + ' is using a lot of CPU');
            if (f) return f.querySelector('.health-suggestion').textContent;
            check.click();
            return null;""", self.BURNER)
        # The user's burner is advised to be quit, whatever root's does.
        self.assertEqual(suggestion, advice)
        # The apps of both tables by key (the user's app by its label, root's
        # as "@0:" and the label), with what their rows say.
        rows = d.execute_script("""
            const rows = {};
            for (const table of ['top-cpu', 'top-memory'])
                for (const e of document.querySelectorAll(`[data-testid=${table}] [data-app]`))
                    rows[`${table} ${e.dataset.app}`] = [e.querySelector('.app-name').textContent,
                                                         e.querySelector('.app-meta').textContent];
            return rows;""")
        # Two processes and no "System" badge: the user's own app, in the
        # list the advice was taken from.
        self.assertEqual(rows.get(f"top-cpu {self.BURNER}"), [self.BURNER, "2 processes"], rows)
        # Root's copy is an app of its own, the system's, named with its owner.
        roots = [v for k, v in rows.items() if k.split(" ", 1)[1] == "@0:" + self.BURNER]
        self.assertTrue(roots, rows)
        self.assertTrue(all(v == [self.BURNER, "1 processSystemrun by root"] for v in roots), rows)

        # The window's web and network processes are the program's: no row
        # of their own, and no advice about the program. Root's burner, when
        # it hogged a core too, is named with its owner and is the system's.
        program = os.path.basename(ARGS.binary)
        self.assertRegex(rows.get(f"top-memory {program}", ["", ""])[1], r"^[2-9] processes$", rows)
        helpers = {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitWebProces", "WebKitNetworkPr"}
        self.assertFalse({key.split(" ", 1)[1] for key in rows} & helpers, rows)
        hogs = d.execute_script(
            "return [...document.querySelectorAll('[data-finding=cpu-hog]')].map((e) =>"
            " [e.querySelector('.health-finding-title').textContent, e.querySelector('.health-suggestion').textContent])")
        burner_hogs = {tuple(h) for h in hogs if h[0].startswith(self.BURNER + " ")}
        self.assertLessEqual(burner_hogs, {
            (f"{self.BURNER} is using a lot of CPU", advice),
            (f"{self.BURNER} (root) is using a lot of CPU",
             "It's part of the system; it usually calms down by itself. If it doesn't, restart.")})
        self.assertFalse([t for t, _ in hogs if t.startswith((program + " ", *(h + " " for h in helpers)))], hogs)
        # No app of this platform can be asked to quit from the window.
        self.assertEqual(d.find_elements(By.XPATH, "//table//button[.='Quit']"), [])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
        shoot(d, "health-burner-en")


class PortsViewTest(unittest.TestCase):
    """The ports view in the real window, with listeners the test started as
    the session's own user: listed, stopped from their row, freed by number,
    and thirty of them in a narrow window."""

    def test_listeners_are_listed_stopped_and_freed(self):
        session = harness.Session(as_user=65534)
        listener_road(session, lambda d, listeners: self.road(d, session, listeners))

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
            retype(field, typed)
            press(d, "[data-testid=free-port]")
            wait_for(d, "const e = document.querySelector('[data-testid=ports-banner]');"
                        "return e && e.textContent === arguments[0];", banner)
        retype(field, str(freed_port), Keys.ENTER)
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
        # Other programs on this machine may listen on loopback too: wait
        # for these thirty ports themselves, not for any thirty rows.
        wait_for(d, "return [...document.querySelectorAll('[data-testid=port-list] [data-port]')]"
                    ".filter((e) => arguments[0].includes(Number(e.dataset.port))).length === 30", many[:30])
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
    harness.run_tests(rest)


if __name__ == "__main__":
    main()
