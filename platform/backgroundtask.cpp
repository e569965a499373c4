#include "backgroundtask.h"

#include "application.h"
#include "exceptions.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace platform {

namespace {

int g_running = 0;

// How long work may take before its progress window shows.
std::chrono::milliseconds g_showAfter(500);

} // namespace

void SetProgressWindowDelay(std::chrono::milliseconds delay) {
    g_showAfter = delay;
}

bool BackgroundTaskRunning() {
    return g_running > 0;
}

bool CloseEndsRunningTask(QCloseEvent* event) {
    if (!BackgroundTaskRunning())
        return false;
    event->ignore();
    if (auto* app = Application::instance())
        app->requestTermination();
    return true;
}

std::unique_ptr<QProgressDialog> CreateProgressWindow(const QString& label,
                                                      const QString& caption) {
    auto window = std::make_unique<QProgressDialog>(DialogOwner());
    window->setObjectName(QStringLiteral("Progress"));
    auto* text = new QLabel;
    text->setTextFormat(Qt::PlainText); // a file name is never markup
    window->setLabel(text);
    window->setLabelText(label);
    window->setWindowTitle(caption);
    // Wide enough for the caption in the title bar, whose font is mostly
    // larger and bold, centred between the window system's controls: an
    // icon on one side, three buttons on the other.
    QFont titleFont = window->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    const QFontMetrics title(titleFont);
    window->setMinimumWidth(title.horizontalAdvance(window->windowTitle()) + 8 * title.height());
    window->setRange(0, 1000);
    window->setAutoReset(false);
    window->setAutoClose(false);
    window->setMinimumDuration(0);
    // Enter must not cancel: it is the key that has just closed the key
    // dialog, and a held or repeated Enter would otherwise end the copy.
    // Cancel stays one Tab away, and Esc cancels as well.
    if (auto* cancel = window->findChild<QPushButton*>()) {
        cancel->setAutoDefault(false);
        cancel->setDefault(false);
    }
    return window;
}

void RunInBackground(const QString& label, std::int64_t total, const Task::Work& work,
                     const QString& caption) {
    Application* app = Application::instance();
    if (app && app->terminationRequested())
        throw EAbort();

    ++g_running;
    const struct Running {
        ~Running() { --g_running; }
    } running;
    QEventLoop loop;
    Task task(work, [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });

    // First without a window and without user input, as a short command
    // would be; the window only for work that takes a while.
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    showTimer.start(g_showAfter);
    const bool slow = loop.exec(QEventLoop::ExcludeUserInputEvents) == 1 && task.running();
    showTimer.stop();

    bool cancelled = false;
    if (slow) {
        const std::unique_ptr<QProgressDialog> owned = CreateProgressWindow(label, caption);
        QProgressDialog& window = *owned;
        window.setWindowModality(Qt::ApplicationModal);
        // Cancel, Esc and the close box: the window goes at once.
        const auto cancel = [&] {
            task.cancel();
            cancelled = true;
            loop.exit(0);
        };
        QObject::connect(&window, &QProgressDialog::canceled, &loop, cancel);
        // Esc is the window's shortcut for Cancel only while the window is
        // the active one; reaching it before the window system has made it
        // active, Esc closes it as it closes any dialog. That cancels too,
        // rather than hiding a copy that goes on.
        QObject::connect(&window, &QDialog::rejected, &loop, cancel);
        QTimer update;
        QObject::connect(&update, &QTimer::timeout, &loop, [&] {
            const std::int64_t done = task.progress().done.load(std::memory_order_relaxed);
            window.setValue(total > 0 ? int(std::min<std::int64_t>(done, total) * 1000 / total)
                                      : 0);
        });
        update.start(100);
        window.show();
        if (task.running())
            loop.exec();
    }
    // Cancelled work can take a moment to end: releasing an unfinished copy
    // of gigabytes keeps the system busy for most of a second. The windows
    // repaint and answer meanwhile, but user input waits, so that no other
    // command starts before this one has ended.
    if (cancelled && task.running())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loops also end early when the program is asked to end (every event
    // loop does): the work is then cancelled, and waited for in any case.
    task.end();
}

} // namespace platform
