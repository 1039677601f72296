#!/usr/bin/env python3
"""What a compression cut short left behind, put right as the window starts.

Before the window opens, the fixture home holds what killed compressions
leave, each recorded in the work journal as the program records it: a
photo set aside under a hidden name in a folder the user renamed since; an
original set aside outside the home whose name another file took (the
Trash refuses it); a new file whose source left its name while another
file took that name; an original set aside in a folder that is nowhere to
be found; one in a folder the user moved three levels down into the home.
The start puts the first back before the page can act, keeps the new file
under a visible name of its own, finds the deep folder beside the window
and puts its photo back there, and the page tells the rest, built from the
core's notes in either language, until closed; the note of the folder found
nowhere is forgotten once the user confirms it; a later listing's new note
brings the notice back.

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
        "return [...document.querySelectorAll('[data-testid=recovery-notice] .recovery-line-text')]"
        ".map((e) => e.textContent);")


def journal_path(session):
    return os.path.join(session.env["XDG_DATA_HOME"], "qx.io.palbrik.clarn.desktop", "work-files.json")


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
        # A photo set aside in a folder the user then moved three levels
        # down into the home, where the start's first look does not reach.
        old = write(os.path.join(home, "Pictures/Old/.e.clarn-old.jpg"), "old photo")
        deep_photo = record("setAside", old, "e.jpg")
        cls.deep = os.path.join(home, "Archive/2026/old photos")
        os.makedirs(os.path.dirname(cls.deep))
        os.rename(os.path.join(home, "Pictures/Old"), cls.deep)
        write_journal(cls.session,
                      [photo, record("setAside", hidden, "b.jpg"), record("temporary", made), source, lost, deep_photo])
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
        # Put right beside the window, the page told of it: the deep
        # folder's photo is back under its name. (The note of the file kept
        # under a name of its own, told by the start once, now follows
        # what that search still tells.)
        page.wait_for(d, "return document.querySelectorAll('[data-testid=recovery-notice] li').length === 3")
        self.assertEqual(sorted(os.listdir(self.deep)), ["e.jpg"])
        with open(os.path.join(self.deep, "e.jpg"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "old photo")
        self.assertEqual(page.text_of(d, "[data-testid=recovery-notice] .recovery-title"), "Unfinished compressions")
        self.assertEqual(notice_lines(d), [
            f"b.jpg is still hidden as .b.clarn-old.jpg in {self.outside}: Clarn could not put it back (outside your"
            " home folder). Show hidden files in the file manager (Ctrl+H) and rename .b.clarn-old.jpg to b.jpg, or"
            " to another name if that one is taken.",
            "c.jpg was being compressed in ~/Gone when Clarn stopped, and Clarn cannot find that folder any more. In it,"
            " c.jpg is the compressed copy and .c.clarn-old.jpg (a hidden file) is your original: to keep the original,"
            " move c.jpg to the Trash and rename .c.clarn-old.jpg to c.jpg; to keep the compressed copy, move"
            " .c.clarn-old.jpg to the Trash. Show hidden files with Ctrl+H. To put it right, bring the folder back"
            " where it was, or anywhere in your home folder: each time it starts, and when you choose Forget, Clarn"
            " looks for it through your home folder and puts right what it finds. If you put a copy of the folder"
            " back where it was and did there what this note says, the note goes by itself at the next start that"
            " looks through all of your home folder. Otherwise, for a folder Clarn cannot find (copied to another"
            " disk, say), Forget ends this note.",
            "The compressed copy of clip.mp4 is kept as clip (compressed).mp4 in ~/Videos, because another file now"
            " has the name clip.mp4.",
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
            "c.jpg đang được nén trong ~/Gone thì Clarn dừng lại, và Clarn không còn tìm thấy thư mục đó. Trong thư mục"
            " đó, c.jpg là bản nén còn .c.clarn-old.jpg (một file ẩn) là bản gốc của bạn: để giữ bản gốc, hãy chuyển"
            " c.jpg vào Thùng rác rồi đổi tên .c.clarn-old.jpg thành c.jpg; để giữ bản nén, hãy chuyển .c.clarn-old.jpg"
            " vào Thùng rác. Nhấn Ctrl+H để hiện file ẩn. Để xử lý, hãy đưa thư mục về lại chỗ cũ, hoặc bất kỳ đâu"
            " trong thư mục nhà của bạn: mỗi lần khởi động, và khi bạn chọn Bỏ qua, Clarn sẽ tìm nó trong thư mục nhà"
            " của bạn và xử lý những gì tìm thấy. Nếu bạn đã chép một bản của thư mục về lại chỗ cũ và đã làm ở đó"
            " đúng như thông báo này hướng dẫn, thông báo sẽ tự mất ở lần khởi động sau mà Clarn tìm được khắp thư"
            " mục nhà của bạn. Nếu không, với một thư mục Clarn không tìm được (chẳng hạn đã được chép sang ổ đĩa"
            " khác), chọn Bỏ qua sẽ kết thúc thông báo này.",
            "Bản nén của clip.mp4 được giữ dưới tên clip (compressed).mp4 trong ~/Videos, vì giờ đã có một file khác"
            " mang tên clip.mp4.",
        ])

        # The folder found nowhere: the user forgets its note, once
        # confirmed; the core no longer records it.
        page.set_lang(d, "en")
        forget = d.find_elements(By.CSS_SELECTOR, "[data-testid=recovery-notice] [data-testid=recovery-forget]")
        self.assertEqual(len(forget), 1)
        forget[0].click()
        self.assertEqual(page.dialog_title(d), "Forget this note?")
        self.assertEqual(page.text_of(d, "[role=dialog] [data-testid=recovery-forget-body]"),
                         "Clarn first looks for the folder once more. If it finds it, nothing is forgotten: Clarn puts"
                         " it right as at every start, so your original ends up as c.jpg there, or in the Trash as"
                         " c.jpg when the compressed copy keeps that name. If it does not, Clarn stops looking for"
                         " .c.clarn-old.jpg of ~/Gone and will not name it again, and the file itself is not touched:"
                         " if it is still somewhere, it stays there as it is, hidden.")
        page.shoot(d, "recovery-forget")
        d.find_element(By.XPATH, "//*[@role='dialog']//button[normalize-space()='Forget']").click()
        page.wait_for(d, "return document.querySelectorAll('[data-testid=recovery-notice] li').length === 2")
        self.assertFalse(d.find_elements(By.CSS_SELECTOR, "[role=dialog]"))
        with open(journal_path(self.session), encoding="utf-8") as f:
            self.assertNotIn(".c.clarn-old.jpg", f.read())

    def test_then_closed_it_stays_closed_until_a_listing_tells_something_new(self):
        d = self.driver
        page.wait_for(d, "return document.querySelectorAll('[data-testid=recovery-notice] li').length === 2")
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
        with open(journal_path(self.session), encoding="utf-8") as f:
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
