#!/usr/bin/env python3
"""The page worked with real key presses and pointer moves, sent through the
test's own X server (XTest) as a keyboard and a mouse send them, rather than
WebDriver's actions, which never meet X11's key mapping:

- dialogs keep the focus on Tab and on Shift+Tab, which X11 sends as
  ISO_Left_Tab (key "Unidentified", code "Tab" in the page);
- a dialog taller than its box scrolls by the keyboard alone;
- a Trash of 12,000 items: rows in sight at once, in both window sizes, at
  the top, the middle and the end of the list, picked by pointer and
  keyboard;
- buttons of every kind keep a readable label while hovered, pressed and
  focused, in both palettes.

Reuses the window harness of window_test.py and the page helpers of
interface_test.py beside it.
Usage: real_input_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interface_test as page  # noqa: E402
import pixels  # noqa: E402
import window_test as harness  # noqa: E402
import xtest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

# Where the focus is: inside the open dialog (with the control's text, or
# "body" for a dialog's body that scrolls), or elsewhere.
FOCUS = """
const e = document.activeElement;
const inside = !!e && !!e.closest('[role=dialog], [role=alertdialog]');
if (e && e.classList.contains('dialog-body')) return [inside, 'body'];
return [inside, e ? (e.textContent || e.tagName).trim() : 'none'];"""

# The controls of the open dialog that Tab stops at, in order: its body
# first when it is taller than its box and so scrolls.
DIALOG_STOPS = """
const d = document.querySelector('[role=dialog]');
return [...d.querySelectorAll('.dialog-body[tabindex="0"], button:not([disabled]), summary, input:not([disabled])')]
  .map((e) => e.classList.contains('dialog-body') ? 'body' : e.textContent.trim());"""


def summary_text(driver):
    return driver.execute_script("const e = document.querySelector('[data-testid=trash-selection]');"
                                 "return e && e.textContent;")


class ScannedWindowTest(page.OneWindowTest):
    """A window that scanned its home with small thresholds; each test
    leaves it with no dialog open, in English."""

    @classmethod
    def prepare_window(cls, driver):
        page.core_answers(driver)
        page.use_small_thresholds(driver)
        page.scan_now(driver)

    def tearDown(self):
        d = self.driver
        if d.find_elements(By.CSS_SELECTOR, ".backdrop"):
            xtest.keys(self.session, "Escape")
            page.wait_for(d, "return !document.querySelector('.backdrop')")
        page.set_lang(d, "en")


class DialogKeysTest(ScannedWindowTest):
    """Tab and Shift+Tab walk around the dialog's controls and never leave
    it: the clean plan ("Clean 8 items?") and the Trash's emptying, in both
    languages."""

    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        long_ago = time.time() - 200 * page.DAY
        for i in range(8):
            page.stale_project(os.path.join(cls.session.home, "Projects", f"site-{i}"), long_ago)
        harness.fill_trash(cls.session.env["XDG_DATA_HOME"],
                           [(f"note {i}.txt", f"{cls.session.home}/Documents/note {i}.txt") for i in range(12)])
        cls.start_shared_window()

    def walk(self, key, steps):
        """Presses the key `steps` times; where the focus was after each."""
        seen = []
        for _ in range(steps):
            xtest.keys(self.session, key)
            page.painted(self.driver)
            seen.append(self.driver.execute_script(FOCUS))
        return seen

    def check_dialog(self, title):
        d = self.driver
        self.assertEqual(page.dialog_title(d), title)
        page.wait_for(d, "const e = document.activeElement; return !!e && !!e.closest('[role=dialog]');")
        stops = d.execute_script(DIALOG_STOPS)
        self.assertGreaterEqual(len(stops), 2, stops)
        inside, first = d.execute_script(FOCUS)
        self.assertTrue(inside)
        at = stops.index(first)
        # Shift+Tab goes backwards through every control and round from the
        # first to the last; Tab goes forwards and round from the last.
        steps = len(stops) + 2
        backwards = self.walk("shift+Tab", steps)
        self.assertEqual(backwards, [[True, stops[(at - k) % len(stops)]] for k in range(1, steps + 1)])
        at = (at - steps) % len(stops)
        forwards = self.walk("Tab", steps)
        self.assertEqual(forwards, [[True, stops[(at + k) % len(stops)]] for k in range(1, steps + 1)])
        xtest.keys(self.session, "Escape")
        page.wait_for(d, "return !document.querySelector('.backdrop')")

    def test_shift_tab_stays_in_the_clean_plan(self):
        d = self.driver
        for lang, category, title in (("en", "Project build folders", "Clean 8 items?"),
                                      ("vi", "Thư mục build của dự án", None)):
            with self.subTest(lang=lang):
                page.set_lang(d, lang)
                page.open_view(d, category)
                page.wait_for(d, "return document.querySelectorAll('[data-finding]').length === 8")
                page.press(d, "[data-testid=select-safe-here]")
                xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, "[data-testid=clean-button]"))
                self.check_dialog(title or page.dialog_title(d))
                page.press(d, "[data-testid=selection-bar] .btn-ghost")

    def test_shift_tab_stays_in_the_trash_confirmation(self):
        d = self.driver
        for lang in ("en", "vi"):
            with self.subTest(lang=lang):
                page.set_lang(d, lang)
                page.open_view(d, "Trash" if lang == "en" else "Thùng rác")
                page.wait_for(d, "return document.querySelectorAll('[data-item]').length === 12")
                xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, "[data-testid=trash-empty]"))
                # Cancel, "and 4 more", and the emptying itself.
                self.check_dialog(page.dialog_title(d))


# The open dialog's body: how far it is scrolled and can be, whether it
# holds the focus with its ring drawn, how it is named, and whether its
# last note is in sight within it.
DIALOG_BODY = """
const b = document.querySelector('[role=dialog] .dialog-body');
const box = b.getBoundingClientRect();
const notes = b.querySelectorAll('.note');
const note = notes[notes.length - 1];
const r = note.getBoundingClientRect();
const ring = getComputedStyle(b);
const label = document.getElementById(b.getAttribute('aria-labelledby'));
return {
  top: b.scrollTop,
  end: b.scrollHeight - b.clientHeight,
  height: b.clientHeight,
  focused: document.activeElement === b,
  ring: b.matches(':focus-visible') && ring.outlineStyle !== 'none' && parseFloat(ring.outlineWidth) >= 2,
  tabindex: b.getAttribute('tabindex'),
  role: b.getAttribute('role'),
  name: label && label.textContent,
  note: note.textContent,
  noteInSight: r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5,
};"""

# Counts the keys the page gets, before anything in it handles them; a
# chord counts once, by its last key, not by its Shift.
COUNT_KEYS = """
if (window.keysSeen === undefined) {
  window.keysSeen = 0;
  window.addEventListener('keydown', (e) => {
    if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) window.keysSeen += 1;
  }, true);
}
return window.keysSeen;"""


class DialogScrollKeysTest(ScannedWindowTest):
    """A dialog taller than its box read with the keyboard alone: the clean
    plan of a full home in the smallest window (920x620), in both
    languages. Its body is a stop of Tab inside the dialog, Cancel keeping
    the first focus, draws its ring, and scrolls by the arrows, Page Up and
    Down, Home and End, down to the note that commands don't use the
    Trash."""

    @classmethod
    def setUpClass(cls):
        # npm's cache is cleaned by npm's own command, which the plan shows:
        # a stand-in npm on PATH (never run: no clean is confirmed).
        cls.tools = tempfile.TemporaryDirectory(prefix="clarn-tools-")
        npm = os.path.join(cls.tools.name, "npm")
        with open(npm, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(npm, 0o755)
        cls.session = harness.Session(env={"PATH": f"{cls.tools.name}:/usr/bin:/bin"})
        page.fill_home(cls.session.home)
        page.write_data(os.path.join(cls.session.home, ".npm/_cacache/content-v2/blob"), 3 * page.MB)
        cls.start_shared_window()

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.tools.cleanup()

    def tearDown(self):
        super().tearDown()
        page.window_size(self.driver, 1200, 800)

    def key(self, name):
        """Presses a key and waits until the page has it."""
        d = self.driver
        seen = d.execute_script(COUNT_KEYS)
        xtest.keys(self.session, name)
        page.wait_for(d, "return window.keysSeen > arguments[0]", seen)
        page.painted(d)

    def test_the_clean_plan_scrolls_by_keys_in_the_smallest_window(self):
        d = self.driver
        page.window_size(d, 920, 620)
        for lang, overview, cancel, note in (
                ("en", "Overview", "Cancel", "Commands don't use the Trash: what they delete can't be restored from it."),
                ("vi", "Tổng quan", "Huỷ", "Lệnh không dùng Thùng rác: những gì chúng xoá không thể khôi phục từ đó.")):
            with self.subTest(lang=lang):
                try:
                    self.read_the_plan(lang, overview, cancel, note)
                finally:
                    if d.find_elements(By.CSS_SELECTOR, ".backdrop"):
                        self.key("Escape")
                        page.wait_for(d, "return !document.querySelector('.backdrop')")

    def read_the_plan(self, lang, overview, cancel, note):
        d = self.driver
        page.set_lang(d, lang)
        page.open_view(d, overview)
        page.press(d, "[data-testid=selection-bar] .selection-actions .btn:not(.btn-primary)")
        page.wait_for(d, "return !document.querySelector('[data-testid=clean-button]').disabled")
        xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, "[data-testid=clean-button]"))
        title = page.dialog_title(d)
        page.wait_for(d, "return document.activeElement.textContent === arguments[0]", cancel)
        body = d.execute_script(DIALOG_BODY)
        # Taller than its box, named by the dialog's title; the note
        # out of sight below.
        self.assertGreater(body["end"], 0, body)
        self.assertEqual((body["tabindex"], body["role"], body["name"]), ("0", "region", title), body)
        self.assertTrue(body["note"].startswith(note), body)
        self.assertFalse(body["noteInSight"], body)
        self.assertEqual(d.execute_script(DIALOG_STOPS)[:2], ["body", cancel])

        # Shift+Tab from Cancel reaches the body, with its ring.
        self.key("shift+Tab")
        body = d.execute_script(DIALOG_BODY)
        self.assertTrue(body["focused"] and body["ring"], body)
        page.shoot(d, f"clean-plan-body-focused-920x620-{lang}")

        end, line, page_step = body["end"], 40, max(40, body["height"] - 40)
        expected = 0
        for key, move in (("Down", lambda t: t + line), ("Page_Down", lambda t: t + page_step),
                          ("Up", lambda t: t - line), ("Page_Up", lambda t: t - page_step),
                          ("End", lambda t: end), ("Down", lambda t: t + line), ("Home", lambda t: 0),
                          ("Page_Down", lambda t: t + page_step), ("End", lambda t: end)):
            self.key(key)
            expected = max(0, min(end, move(expected)))
            body = d.execute_script(DIALOG_BODY)
            self.assertEqual((key, body["top"], body["focused"]), (key, expected, True), body)
        # At the end, the note is read.
        self.assertTrue(body["noteInSight"], body)
        page.shoot(d, f"clean-plan-body-end-920x620-{lang}")

        # Tab goes on to Cancel and the Clean button, and round to
        # the body again; the focus never leaves the dialog.
        stops = d.execute_script(DIALOG_STOPS)
        walked = []
        for _ in range(len(stops)):
            self.key("Tab")
            walked.append(d.execute_script(FOCUS))
        self.assertEqual(walked, [[True, s] for s in stops[1:] + stops[:1]])


COUNT = 12000

# Whether the rows cover what the list shows of the window: at points down
# the visible part of the list, a row (or the gap between two rows) is
# there. Gives the positions of the rows found.
ROWS_IN_SIGHT = """
const list = document.querySelector('.trash-list');
const content = document.querySelector('.content');
const box = list.getBoundingClientRect();
const view = content.getBoundingClientRect();
const top = Math.max(box.top, view.top) + 2;
const bottom = Math.min(box.bottom, view.bottom) - 2;
const x = box.left + box.width / 2;
const found = [];
for (let y = top; y <= bottom; y += 20) {
  const hit = [y, y + 9].map((v) => document.elementFromPoint(x, v)).find((e) => e && e.closest('[data-item]'));
  if (!hit) return { blank: y, found };
  found.push(Number(hit.closest('[data-item]').getAttribute('aria-posinset')));
}
return { blank: null, found };"""

FOCUSED_ROW = """
const e = document.activeElement;
const row = e && e.closest('[data-item]');
if (!row) return null;
const r = e.getBoundingClientRect();
return [Number(row.getAttribute('aria-posinset')), e.tagName.toLowerCase(), r.top >= 0 && r.bottom <= innerHeight];"""


class ManyTrashItemsTest(page.OneWindowTest):
    """A Trash of 12,000 items: the view shows rows wherever the list is
    scrolled to, in both window sizes, and the pointer and the keyboard
    pick rows anywhere in it."""

    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        home = cls.session.home
        harness.fill_trash(cls.session.env["XDG_DATA_HOME"],
                           [(f"IMG_{i:05}.jpg", f"{home}/Pictures/Holidays/IMG_{i:05}.jpg") for i in range(COUNT)])
        cls.start_shared_window()

    def open_trash(self):
        self.open_trash_from("Overview", "Trash")

    def open_trash_from(self, overview, trash):
        d = self.driver
        page.open_view(d, overview)
        xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, f"button.nav-entry[title='{trash}']"))
        page.wait_for(d, "return document.querySelectorAll('[data-item]').length > 0")
        page.painted(d)

    def scroll_to(self, where):
        self.driver.execute_script(
            "const c = document.querySelector('.content'); c.scrollTop = arguments[0] * (c.scrollHeight - c.clientHeight);",
            where)
        page.painted(self.driver)
        page.painted(self.driver)

    def test_rows_are_in_sight_wherever_the_list_is(self):
        d = self.driver
        for width, height in ((1400, 1000), (920, 620)):
            page.window_size(d, width, height)
            self.open_trash()
            self.assertTrue(d.find_element(By.CSS_SELECTOR, "[data-testid=trash-summary]").text.startswith(
                f"{COUNT} items · "))
            for where, near in ((0, 1), (0.5, COUNT // 2), (1, COUNT)):
                with self.subTest(size=(width, height), where=where):
                    self.scroll_to(where)
                    sight = d.execute_script(ROWS_IN_SIGHT)
                    self.assertIsNone(sight["blank"], sight)
                    self.assertTrue(sight["found"], sight)
                    # Rows in sight follow each other, near the place scrolled to.
                    self.assertEqual(sight["found"], sorted(sight["found"]))
                    self.assertLess(min(abs(p - near) for p in sight["found"]), COUNT // 20, sight)
                    # Only the rows about the view are in the page.
                    self.assertLessEqual(len(d.find_elements(By.CSS_SELECTOR, "[data-item]")), 120)
                    self.assertEqual({r.get_attribute("aria-setsize") for r in d.find_elements(By.CSS_SELECTOR, "[data-item]")},
                                     {str(COUNT)})
                    page.shoot(d, f"trash-{COUNT}-{width}x{height}-{int(where * 100)}")
        # In Vietnamese, in the narrowest window.
        page.set_lang(d, "vi")
        try:
            self.open_trash_from("Tổng quan", "Thùng rác")
            self.assertTrue(d.find_element(By.CSS_SELECTOR, "[data-testid=trash-summary]").text.startswith(
                f"{COUNT} mục · "))
            self.scroll_to(0.5)
            sight = d.execute_script(ROWS_IN_SIGHT)
            self.assertIsNone(sight["blank"], sight)
            page.shoot(d, f"trash-{COUNT}-{width}x{height}-50-vi")
        finally:
            page.set_lang(d, "en")
        page.window_size(d, 1200, 800)

    def test_pointer_and_keys_pick_rows_anywhere(self):
        d = self.driver
        page.window_size(d, 1400, 1000)
        self.open_trash()
        self.scroll_to(0)
        select_all = d.find_element(By.CSS_SELECTOR, "[data-testid=trash-select-all]")
        xtest.click(self.session, d, select_all)
        page.wait_for(d, "return /^12000 selected · /.test(arguments[0].textContent)",
                      d.find_element(By.CSS_SELECTOR, "[data-testid=trash-selection]"))
        xtest.click(self.session, d, select_all)
        page.wait_for(d, "return document.querySelector('[data-testid=trash-selection]').textContent === 'Nothing selected'")

        # The first row's box by pointer, then the keyboard from there.
        xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, "[data-item] input[type=checkbox]"))
        page.wait_for(d, "return /^1 selected · /.test(document.querySelector('[data-testid=trash-selection]').textContent)")
        self.assertEqual(d.execute_script(FOCUSED_ROW), [1, "input", True])
        steps = (("End", COUNT), ("Up", COUNT - 1), ("space", None), ("Home", 1), ("Down", 2), ("Down", 3))
        for key, expected in steps:
            xtest.keys(self.session, key)
            page.painted(d)
            page.painted(d)
            if expected is not None:
                self.assertEqual(d.execute_script(FOCUSED_ROW), [expected, "input", True], key)
        self.assertTrue(summary_text(d).startswith("2 selected · "), summary_text(d))
        # One Tab stop for the list: Shift+Tab leaves it for the toolbar, Tab
        # comes back to the row last used.
        xtest.keys(self.session, "shift+Tab")
        self.assertEqual(d.execute_script("return document.activeElement.dataset.testid"), "trash-delete")
        xtest.keys(self.session, "Tab")
        self.assertEqual(d.execute_script(FOCUSED_ROW), [3, "input", True])
        # Both chosen rows count, wherever they are.
        xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, "[data-testid=trash-select-all]"))
        xtest.click(self.session, d, d.find_element(By.CSS_SELECTOR, "[data-testid=trash-select-all]"))
        page.wait_for(d, "return document.querySelector('[data-testid=trash-selection]').textContent === 'Nothing selected'")


# The rectangles of an element's text in the window.
TEXT_RECTS = """
const el = arguments[0];
const rects = [];
const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (!n.textContent.trim()) continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  for (const r of range.getClientRects()) rects.push([r.left, r.top, r.width, r.height]);
}
return rects;"""


def label_contrast(image, rects):
    """The contrast of a label as drawn: within each of its text's
    rectangles, the pixel farthest from the background (the most common
    pixel there); the weakest rectangle's."""
    worst = None
    for left, top, width, height in rects:
        points = [(x, y) for y in range(max(0, round(top)), min(image.height, round(top + height)))
                  for x in range(max(0, round(left)), min(image.width, round(left + width)))]
        if not points:
            continue
        counts = {}
        for p in points:
            c = image.at(*p)
            counts[c] = counts.get(c, 0) + 1
        bg = max(counts, key=counts.get)
        best = max(pixels.contrast(image.at(*p), bg) for p in points)
        if worst is None or best < worst:
            worst = best
    return worst


