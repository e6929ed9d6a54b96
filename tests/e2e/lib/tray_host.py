#!/usr/bin/python3
"""A stand-in for a desktop's tray: the StatusNotifier watcher and host.

Owns org.kde.StatusNotifierWatcher on the session bus, takes the items'
registrations, reads an item's menu over com.canonical.dbusmenu and clicks
its entries. Speaks JSON lines: commands on stdin, answers and events on
stdout.

Events:   {"event": "ready"}  once the watcher name is owned
          {"event": "registered", "item": "<bus name><object path>"}
Commands: {"cmd": "items"}                      -> {"ok": true, "items": [...]}
          {"cmd": "menu", "item": ITEM}         -> {"ok": true, "labels": [...], "entries": [{"id", "label", "enabled", "visible"}]}
          {"cmd": "click", "item": ITEM, "label": LABEL}
                                                -> {"ok": true, "id": N}
          {"cmd": "quit"}
"item" may be left out when one item is registered. Failures answer
{"ok": false, "error": "..."}.
"""
import json
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
CALL_TIMEOUT_MS = 5000


def emit(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


class TrayHost:
    def __init__(self, loop):
        self.loop = loop
        self.bus = None
        self.items = []  # "<bus name><object path>", in order of registration

    # --- the watcher's side ----------------------------------------------

    def on_bus_acquired(self, bus, _name):
        self.bus = bus
        interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object("/StatusNotifierWatcher", interface, self.on_call, self.on_get_property, None)

    def on_call(self, bus, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # Indicator libraries pass their object path; others pass a bus name.
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            if item not in self.items:
                self.items.append(item)
                bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
                emit({"event": "registered", "item": item})
        invocation.return_value(None)

    def on_get_property(self, _bus, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    # --- reading and clicking menus --------------------------------------

    def pick(self, request):
        item = request.get("item")
        if item is None:
            if len(self.items) != 1:
                raise LookupError(f"{len(self.items)} items are registered; name one")
            item = self.items[0]
        if item not in self.items:
            raise LookupError(f"no registered item {item}")
        slash = item.index("/")
        return item[:slash], item[slash:]

    def call(self, name, path, iface, method, params, reply_type):
        return self.bus.call_sync(name, path, iface, method, params, GLib.VariantType(reply_type),
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()

    def menu(self, request):
        name, path = self.pick(request)
        (menu_path,) = self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
        _revision, layout = self.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []

        def walk(node):
            entry_id, props, children = node
            if entry_id != 0 and props.get("type") != "separator":
                entries.append({
                    "id": entry_id,
                    "label": props.get("label", ""),
                    "enabled": props.get("enabled", True),
                    "visible": props.get("visible", True),
                })
            for child in children:
                walk(child)

        walk(layout)
        return name, menu_path, entries

    def handle(self, request):
        command = request.get("cmd")
        if command == "items":
            return {"items": self.items}
        if command == "menu":
            _name, _path, entries = self.menu(request)
            return {"labels": [e["label"] for e in entries], "entries": entries}
        if command == "status":
            # "Active", "Passive" (hidden by the host) or "NeedsAttention".
            name, path = self.pick(request)
            (status,) = self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Status")), "(v)")
            return {"status": status}
        if command == "click":
            name, menu_path, entries = self.menu(request)
            matches = [e for e in entries if e["label"] == request["label"]]
            if len(matches) != 1:
                raise LookupError(f"{len(matches)} menu entries are labelled {request['label']!r}")
            entry_id = matches[0]["id"]
            self.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""), int(time.time()) & 0xFFFFFFFF)),
                      "()")
            return {"id": entry_id}
        if command == "quit":
            self.loop.quit()
            return {}
        raise ValueError(f"unknown command {command!r}")

    def on_stdin(self, channel, _condition):
        line = channel.readline()
        if not line:  # the test closed our stdin: it is done with us
            self.loop.quit()
            return False
        try:
            answer = {"ok": True, **self.handle(json.loads(line))}
        except (LookupError, ValueError, KeyError, GLib.Error) as error:
            answer = {"ok": False, "error": str(error)}
        emit(answer)
        return True


def main():
    loop = GLib.MainLoop()
    host = TrayHost(loop)

    def lost(_bus, _name):
        emit({"event": "error", "error": "org.kde.StatusNotifierWatcher is owned by someone else"})
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     host.on_bus_acquired, lambda _bus, _name: emit({"event": "ready"}), lost)
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, host.on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
