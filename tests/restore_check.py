"""The Restore window of the real program, as a user with a keyboard and a
screen reader meets it.

Run by restore_x11.sh, which starts an X server and a session bus. Each case
starts `vortane --restore FILE` itself, reads the window over the
accessibility bus, and drives it with xdotool; every restored file is
compared byte for byte with the original.
    restore_check.py PROGRAM WORK_DIR SLOWFLUSH HELDREAD
"""

import os
import random
import re
import struct
import subprocess
import sys
import time
import zlib

import pyatspi

from atspi_common import find, problem, problems, pump, xdotool  # noqa: E402
import atspi_common  # noqa: E402

program, work, slowflush, heldread = sys.argv[1:5]
work_b = os.fsencode(work)
app_process = None
TITLE = "Restore with Vortane"


def protect(data, key):
    mask = key ^ 0xFF
    return bytes(b ^ mask for b in data)


def png_bytes(width=96, height=64):
    rows = b"".join(b"\x00" + b"".join(bytes(((x * 2) & 0xFF, (y * 3) & 0xFF, (x * y) & 0xFF))
                                       for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def application():
    return atspi_common.application(app_process.pid)


def wait_for(what, test, seconds=60, root=None):
    """The first object for which test holds, once it is there: waits for
    the program to show it, failing the case only after a long time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.1)
        found = find(root or application(), test)
        if found is not None:
            return found
    raise CaseFailed("%s never appeared" % what)


def gone(what, test, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.1)
        if find(application(), test) is None:
            return
    raise CaseFailed("%s never went" % what)


class CaseFailed(Exception):
    pass


def is_button(o):
    # By the role itself: newer AT-SPI names a push button's role "button".
    return o.getRole() == pyatspi.ROLE_PUSH_BUTTON


def role(name, role_name=None):
    def test(o):
        return (role_name is None or o.getRoleName() == role_name) and o.name == name
    return test


def top_window(pattern):
    def test(o):
        return (o.parent is not None and o.parent.getRoleName() == "application" and
                re.search(pattern, o.name or "") is not None)
    return test


def status_label(window):
    return find(window, lambda o: o.getRoleName() == "label" and re.match(
        r"(Looking for|One key|\d+ keys|This file|No key|The search)", o.name or ""))


def wait_status(window, pattern, seconds=60):
    end = time.monotonic() + seconds
    label = None
    while time.monotonic() < end:
        pump(0.1)
        label = status_label(window)
        if label is not None and re.search(pattern, label.name):
            return label.name
    raise CaseFailed("the window never said %r (it says %r)" %
                     (pattern, label.name if label else None))


def sensitive(o):
    return o.getState().contains(pyatspi.STATE_SENSITIVE)


def rows(window):
    table = find(window, lambda o: o.name == "What the file becomes" and
                 o.getRoleName() in ("table", "tree table", "tree"))
    if table is None:
        raise CaseFailed("no list named 'What the file becomes'")
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def x_focus(pattern):
    end = time.monotonic() + 30
    while time.monotonic() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                             capture_output=True, text=True).stdout.split()
        if out:
            xdotool("windowactivate", "--sync", out[-1])
            xdotool("windowfocus", "--sync", out[-1])
            return
        time.sleep(0.1)
    raise CaseFailed("no X window titled %s" % pattern)


def start(name, env_extra=None):
    global app_process
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.update(env_extra or {})
    app_process = subprocess.Popen([program, "--restore", os.path.join(work_b, name)], env=env,
                                   cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return wait_for("the Restore window", top_window(TITLE))


def stop():
    global app_process
    if app_process is None:
        return
    if app_process.poll() is None:
        x_focus(TITLE)
        xdotool("key", "Escape")
        try:
            app_process.wait(30)
        except subprocess.TimeoutExpired:
            app_process.kill()
            app_process.wait()
            problem("Esc did not close the Restore window")
    if app_process.returncode != 0:
        problem("the program ended with status %s" % app_process.returncode)
    app_process = None


def restore_with_enter(window, expected_name, answer_replace=False):
    """Enter: the save dialog proposes `expected_name` in the file's folder;
    Enter takes it, and the message says it was restored."""
    x_focus(TITLE)
    xdotool("key", "Return")
    dialog = wait_for("the save dialog", top_window("^Save As$"))
    field = find(dialog, lambda o: o.getRoleName() == "text" and
                 o.queryText().getText(0, -1) != "" and
                 "restor" not in (o.name or "").lower() and o.queryText().getText(0, -1)
                 .endswith(expected_name))
    if field is None:
        problem("the save dialog does not propose %r" % expected_name)
    x_focus("^Save As$")
    xdotool("key", "Return")
    if answer_replace:
        wait_for("the question before a file is replaced",
                 lambda o: o.getRoleName() == "label" and "already exists" in (o.name or ""))
        xdotool("key", "alt+y")


def read_message():
    box = wait_for("the message", top_window("^Information$"))
    label = find(box, lambda o: o.getRoleName() == "label" and (o.name or "").endswith(
        "restored."))
    text = label.name if label else None
    x_focus("^Information$")
    xdotool("key", "Return")
    gone("the message", top_window("^Information$"))
    return text


def write(name, data):
    with open(os.path.join(work_b, name), "wb") as f:
        f.write(data)


def read(name):
    with open(os.path.join(work_b, name), "rb") as f:
        return f.read()


def case_picture():
    png = png_bytes()
    write(b"photo.vtn", protect(png, 37))
    window = start(b"photo.vtn")
    if "photo.vtn" not in window.name:
        problem("the window's title %r does not name the file" % window.name)
    wait_status(window, r"^One key found")
    found = rows(window)
    print("picture: rows %r" % found)
    if not found or found[0][0] != "Key 37" or not found[0][1].startswith("PNG image data, 96 x 64"):
        problem("the first row is %r, not key 37 giving the PNG" % (found[:1],))
    picture = wait_for("the picture in the preview",
                       lambda o: o.name == "Preview picture" and "96 × 64" in o.description)
    print("picture: preview %r, %r" % (picture.name, picture.description))
    restore_with_enter(window, "photo.png")
    message = read_message()
    if message != os.path.join(work, "photo.png") + " restored.":
        problem("the message says %r" % message)
    if read(b"photo.png") != png:
        problem("photo.png is not the original picture")
    stop()


def case_latin1_text():
    letter = ("Chère Amélie,\nvoilà la lettre que je t'avais promise.\n"
              "À bientôt, François\n").encode("latin-1") * 20
    write(b"letter.vtn", protect(letter, 200))
    window = start(b"letter.vtn")
    wait_status(window, r"^(One key|\d+ keys) found")
    found = rows(window)
    print("text: rows %r" % found[:3])
    if not found or found[0][0] != "Key 200":
        problem("the first row is %r, not key 200" % (found[:1],))
    text = wait_for("the text in the preview", lambda o: o.name == "Preview text" and
                    o.queryText().getText(0, -1) != "")
    first = text.queryText().getText(0, -1).split("\n")[0]
    print("text: first line %r" % first)
    if first != "Chère Amélie,":
        problem("the preview's first line is %r" % first)
    restore_with_enter(window, "letter.txt")
    read_message()
    if read(b"letter.txt") != letter:
        problem("letter.txt is not the original letter")
    stop()


def case_not_protected():
    write(b"plain.png", png_bytes())
    window = start(b"plain.png")
    said = wait_status(window, r"^This file does not look protected")
    print("unprotected: %r" % said)
    found = rows(window)
    if not found or found[0][0] != "No key: the file as it is":
        problem("the first row is %r, not none" % (found[:1],))
    button = find(window, lambda o: is_button(o) and
                  o.name.startswith("Restore"))
    if button is None or sensitive(button):
        problem("Restore… can be pressed for the file as it is")
    stop()


def case_nothing_found():
    noise = random.Random(24).randbytes(5000)
    write(b"noise.vtn", noise)
    window = start(b"noise.vtn")
    said = wait_status(window, r"^No key found")
    print("nothing found: %r" % said)
    spin = find(window, lambda o: o.getRoleName() == "spin button" and o.name == "Key")
    if spin is None:
        raise CaseFailed("no spin button named Key")
    # The key by number, typed: it has the focus.
    x_focus(TITLE)
    xdotool("key", "ctrl+a")
    xdotool("type", "254")
    wait_for("key 254 in the spin button", lambda o: o.getRoleName() == "spin button" and
             o.queryValue().currentValue == 254)
    restore_with_enter(window, "noise")
    read_message()
    if read(b"noise") != protect(noise, 254):
        problem("noise is not the file restored with key 254")
    stop()


def case_name_not_utf8():
    png = png_bytes(40, 30)
    write(b"caf\xe9.vtn", protect(png, 12))
    window = start(b"caf\xe9.vtn")
    wait_status(window, r"^One key found")
    x_focus(TITLE)
    xdotool("key", "Return")
    wait_for("the save dialog", top_window("^Save As$"))
    x_focus("^Save As$")
    xdotool("key", "Return")
    message = read_message()
    print("not UTF-8: %r" % message)
    if read(b"caf\xe9.png") != png:
        problem("caf\\xe9.png is not the original picture")
    stop()


def case_cancel_search():
    gate = os.path.join(work, "gate")
    open(gate, "w").close()
    write(b"slow.held", protect(png_bytes(), 5))
    before = sorted(os.listdir(work_b))
    window = start(b"slow.held", {"LD_PRELOAD": heldread, "VORTANE_HOLD": gate})
    wait_status(window, r"^Looking for the key")
    busy = find(window, lambda o: o.name == "Looking for the key")
    cancel = find(window, lambda o: is_button(o) and o.name == "Cancel")
    if busy is None or cancel is None:
        problem("no busy indicator or no Cancel while looking for the key")
    x_focus(TITLE)
    xdotool("key", "Escape")
    said = wait_status(window, r"^The search was cancelled")
    print("cancel during the search: %r" % said)
    if rows(window):
        problem("rows after the search was cancelled")
    if app_process.poll() is not None:
        problem("Esc during the search closed the window")
    os.remove(gate)
    stop()
    after = sorted(os.listdir(work_b))
    if after != [n for n in before if n != b"gate"]:
        problem("the folder changed: %r, then %r" % (before, after))


def case_cancel_copy():
    png = png_bytes()
    write(b"copy.vtn", protect(png, 99))
    write(b"copy.png", b"the file that was there before\n")
    before = sorted(os.listdir(work_b))
    window = start(b"copy.vtn", {"LD_PRELOAD": slowflush})
    wait_status(window, r"^One key found")
    restore_with_enter(window, "copy.png", answer_replace=True)
    wait_for("the progress window", top_window("^Restoring$"))
    x_focus("^Restoring$")
    xdotool("key", "Escape")
    gone("the progress window", top_window("^Restoring$"))
    # Enabled again: the command has ended, without a message.
    wait_for("Restore… enabled again", lambda o: is_button(o) and
             o.name.startswith("Restore") and sensitive(o))
    if find(application(), top_window("^Information$")) is not None:
        problem("a message came after Cancel")
    if read(b"copy.png") != b"the file that was there before\n":
        problem("Cancel during the copy changed copy.png")
    after = sorted(os.listdir(work_b))
    if after != before:
        problem("the folder changed after Cancel: %r, then %r" % (before, after))
    print("cancel during the copy: copy.png as it was")
    stop()


# Brings up the accessibility bus and its registry before the first program.
pyatspi.Registry.getDesktop(0).childCount
for case in (case_picture, case_latin1_text, case_not_protected, case_nothing_found,
             case_name_not_utf8, case_cancel_search, case_cancel_copy):
    print("== %s" % case.__name__, flush=True)
    try:
        case()
    except CaseFailed as e:
        problem("%s: %s" % (case.__name__, e))
        if app_process is not None and app_process.poll() is None:
            app_process.kill()
            app_process.wait()
        app_process = None

if problems:
    raise SystemExit("FAIL: %d problems" % len(problems))
print("the Restore window restores, previews and cancels as it should")
