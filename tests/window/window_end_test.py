#!/usr/bin/env python3
"""The window's end never cuts work in the middle of a step.

The window is closed as a window manager closes it (its close button), or
with "Quit" on the message the window draws once its page is left alone,
while the core works: a clean whose tool command waits in a stand-in npm, a
compression whose check of the new file waits in a stand-in ffprobe. Each
stand-in blocks on a FIFO the test writes to. The window asks first, in the
page's language; once the user agrees it says it is finishing the current
step, and the program must not end before that step has; afterwards every
file of the user is at its name or in the Trash. While a tool's own
cleaning command is given time, the window counts its seconds down and
offers to stop it at once (Ctrl+C to its whole group). Work that ends while
the question is open closes the window. With nothing to wait for, or only a
scan, which reads, the window closes at once.

Reuses the window harness of window_test.py, the page helpers of
interface_test.py and those of renderer_test.py and
compress_uninstall_test.py beside it.
Usage: window_end_test.py --binary build/clarn-desktop --artifacts build/test-artifacts
"""
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compress_uninstall_test as media  # noqa: E402
import interface_test as page  # noqa: E402
import renderer_test as renderer  # noqa: E402
import window_test as harness  # noqa: E402
import xtest  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE = harness.PATIENCE
MB = 1024 * 1024

# A stand-in for a tool the core runs. Once the test arms it, the first
# call for which `held` is true (a test, with {dir} for the stand-in's own
# folder) writes its pid, blocks until the test writes a line to the FIFO,
# notes that it was let go, and goes on with `then`; every other call goes
# straight to `then`.
FIFO_TOOL = """#!/bin/sh
if [ -e '{dir}/armed' ] && {held} && mkdir '{dir}/held' 2>/dev/null; then
  echo $$ > '{dir}/pid.tmp' && mv '{dir}/pid.tmp' '{dir}/pid'
  read line < '{dir}/fifo'
  touch '{dir}/released'
fi
{then}
"""


class FifoTool(harness.StandInTool):
    """A stand-in tool first on PATH, held on a FIFO the test controls."""

    def __init__(self, name, then="exit 0", held="true"):
        super().__init__("clarn-fifo-")
        self.fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(self.fifo)
        self.install(name, FIFO_TOOL.format(dir=self.dir.name, held=held.format(dir=self.dir.name), then=then))

    def arm(self):
        open(os.path.join(self.dir.name, "armed"), "w").close()

    def note(self, name, text):
        """A file of the stand-in's folder that its test reads."""
        with open(os.path.join(self.dir.name, name), "w", encoding="utf-8") as f:
            f.write(text)

    def wait_held(self):
        """The pid of the held call, once it holds."""
        return self.wait_pid(self.dir.name)

    def release(self):
        """Lets the held call go on. False when no call waits (it was
        killed, or never held)."""
        try:
            fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            os.write(fd, b"go\n")
        finally:
            os.close(fd)
        return True

    def released(self):
        return os.path.exists(os.path.join(self.dir.name, "released"))

    def cleanup(self):
        self.release()
        self.dir.cleanup()


# A stand-in npm whose cleaning command, once the test arms it, runs a
# helper in the foreground that handles Ctrl+C (SIGINT) by noting it and
# finishing its part, as a tool's worker ends its part cleanly: it ends once
# the test lets it go. The helper writes its pid once its trap is set. The
# script waits for its helper through the interrupt, and goes on after it,
# so it never becomes the helper itself. Every other call ends at once.
INTERRUPTIBLE_TOOL = """#!/bin/sh
if [ -e '{dir}/armed' ] && mkdir '{dir}/held' 2>/dev/null; then
  trap : INT
  sh -c 'trap "touch \\"{dir}/interrupted\\"" INT
echo $$ > "{dir}/pid.tmp" && mv "{dir}/pid.tmp" "{dir}/pid"
until [ -e "{dir}/go" ]; do sleep 0.1; done'
  echo after
fi
exit 0
"""


