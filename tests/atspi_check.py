"""What a screen reader meets in the real program, over the accessibility bus.

Run by atspi_x11.sh, which starts the program on its own X server and session
bus. Drives the program with xdotool and listens to every event of the
accessibility bus while a password is typed into the key dialog: none may
carry a typed character (a change of the field may say that something was
typed, with "*"). Asks the text of the file name field for the word,
sentence and line at, before and after several offsets: each question must
be answered (Qt 6.4 never answered the word at the start of a path). Checks
the roles and names a screen reader says.
    atspi_check.py PROGRAM_PID WORK_DIR
"""

import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import pyatspi  # noqa: E402

from atspi_common import find, problem, problems, pump, xdotool  # noqa: E402
import atspi_common  # noqa: E402

app_pid = int(sys.argv[1])
work = sys.argv[2]
# Typed into the key dialog; none of its characters is anywhere else in
# what is typed or shown, so that any event carrying one is found. The work
# folder's name is random (mktemp), so its characters are left out, in
# either case.
UNUSED = [c for c in "Qz7J3q5Zj9248" if c.lower() not in work.lower()]
if len(set(c.lower() for c in UNUSED)) < 2:
    raise SystemExit("FAIL: no password to type that the folder %r does not spell" % work)
SECRET = "".join(UNUSED[i % len(UNUSED)] for i in range(5))
# How long to wait for what the program does: a busy machine can take many
# seconds to bring it, and a wait ends as soon as it has come.
DEADLINE = 60


def application():
    return atspi_common.application(app_pid)


def wait_for(what, test, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.2)
        found = find(application(), test)
        if found is not None:
            return found
    raise SystemExit("FAIL: %s never appeared" % what)


def window_titled(title):
    """A top-level object (a child of the application) with that name."""
    return lambda o: o.name == title and o.parent is not None and o.parent.getRole() == \
        pyatspi.ROLE_APPLICATION


def pump_until(test, seconds=DEADLINE):
    """Lets events in until test() holds, for at most that long; a busy
    machine can take seconds to bring them."""
    end = time.monotonic() + seconds
    while not test() and time.monotonic() < end:
        pump(0.1)


def x_window(title):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.2)
    raise SystemExit("FAIL: no X window titled %s" % title)


def focus(title):
    """Gives the window the X keyboard focus, and waits until the program
    takes it for its active window: keys that come earlier go to the window
    it had, and may be lost."""
    xdotool("windowfocus", "--sync", x_window(title))
    wait_for("the window %s, active," % title,
             lambda o: window_titled(title)(o) and o.getState().contains(pyatspi.STATE_ACTIVE))


# Every event, with the text it carries.
events = []


def on_event(event):
    data = event.any_data
    try:
        source = "%s %r" % (event.source.getRoleName(), event.source.name)
    except Exception:  # the source may be gone already
        source = "?"
    events.append((event.type, source, data if isinstance(data, str) else ""))


# Every key event, as screen readers have them from the program.
keys = []


def on_key(event):
    keys.append((event.event_string, event.id))
    return False


def wait_for_application():
    end = time.monotonic() + DEADLINE
    while application() is None:
        if time.monotonic() > end:
            raise SystemExit("FAIL: the program never joined the accessibility bus")
        pump(0.1)


# The listeners are registered once the program is on the accessibility bus.
# Qt 6.8's bridge starts when that bus appears, which this check's own first
# call starts, so the two start together. While it starts, the bridge asks the
# registry which events have listeners, then subscribes to news of later ones,
# and only then joins the bus: listeners registered between the two are never
# heard of, and the program sends no event at all (on Debian 13 once in three
# runs; seen again on demand by delaying the program's subscription with a
# preload).
wait_for_application()
pyatspi.Registry.registerEventListener(
    on_event, "object:", "window:", "focus:", "document:")
pyatspi.Registry.registerKeystrokeListener(
    on_key, mask=pyatspi.allModifiers(),
    kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))

# The main window: a window, with the field named by its label.
main = wait_for("the main window", window_titled("Vortane"))
if main.getRoleName() != "frame":
    problem("the main window reads as a %s, not a window (frame)" % main.getRoleName())
