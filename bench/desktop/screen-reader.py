#!/usr/bin/env python3
# A stand-in screen reader for the benchmarks: it turns the session's
# accessibility on and listens to what a screen reader hears (children
# added, text changed, states, focus), so the programs in the session build
# their accessibility trees and send their events as they do for a user of
# one. Needs the system's Python with its AT-SPI bindings (gir1.2-atspi-2.0,
# python3-gi). Prints how many events it heard when it ends.
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

heard = 0


def on_event(_event):
    global heard
    heard += 1


listener = Atspi.EventListener.new(on_event)
for kind in (
    "object:children-changed",
    "object:text-changed",
    "object:state-changed",
    "object:property-change",
    "object:text-caret-moved",
    "focus:",
):
    listener.register(kind)


def stop(*_):
    sys.stderr.write(f"screen-reader: {heard} events heard\n")
    Atspi.event_quit()


signal.signal(signal.SIGTERM, stop)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
Atspi.event_main()