class InterruptibleTool(harness.StandInTool):
    def __init__(self, name):
        super().__init__("clarn-int-")
        self.install(name, INTERRUPTIBLE_TOOL.format(dir=self.dir.name))

    def arm(self):
        open(os.path.join(self.dir.name, "armed"), "w").close()

    def wait_helper(self):
        """The pid of the helper, once its trap is set."""
        return self.wait_pid(self.dir.name)

    def interrupted(self):
        return os.path.exists(os.path.join(self.dir.name, "interrupted"))

    def wait_interrupted(self):
        WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: self.interrupted())

    def let_go(self):
        """Lets the helper end, once it has finished its part."""
        open(os.path.join(self.dir.name, "go"), "w").close()

    def cleanup(self):
        pid_file = os.path.join(self.dir.name, "pid")
        if os.path.exists(pid_file):
            with open(pid_file, encoding="ascii") as f:
                pid = int(f.read())
            if harness.process_runs(pid):
                os.kill(pid, signal.SIGKILL)
        self.dir.cleanup()


# What the window says itself as it ends, in the page's language.
END = {
    "en": {
        "title": "Stop and quit?",
        "clean": "Clarn is cleaning. If you quit now, it stops before the next item: what was already moved stays in "
                 "the Trash, and the rest stays where it is.",
        "compress": "Clarn is compressing. If you quit now, the file in progress is finished or left as it was, and "
                    "the files not begun are not touched.",
        "buttons": ["Keep working", "Stop and quit"],
        "finishing": ["Finishing the current step…",
                      "Clarn quits as soon as the step in progress has ended, so that nothing is left half done. A "
                      "tool's own cleaning command that is still running is given a moment to finish, then asked to "
                      "stop."],
        "tool_waiting": "A tool's own cleaning command is still running. Clarn gives it {seconds} s more to finish by "
                        "itself, then stops it as Ctrl+C would.",
        "tool_now": "Stop the tool now",
        "tool_interrupted": "The tool's cleaning command has been asked to stop, as Ctrl+C would. Clarn quits as soon "
                            "as it has ended.",
    },
    "vi": {
        "title": "Dừng và thoát?",
        "clean": "Clarn đang dọn dẹp. Nếu thoát bây giờ, Clarn sẽ dừng trước mục tiếp theo: những gì đã chuyển vẫn "
                 "nằm trong Thùng rác, phần còn lại giữ nguyên chỗ cũ.",
        "compress": "Clarn đang nén. Nếu thoát bây giờ, file đang nén sẽ được làm xong hoặc giữ nguyên như cũ, và các "
                    "file chưa bắt đầu sẽ không bị đụng đến.",
        "buttons": ["Tiếp tục làm", "Dừng và thoát"],
        "finishing": ["Đang hoàn tất bước hiện tại…",
                      "Clarn sẽ thoát ngay khi bước đang làm kết thúc, để không có gì bị bỏ dở giữa chừng. Lệnh dọn "
                      "dẹp của công cụ nào còn đang chạy sẽ được chờ thêm một lúc, rồi được yêu cầu dừng."],
        "tool_waiting": "Lệnh dọn dẹp của một công cụ vẫn đang chạy. Clarn cho lệnh này thêm {seconds} giây để tự hoàn "
                        "tất, rồi dừng nó như khi nhấn Ctrl+C.",
        "tool_now": "Dừng công cụ ngay",
        "tool_interrupted": "Lệnh dọn dẹp của công cụ đã được yêu cầu dừng, như khi nhấn Ctrl+C. Clarn sẽ thoát ngay khi "
                            "lệnh kết thúc.",
    },
}

STOPPING_LINE = "clarn: stopping the work; the window closes once its current step has ended"
ENDED_LINE = "clarn: the work has ended; closing the window"
ENDED_ASKING_LINE = "clarn: the work has ended while the window asked; closing the window"
TOOL_NOW_LINE = "clarn: interrupting the tool's cleaning command now"


def question_shown(widgets, lang, kind):
    """Waits for the window's question, checks it and gives its buttons."""
    closing = widgets.wait(lambda w: "closing" in w and w["closing"]["texts"][0] == END[lang]["title"])["closing"]
    assert closing["texts"] == [END[lang]["title"], END[lang][kind]], closing["texts"]
    assert [b["label"] for b in closing["buttons"]] == END[lang]["buttons"], closing["buttons"]
    return closing["buttons"]


def finishing_shown(widgets, lang):
    closing = widgets.wait(lambda w: "closing" in w and w["closing"]["texts"] == END[lang]["finishing"])
    assert closing["closing"]["buttons"] == [], closing


