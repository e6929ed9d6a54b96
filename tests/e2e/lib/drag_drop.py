#!/usr/bin/python3
"""Drags an address from another program onto a window, with a real pointer.

Usage: drag_drop.py --window XID --uri URI

Shows a small GTK window offering URI as text/uri-list (as a file manager or
a browser's address bar does), then moves the pointer with XTEST: press on
it, travel to the middle of window XID, release there. Exits 0 once the drag
has ended (whatever the drop site did with it), 1 when it never started.
"""
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402
from Xlib import X, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", type=int, required=True)
    parser.add_argument("--uri", required=True)
    options = parser.parse_args()

    dpy = display.Display()
    target = dpy.create_resource_object("window", options.window)
    geometry = target.get_geometry()
    origin = target.translate_coords(dpy.screen().root, 0, 0)
    to_x = -origin.x + geometry.width // 2
    to_y = -origin.y + geometry.height // 2

    source = Gtk.Window(title="drag source")
    source.set_default_size(120, 80)
    source.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    source.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    box.drag_source_add_uri_targets()
    outcome = {"started": False}
    box.connect("drag-begin", lambda *_: outcome.update(started=True))
    box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([options.uri]))
    box.connect("drag-end", lambda *_: GLib.timeout_add(300, Gtk.main_quit))
    source.show_all()

    def step(x, y, button=None):
        def run():
            xtest.fake_input(dpy, X.MotionNotify, x=x, y=y)
            if button is not None:
                xtest.fake_input(dpy, button, 1)
            dpy.sync()
            return False
        return run

    # Press on the source, travel in small steps (GTK starts a drag after a
    # few pixels and the drop site needs motion over it), release on the target.
    plan = [step(60, 40), step(60, 40, X.ButtonPress)]
    for i in range(1, 21):
        plan.append(step(60 + (to_x - 60) * i // 20, 40 + (to_y - 40) * i // 20))
    plan += [step(to_x + 1, to_y + 1), step(to_x, to_y), step(to_x, to_y, X.ButtonRelease)]
    for i, action in enumerate(plan):
        GLib.timeout_add(400 + i * 60, action)
    GLib.timeout_add(15000, Gtk.main_quit)
    Gtk.main()
    if not outcome["started"]:
        print("the drag never started", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
