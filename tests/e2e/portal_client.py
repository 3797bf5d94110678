"""A few lines of a screen-cast portal client (Debian's Python with GObject introspection), to
see what the test desktop's portal hands out without the program under test. Prints the Start
answer as JSON: {"streams": [[node, {"size": [w, h], ...}]], "restore_token": "..."}.

usage: portal_client.py [RESTORE_TOKEN]"""

import json
import sys

from gi.repository import Gio, GLib

PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.ScreenCast")


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()
    sender = bus.get_unique_name()[1:].replace(".", "_")
    count = [0]

    def request(method, signature, args, options):
        count[0] += 1
        token = f"t{count[0]}"
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer["value"] = params.unpack()
            loop.quit()

        path = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
        watch = bus.signal_subscribe(None, "org.freedesktop.portal.Request", "Response", path, None, 0, on_response)
        options["handle_token"] = GLib.Variant("s", token)
        bus.call_sync(*PORTAL, method, GLib.Variant(signature, (*args, options)), None, 0, 10000, None)
        GLib.timeout_add_seconds(10, loop.quit)
        loop.run()
        bus.signal_unsubscribe(watch)
        code, results = answer["value"]
        if code != 0:
            raise SystemExit(f"{method} answered {code}")
        return results

    session = request("CreateSession", "(a{sv})", (), {"session_handle_token": GLib.Variant("s", "s1")})
    options = {"types": GLib.Variant("u", 1), "persist_mode": GLib.Variant("u", 2)}
    if len(sys.argv) > 1:
        options["restore_token"] = GLib.Variant("s", sys.argv[1])
    request("SelectSources", "(oa{sv})", (session["session_handle"],), options)
    print(json.dumps(request("Start", "(osa{sv})", (session["session_handle"], ""), {})))


if __name__ == "__main__":
    main()
