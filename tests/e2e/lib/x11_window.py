#!/usr/bin/python3
"""Finds and closes a program's top-level X window, as a window manager would.

Usage: x11_window.py find|close|state --pid PID [--title TITLE]
       x11_window.py find|close|state --title TITLE   (a window of any process)

  find   prints the window id (decimal) of the program's top-level window
  close  sends it a WM_DELETE_WINDOW close request (what a title bar's close
         button does), then prints the window id
  state  prints "viewable", "unviewable" or "unmapped"

Under Xvfb there is no window manager, so top-level windows are the root's
children; the program's is the one with its _NET_WM_PID and the title, that
takes part in WM_DELETE_WINDOW (not the tray's fallback icon window). Exits
1 with a message when there is none.
"""
import argparse
import sys

from Xlib import X, Xatom, display, protocol


def top_level_window(dpy, pid, title):
    net_wm_pid = dpy.intern_atom("_NET_WM_PID")
    net_wm_name = dpy.intern_atom("_NET_WM_NAME")
    utf8 = dpy.intern_atom("UTF8_STRING")
    delete = dpy.intern_atom("WM_DELETE_WINDOW")
    for window in dpy.screen().root.query_tree().children:
        if pid is not None:
            prop = window.get_full_property(net_wm_pid, Xatom.CARDINAL)
            if prop is None or not prop.value or prop.value[0] != pid:
                continue
        if delete not in (window.get_wm_protocols() or []):
            continue
        # AppIndicator without a tray host falls back to an icon window of
        # its own, with the same title; it is not the program's window.
        if "-tray-" in ((window.get_wm_class() or ("",))[0]):
            continue
        name = window.get_full_property(net_wm_name, utf8)
        name = name.value.decode() if name is not None else window.get_wm_name()
        if title is None or name == title:
            return window
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["find", "close", "state"])
    parser.add_argument("--pid", type=int)
    parser.add_argument("--title")
    options = parser.parse_args()
    if options.pid is None and options.title is None:
        parser.error("--pid or --title is required")

    dpy = display.Display()
    window = top_level_window(dpy, options.pid, options.title)
    if window is None:
        whose = f"process {options.pid}" if options.pid is not None else f"title {options.title!r}"
        print(f"no top-level window of {whose}", file=sys.stderr)
        return 1
    if options.action == "close":
        event = protocol.event.ClientMessage(
            window=window,
            client_type=dpy.intern_atom("WM_PROTOCOLS"),
            data=(32, [dpy.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
        )
        window.send_event(event, event_mask=X.NoEventMask)
        dpy.sync()
    if options.action == "state":
        states = {X.IsViewable: "viewable", X.IsUnviewable: "unviewable", X.IsUnmapped: "unmapped"}
        print(states[window.get_attributes().map_state])
    else:
        print(window.id)
    return 0


if __name__ == "__main__":
    sys.exit(main())
