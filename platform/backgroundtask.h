#pragma once

#include "task.h"

#include <QString>

class QCloseEvent;
#include <chrono>
#include <cstdint>
#include <memory>

class QProgressDialog;

namespace platform {

// Runs `work` on a thread of its own and returns when it has ended; an
// exception it raised is raised here again. Meanwhile the windows repaint and
// answer the window system, but user input waits, as it would for a short
// command. Work that takes longer than about half a second gets a modal
// progress window titled `caption`, showing `label` and how much of `total`
// is done. Its
// Cancel (or Esc, or close box) sets progress.cancelled and closes it at
// once; user input then waits again until the work has ended. A request to
// end the program cancels the work too. No other command can start
// meanwhile.
void RunInBackground(const QString& label, std::int64_t total, const Task::Work& work,
                     const QString& caption = QStringLiteral("Encrypting"));

// The progress window RunInBackground shows: `label` as plain text, the
// caption (the title bar's text), a range of 0 to 1000, and Cancel.
std::unique_ptr<QProgressDialog>
CreateProgressWindow(const QString& label, const QString& caption = QStringLiteral("Encrypting"));

// How long work runs before its progress window shows (half a second; tests
// that need a longer time to act in set it).
void SetProgressWindowDelay(std::chrono::milliseconds delay);

// True while RunInBackground is running.
bool BackgroundTaskRunning();

// What a window that starts copies does when the user closes it: while a
// file is being written, the close is refused and the program asked to end,
// which cancels the copy (the destination stays as it was) and then ends the
// program. Returns true when it took the close that way; false when nothing
// is being written and the window may close.
bool CloseEndsRunningTask(QCloseEvent* event);

} // namespace platform
