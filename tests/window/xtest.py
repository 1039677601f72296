"""Real input events for the window: keys and pointer moves sent to the
test's own X server through XTest (xdotool), as a keyboard and a mouse would
send them. WebDriver's own actions are made inside WebKit and never meet X11's
key mapping: Shift+Tab, for one, reaches the page through XTest as key
"Unidentified" with code "Tab" (X11's ISO_Left_Tab), as it does from a real
keyboard.
"""
import os
import subprocess


def _xdotool(session, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=session.env["DISPLAY"]), check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def keys(session, *names):
    """Presses and releases each key (X keysym names, "shift+Tab" for a
    chord) in turn."""
    _xdotool(session, "key", "--clearmodifiers", *names)


# Where an element's middle is on the screen: the window's place plus the
# element's place in the page (device pixels are CSS pixels here).
_SCREEN_POINT = """
const r = arguments[0].getBoundingClientRect();
return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];
"""


def screen_point(driver, element):
    return driver.execute_script(_SCREEN_POINT, element)


def move_to(session, driver, element):
    """Moves the pointer over the middle of the element."""
    x, y = screen_point(driver, element)
    _xdotool(session, "mousemove", str(x), str(y))


def move_to_point(session, x, y):
    _xdotool(session, "mousemove", str(x), str(y))


def click_at(session, x, y):
    """Moves the pointer to a screen point and clicks the left button there."""
    _xdotool(session, "mousemove", str(x), str(y), "click", "1")


def click(session, driver, element):
    click_at(session, *screen_point(driver, element))


def press_at(session, x, y):
    """Moves the pointer to a screen point and holds the left button down."""
    _xdotool(session, "mousemove", str(x), str(y), "mousedown", "1")


def release_at(session, x, y):
    """Moves the pointer (the button held) and lets the button go there."""
    _xdotool(session, "mousemove", str(x), str(y), "mouseup", "1")
