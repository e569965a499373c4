#pragma once

#include <QtGlobal>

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
// Keys that type nothing (Tab, Enter, the arrows) still reach the screen
// readers, and so does every key pressed while a screen reader's modifier
// (Insert, keypad Insert or Caps Lock) is held: such a key is a command of
// the screen reader, and once the bridge has taken it, it never types into
// a password field, whether a screen reader kept it or not. (Without the
// bridge no screen reader runs, and these are keys like any other.) The application object calls it
// for every event before delivering it, after InputDelivery has seen it.
bool DeliverTypedPassword(QObject* receiver, QEvent* event, bool* result);

// The time the window system stamped on the input being handled now, in
// milliseconds of its own clock: the key or mouse button event being
// delivered, or the key that makes the keyboard shortcut being delivered.
// 0 when no such event is being delivered, or it carries no stamp.
quint64 InputStamp();

// Lives for one delivery of an event and makes its stamp the one that
// InputStamp() gives meanwhile. A key that the accessibility bridge held
// back for the screen readers comes late, as a copy without a stamp: the
// copy gets back the stamp of the key it copies. The application object
// makes one for every event it delivers.
class InputDelivery {
public:
    InputDelivery(QObject* receiver, QEvent* event);
    ~InputDelivery();
    InputDelivery(const InputDelivery&) = delete;
    InputDelivery& operator=(const InputDelivery&) = delete;

private:
    quint64 m_outer;
    bool m_outerReaderCommand;
};

} // namespace platform
