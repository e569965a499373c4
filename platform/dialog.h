#pragma once

#include <QDialog>
#include <QPointer>

namespace platform {

// A fixed dialog: not resizable, only a close button in its caption, centred
// on the screen when shown without an owner. It has no cancel button, so Esc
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
