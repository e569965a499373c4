#include "platform/dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

namespace platform {

Dialog::Dialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {}

int Dialog::exec() {
    RestoreActiveWindow restore;
    setWindowModality(Qt::ApplicationModal);
    return QDialog::exec();
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel))
        return;
    QDialog::keyPressEvent(event);
}

RestoreActiveWindow::RestoreActiveWindow()
    : m_window(QApplication::activeWindow()) {}

RestoreActiveWindow::~RestoreActiveWindow() {
    if (m_window && m_window->isVisible()) {
        m_window->activateWindow();
        // The system activates the window later; the program counts it as
        // active from now on, so that the next modal window (the message
        // after the key dialog, say) finds it and gives it back in turn.
        QApplication::setActiveWindow(m_window);
    }
}

void AutoSizeLabels(QWidget* form) {
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->wordWrap() && label->pixmap().isNull())
            label->adjustSize();
    }
}

} // namespace platform
