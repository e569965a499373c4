#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QQueue>
#include <QStringList>
#include <QTimer>
#include <functional>

// Answers the modal windows a test brings up, one step each, in order. It
// watches for the active modal window and runs the next step on it from the
// event loop, so a step may itself open another modal window. Each window
// gets one step, even when it is active again after a nested one. A modal window
// that comes when no step is left is closed and reported by problems().
class ModalDriver : public QObject {
    Q_OBJECT
public:
    using Step = std::function<void(QWidget*)>;

    ModalDriver();
    ModalDriver& then(Step step);

    // Empty when every step ran and no window came unasked.
    QStringList problems() const;

private:
    void poll();

    QTimer m_timer;
    QQueue<Step> m_steps;
    QList<QPointer<QWidget>> m_handled; // a window shows up once, however often it is active
    QStringList m_unexpected;
};

// The windows a test left behind (every top-level widget still there, and an
// active modal window); empty when there are none.
QString LeftoverWindows();

// How far, in pixels, a window's centre is from the centre of its screen.
int DistanceFromScreenCentre(QWidget* window);

// True when a window's caption offers the close button and nothing else.
bool OnlyCloseButton(QWidget* window);

// What a message box showed.
struct SeenMessage {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int count = 0;
};

// Steps for the common windows.
ModalDriver::Step AnswerMessage(SeenMessage* seen,
                                QMessageBox::StandardButton button = QMessageBox::Ok);
ModalDriver::Step AnswerFileDialog(const QString& path);
ModalDriver::Step CancelFileDialog();
// Gives the name; if the dialog is still open afterwards (No to the question
// whether to replace a file), cancels it.
ModalDriver::Step AnswerFileDialogOrCancel(const QString& path);
ModalDriver::Step AnswerPassword(const QString& typed, int ticks);
// For the progress window: waits until its bar has moved on twice (a bar
// that stands still fails within seconds), then hands the window to `then`.
// A check that fails on the way cancels the work, instead of leaving it to
// run to its end.
ModalDriver::Step WatchProgress(std::function<void(QProgressDialog*)> then);
