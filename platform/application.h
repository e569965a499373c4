#pragma once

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

// The text of an error box: the message with a full stop added when its last
// character comes after "." in the character set (so none after ".", " ",
// "!", "," , "-" or ")").
QString ErrorMessageText(const QString& message);

// The application object. It owns the forms made with createForm() and
// destroys them in reverse order, and it is the default error handler: an
// exception that leaves the handling of any event is shown in one error box
// and the event loop goes on.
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

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void giveActivationToModalWindow();

    std::vector<std::unique_ptr<QWidget>> m_forms;
};

// The window every dialog and message box of the program belongs to: the
// application's main form, or null when there is none. A dialog made with it
// as its parent stays above it, and the desktop treats the two as one
// application window (on Wayland it knows of no other link between them).
QWidget* DialogOwner();

} // namespace platform
