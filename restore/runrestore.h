#pragma once

#include <QByteArray>

// `vortane --restore [FILE]`: the Restore window on its own, for `file` (an
// absolute path, as bytes), or for a file chosen in the open dialog first
// when `file` is empty. Returns the exit status: 0 when the window closed
// (or the open dialog was cancelled). The program's start has made sure
// that there is a display to show it on.
int RunRestoreWindow(const QByteArray& file);
