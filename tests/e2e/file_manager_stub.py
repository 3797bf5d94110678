#!/usr/bin/python3
"""A stand-in for the desktop's file manager on a private session bus: owns
org.freedesktop.FileManager1 and appends each ShowItems call to a file as one JSON line.

    file_manager_stub.py RECORD_FILE"""

import json
import sys

from bus_stub import serve

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>
"""

record_file = sys.argv[1]


def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    with open(record_file, "a", encoding="utf-8") as out:
        out.write(json.dumps({"method": method, "uris": uris, "startupId": startup_id}) + "\n")
    invocation.return_value(None)


serve("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", INTERFACE, on_call)
