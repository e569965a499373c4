#include "dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace platform {

Dialog::Dialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    new ScreenPlacer(this, 2);
}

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

// The frame the window system has put around `window`; empty while it has
// not told it (not yet on the screen, or no frames at all).
QMargins FrameOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

// The frame of another shown window of the program: the best guess for the
// frame `window` will get.
QMargins GuessFrame(const QWidget* window) {
    const auto tops = QApplication::topLevelWidgets();
    for (const QWidget* other : tops) {
        if (other == window || !other->isVisible() || other->windowType() == Qt::Popup ||
            other->windowType() == Qt::ToolTip)
            continue;
        const QMargins frame = FrameOf(other);
        if (!frame.isNull())
            return frame;
    }
    return {};
}

} // namespace

QPoint KeptOnScreen(const QPoint& corner, const QSize& outer, const QRect& area) {
    // Right and bottom first: a window larger than the screen keeps its
    // title bar and its left edge on the screen, where they can be reached.
    const int x =
        std::max(area.left(), std::min(corner.x(), area.x() + area.width() - outer.width()));
    const int y =
        std::max(area.top(), std::min(corner.y(), area.y() + area.height() - outer.height()));
    return {x, y};
}

ScreenPlacer::ScreenPlacer(QWidget* window, int divisor)
    : QObject(window)
    , m_window(window)
    , m_divisor(divisor) {
    window->installEventFilter(this);
}

bool ScreenPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Show) {
        m_frameKnown = false;
        place(GuessFrame(m_window));
        // The window system tells the frame once the window is on the screen.
        if (QWindow* handle = m_window->windowHandle())
            handle->installEventFilter(this);
    } else if (watched == m_window->windowHandle() && event->type() == QEvent::Expose &&
               !m_frameKnown && m_window->windowHandle()->isExposed()) {
        m_frameKnown = true;
        const QMargins frame = FrameOf(m_window);
        if (frame != m_frame || m_window->size() != m_size)
            place(frame);
    }
    return false;
}

void ScreenPlacer::place(const QMargins& frame) {
    const QScreen* screen = m_window->screen();
    if (!screen)
        return;
    m_frame = frame;
    // A window that can be resized is made small enough for the part of the
    // screen that windows may use, frame included.
    const QSize room = screen->availableGeometry().size().shrunkBy(frame);
    const QSize size = m_window->size();
    if (m_window->minimumSize() != m_window->maximumSize() &&
        (size.width() > room.width() || size.height() > room.height())) {
        m_window->resize(size.boundedTo(room));
    }
    m_size = m_window->size();
    const QRect area = screen->geometry();
    const QSize outer = m_window->size().grownBy(frame);
    const QPoint corner =
        KeptOnScreen(QPoint(area.x() + (area.width() - outer.width()) / 2,
                            area.y() + (area.height() - outer.height()) / m_divisor),
                     outer, screen->availableGeometry());
    // The position of the inside: QWidget::move() would count with a frame
    // the widget may not have caught up with yet.
    const QPoint inside = corner + QPoint(frame.left(), frame.top());
    m_window->setGeometry(QRect(inside, m_window->size()));
}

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
