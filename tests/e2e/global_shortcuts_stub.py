#!/usr/bin/python3
"""A stand-in for a desktop portal with global shortcuts (org.freedesktop.portal.GlobalShortcuts)
on a private session bus. Prints "bound ID=TRIGGER,…" once a client binds its shortcuts; SIGUSR1
presses the first one bound (its Activated signal to that client's session).

    global_shortcuts_stub.py"""

import signal

from bus_stub import answer, answer_create_session, serve
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

bound = {}


def on_call(connection, sender, _path, _interface, method, parameters, invocation):
    if method == "CreateSession":
        answer_create_session(connection, sender, PATH, parameters, invocation)
    else:
        session, shortcuts, _parent, options = parameters.unpack()
        bound.update(connection=connection, sender=sender, session=session, first=shortcuts[0][0])
        invocation.return_value(answer(connection, sender, PATH, options, {}))
        print("bound " + ",".join(f"{sid}={details['preferred_trigger']}" for sid, details in shortcuts), flush=True)


def press():
    if bound:
        bound["connection"].emit_signal(bound["sender"], PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                        GLib.Variant("(osta{sv})", (bound["session"], bound["first"], 0, {})))
    return GLib.SOURCE_CONTINUE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, press)
serve("org.freedesktop.portal.Desktop", PATH, INTERFACE, on_call, lambda *_: GLib.Variant("u", 1))
