#pragma once

#include <QDialog>
#include <QMargins>
#include <QPointer>

namespace platform {

// A fixed dialog: not resizable, only a close button in its caption, centred
// on the screen with its frame, whatever its owner. It has no cancel button, so Esc
// does nothing; the default button, the close box and Alt+F4 end it.
class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr);

    // Application-modal; afterwards the window that was active before is
    // active again.
    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Places a window on its screen each time it is shown: its outer frame (the
// window system's title bar and borders included) is centred across, and the
// room above it is 1/divisor of the height the frame leaves free (2: centred,
// 3: a third above and two thirds below). A window that can be resized and
// is larger than the part of the screen that windows may use is first made
// small enough for it (a file dialog at scale 2 on a small screen). Until the window is on the
// screen the window system has not told the frame's size; the frame of another window of the
// program stands in for it, and once the real frame is known the window is moved again if it
// differs, or if the window's size changed meanwhile (a message box sizes itself to its text as it
// is shown).
class ScreenPlacer : public QObject {
public:
    ScreenPlacer(QWidget* window, int divisor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(const QMargins& frame);

    QWidget* m_window;
    int m_divisor;
    QMargins m_frame; // the frame and size the last placing counted with
    QSize m_size;
    bool m_frameKnown = false;
};

// Where a window whose outer frame is `outer` large goes instead of
// `corner` (the frame's top left corner), so that it stays within `area`,
// the part of the screen that windows may use. A window larger than the area
// keeps its top left corner in it.
QPoint KeptOnScreen(const QPoint& corner, const QSize& outer, const QRect& area);

// While it lives, remembers the active window; when it goes, that window is
// made active again if it is still shown. Every modal window of the program
// leaves the focus where it found it this way.
class RestoreActiveWindow {
public:
    RestoreActiveWindow();
    ~RestoreActiveWindow();
    RestoreActiveWindow(const RestoreActiveWindow&) = delete;
    RestoreActiveWindow& operator=(const RestoreActiveWindow&) = delete;

private:
    QPointer<QWidget> m_window;
};

// Gives every one-line label of a form the size of its text, so that no
// font of this desktop cuts a caption off. Word-wrapped labels and pictures
// keep the size they were given.
void AutoSizeLabels(QWidget* form);

} // namespace platform
