#include "platform/application.h"

#include "platform/exceptions.h"
#include "platform/messagebox.h"

#include <QFileInfo>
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

} // namespace platform