class ButtonStatesTest(page.OneWindowTest):
    """Every kind of button keeps its label readable when the pointer is on
    it, when it is pressed and when it has the focus, in both palettes:
    measured from the computed styles (contrast.js, 4.5:1) and from the
    drawn pixels of the label."""

    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        harness.fill_trash(cls.session.env["XDG_DATA_HOME"],
                           [(f"clip {i}.mov", f"{cls.session.home}/Videos/clip {i}.mov") for i in range(3)])
        cls.start_shared_window()

    def measure(self, name, element):
        d = self.driver
        result = d.execute_script(page.CONTRAST)
        failures = [dict(f, button=name) for f in result["failures"]]
        # The window's picture: WebKitWebDriver's picture of one element
        # comes out black.
        shot = pixels.decode_png(d.get_screenshot_as_png())
        drawn = label_contrast(shot, d.execute_script(TEXT_RECTS, element))
        return failures, drawn

    def states(self, name, element):
        """Hovered, pressed and focused: the failures of contrast.js and the
        drawn contrast of the label in each."""
        d = self.driver
        out = []
        xtest.move_to(self.session, d, element)
        page.wait_for(d, "return arguments[0].matches(':hover')", element)
        page.painted(d)
        out.append(("hover",) + self.measure(name, element))
        x, y = xtest.screen_point(d, element)
        xtest.press_at(self.session, x, y)
        try:
            page.wait_for(d, "return arguments[0].matches(':active')", element)
            page.painted(d)
            out.append(("pressed",) + self.measure(name, element))
        finally:
            # Released away from the button, in a corner of the window (the
            # keys go where the pointer is): nothing is clicked.
            corner = d.execute_script("return [screenX + 3, screenY + innerHeight - 3]")
            xtest.release_at(self.session, *corner)
        d.execute_script("arguments[0].focus()", element)
        page.painted(d)
        out.append(("focused",) + self.measure(name, element))
        return out

    def test_button_labels_stay_readable_in_every_state(self):
        d = self.driver

        def trash():
            page.open_view(d, "Trash")
            page.wait_for(d, "return document.querySelectorAll('[data-item]').length === 3")

        def trash_with_one_chosen():
            trash()
            if summary_text(d) == "Nothing selected":
                page.press(d, "[data-item] .trash-body")

        def empty_confirmation():
            trash()
            page.press(d, "[data-testid=trash-empty]")
            page.dialog_title(d)

        places = (
            ("primary: Scan", lambda: page.open_view(d, "Overview"), "[data-testid=scan-button]"),
            ("sidebar entry", lambda: page.open_view(d, "Overview"), "button.nav-entry[title='Health']"),
            ("language button", lambda: None, ".lang-switch button[aria-pressed=false]"),
            ("settings choice", lambda: page.open_view(d, "Settings"), ".segmented button[aria-pressed=false]"),
            ("plain: Refresh", trash, "[data-testid=trash-refresh]"),
            ("danger: Empty Trash…", trash, "[data-testid=trash-empty]"),
            ("plain: Put back", trash_with_one_chosen, "[data-testid=trash-restore]"),
            ("danger: Delete permanently…", trash_with_one_chosen, "[data-testid=trash-delete]"),
            ("link: Show in the file manager", trash, "[data-item] .path-btn"),
            ("dialog: Cancel", empty_confirmation, ".dialog-actions .btn:not(.btn-danger)"),
            ("dialog danger: Empty Trash ·", empty_confirmation, ".dialog-actions .btn-danger"),
        )
        failures = []
        drawn = []
        for name, go, css in places:
            go()
            element = d.find_element(By.CSS_SELECTOR, css)
            for theme in ("light", "dark"):
                d.execute_script("document.documentElement.dataset.theme = arguments[0]", theme)
                page.painted(d)
                for state, found, ratio in self.states(name, element):
                    failures += [dict(theme=theme, state=state, **f) for f in found]
                    drawn.append((name, theme, state, round(ratio, 2)))
            d.execute_script("document.documentElement.removeAttribute('data-theme')")
            if d.find_elements(By.CSS_SELECTOR, ".backdrop"):
                xtest.keys(self.session, "Escape")
                page.wait_for(d, "return !document.querySelector('.backdrop')")
        print("\nbutton labels as drawn (name, theme, state, ratio):", file=sys.stderr)
        for m in drawn:
            print("  ", *m, file=sys.stderr)
        kinds = sorted({(f["button"], f["theme"], f["state"], f["where"].split(" > ")[-1], f["fg"], f["bg"], f["ratio"], f["text"])
                        for f in failures})
        self.assertEqual(kinds, [], "\n".join(map(str, kinds)))
        # The strokes of these labels reach their full colour: the drawn
        # contrast holds to the same level as the computed one, and shows
        # what no computed style does (a filter, say).
        self.assertEqual([m for m in drawn if m[3] < 4.5], [])


if __name__ == "__main__":
    page.main()