def tool_seconds(closing, lang):
    """The seconds left that the window's countdown shows, or None when it
    shows none."""
    texts = closing["texts"]
    if len(texts) != 2 or texts[0] != END[lang]["finishing"][0]:
        return None
    before, after = END[lang]["tool_waiting"].split("{seconds}")
    found = re.fullmatch(re.escape(before) + r"(\d+)" + re.escape(after), texts[1])
    return int(found.group(1)) if found else None


def tool_wait_shown(widgets, lang, below=None):
    """Waits until the window counts down a tool's seconds (fewer than
    `below`, when given) and offers to stop it now; gives the seconds and
    that button."""
    def counting(w):
        seconds = tool_seconds(w["closing"], lang) if "closing" in w else None
        return seconds is not None and (below is None or seconds < below)
    closing = widgets.wait(counting)["closing"]
    assert [b["label"] for b in closing["buttons"]] == [END[lang]["tool_now"]], closing["buttons"]
    return tool_seconds(closing, lang), closing["buttons"][0]


def ended(program):
    WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(lambda _: not harness.process_runs(program))


def close_main_window(session, program):
    xtest.close_window(session, xtest.window_of(session, program, "Clarn"))


def open_clean_of_both_caches(test, session, drivers):
    """Opens the window of `session` on a scan of npm's and Gradle's caches
    and asks to clean both (the confirmation is open); gives the driver,
    the program's pid and the Gradle cache's folder."""
    gradle = renderer.npm_and_gradle_caches(session.home)
    d = session.open_window()
    drivers.append(d)
    renderer.ask_to_clean_both_caches(test, d)
    return d, d.program_pid, gradle


class CleanClosedTest(unittest.TestCase):
    """A clean of two items, its first a tool command held by npm, when the
    window's close button is pressed: the window asks; "Keep working" leaves
    all as it was; "Stop and quit" says it is finishing, counting down the
    time npm is given, and the program lives until npm has ended, then ends
    without beginning the second item, whose files stay at their place."""

    def test_the_window_waits_for_the_tool_command_and_begins_nothing_more(self):
        widgets = harness.DrawnWidgets()
        npm = FifoTool("npm")
        session = harness.Session(env={**npm.path_env(), **widgets.env(), "CLARN_TEST_STOP_GRACE": "3600"})
        drivers = []
        try:
            d, program, gradle = open_clean_of_both_caches(self, session, drivers)
            npm.arm()
            d.find_element(By.CSS_SELECTOR, ".dialog-actions .btn-primary").click()
            tool = npm.wait_held()

            # Asked, and kept working: nothing changes.
            close_main_window(session, program)
            buttons = question_shown(widgets, "en", "clean")
            self.assertTrue(buttons[0]["focused"])
            xtest.click_at(session, buttons[0]["x"], buttons[0]["y"])
            widgets.wait(lambda w: "closing" not in w)
            self.assertEqual(page.wait_for(d, "const h = document.querySelector('[role=alertdialog] h2');"
                                              "return h && h.textContent;"), "Cleaning…")
            self.assertTrue(harness.process_runs(tool))

            # Asked again, and stopped: the window finishes the step.
            close_main_window(session, program)
            buttons = question_shown(widgets, "en", "clean")
            xtest.click_at(session, buttons[1]["x"], buttons[1]["y"])
            seconds, _ = tool_wait_shown(widgets, "en")
            self.assertLessEqual(seconds, 3600)
            self.assertIn(STOPPING_LINE, session.log())
            # The program waits for the command in progress.
            self.assertTrue(harness.process_runs(tool))
            self.assertTrue(harness.process_runs(program))
            self.assertTrue(npm.release())
            ended(program)
            # The command ran to its end, and no item was begun after it.
            self.assertTrue(npm.released())
            self.assertIn(ENDED_LINE, session.log())
            self.assertTrue(os.path.isfile(gradle))
            self.assertEqual(media.trash_records(session.home), {})
        finally:
            harness.end_session(session, drivers, npm.cleanup, widgets.remove, program_may_be_gone=True)


