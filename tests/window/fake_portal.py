#!/usr/bin/env python3
"""A desktop portal that only knows the colour preference, for the window test.

Usage: fake_portal.py dark|light -- PROGRAM ARGS...
Owns org.freedesktop.portal.Desktop on the session bus, then runs PROGRAM and
ends with it. A line "dark" or "light" on standard input changes the
preference and announces it, as a desktop does when the user switches.
"""
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
XML = f"""<node><interface name="{IFACE}">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""
SCHEMES = {"dark": 1, "light": 2}

state = {"scheme": SCHEMES[sys.argv[1]], "bus": None}
program = sys.argv[sys.argv.index("--") + 1:]
loop = GLib.MainLoop()


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    namespace, key = params.unpack()
    if method == "Read" and (namespace, key) == ("org.freedesktop.appearance", "color-scheme"):
        # Older portals wrap the value in one more variant; so does this one.
        inner = GLib.Variant("v", GLib.Variant("u", state["scheme"]))
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "unknown setting")


def on_stdin(channel, _cond):
    line = channel.readline()
    if not line:
        return False
    word = line.strip()
    if word in SCHEMES:
        state["scheme"] = SCHEMES[word]
        state["bus"].emit_signal(None, PATH, IFACE, "SettingChanged", GLib.Variant(
            "(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", state["scheme"]))))
    return True


def on_acquired(conn, _name):
    child = subprocess.Popen(program)
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, lambda *_: loop.quit())


def on_bus(conn, _name):
    state["bus"] = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_acquired, lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_stdin)
loop.run()
