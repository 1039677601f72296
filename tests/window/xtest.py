"""Real input events for the window: keys and pointer moves sent to the
test's own X server through XTest (xdotool), as a keyboard and a mouse would
send them. WebDriver's own actions are made inside WebKit and never meet X11's
key mapping: Shift+Tab, for one, reaches the page through XTest as key
"Unidentified" with code "Tab" (X11's ISO_Left_Tab), as it does from a real
keyboard. Closing a window as a window manager's close button does is here
too.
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


def window_of(session, pid, title):
    """The X window id of the program's visible top-level window of that
    title."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$"],
                         env=dict(os.environ, DISPLAY=session.env["DISPLAY"]), check=True, capture_output=True,
                         text=True, timeout=60).stdout.split()
    assert len(out) == 1, out
    return int(out[0])


def close_window(session, window):
    """Asks a window to close as a window manager does when its close button
    is pressed: a WM_PROTOCOLS message saying WM_DELETE_WINDOW, sent to the
    window. The test's X server runs no window manager to do it."""
    import ctypes
    import ctypes.util

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(session.env["DISPLAY"].encode())
    assert display, "cannot open the test's display"
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        assert x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
