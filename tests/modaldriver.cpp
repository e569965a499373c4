#include "modaldriver.h"

#include "application.h"
#include "passworddlg1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

ModalDriver::ModalDriver() {
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start(5);
}

ModalDriver& ModalDriver::then(Step step) {
    m_steps.enqueue(std::move(step));
    return *this;
}

QStringList ModalDriver::problems() const {
    QStringList all = m_unexpected;
    if (!m_steps.isEmpty())
        all << QStringLiteral("%1 step(s) never ran").arg(m_steps.size());
    return all;
}

namespace {

void Close(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window))
        QTimer::singleShot(0, dialog, [dialog] { dialog->done(QDialog::Rejected); });
}

} // namespace

void ModalDriver::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || m_handled.contains(modal))
        return;
    m_handled.removeAll(nullptr);
    m_handled.append(modal);
    if (m_steps.isEmpty()) {
        const auto* box = qobject_cast<QMessageBox*>(modal);
        m_unexpected << QStringLiteral("unexpected %1 \"%2\" %3")
                            .arg(QString::fromLatin1(modal->metaObject()->className()),
                                 modal->windowTitle(), box ? box->text() : QString());
        Close(modal);
        return;
    }
    Step step = m_steps.dequeue();
    QPointer<QWidget> target = modal;
    // From the event loop: the step may open a nested modal loop of its own.
    QTimer::singleShot(0, this, [this, step, target] {
        if (!target) {
            m_steps.prepend(step); // gone before its turn: the next window gets it
            return;
        }
        step(target);
        // A step that failed may have left its window open: close it, so
        // that the test goes on to report instead of waiting for ever.
        if (QTest::currentTestFailed() && target && target->isVisible())
            Close(target);
    });
}

int DistanceFromScreenCentre(QWidget* window) {
    const QPoint off = window->frameGeometry().center() - window->screen()->geometry().center();
    return off.manhattanLength();
}

bool OnlyCloseButton(QWidget* window) {
    const Qt::WindowFlags flags = window->windowFlags();
    return (flags & Qt::WindowCloseButtonHint) && !(flags & Qt::WindowMinimizeButtonHint) &&
           !(flags & Qt::WindowMaximizeButtonHint) && !(flags & Qt::WindowContextHelpButtonHint);
}

QString LeftoverWindows() {
    QStringList left;
    if (QWidget* modal = QApplication::activeModalWidget())
        left << QStringLiteral("active modal %1")
                    .arg(QString::fromLatin1(modal->metaObject()->className()));
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (w == platform::DialogOwner() && !w->isVisible())
            continue; // the application's main form lives as long as the application
        left << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                    w->objectName();
    }
    return left.join(QStringLiteral(", "));
}

ModalDriver::Step AnswerMessage(SeenMessage* seen, QMessageBox::StandardButton button) {
    return [seen, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY2(box, w->metaObject()->className());
        seen->text = box->text();
        seen->caption = box->windowTitle();
        seen->icon = box->icon();
        ++seen->count;
        QAbstractButton* b = box->button(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    };
}

ModalDriver::Step AnswerFileDialog(const QString& path) {
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY2(dialog, w->metaObject()->className());
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

ModalDriver::Step CancelFileDialog() {
    return [](QWidget* w) {
        QVERIFY2(qobject_cast<QFileDialog*>(w), w->metaObject()->className());
        QTest::keyClick(w, Qt::Key_Escape);
    };
}

ModalDriver::Step AnswerFileDialogOrCancel(const QString& path) {
    return [path](QWidget* w) {
        QPointer<QWidget> dialog = w;
        AnswerFileDialog(path)(w);
        if (dialog && dialog->isVisible())
            CancelFileDialog()(dialog);
    };
}

ModalDriver::Step AnswerPassword(const QString& typed, int ticks) {
    return [typed, ticks](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg1*>(w);
        QVERIFY2(dialog, w->metaObject()->className());
        QTest::keyClicks(dialog->Password, typed);
        // The real ticks are held back; the count is advanced by hand.
        if (dialog->Timer1)
            dialog->Timer1->blockSignals(true);
        for (int i = 0; i < ticks; ++i)
            dialog->Timer1Timer();
        QTest::keyClick(dialog->Password, Qt::Key_Return);
    };
}

ModalDriver::Step WatchProgress(std::function<void(QProgressDialog*)> then) {
    return [then](QWidget* w) {
        auto* window = qobject_cast<QProgressDialog*>(w);
        QVERIFY2(window, w->metaObject()->className());
        const auto cancelOnFailure = qScopeGuard([window] {
            if (QTest::currentTestFailed())
                emit window->canceled();
        });
        QTRY_VERIFY_WITH_TIMEOUT(window->value() > 0, 3000);
        const int first = window->value();
        QTRY_VERIFY_WITH_TIMEOUT(window->value() > first, 3000);
        then(window);
    };
}
