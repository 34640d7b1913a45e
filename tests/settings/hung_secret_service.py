#!/usr/bin/python3
# A Secret Service that hangs: it owns org.freedesktop.secrets on the
# session bus and never answers a call made to it, as a wedged keyring
# daemon does. Prints "ready" once the name is owned; ends with its stdin.
import sys
import threading

from gi.repository import Gio, GLib

loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def swallow(connection, message, incoming):
    # Calls to this connection are dropped: no reply, no error.
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None
    return message


bus.add_filter(swallow)


def owned(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, owned, None)


def wait_for_stdin():
    sys.stdin.read()
    GLib.idle_add(loop.quit)


threading.Thread(target=wait_for_stdin, daemon=True).start()
loop.run()
