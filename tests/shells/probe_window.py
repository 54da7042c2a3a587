#!/usr/bin/python3
"""A plain application window for the desktop-shell tests: it stands where it is told, and writes
one line to its record file for every button press it receives ("press X Y"), so a test can tell
whether a click reached it. The GDK backend (x11 or wayland) comes from GDK_BACKEND.

Usage: probe_window.py TITLE RECORD_FILE [X Y WIDTH HEIGHT]
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    title, record = sys.argv[1], sys.argv[2]
    x, y, width, height = (int(v) for v in (sys.argv[3:7] or (0, 0, 900, 500)))
    window = Gtk.Window(title=title)
    window.set_default_size(width, height)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label=title))
    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK
                    | Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.ENTER_NOTIFY_MASK)
    window.add(area)

    def pressed(_widget, event):
        with open(record, "a") as out:
            out.write("press %d %d\n" % (event.x_root, event.y_root))
        return True

    area.connect("button-press-event", pressed)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
