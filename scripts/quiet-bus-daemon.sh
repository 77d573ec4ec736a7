#!/usr/bin/env bash
# The session bus that run.sh gives the app when it starts its own X server
# (and the window suites and the app benchmark theirs):
# dbus-run-session starts this in place of dbus-daemon. The daemon and the
# services it starts (the accessibility bus, dconf) report every activation on
# their output, which on a desktop goes to the journal; here it would go to
# the terminal among the app's own.
exec dbus-daemon "$@" >/dev/null 2>&1
