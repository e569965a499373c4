"""What the checks that read the real program as a screen reader does share:
their list of problems, xdotool, letting the accessibility bus's events in,
and finding the program and its objects in the accessibility tree."""

import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

import pyatspi  # noqa: E402

problems = []


def problem(text):
    print("PROBLEM: " + text, flush=True)
    problems.append(text)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False, stderr=subprocess.DEVNULL)


def pump(seconds):
    """Lets the events that arrive meanwhile reach the listeners."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def application(pid):
    """The program of that process id on the accessibility bus, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass
    return None


def find_all(root, test, depth=0, found=None):
    """Every object below root, root included, for which test is true, in
    the order a screen reader walks them; an object that goes away meanwhile
    is passed over."""
    if found is None:
        found = []
    if root is None or depth > 30:
        return found
    try:
        if test(root):
            found.append(root)
        for child in root:
            find_all(child, test, depth + 1, found)
    except GLib.Error:
        pass
    return found


def find(root, test):
    """The first of them, or None."""
    found = find_all(root, test)
    return found[0] if found else None
