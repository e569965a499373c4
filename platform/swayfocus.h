#pragma once

class QString;

namespace platform {

// Asks sway (and other window managers that speak its IPC) to give the
// keyboard to our window titled `title`. Sway answers a program's own request
// to activate one of its windows by only marking it urgent: after a click on
// a window that a modal dialog blocks, the keyboard would stay on the blocked
// window and every key typed would be lost. A request through the window
// manager's command socket ($SWAYSOCK) is carried out. Returns false when
// there is no such socket, or no window of this process with that title.
bool FocusOnSway(const QString& title);

} // namespace platform
