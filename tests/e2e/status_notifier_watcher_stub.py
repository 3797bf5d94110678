#!/usr/bin/python3
"""A stand-in for a desktop panel's tray on a private session bus: owns
org.kde.StatusNotifierWatcher with a host registered, and accepts the items that register.

    status_notifier_watcher_stub.py"""

from bus_stub import serve
from gi.repository import GLib

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
"""

items = []


def on_call(_connection, sender, _path, _interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        # An item named by its object path alone lives on the caller's connection.
        service = parameters.unpack()[0]
        items.append(sender + service if service.startswith("/") else service or sender)
    invocation.return_value(None)


def on_property(_connection, _sender, _path, _interface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", INTERFACE, on_call, on_property)
