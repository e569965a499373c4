#include "platform/messagebox.h"

#include "platform/application.h"
#include "platform/dialog.h"

#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

namespace platform {

namespace {

// A message box belongs to the main window, yet it comes up in the middle of
// the screen, not over the window (which is where Qt puts a dialog that has
// a parent).
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // gives the box its final size
        if (event->spontaneous())
            return; // shown again by the system (restored), not opened
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
    }
};

} // namespace

void MessageBox(const QString& text, const QString& caption, MessageIcon icon) {
    RestoreActiveWindow restore;
    CentredMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical
                                                    : QMessageBox::Information,
                          caption, text, QMessageBox::Ok, DialogOwner());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText); // names of files are never read as markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace platform