class StopToolNowTest(unittest.TestCase):
    """The same clean, in Vietnamese, its npm command running a helper of
    its own: once the user agrees to stop, the window counts down, live,
    the seconds npm is given, and offers to stop it now. Pressing it
    interrupts npm at once, as Ctrl+C would, its helper too. While the
    helper finishes its part, the window says the tool was asked to stop and
    no longer offers to stop it; the program then ends without beginning
    the Gradle cache, long before npm's time was over. (The kill that
    follows an interrupt is put off, so that it never cuts the helper's
    part short while the test looks.)"""

    def test_the_user_stops_the_tool_sooner(self):
        widgets = harness.DrawnWidgets()
        npm = InterruptibleTool("npm")
        session = harness.Session(env={**npm.path_env(), **widgets.env(), "CLARN_TEST_STOP_GRACE": "3600",
                                       "CLARN_TEST_KILL_AFTER": "3600"})
        drivers = []
        try:
            d, program, gradle = open_clean_of_both_caches(self, session, drivers)
            # Asked again in Vietnamese: the language is chosen with the
            # confirmation closed.
            page.press(d, ".dialog-actions .btn[data-initial-focus]")
            page.set_lang(d, "vi")
            page.press(d, "[data-testid=clean-button]")
            self.assertEqual(page.dialog_title(d), "Dọn 2 mục?")
            npm.arm()
            page.press(d, ".dialog-actions .btn-primary")
            helper = npm.wait_helper()

            close_main_window(session, program)
            buttons = question_shown(widgets, "vi", "clean")
            xtest.click_at(session, buttons[1]["x"], buttons[1]["y"])
            first, now = tool_wait_shown(widgets, "vi")
            self.assertLessEqual(first, 3600)
            self.assertTrue(now["focused"])
            # The seconds go down as they pass, told by the core.
            later, now = tool_wait_shown(widgets, "vi", below=first)
            self.assertLess(later, first)
            self.assertTrue(harness.process_runs(helper))
            self.assertFalse(npm.interrupted())

            xtest.click_at(session, now["x"], now["y"])
            # The helper was told as the tool was: the whole group.
            npm.wait_interrupted()
            closing = widgets.wait(lambda w: "closing" in w and w["closing"]["texts"] == [
                END["vi"]["finishing"][0], END["vi"]["tool_interrupted"]])["closing"]
            self.assertEqual(closing["buttons"], [])
            self.assertTrue(harness.process_runs(program))
            npm.let_go()
            ended(program)
            self.assertIn(TOOL_NOW_LINE, session.log())
            self.assertIn(ENDED_LINE, session.log())
            self.assertTrue(os.path.isfile(gradle))
            self.assertEqual(media.trash_records(session.home), {})
        finally:
            harness.end_session(session, drivers, npm.cleanup, widgets.remove, program_may_be_gone=True)


class WorkEndsWhileAskedTest(unittest.TestCase):
    """The same clean when the close button is pressed and the question is
    left open while npm's command ends by itself: the clean goes on to its
    end (the Gradle cache into the Trash), and then the question goes and
    the window closes, as the user asked."""

    def test_the_question_goes_and_the_window_closes(self):
        widgets = harness.DrawnWidgets()
        npm = FifoTool("npm")
        session = harness.Session(env={**npm.path_env(), **widgets.env()})
        drivers = []
        try:
            d, program, gradle = open_clean_of_both_caches(self, session, drivers)
            npm.arm()
            page.press(d, ".dialog-actions .btn-primary")
            npm.wait_held()

            close_main_window(session, program)
            question_shown(widgets, "en", "clean")
            self.assertTrue(npm.release())
            ended(program)
            self.assertTrue(npm.released())
            self.assertIn(ENDED_ASKING_LINE, session.log())
            self.assertNotIn(STOPPING_LINE, session.log())
            self.assertEqual(widgets.read(), {})
            # Nothing was stopped: the clean did all it was asked.
            self.assertEqual(list(media.trash_records(session.home)), [gradle])
        finally:
            harness.end_session(session, drivers, npm.cleanup, widgets.remove, program_may_be_gone=True)


