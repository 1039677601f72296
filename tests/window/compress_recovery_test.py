#!/usr/bin/env python3
"""What a compression cut short left behind, put right as the window starts.

Before the window opens, the fixture home holds what killed compressions
leave, each recorded in the work journal as the program records it: a
photo set aside under a hidden name in a folder the user renamed since; an
original set aside outside the home whose name another file took (the
Trash refuses it); a new file whose source left its name while another
file took that name; an original set aside in a folder that is nowhere to
be found. The start puts the first back before the page can act, keeps the
new file under a visible name of its own, and the page tells the rest,
built from the core's notes in either language, until closed; a later
listing's new note brings it back.

Reuses the window harness of window_test.py and the page helpers of
interface_test.py beside it.
Usage: compress_recovery_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interface_test as page  # noqa: E402
import window_test as harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def encoded(path):
    """A path as the journal keeps it: its bytes, escaped."""
    return urllib.parse.quote_from_bytes(os.fsencode(path), safe="/-_.~")


def record(kind, file, original=None, folder=None, identity=None):
    """The journal's record of `file` standing in its folder (or in `folder`,
    given as its path and its (device, inode))."""
    folder_path = folder[0] if folder else os.path.dirname(file)
    folder_id = folder[1] if folder else (os.stat(folder_path).st_dev, os.stat(folder_path).st_ino)
    st = identity or os.stat(file)
    entry = {"kind": kind, "folder": encoded(folder_path), "folderDevice": folder_id[0], "folderInode": folder_id[1],
             "name": encoded(os.path.basename(file)), "device": st.st_dev, "inode": st.st_ino}
    if original is not None:
        entry["original"] = encoded(original)
    return entry


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def write_journal(session, records):
    """Replaces the work journal whole, as the program does."""
    journal = os.path.join(session.env["XDG_DATA_HOME"], "qx.io.palbrik.clarn.desktop", "work-files.json")
    write(journal + ".test", json.dumps({"files": records}))
    os.rename(journal + ".test", journal)


def notice_lines(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('[data-testid=recovery-notice] li')].map((li) => li.textContent);")


class CompressRecoveryTest(page.EnglishWindowTest):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session()
        home = cls.session.home
        root = os.path.dirname(home)
        cls.outside = os.path.join(root, "outside")
        # A photo set aside by a compression killed at that moment; the
        # user then renamed its folder.
        trip = os.path.join(home, "Pictures/Trip")
        aside = write(os.path.join(trip, ".a.clarn-old.jpg"), "my photo")
        photo = record("setAside", aside, "a.jpg")
        os.rename(trip, os.path.join(home, "Pictures/Trip 2024"))
        # An original set aside outside the home, its name taken since.
        hidden = write(os.path.join(cls.outside, ".b.clarn-old.jpg"), "my other photo")
        write(os.path.join(cls.outside, "b.jpg"), "another file")
        # A new file whose source went to the Trash, and a file saved under
        # the source's name since.
        made = write(os.path.join(home, "Videos/.clip.clarn-old.mp4"), "new picture")
        trashed = write(os.path.join(root, "trashed/clip.mp4"), "old picture")
        write(os.path.join(home, "Videos/clip.mp4"), "saved since")
        videos = os.path.dirname(made)
        source = record("setAside", made, "clip.mp4", identity=os.stat(trashed),
                        folder=(videos, (os.stat(videos).st_dev, os.stat(videos).st_ino)))
        # An original set aside in a folder that is nowhere now.
        gone = os.path.join(home, "Gone")
        lost = {"kind": "setAside", "folder": encoded(gone), "folderDevice": os.stat(home).st_dev,
                "folderInode": 987654321, "name": ".c.clarn-old.jpg", "device": os.stat(home).st_dev,
                "inode": 987654322, "original": "c.jpg"}
        write_journal(cls.session, [photo, record("setAside", hidden, "b.jpg"), record("temporary", made), source, lost])
        cls.start_shared_window()

    def test_the_start_puts_right_what_it_can_and_the_page_tells_the_rest(self):
        d = self.driver
        home = self.session.home
        # Put right before the page could act: the photo is back under its
        # name, the new file keeps a visible name of its own.
        with open(os.path.join(home, "Pictures/Trip 2024/a.jpg"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "my photo")
        self.assertEqual(sorted(os.listdir(os.path.join(home, "Pictures/Trip 2024"))), ["a.jpg"])
        with open(os.path.join(home, "Videos/clip (compressed).mp4"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "new picture")

        page.wait_for(d, "return document.querySelectorAll('[data-testid=recovery-notice] li').length === 3")
        self.assertEqual(page.text_of(d, "[data-testid=recovery-notice] .recovery-title"), "Unfinished compressions")
        self.assertEqual(notice_lines(d), [
            f"b.jpg is still hidden as .b.clarn-old.jpg in {self.outside}: Clarn could not put it back (outside your"
            " home folder). Show hidden files in the file manager (Ctrl+H) and rename .b.clarn-old.jpg to b.jpg, or"
            " to another name if that one is taken.",
            "The compressed copy of clip.mp4 is kept as clip (compressed).mp4 in ~/Videos, because another file now"
            " has the name clip.mp4.",
            "c.jpg was set aside as .c.clarn-old.jpg in ~/Gone, and that folder is no longer there. If you moved or"
            " renamed it, show hidden files in it (Ctrl+H) and rename .c.clarn-old.jpg to c.jpg. Clarn looks for the"
            " folder again each time it starts.",
        ])
        # Whatever view opens first: here the Overview.
        self.assertTrue(d.find_elements(By.CSS_SELECTOR, "[data-testid=scan-button]"))
        page.shots_in_both_languages(self, d, "recovery-notice")

        page.set_lang(d, "vi")
        self.assertEqual(page.text_of(d, "[data-testid=recovery-notice] .recovery-title"), "Việc nén chưa xong")
        self.assertEqual(notice_lines(d), [
            f"b.jpg vẫn đang bị ẩn dưới tên .b.clarn-old.jpg trong {self.outside}: Clarn không đưa nó về chỗ cũ được"
            " (outside your home folder). Hãy hiện file ẩn trong trình quản lý file (Ctrl+H) và đổi tên"
            " .b.clarn-old.jpg thành b.jpg, hoặc thành một tên khác nếu đã có file khác mang tên đó.",
            "Bản nén của clip.mp4 được giữ dưới tên clip (compressed).mp4 trong ~/Videos, vì giờ đã có một file khác"
            " mang tên clip.mp4.",
            "c.jpg đã được tạm cất dưới tên .c.clarn-old.jpg trong ~/Gone, nhưng thư mục đó không còn ở đấy. Nếu bạn"
            " đã chuyển hoặc đổi tên thư mục, hãy hiện file ẩn trong đó (Ctrl+H) và đổi tên .c.clarn-old.jpg thành"
            " c.jpg. Mỗi lần khởi động, Clarn sẽ tìm lại thư mục này.",
        ])

    def test_then_closed_it_stays_closed_until_a_listing_tells_something_new(self):
        d = self.driver
        page.wait_for(d, "return document.querySelectorAll('[data-testid=recovery-notice] li').length === 3")
        page.press(d, "[data-testid=recovery-close]")
        page.wait_for(d, "return !document.querySelector('[data-testid=recovery-notice]')")

        # The Compress view's listing runs the recovery again: the same
        # notes, closed already.
        page.open_view(d, "Compress")
        page.wait_for(d, "return !!document.querySelector('[data-testid=compress-empty], [data-testid=media-list]')")
        page.painted(d)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "[data-testid=recovery-notice]"), [])

        # Another original set aside outside the home meanwhile: the next
        # listing tells that one alone.
        hidden = write(os.path.join(self.outside, ".d.clarn-old.jpg"), "one more")
        write(os.path.join(self.outside, "d.jpg"), "taken")
        journal = os.path.join(self.session.env["XDG_DATA_HOME"], "qx.io.palbrik.clarn.desktop", "work-files.json")
        with open(journal, encoding="utf-8") as f:
            records = json.load(f)["files"]
        write_journal(self.session, records + [record("setAside", hidden, "d.jpg")])
        page.press(d, "[data-testid=compress-refresh]")
        page.wait_for(d, "return document.querySelectorAll('[data-testid=recovery-notice] li').length === 1")
        self.assertEqual(notice_lines(d), [
            f"d.jpg is still hidden as .d.clarn-old.jpg in {self.outside}: Clarn could not put it back (outside your"
            " home folder). Show hidden files in the file manager (Ctrl+H) and rename .d.clarn-old.jpg to d.jpg, or"
            " to another name if that one is taken.",
        ])
        page.press(d, "[data-testid=recovery-close]")
        page.wait_for(d, "return !document.querySelector('[data-testid=recovery-notice]')")


if __name__ == "__main__":
    page.main()
