#pragma once

class QEvent;
class QObject;

namespace platform {

// What screen readers are told about our windows, where Qt's own answers
// fall short. Called once, right after the application object is made and
// before any window:
// - a password field (a line edit that does not show its text) hands the
//   typed characters to no one: the events of its changes carry one "*" a
//   character, as its text does (and see DeliverTypedPassword);
// - a line edit answers questions for the word, sentence or line at, before
//   or after an offset (Qt 6.4's own answer never returns for a text that
//   starts with "/", every path);
// - a window made of a plain widget is a window, not a "filler";
// - a plain frame that groups other widgets is a panel, not a window frame;
// - a progress bar in a progress window is named and labelled by the
//   window's text.
void InstallAccessibility();

// Qt's accessibility bridge hands every key that the window system delivers
// to the screen readers, with its character, before the program sees it. A
// key that types a character into a password field is given to the field
// here instead, as a key the bridge leaves alone, and true is returned with
// `result` holding the answer of the delivery; false for any other event.
// Keys that type nothing (Tab, Enter, the arrows, a screen reader's own
// keys) still reach the screen readers. The application object calls it
// for every event before delivering it.
bool DeliverTypedPassword(QObject* receiver, QEvent* event, bool* result);

} // namespace platform