class CompressQuitTest(unittest.TestCase):
    """A compression whose new file is being checked (a stand-in ffprobe
    holds the check) when the page has been left alone and "Quit" is
    pressed on the window's own message, in Vietnamese: the window asks,
    then finishes the file in progress before the program ends. The clip's
    original is then in the Trash with its record and the smaller file in
    its place, and nothing of ours is left hidden in the folder."""

    def test_quit_waits_for_the_file_in_progress(self):
        widgets = harness.DrawnWidgets()
        clip = None
        # Only the probe of a file other than the source (the new file) is
        # held: the probes of the listing and of the source go on.
        ffprobe = FifoTool("ffprobe", then='exec /usr/bin/ffprobe "$@"',
                           held="[ \"$(readlink /proc/$$/fd/3)\" != \"$(cat '{dir}/source')\" ]")
        session = None
        drivers = []
        try:
            session = harness.Session(env={**ffprobe.path_env(), **widgets.env(), "CLARN_TEST_RELOAD_PERIOD": "3600"})
            clip = os.path.join(session.home, "Videos/short.mov")
            ffprobe.note("source", clip)
            media.clip(clip, 4, 105 * 1000 * 1000)
            d = session.open_window()
            drivers.append(d)
            program = d.program_pid
            page.core_answers(d)
            page.open_view(d, "Compress")
            page.wait_for(d, "return document.querySelectorAll('[data-testid=media-list] [data-path]').length === 1")
            page.wait_for(d, "return !document.querySelector('[data-testid=compress-run]').disabled")
            page.set_lang(d, "vi")
            ffprobe.arm()
            page.press(d, "[data-testid=compress-run]")
            page.press(d, ".dialog-actions .btn-primary")
            tool = ffprobe.wait_held()

            # The page is left alone: the window's message in its place.
            for crash in range(1, 5):
                harness.kill_page(program)
                if crash <= 3:
                    WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                        lambda _: session.log().count("reloading the page") == crash)
                    drivers.append(session.attach_window(program))
            stopped = widgets.wait(lambda w: "stopped" in w)["stopped"]
            self.assertEqual([b["label"] for b in stopped["buttons"]], renderer.STOPPED["vi"]["buttons"])
            xtest.click_at(session, stopped["buttons"][1]["x"], stopped["buttons"][1]["y"])

            buttons = question_shown(widgets, "vi", "compress")
            xtest.click_at(session, buttons[1]["x"], buttons[1]["y"])
            finishing_shown(widgets, "vi")
            # The program waits for the file in progress, which is still
            # at its name.
            self.assertTrue(harness.process_runs(tool))
            self.assertTrue(harness.process_runs(program))
            self.assertTrue(os.path.isfile(clip))
            self.assertTrue(ffprobe.release())
            ended(program)
            self.assertTrue(ffprobe.released())
            records = media.trash_records(session.home)
            self.assertEqual(list(records), [clip])
            self.assertEqual(os.path.getsize(records[clip]), 105 * 1000 * 1000)
            folder = os.path.dirname(clip)
            self.assertEqual(os.listdir(folder), ["short.mp4"])
            self.assertLess(os.path.getsize(os.path.join(folder, "short.mp4")), 10 * MB)
        finally:
            harness.end_session(session, drivers, ffprobe.cleanup, widgets.remove, program_may_be_gone=True)


class NothingToWaitForTest(unittest.TestCase):
    """With no work running, or only a scan (which reads and is held by a
    stand-in docker), the close button closes the window at once, without
    asking, and the program ends."""

    def test_the_window_closes_at_once(self):
        widgets = harness.DrawnWidgets()
        docker = FifoTool("docker", then="exit 1")
        session = harness.Session(env={**docker.path_env(), **widgets.env()})
        drivers = []
        try:
            for scanning in (False, True):
                with self.subTest(scanning=scanning):
                    d = session.open_window()
                    drivers.append(d)
                    program = d.program_pid
                    page.core_answers(d)
                    tool = None
                    if scanning:
                        docker.arm()
                        page.press(d, "[data-testid=scan-button]")
                        tool = docker.wait_held()
                    close_main_window(session, program)
                    ended(program)
                    # The driver lets go of the session the program took
                    # along, and starts the next window.
                    d.quit()
                    self.assertNotIn(STOPPING_LINE, session.log())
                    self.assertEqual(widgets.read(), {})
                    if tool is not None:
                        # The held docker ends with the program.
                        WebDriverWait(None, PATIENCE, poll_frequency=0.05).until(
                            lambda _: not harness.process_runs(tool))
                        self.assertFalse(docker.released())
        finally:
            harness.end_session(session, drivers, docker.cleanup, widgets.remove, program_may_be_gone=True)


if __name__ == "__main__":
    renderer.main()
