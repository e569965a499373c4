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

namespace {

// The window last given back its activation. The system activates it later;
// until then QApplication::activeWindow() is still the window that has just
// closed, or none.
QPointer<QWidget> reactivated;

} // namespace

RestoreActiveWindow::RestoreActiveWindow()
    : m_window(QApplication::activeWindow()) {
    // A modal window that follows at once on another (the message after the
    // key dialog, say) takes the window whose activation is on its way, and
    // gives it back in turn.
    if ((!m_window || !m_window->isVisible()) && reactivated && reactivated->isVisible())
        m_window = reactivated;
}

RestoreActiveWindow::~RestoreActiveWindow() {
    if (m_window && m_window->isVisible()) {
        m_window->activateWindow();
        reactivated = m_window;
    }
}

void AutoSizeLabels(QWidget* form) {
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->wordWrap() && label->pixmap().isNull())
            label->adjustSize();
    }
}

} // namespace platform
