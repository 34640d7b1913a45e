#!/usr/bin/env python3
"""The desktop's side of the session bus for the end-to-end tests.

--watcher     org.kde.StatusNotifierWatcher with a host registered, as a
              panel's tray (xfce4-panel, swaybar, KDE) offers it; it then
              acts as that host on commands read from standard input.
--portal=N    org.freedesktop.portal.Desktop's Settings with
              org.freedesktop.appearance color-scheme N.

Standard output: "ready" once the names are owned, then one JSON object a
line. Standard input, one command a line:
  props                 the item's Id, Title, IconName, ItemIsMenu, Menu and
                        its pixmaps' sizes
  call METHOD           Activate, SecondaryActivate or ContextMenu at (0, 0)
  menu                  the menu's items: id, label, toggle-type
  click LABEL           the menu item's "clicked" event, as a host sends it
  scheme N              the portal's color-scheme becomes N (SettingChanged)
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
<property name='RegisteredStatusNotifierItems' type='as' access='read'/>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
<property name='ProtocolVersion' type='i' access='read'/>
<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
<signal name='StatusNotifierHostRegistered'/>
</interface></node>"""

PORTAL_XML = """<node><interface name='org.freedesktop.portal.Settings'>
<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
<method name='ReadAll'><arg type='as' direction='in'/><arg type='a{sa{sv}}' direction='out'/></method>
<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>
<property name='version' type='u' access='read'/>
</interface></node>"""


def say(obj):
    print(json.dumps(obj), flush=True)


class Desktop:
    def __init__(self, bus, watcher, scheme):
        self.bus = bus
        self.items = []  # (bus name, object path) as registered
        self.scheme = scheme
        if watcher:
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            bus.register_object('/StatusNotifierWatcher', info, self.on_watcher_call, self.on_watcher_get, None)
        if scheme is not None:
            info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]
            bus.register_object('/org/freedesktop/portal/desktop', info, self.on_portal_call, self.on_portal_get, None)

    def on_watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == 'RegisterStatusNotifierItem':
            service = params.unpack()[0]
            # A name given is the item's at its usual path; a path, the sender's.
            item = (sender, service) if service.startswith('/') else (service, '/StatusNotifierItem')
            self.items = [i for i in self.items if i != item] + [item]
            say({'registered': item[0], 'path': item[1], 'sender': sender})
            conn.emit_signal(None, path, iface, 'StatusNotifierItemRegistered', GLib.Variant('(s)', (item[0],)))
        invocation.return_value(None)

    def on_watcher_get(self, conn, sender, path, iface, prop):
        if prop == 'RegisteredStatusNotifierItems':
            return GLib.Variant('as', [i[0] for i in self.items])
        if prop == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', True)
        return GLib.Variant('i', 0)

    def on_portal_call(self, conn, sender, path, iface, method, params, invocation):
        if method == 'Read':
            space, key = params.unpack()
            if (space, key) == ('org.freedesktop.appearance', 'color-scheme'):
                # As the portal answers Read: the value in one more variant.
                invocation.return_value(GLib.Variant('(v)', (GLib.Variant('v', GLib.Variant('u', self.scheme)),)))
            else:
                invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'Requested setting not found')
        else:
            invocation.return_value(GLib.Variant('(a{sa{sv}})', ({'org.freedesktop.appearance': {
                'color-scheme': GLib.Variant('u', self.scheme)}},)))

    def on_portal_get(self, conn, sender, path, iface, prop):
        return GLib.Variant('u', 1)

    def item_call(self, path, iface, method, args, reply_type=None):
        name, obj = self.items[-1]
        return self.bus.call_sync(name, path or obj, iface, method, args, reply_type, Gio.DBusCallFlags.NONE, 10000, None)

    def prop(self, name):
        return self.item_call(None, 'org.freedesktop.DBus.Properties', 'Get',
                              GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', name)), GLib.VariantType('(v)')).unpack()[0]

    def menu_path(self):
        return self.prop('Menu')

    def layout(self):
        reply = self.item_call(self.menu_path(), 'com.canonical.dbusmenu', 'GetLayout',
                               GLib.Variant('(iias)', (0, -1, [])), None).unpack()
        return reply[1][2]

    def command(self, line):
        words = line.split(' ', 1)
        verb, rest = words[0], (words[1] if len(words) > 1 else '')
        try:
            if verb == 'props':
                say({'Id': self.prop('Id'), 'Title': self.prop('Title'), 'IconName': self.prop('IconName'),
                     'ItemIsMenu': self.prop('ItemIsMenu'), 'Menu': self.prop('Menu'),
                     'Pixmaps': [[w, h, len(data)] for (w, h, data) in self.prop('IconPixmap')]})
            elif verb == 'call':
                self.item_call(None, 'org.kde.StatusNotifierItem', rest, GLib.Variant('(ii)', (0, 0)))
                say({'called': rest})
            elif verb == 'menu':
                say({'menu': [{'id': child[0], 'label': child[1].get('label', ''),
                               'toggle': child[1].get('toggle-type', '')} for child in self.layout()]})
            elif verb == 'click':
                item = next(child[0] for child in self.layout() if child[1].get('label') == rest)
                self.item_call(self.menu_path(), 'com.canonical.dbusmenu', 'Event',
                               GLib.Variant('(isvu)', (item, 'clicked', GLib.Variant('i', 0), 0)))
                say({'clicked': rest})
            elif verb == 'scheme':
                self.scheme = int(rest)
                self.bus.emit_signal(None, '/org/freedesktop/portal/desktop', 'org.freedesktop.portal.Settings',
                                     'SettingChanged', GLib.Variant('(ssv)', ('org.freedesktop.appearance', 'color-scheme',
                                                                             GLib.Variant('u', self.scheme))))
                say({'scheme': self.scheme})
        except Exception as error:  # told to the test, which fails on it
            say({'error': str(error), 'command': line})


def main():
    watcher = '--watcher' in sys.argv
    scheme = None
    for arg in sys.argv[1:]:
        if arg.startswith('--portal='):
            scheme = int(arg.split('=', 1)[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop = Desktop(bus, watcher, scheme)
    names = (['org.kde.StatusNotifierWatcher'] if watcher else []) + (['org.freedesktop.portal.Desktop'] if scheme is not None else [])
    for name in names:
        reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                              GLib.Variant('(su)', (name, 4)), GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 10000, None)
        if reply.unpack()[0] != 1:
            say({'error': 'name taken: ' + name})
            return 1
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        desktop.command(line.strip())
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    print('ready', flush=True)
    loop.run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
