#!/usr/bin/python3
"""A stand-in for a desktop's screen-cast portal (org.freedesktop.portal.ScreenCast) on a private
session bus that offers the metadata cursor mode: Start answers with NODE, OpenPipeWireRemote
hands over a connection to the PipeWire socket of $XDG_RUNTIME_DIR. Prints "cursor_mode=N" for
each SelectSources.

    screencast_stub.py NODE WIDTH HEIGHT"""

import os
import socket
import sys

from bus_stub import answer, answer_create_session, serve
from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
NODE, WIDTH, HEIGHT = (int(a) for a in sys.argv[1:4])
PROPERTIES = {"AvailableCursorModes": 7, "AvailableSourceTypes": 3, "version": 4}


def on_call(connection, sender, _path, _interface, method, parameters, invocation):
    if method == "CreateSession":
        answer_create_session(connection, sender, PATH, parameters, invocation)
    elif method == "SelectSources":
        _session, options = parameters.unpack()
        print(f"cursor_mode={options.get('cursor_mode')}", flush=True)
        invocation.return_value(answer(connection, sender, PATH, options, {}))
    elif method == "Start":
        _session, _parent, options = parameters.unpack()
        streams = GLib.Variant("a(ua{sv})", [(NODE, {"size": GLib.Variant("(ii)", (WIDTH, HEIGHT))})])
        invocation.return_value(answer(connection, sender, PATH, options, {"streams": streams}))
    else:
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fds = Gio.UnixFDList.new_from_array([remote.detach()])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)


serve("org.freedesktop.portal.Desktop", PATH, INTERFACE, on_call, lambda *a: GLib.Variant("u", PROPERTIES[a[4]]))