field = find(main, lambda o: o.getRoleName() == "text" and o.name == "File Name")
if field is None:
    raise SystemExit("FAIL: no text field named File Name in the main window")

# Text questions over the path, which begins with "/". Each one in a thread
# of its own: a question that hangs fails the test after a few seconds.
path = field.queryText().getText(0, -1)
if not path.startswith("/"):
    problem("the field holds %r, not the path" % path)
questions = []
for offset in (0, 1, 4, len(path) // 2, len(path) - 1, len(path)):
    for kind, boundary in (("word", pyatspi.TEXT_BOUNDARY_WORD_START),
                           ("sentence", pyatspi.TEXT_BOUNDARY_SENTENCE_START),
                           ("line", pyatspi.TEXT_BOUNDARY_LINE_START)):
        questions.append((offset, kind, boundary))
answers = {}


def ask():
    text = field.queryText()
    for offset, kind, boundary in questions:
        for where, call in (("at", text.getTextAtOffset), ("before", text.getTextBeforeOffset),
                            ("after", text.getTextAfterOffset)):
            answers[(offset, kind, where)] = call(offset, boundary)


Atspi.set_timeout(3000, 3000)
asker = threading.Thread(target=ask, daemon=True)
asker.start()
asker.join(60)
if asker.is_alive() or len(answers) != 3 * len(questions):
    raise SystemExit("FAIL: the file name field answered %d of %d text questions: the program "
                     "hangs" % (len(answers), 3 * len(questions)))
word = answers[(0, "word", "at")]
print("word at 0 of %r: %r" % (path, tuple(word)))
content, start, end = word
if start != 0 or end < 1 or not path.startswith(content):
    problem("the word at offset 0 of %r is %r" % (path, tuple(word)))
line = answers[(0, "line", "at")]
if line[0] != path:
    problem("the line at offset 0 is %r, not the path" % (tuple(line),))
for (offset, kind, where), answer in sorted(answers.items()):
    content, start, end = answer
    if (start, end) != (-1, -1) and (not 0 <= start <= end <= len(path) or
                                     path[start:end] != content):
        problem("%s %s offset %d gave %r" % (kind, where, offset, tuple(answer)))



def read_by_runs(obj):
    """The text of obj as a screen reader reads it run by run: the
    attribute run at each offset, from the start, then on from the run's
    end (a run that does not hold its offset or does not advance ends it)."""
    text = obj.queryText()
    length = text.characterCount
    read = ""
    offset = 0
    while offset < length:
        _attributes, start, end = text.getAttributeRun(offset, False)
        if not start <= offset < end <= length:
            problem("%r: the run at %d is %d..%d of %d" % (obj.name, offset, start, end, length))
            break
        read += text.getText(offset, end)
        offset = end
    return read


def check_read_back(obj, expected):
    read = read_by_runs(obj)
    print("%r reads back as %r" % (obj.name, read))
    if read != expected:
        problem("%r reads back as %r, not %r" % (obj.name, read, expected))


check_read_back(field, path)

# Protect the file: Go, a destination, then the key dialog.
focus("Vortane")
xdotool("key", "alt+g")
focus("Save As")
xdotool("type", "--delay", "20", "copy.vtn")
save_name = wait_for("the save dialog's name field",
                     lambda o: o.getRoleName() == "text" and o.name == "File name:" and
                     o.queryText().getText(0, -1) == "copy.vtn")
check_read_back(save_name, "copy.vtn")
xdotool("key", "Return")
dialog = wait_for("the key dialog", window_titled("Password"))
focus("Password")
password = find(dialog, lambda o: o.getRoleName() == "password text")
if password is None:
    problem("the key dialog has no password text")
else:
    if password.name != "Enter password:":
        problem("the password field is named %r" % password.name)
    if "time you take to type" not in password.description:
        problem("the password field's description is %r" % password.description)

# A screen reader's command in the key box: Insert+T, as Orca takes it. Its
# key listener keeps its modifier, and every key pressed while that is held.
command_keys = []
reader = {"held": False}


def orca_like(event):
    pressed = event.type == pyatspi.KEY_PRESSED_EVENT
    if event.event_string in ("Insert", "KP_Insert") or event.id in (0xff63, 0xff9e):
        reader["held"] = pressed
        return True
    if reader["held"]:
        command_keys.append((event.event_string, pressed))
        return True
    return False


pyatspi.Registry.registerKeystrokeListener(
    orca_like, mask=pyatspi.allModifiers(),
    kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True,
    preemptive=True)


def xdotool_answering(*args):
    """xdotool, while the keys it sends are answered: a screen reader answers
    its key listener at once."""
    child = subprocess.Popen(["xdotool", *args], stderr=subprocess.DEVNULL)
    while child.poll() is None:
        pump(0.02)


before_command = len(events)
xdotool_answering("keydown", "Insert")
xdotool_answering("key", "t")
xdotool_answering("keyup", "Insert")
pump_until(lambda: ("t", False) in command_keys and not reader["held"])
pyatspi.Registry.deregisterKeystrokeListener(
    orca_like, mask=pyatspi.allModifiers(),
    kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
print("the screen reader had the keys %r of Insert+T" % command_keys)
if ("t", True) not in command_keys:
    problem("Insert+T in the key box never reached the screen reader (it had %r)"
            % command_keys)
if password is not None:
    count = password.queryText().characterCount
    if count != 0:
        problem("Insert+T typed %d characters into the key box" % count)
pump(0.3)  # an insertion the program might still send
typed_by_command = [e for e in events[before_command:]
                    if e[0].startswith("object:text-changed:insert")]
if typed_by_command:
    problem("Insert+T changed the key box: %r" % typed_by_command)
# Time for a count that Insert+T would have started to show in the key.
time.sleep(1.5)

before = len(events)
keys_before = len(keys)
typing_began = time.monotonic()
xdotool("type", "--delay", "80", SECRET)
pump_until(lambda: len([e for e in events[before:]
                        if e[0].startswith("object:text-changed:insert")]) >= len(SECRET))
pump(0.5)  # and whatever else the typing brings
typed_events = events[before:]
typed_keys = keys[keys_before:]
if password is not None:
    shown = password.queryText().getText(0, -1)
    if any(c in shown for c in SECRET):
        problem("the password field's text is %r" % shown)
xdotool("key", "Return")
typing_time = time.monotonic() - typing_began
focus("Information")
xdotool("key", "Return")
pump(0.5)

# The key is the typing time, from the first key typed to Enter: neither
# Insert+T before it nor anything else started the count earlier. A
# protected byte is NOT (byte XOR key).
with open(work + "/letter.txt", "rb") as source, open(work + "/copy.vtn", "rb") as copy:
    key = source.read(1)[0] ^ copy.read(1)[0] ^ 0xFF
print("key %d after %.2f s of typing" % (key, typing_time))
if key * 100 > typing_time * 1000 + 100:
    problem("the key %d is more than the %.2f s from the first key to Enter" % (key, typing_time))

inserted = [e for e in typed_events if e[0].startswith("object:text-changed:insert")]
print("events while typing %d characters: %d, %d of them text insertions carrying %r"
      % (len(SECRET), len(typed_events), len(inserted), "".join(e[2] for e in inserted)))
if len(inserted) != len(SECRET) or any(e[2] != "*" for e in inserted):
    problem("the insertions while typing were %r, not one \"*\" a character"
            % [e[2] for e in inserted])
for kind, source, data in typed_events:
    if any(c in data for c in SECRET):
        problem("%s from %s carries %r" % (kind, source, data))
# The keys typed reach no screen reader either, not even as key codes (a
# key of the keyboard says which character it types).
print("key events while typing: %r" % typed_keys)
for text, keysym in typed_keys:
    if text and text.lower() in SECRET.lower() or keysym < 0x100 and chr(keysym).lower() in \
            SECRET.lower():
        problem("a key event carries %r (key symbol %d)" % (text, keysym))
for kind, source, data in events:
    if any(SECRET[i:i + 2] in data for i in range(len(SECRET) - 1)):
        problem("%s from %s carries %r" % (kind, source, data))

if problems:
    raise SystemExit("FAIL: %d problems" % len(problems))
print("what a screen reader meets is as it should be")
