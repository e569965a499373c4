#include "application.h"

#include "accessibility.h"
#include "messagebox.h"
#include "swayfocus.h"
#include "untypedfile.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The write end of the pipe on which a termination signal reaches the event
// loop.
int g_signalPipe = -1;

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe, &byte, 1);
}

} // namespace

QString ApplicationTitle(const QString& programFile) {
    QString name = QFileInfo(programFile).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv) {
    // Before any window, so that every window gets our accessible
    // descriptions.
    InstallAccessibility();
    // Some desktops (GNOME on Wayland) make a window that a modal dialog
    // blocks the active one when it is clicked. It takes no keys, so the
    // typing would be lost until the user found the dialog again; the
    // activation goes back to the dialog. GNOME grants that only while the
    // click's button is still down, as it is for a hand's click, so the
    // check runs as soon as the change is complete.
    connect(this, &QGuiApplication::focusWindowChanged, this,
            [this] { QTimer::singleShot(0, this, &Application::giveActivationToModalWindow); });
}

Application::~Application() {
    while (!m_forms.empty())
        m_forms.pop_back();
}

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

QString Application::title() const {
    return ApplicationTitle(applicationFilePath());
}

bool Application::notify(QObject* receiver, QEvent* event) {
    const InputDelivery delivery(receiver, event);
    bool result = false;
    if (DeliverTypedPassword(receiver, event, &result))
        return result;
    return QApplication::notify(receiver, event);
}

int Application::run() {
    if (QWidget* form = mainForm())
        form->show();
    return exec();
}

void Application::showException(const QString& message) {
    MessageBox(ErrorMessageText(message), title(), MessageIcon::Stop);
}

// Gives the activation back to the modal window when a window it blocks has
// become active, as window managers on X11 do by themselves.
void Application::giveActivationToModalWindow() {
    QWindow* active = focusWindow();
    QWindow* modal = modalWindow();
    if (!active || !modal || active == modal || !modal->isVisible())
        return;
    // Its own popups and the windows that belong to it are not blocked, and
    // a window-modal dialog blocks only the window it belongs to.
    if (modal->isAncestorOf(active, QWindow::IncludeTransients))
        return;
    if (modal->modality() == Qt::WindowModal &&
        !active->isAncestorOf(modal, QWindow::IncludeTransients))
        return;
    modal->requestActivate();
    // Sway only marks the window urgent on that request; its own command
    // does what is asked.
    FocusOnSway(modal->title());
}

void Application::showCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const EAbort&) {
        } catch (const Exception& e) {
            if (Application* app = instance())
                app->showException(e.message());
        } catch (const std::exception& e) {
            if (Application* app = instance())
                app->showException(QString::fromLocal8Bit(e.what()));
        }
    } catch (...) {
        // Nothing more can be done for an error while showing an error.
    }
}

void Application::requestTermination() {
    if (m_terminating)
        return;
    m_terminating = true;
    // Ends every event loop, the modal dialogs' included; loops started
    // after this end at once.
    exit(0);
}

void Application::handleTerminationSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_signalPipe = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
        char buf[16];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        requestTermination();
    });
    InstallStopSignalHandler(OnTerminationSignal);
}

QWidget* DialogOwner() {
    const Application* app = Application::instance();
    return app ? app->mainForm() : nullptr;
}

} // namespace platform
