#include "platform/backgroundtask.h"

#include "platform/application.h"
#include "platform/exceptions.h"

#include <QEventLoop>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <thread>

namespace platform {

namespace {

int g_running = 0;

// How long work may take before its progress window shows.
constexpr int ShowAfterMs = 500;

} // namespace

bool BackgroundTaskRunning() {
    return g_running > 0;
}

std::unique_ptr<QProgressDialog> CreateProgressWindow(const QString& label) {
    auto window = std::make_unique<QProgressDialog>(DialogOwner());
    window->setObjectName(QStringLiteral("Progress"));
    auto* text = new QLabel;
    text->setTextFormat(Qt::PlainText); // a file name is never markup
    window->setLabel(text);
    window->setLabelText(label);
    window->setWindowTitle(QStringLiteral("Encrypting"));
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

void RunInBackground(const QString& label, std::int64_t total,
                     const std::function<void(TaskProgress&)>& work) {
    Application* app = Application::instance();
    if (app && app->terminationRequested())
        throw EAbort();

    TaskProgress progress;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    // A request to end the program cancels the work (the connection ends
    // with the loop).
    if (app)
        QObject::connect(app, &Application::terminating, &loop,
                         [&progress] { progress.cancelled = true; });

    ++g_running;
    std::thread worker;
    // However this ends, the work is stopped and waited for.
    struct Joiner {
        std::thread& thread;
        TaskProgress& progress;
        ~Joiner() {
            if (thread.joinable()) {
                progress.cancelled = true;
                thread.join();
            }
            --g_running;
        }
    } joiner{worker, progress};
    worker = std::thread([&] {
        try {
            work(progress);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });

    // First without a window and without user input, as a short command
    // would be; the window only for work that takes a while.
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    showTimer.start(ShowAfterMs);
    const bool slow = loop.exec(QEventLoop::ExcludeUserInputEvents) == 1 && !finished;
    showTimer.stop();

    if (slow) {
        const std::unique_ptr<QProgressDialog> owned = CreateProgressWindow(label);
        QProgressDialog& window = *owned;
        window.setWindowModality(Qt::ApplicationModal);
        QObject::connect(&window, &QProgressDialog::canceled, &loop,
                         [&progress] { progress.cancelled = true; });
        QObject::connect(&window, &QDialog::rejected, &loop,
                         [&progress] { progress.cancelled = true; });
        QTimer update;
        QObject::connect(&update, &QTimer::timeout, &loop, [&] {
            const std::int64_t done = progress.done.load(std::memory_order_relaxed);
            window.setValue(total > 0 ? int(std::min<std::int64_t>(done, total) * 1000 / total)
                                      : 0);
        });
        update.start(100);
        window.show();
        if (!finished)
            loop.exec();
    }
    // The loop also ends when the program is asked to end: then the work
    // is stopped; it is waited for in any case.
    if (!finished)
        progress.cancelled = true;
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace platform
