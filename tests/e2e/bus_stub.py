"""What the stand-in services on a private session bus share: owning a name, serving one object
with its interface, and saying "ready" on standard output once the name is theirs."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def serve(name, path, interface_xml, on_call, on_property=None):
    """Runs until the process is ended; a name another client holds ends it with status 1."""
    def on_bus(connection, _name):
        node = Gio.DBusNodeInfo.new_for_xml(interface_xml)
        connection.register_object(path, node.interfaces[0], on_call, on_property, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *_: sys.exit(1))
    GLib.MainLoop().run()


def answer(connection, sender, path, options, results):
    """A portal method's Request handle under `path`, and its Response a moment later, as a portal
    does."""
    request = f"{path}/request/{sender[1:].replace('.', '_')}/{options.get('handle_token', 't')}"
    GLib.idle_add(lambda: connection.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                                                 GLib.Variant("(ua{sv})", (0, results))) and False)
    return GLib.Variant("(o)", (request,))


def answer_create_session(connection, sender, path, parameters, invocation):
    """CreateSession's answer: the session handle named by the caller's token."""
    (options,) = parameters.unpack()
    session = f"{path}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
    invocation.return_value(answer(connection, sender, path, options, {"session_handle": GLib.Variant("s", session)}))
