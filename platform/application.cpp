#include "platform/application.h"

#include "platform/exceptions.h"
#include "platform/messagebox.h"

#include <QFileInfo>
#include <QTimer>
#include <QWindow>
#include <csignal>

namespace platform {

QString ApplicationTitle(const QString& programFile) {
    QString name = QFileInfo(programFile).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ErrorMessageText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv) {
    // A file size limit must end a write with "Disk full", not kill the
    // program halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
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
    return static_cast<Application*>(QCoreApplication::instance());
}

QString Application::title() const {
    return ApplicationTitle(applicationFilePath());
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
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const Exception& e) {
        showException(e.message());
    } catch (const std::exception& e) {
        showException(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

QWidget* DialogOwner() {
    const auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    return app ? app->mainForm() : nullptr;
}

} // namespace platform
