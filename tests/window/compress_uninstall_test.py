#!/usr/bin/env python3
"""The Compress and Uninstall views in the real window.

Compress: a generated photo and a short generated clip in the fixture home,
chosen by clicking and compressed from the page; their originals end up in
the fixture Trash with valid records and the smaller files take their place.
Stop during a longer clip leaves that clip as it was. Uninstall: this system
answers that it can't uninstall, and the view says so. Keeps screenshots of
both views in both palettes and languages, and in the narrowest window.

Reuses the window harness of window_test.py and the page helpers of
interface_test.py beside it.
Usage: compress_uninstall_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import json
import os
import re
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interface_test as page  # noqa: E402
import window_test as harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

MB = 1000 * 1000


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args], check=True)


def photo(path):
    """A 12-megapixel JPEG of about 7 MB: fine noise over a test pattern,
    saved at the highest quality, so that it shrinks by about a third."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=4000x3000:rate=1,noise=alls=40:allf=u",
           "-frames:v", "1", "-q:v", "1", path)


def clip(path, seconds, size):
    """A small 320x240 clip with sound, `seconds` long, brought to `size`
    bytes by a "free" box after its movie: players and probes skip such a
    box, so the clip reads as a heavy one that compresses to almost nothing."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=30:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=duration={seconds}",
           "-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-shortest", "-f", "mov", path)
    pad = size - os.path.getsize(path)
    with open(path, "ab") as f:
        f.write(struct.pack(">I", pad) + b"free")
        chunk = bytes(1 << 20)
        left = pad - 8
        while left > 0:
            f.write(chunk[:min(left, len(chunk))])
            left -= len(chunk)


def trash_records(home):
    """Each file in the fixture Trash with the original path its record gives."""
    trash = os.path.join(home, ".local/share/Trash")
    records = {}
    info_dir = os.path.join(trash, "info")
    for info in sorted(os.listdir(info_dir)) if os.path.isdir(info_dir) else []:
        with open(os.path.join(info_dir, info), encoding="utf-8") as f:
            text = f.read()
        assert info.endswith(".trashinfo"), info
        assert text.startswith("[Trash Info]\n"), text
        assert re.search(r"(?m)^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$", text), text
        original = re.search(r"(?m)^Path=(.*)$", text).group(1)
        records[original] = os.path.join(trash, "files", info[: -len(".trashinfo")])
    return records


def rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('[data-testid=media-list] [data-path]')]"
        ".map((r) => r.dataset.path)")


def row(path, part=""):
    """A candidate's row, or a part of it, by the file's path."""
    return f"[data-path={json.dumps(path)}] {part}".strip()


def confirm_files(driver):
    """The files the compress confirmation names: (name, folder) each."""
    return [tuple(x) for x in driver.execute_script(
        "return [...document.querySelectorAll('[data-testid=compress-confirm-files] > li')].map((li) =>"
        " [li.querySelector('.confirm-name').firstChild.textContent, li.querySelector('.confirm-folder').textContent]);")]


def selection(driver):
    return page.text_of(driver, "[data-testid=compress-selection]")


class CompressAndUninstallTest(page.EnglishWindowTest):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        home = cls.session.home
        cls.photo = os.path.join(home, "Pictures/beach.jpg")
        cls.short = os.path.join(home, "Videos/short.mov")
        cls.long = os.path.join(home, "Videos/Long ones/long.mov")
        photo(cls.photo)
        clip(cls.short, 4, 105 * MB)
        clip(cls.long, 60, 110 * MB)
        cls.start_shared_window()

    def test_uninstall_says_this_system_is_not_supported(self):
        d = self.driver
        page.open_view(d, "Uninstall")
        card = page.text_of(d, "[data-testid=uninstall-unsupported]")
        self.assertEqual(card, "Clarn can't uninstall apps on this system yet. Use your system's software manager.")
        parts = d.execute_script(
            "return [...document.querySelector('.uninstall-view').children].map((e) => e.innerText.trim())")
        # Only what holds on this system: no intro about what removing an
        # app would take along, no empty line under the heading.
        self.assertEqual(parts, ["Uninstall apps\nRefresh", card])
        head = d.execute_script("const h = document.querySelector('.uninstall-view .view-head');"
                                "return [h.getBoundingClientRect().height, h.querySelector('h1').getBoundingClientRect().height,"
                                " h.querySelector('.btn').getBoundingClientRect().height];")
        self.assertLessEqual(head[0], max(head[1], head[2]) + 1, head)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
        page.shots_in_both_languages(self, d, "uninstall")
        page.set_lang(d, "vi")
        self.assertEqual(page.text_of(d, "[data-testid=uninstall-unsupported]"),
                         "Clarn chưa gỡ được app trên hệ thống này. Hãy dùng trình quản lý phần mềm của hệ thống.")

    def test_compress_a_photo_and_a_clip_then_stop_a_long_clip(self):
        d = self.driver
        home = self.session.home
        originals = {p: (os.path.getsize(p), os.stat(p).st_mtime_ns) for p in (self.photo, self.short, self.long)}

        page.open_view(d, "Compress")
        page.wait_for(d, "return document.querySelectorAll('[data-testid=media-list] [data-path]').length === 3")
        self.assertEqual(sorted(rows(d)), sorted(originals))
        self.assertEqual(page.text_of(d, "[data-testid=compress-hint]"),
                         "Videos at 1080p, photos at 12 MP. Hard to tell apart on most screens.")
        self.assertRegex(page.text_of(d, "[data-testid=compress-intro]"),
                         r"^Heavy videos and photos in ~/Videos, ~/Pictures\. .* moves the original to the Trash,")
        self.assertEqual(page.text_of(d, row(self.short, ".media-dims")), "320×240 · 0:04")
        self.assertEqual(page.text_of(d, row(self.photo, ".media-dims")), "4000×3000")
        self.assertEqual(page.text_of(d, row(self.long, ".path-btn")), "~/Videos/Long ones")
        # The clips lose far more than half and start selected; the photo
        # loses about a third and does not.
        self.assertRegex(selection(d), r"^2 selected · 205\.\d MB$")
        page.shots_in_both_languages(self, d, "compress")

        # The photo and the short clip, chosen by clicking: a press on a
        # row's name toggles the row.
        page.press(d, row(self.photo, ".media-name"))
        page.press(d, row(self.long, ".media-name"))
        self.assertRegex(selection(d), r"^2 selected · 10\d\.\d MB$")
        page.press(d, "[data-testid=compress-run]")
        self.assertEqual(page.dialog_title(d), "Compress 2 files?")
        self.assertIn("Each original moves to the Trash only after its smaller copy is ready and checked.",
                      d.find_element(By.CSS_SELECTOR, ".dialog").text)
        # The confirmation names each file it will compress, with its folder.
        chosen = [path for path in rows(d) if path in (self.photo, self.short)]
        self.assertEqual(confirm_files(d), [(os.path.basename(path), "~/" + os.path.relpath(os.path.dirname(path), home))
                                            for path in chosen])
        page.shoot(d, "compress-confirm")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
        title = page.wait_for(d, "const h = document.querySelector('[role=dialog] h2');"
                                 "return h && h.textContent.startsWith('Saved ') && h.textContent;")
        self.assertRegex(title, r"^Saved 10\d\.\d MB$")
        self.assertEqual(page.text_of(d, "[data-testid=compress-result-done]"),
                         "2 files compressed and their originals moved to the Trash.")
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, ".dialog-warning"), [])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])
        page.shoot(d, "compress-result")

        # The originals are in the fixture Trash with their records; the new
        # files sit in their place, smaller, with the originals' times.
        records = trash_records(home)
        self.assertEqual(sorted(records), sorted([self.photo, self.short]))
        replaced = {self.photo: self.photo, self.short: os.path.join(home, "Videos/short.mp4")}
        for original, new in replaced.items():
            size, mtime = originals[original]
            self.assertEqual(os.path.getsize(records[original]), size)
            self.assertTrue(os.path.isfile(new), new)
            self.assertLess(os.path.getsize(new), 0.9 * size)
            self.assertEqual(os.stat(new).st_mtime_ns, mtime)
        self.assertFalse(os.path.exists(self.short))

        # Showing a new file that has gone meanwhile fails inside the
        # dialog, in sight above its backdrop.
        os.remove(replaced[self.short])
        d.find_element(By.XPATH, "//*[@data-testid='compress-done-files']/li[span='~/Videos/short.mp4']/button").click()
        error = page.wait_for(d, "return document.querySelector('[role=dialog] [data-testid=dialog-error]');")
        self.assertEqual(error.text, "not found")
        self.assertTrue(d.execute_script(page.IN_SIGHT, error.find_element(By.CSS_SELECTOR, ".banner-text")))
        page.shoot(d, "compress-result-error")
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
        # The focus stays in the view rather than falling to the page.
        page.wait_for(d, "return !document.querySelector('.backdrop')")
        self.assertNotEqual(d.execute_script(page.FOCUS_PLACE), "body")
        page.dismiss_errors(d)

        # The listing comes again with the long clip alone, still unticked
        # as the user left it.
        page.wait_for(d, "const r = document.querySelectorAll('[data-testid=media-list] [data-path]');"
                         "return r.length === 1 && r[0].dataset.path === arguments[0];", self.long)
        page.wait_for(d, "return !document.querySelector('[data-testid=compress-refresh]').disabled")
        self.assertEqual(selection(d), "Nothing selected")
        page.press(d, row(self.long, ".media-name"))
        self.assertRegex(selection(d), r"^1 selected · ")
        page.press(d, "[data-testid=compress-run]")
        self.assertEqual(page.dialog_title(d), "Compress 1 files?")
        self.assertEqual(confirm_files(d), [("long.mov", "~/Videos/Long ones")])
        d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
        # Stop once the encoder is under way.
        page.wait_for(d, "const e = document.querySelector('[data-testid=compress-current]');"
                         "return e && /long\\.mov · ([1-9]\\d*)%$/.test(e.textContent);")
        page.shoot(d, "compress-progress")
        page.press(d, "[data-testid=compress-stop]")
        page.wait_for(d, "const h = document.querySelector('[role=dialog] h2');"
                         "return h && h.textContent === 'Nothing was compressed';")
        self.assertEqual(page.text_of(d, "[data-testid=compress-result-stopped]"), "1 were not started.")
        # Nothing done: the warning tone, not a check.
        self.assertEqual(len(d.find_elements(By.CSS_SELECTOR, "[role=dialog].dialog-warning")), 1)
        self.assertEqual((os.path.getsize(self.long), os.stat(self.long).st_mtime_ns), originals[self.long])
        folder = os.path.dirname(self.long)
        self.assertEqual(os.listdir(folder), ["long.mov"])
        self.assertEqual(sorted(trash_records(home)), sorted([self.photo, self.short]))
        page.press(d, ".dialog-actions .btn-primary")
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=error-banner]"), [])

    def test_compress_shows_a_file_it_must_leave_alone(self):
        """A film with a font attachment, made heavy by zeros after its end
        (no reader looks there): listed with the reason, no saving and no
        box to tick."""
        d = self.driver
        film = os.path.join(self.session.home, "Videos/concert.mkv")
        font = os.path.join(os.path.dirname(self.session.home), "Be Vietnam.ttf")
        with open(font, "w") as f:
            f.write("not really a font")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=4", "-attach", font,
               "-metadata:s:t", "mimetype=application/x-truetype-font", "-c:v", "mpeg4", film)
        os.truncate(film, 200 * MB)
        try:
            page.open_view(d, "Compress")
            page.wait_for(d, "return !document.querySelector('[data-testid=compress-refresh]').disabled")
            page.press(d, "[data-testid=compress-refresh]")
            page.wait_for(d, "return !!document.querySelector(arguments[0]);", row(film, ".media-reason"))
            self.assertEqual(page.text_of(d, row(film, ".media-reason")),
                             "MP4 cannot hold an attachment (Be Vietnam.ttf)")
            self.assertEqual(page.text_of(d, row(film, ".left-alone-chip")), "Cannot be compressed")
            self.assertEqual(page.text_of(d, row(film, ".media-sizes")), "190.7 MB")
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, row(film, ".saving-chip")), [])
            self.assertTrue(d.execute_script("return document.querySelector(arguments[0]).disabled;", row(film, "input")))
            page.press(d, row(film, ".media-name"))
            self.assertFalse(d.execute_script("return document.querySelector(arguments[0]).checked;", row(film, "input")))
            self.assertEqual(rows(d)[-1], film)
            page.shoot(d, "compress-left-alone")
        finally:
            os.remove(film)


if __name__ == "__main__":
    page.main()
