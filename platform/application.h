#pragma once

#include "exceptions.h"

#include <QApplication>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

namespace platform {

// The program's title: the program file's name without its folder, cut at
// its first full stop, every character after the first in lower case
// ("TOOL.EXE" gives "Tool").
QString ApplicationTitle(const QString& programFile);

// The application object. It owns the forms made with createForm() and
// destroys them in reverse order, and it is the default error handler: an
// exception that a handler of ours raises is caught at that handler's edge
// (CatchAtEdge) and shown in one error box, and the event loop goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application* instance();

    QString title() const;

    // Creates a form owned by the application and stores it in `ref`. The
    // first form created is the main form.
    template <class T> void createForm(T*& ref) {
        auto form = std::make_unique<T>();
        ref = form.get();
        m_forms.push_back(std::move(form));
    }
    QWidget* mainForm() const { return m_forms.empty() ? nullptr : m_forms.front().get(); }

    // Shows the main form and runs the event loop until it closes.
    int run();

    // The default error handler's box for one message.
    void showException(const QString& message);
    // The default error handler for the exception being handled: nothing for
    // EAbort, else one error box with its message. Raises nothing.
    static void showCurrentException() noexcept;

    // Ends the program in an orderly way: a running task is cancelled, the
    // dialogs and the event loop end. SIGTERM, SIGINT, SIGHUP and SIGQUIT do
    // this once handleTerminationSignals() was called, unless they were
    // ignored when the program started (as under nohup).
    void requestTermination();
    bool terminationRequested() const { return m_terminating; }
    void handleTerminationSignals();

private:
    void giveActivationToModalWindow();

    std::vector<std::unique_ptr<QWidget>> m_forms;
    bool m_terminating = false;
};

// The window every dialog and message box of the program belongs to: the
// application's main form, or null when there is none. A dialog made with it
// as its parent stays above it, and the desktop treats the two as one
// application window (on Wayland it knows of no other link between them).
QWidget* DialogOwner();

// Runs one of our handlers (a slot, an event handler) and hands whatever it
// raises to the default error handler, so that no exception passes through
// Qt's own code.
template <class F> void CatchAtEdge(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        Application::showCurrentException();
    }
}

} // namespace platform
